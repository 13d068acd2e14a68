#include "header_text.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextCodec>
#include <QVector>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <utility>

double readNumber(const std::string& text) {
  // One "C" locale object for the whole run: strtod_l then never looks at the global locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, cLocale);
}

namespace {

QString trimmed(const std::string& text) { return QString::fromLatin1(text.c_str()).trimmed(); }

// The codec of the first declared term that is not the default repertoire; Latin-1 otherwise.
QTextCodec* codecFor(const std::string& characterSet) {
  static const std::pair<const char*, const char*> kTerms[] = {
      {"ISO_IR 100", "ISO-8859-1"},  {"ISO 2022 IR 100", "ISO-8859-1"},
      {"ISO_IR 192", "UTF-8"},       {"ISO_IR 101", "ISO-8859-2"},
      {"ISO 2022 IR 101", "ISO-8859-2"}, {"ISO_IR 109", "ISO-8859-3"},
      {"ISO 2022 IR 109", "ISO-8859-3"}, {"ISO_IR 110", "ISO-8859-4"},
      {"ISO 2022 IR 110", "ISO-8859-4"}, {"ISO_IR 144", "ISO-8859-5"},
      {"ISO 2022 IR 144", "ISO-8859-5"}, {"ISO_IR 127", "ISO-8859-6"},
      {"ISO 2022 IR 127", "ISO-8859-6"}, {"ISO_IR 126", "ISO-8859-7"},
      {"ISO 2022 IR 126", "ISO-8859-7"}, {"ISO_IR 138", "ISO-8859-8"},
      {"ISO 2022 IR 138", "ISO-8859-8"}, {"ISO_IR 148", "ISO-8859-9"},
      {"ISO 2022 IR 148", "ISO-8859-9"}, {"ISO_IR 203", "ISO-8859-15"},
      {"ISO 2022 IR 203", "ISO-8859-15"}, {"ISO_IR 166", "TIS-620"},
      {"ISO 2022 IR 166", "TIS-620"},   {"ISO_IR 13", "Shift_JIS"},
      {"GB18030", "GB18030"},           {"GBK", "GBK"},
  };
  for (const QString& term : trimmed(characterSet).split(QLatin1Char('\\'))) {
    const QString name = term.trimmed();
    if (name.isEmpty() || name == QLatin1String("ISO_IR 6") || name == QLatin1String("ISO 2022 IR 6"))
      continue;
    for (const auto& [dicomTerm, codecName] : kTerms)
      if (name == QLatin1String(dicomTerm))
        if (QTextCodec* codec = QTextCodec::codecForName(codecName))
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
