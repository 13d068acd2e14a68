#include "header_text.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextCodec>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <locale.h>
#include <utility>

double readNumber(const std::string& text) {
  // One "C" locale object for the whole run: strtod_l then never looks at the global locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, cLocale);
}

std::string frenchNumber(double value, int decimals) {
  if (std::isnan(value))
    return "nan";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(decimals) << value;
  std::string text = out.str();
  std::replace(text.begin(), text.end(), '.', ',');
  return withoutSignedZero(text);
}

std::string withoutSignedZero(std::string text) {
  if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.,", 1) == std::string::npos && text.size() > 1)
    text.erase(0, 1);
  return text;
}

namespace {

QString trimmed(const std::string& text) { return QString::fromLatin1(text.c_str()).trimmed(); }

// The codec of a defined term, written "ISO_IR n" for a single set or "ISO 2022 IR n" with code
// extensions; null for a term that is not a single-byte set that Qt knows, nor UTF-8 or GB.
QTextCodec* codecOfTerm(const QString& term) {
  static const std::pair<int, const char*> kSets[] = {
      {100, "ISO-8859-1"}, {101, "ISO-8859-2"}, {109, "ISO-8859-3"}, {110, "ISO-8859-4"},
      {144, "ISO-8859-5"}, {127, "ISO-8859-6"}, {126, "ISO-8859-7"}, {138, "ISO-8859-8"},
      {148, "ISO-8859-9"}, {203, "ISO-8859-15"}, {166, "TIS-620"}, {13, "Shift_JIS"}};
  if (term == QLatin1String("ISO_IR 192"))
    return QTextCodec::codecForName("UTF-8");
  if (term == QLatin1String("GB18030") || term == QLatin1String("GBK"))
    return QTextCodec::codecForName(term.toLatin1());
  for (const auto& [number, codecName] : kSets)
    if (term == QStringLiteral("ISO_IR %1").arg(number) || term == QStringLiteral("ISO 2022 IR %1").arg(number))
      return QTextCodec::codecForName(codecName);
  return nullptr;
}

// The codec of the first declared term that is not the default repertoire; Latin-1 otherwise.
QTextCodec* codecFor(const std::string& characterSet) {
  for (const QString& term : trimmed(characterSet).split(QLatin1Char('\\'))) {
    const QString name = term.trimmed();
    if (name.isEmpty() || name == QLatin1String("ISO_IR 6") || name == QLatin1String("ISO 2022 IR 6"))
      continue;
    if (QTextCodec* codec = codecOfTerm(name))
      return codec;
    break;
  }
  return QTextCodec::codecForName("ISO-8859-1");
}

std::string latin1Of(const QString& text) {
  std::string bytes;
  for (uint c : text.toUcs4())
    bytes += c <= 0xFF ? static_cast<char>(c) : '?';
  return bytes;
}

// Code extensions announce each switch of set with an escape sequence (ESC, intermediate
// bytes 0x20-0x2F, a final byte); with a single set in use they carry no text of their own.
std::string withoutEscapeSequences(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1B') {
      text += bytes[i];
      continue;
    }
    std::size_t end = i + 1;
    while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F)
      ++end;
    i = end < bytes.size() ? end : bytes.size();
  }
  return text;
}

}  // namespace

std::string decodeHeaderText(const std::string& bytes, const std::string& characterSet) {
  const std::string text = characterSet.find("ISO 2022") != std::string::npos
                               ? withoutEscapeSequences(bytes)
                               : bytes;
  bool ascii = true;
  for (unsigned char c : text)
    ascii = ascii && c < 0x80;
  if (ascii)
    return text;
  const QByteArray raw(text.data(), static_cast<int>(text.size()));
  return codecFor(characterSet)->toUnicode(raw).toStdString();
}

std::string toLatin1Text(const std::string& utf8) { return latin1Of(QString::fromStdString(utf8)); }

std::string pathAsLatin1(const std::string& path) { return latin1Of(QFile::decodeName(path.c_str())); }

std::string csvTextField(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0')
      c = ' ';
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
    text.insert(0, 1, '\'');
  if (text.find_first_of(";\"") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (char c : text)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}
