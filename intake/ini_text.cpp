/*
 * Splits INI text into lines, each held with its own ending, so that joining them again gives back
 * the bytes that were read. Edits look a key up by scanning these lines from the top, following
 * the section headers as they pass, then change, insert or erase single lines. Keys are compared
 * in decoded form, so two spellings of one key match. Nothing is cached between calls: each edit
 * scans again, since an earlier one may have shifted the indices.
 */
#include "ini_text.h"

#include <QString>

namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Where the value of a key line ends: at a ';' outside quotes (a comment QSettings skips), blanks
// before it left out; otherwise at the end of the line.
std::size_t valueEnd(const std::string& content, std::size_t start) {
  bool quoted = false;
  for (std::size_t i = start; i < content.size(); ++i) {
    // The character after a backslash is skipped, so an escaped quote does not toggle the quoting
    // and an escaped ';' does not end the value.
    if (content[i] == '\\') {
      ++i;
    } else if (content[i] == '"') {
      quoted = !quoted;
    } else if (content[i] == ';' && !quoted) {
      std::size_t end = i;
      while (end > start && (content[end - 1] == ' ' || content[end - 1] == '\t'))
        --end;
      return end;
    }
  }
  return content.size();
}

}  // namespace

IniText::IniText(const std::string& bytes) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t newline = bytes.find('\n', start);
    if (newline == std::string::npos) {
      lines.push_back({bytes.substr(start), ""});
      break;
    }
    // An empty line has its newline at start; without the first test, the character before it
    // would be taken from the previous line, or from before the text. "a\r\nb" gives "a" with
    // "\r\n", then "b" with "".
    const bool crlf = newline > start && bytes[newline - 1] == '\r';
    const std::size_t contentEnd = crlf ? newline - 1 : newline;
    lines.push_back({bytes.substr(start, contentEnd - start), crlf ? "\r\n" : "\n"});
    start = newline + 1;
  }
}

bool IniText::opensSection(const Line& line, std::string& name) {
  const std::string text = trimmed(line.content);
  if (text.size() < 2 || text.front() != '[')
    return false;
  const std::size_t close = text.find(']');
  if (close == std::string::npos)
    return false;
  // What follows the ']' is ignored and blanks inside the brackets stay in the name: "[A] x" opens
  // "A". The name is left alone when the line is no header.
  name = text.substr(1, close - 1);
  return true;
}

bool IniText::setsKey(const Line& line, std::string& key) {
  const std::string text = trimmed(line.content);
  if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[')
    return false;
  // The first '=' separates, so a value may hold others: "a=b=c" sets "a". The set method splits
  // at the same place.
  const std::size_t equals = line.content.find('=');
  if (equals == std::string::npos)
    return false;
  key = trimmed(line.content.substr(0, equals));
  return true;
}

int IniText::keyLine(const std::string& section, const std::string& key) const {
  int found = -1;
  std::string current;  // keys before any header belong to QSettings' [General]
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (opensSection(lines[i], name))
      current = name;
    else if (current == section && setsKey(lines[i], name) && decodedKey(name) == decodedKey(key))
      found = static_cast<int>(i);  // QSettings takes the last one
  }
  return found;
}

std::string IniText::newLineEnd() const {
  // The file's own line ending, so that a CRLF file stays one.
  for (const Line& line : lines)
    if (!line.end.empty())
      return line.end;
  return "\n";
}

void IniText::set(const std::string& section, const std::string& key, const std::string& value) {
  // The value is encoded here but the key is written as given, so a new key must come in its file
  // form, as encodedKey makes it.
  const std::string written = encodedValue(value);
  const int existing = keyLine(section, key);
  if (existing >= 0) {
    std::string& content = lines[static_cast<std::size_t>(existing)].content;
    std::size_t start = content.find('=') + 1;
    while (start < content.size() && (content[start] == ' ' || content[start] == '\t'))
      ++start;
    // Only the old value is replaced: in "a = 1 ; note", start is 4 and the value ends at 5, so
    // writing 2 gives "a = 2 ; note".
    content.replace(start, valueEnd(content, start) - start, written);
    return;
  }
  const std::string end = newLineEnd();
  // The last line of the section's last block that is not blank; -1 when there is no section.
  int after = -1;
  std::string current;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (opensSection(lines[i], name)) {
      current = name;
      if (name == section)
        after = static_cast<int>(i);
    } else if (current == section && !trimmed(lines[i].content).empty()) {
      after = static_cast<int>(i);
    }
  }
  if (!lines.empty() && lines.back().end.empty())
    lines.back().end = end;  // the last line, without its end, is followed by another
  if (after < 0) {
    // A blank line sets the new section apart, unless the text is empty or already ends with one.
    if (!lines.empty() && !trimmed(lines.back().content).empty())
      lines.push_back({"", end});
    lines.push_back({"[" + section + "]", end});
    lines.push_back({key + "=" + written, end});
    return;
  }
  // Blank lines that close the section stay below the new key, still ahead of the next header.
  lines.insert(lines.begin() + after + 1, Line{key + "=" + written, end});
}

void IniText::remove(const std::string& section, const std::string& key) {
  // Each erase moves the later lines up, so the key is looked up again until no duplicate is left.
  for (int line = keyLine(section, key); line >= 0; line = keyLine(section, key))
    lines.erase(lines.begin() + line);
}

std::string IniText::encodedKey(const std::string& key) {
  static const char digits[] = "0123456789ABCDEF";
  std::string written;
  // Goes by UTF-16 units, so a character beyond U+FFFF gives two %U groups. A space becomes %20
  // and U+20AC becomes %U20AC.
  for (const QChar c : QString::fromStdString(key)) {
    const ushort u = c.unicode();
    if (u == '/') {
      written += '\\';
    } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
               u == '.') {
      written += static_cast<char>(u);
    } else if (u <= 0xFF) {
      written += {'%', digits[u >> 4], digits[u & 0xF]};
    } else {
      written += {'%', 'U', digits[(u >> 12) & 0xF], digits[(u >> 8) & 0xF], digits[(u >> 4) & 0xF], digits[u & 0xF]};
    }
  }
  return written;
}

std::string IniText::decodedKey(const std::string& fileKey) {
  const QString text = QString::fromStdString(fileKey);
  QString key;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    bool ok = false;
    if (c == QLatin1Char('\\')) {
      key += QLatin1Char('/');
      continue;
    }
    if (c == QLatin1Char('%') && i + 5 < text.size() && text.at(i + 1) == QLatin1Char('U')) {
      const ushort u = text.mid(i + 2, 4).toUShort(&ok, 16);
      if (ok) {
        key += QChar(u);
        i += 5;
        continue;
      }
    } else if (c == QLatin1Char('%') && i + 2 < text.size()) {
      const ushort u = text.mid(i + 1, 2).toUShort(&ok, 16);
      if (ok) {
        key += QChar(u);
        i += 2;
        continue;
      }
    }
    // A '%' without valid hexadecimal digits after it is kept as it stands.
    key += c;
  }
  return key.toStdString();
}

std::string IniText::text() const {
  std::string bytes;
  for (const Line& line : lines)
    bytes += line.content + line.end;
  return bytes;
}

std::string IniText::encodedValue(const std::string& value) {
  // QSettings splits a value at commas, ends it at ';', reads escapes after '\' and drops blanks
  // around it: such a value is written between quotes, with '\' and '"' escaped.
  bool plain = value.find_first_of(",;\"\\#\r\n\t") == std::string::npos;
  // Only spaces need this test, as a tab anywhere already rules out plain; the empty check must
  // precede front() and back().
  plain = plain && (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain)
    return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '\\' || c == '"')
      quoted += '\\';
    if (c == '\n')
      quoted += "\\n";
    else if (c == '\r')
      quoted += "\\r";
    else if (c == '\t')
      quoted += "\\t";
    else
      quoted += c;
  }
  return quoted + "\"";
}
