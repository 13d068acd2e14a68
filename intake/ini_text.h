#pragma once

#include <string>
#include <vector>

// The text of an INI settings file edited line by line, as a person keeps it: its comments, blank
// lines, line endings (LF or CRLF), order, unknown keys and sections are kept byte for byte; only
// the lines of the keys changed are touched. QSettings reads what it writes (a value with a
// character QSettings would take for a list, a comment or an escape is written between quotes).
class IniText {
public:
  explicit IniText(const std::string& bytes = {});

  // Sets the key of the section: its last line in the section is rewritten (its name, the
  // blanks around "=" and a comment after the value kept); a new key goes after the last line
  // of its last section that is not blank, a new section at the end of the text.
  void set(const std::string& section, const std::string& key, const std::string& value);
  // Removes the key's lines from the section.
  void remove(const std::string& section, const std::string& key);
  // The text to write.
  std::string text() const;

  // A value as QSettings reads it back as that same text.
  static std::string encodedValue(const std::string& value);
  // A key as QSettings writes it in the file ("SN42/PL01" is "SN42\\PL01", other characters
  // than letters, digits, "_", "-" and "." are written %XX or %UXXXX), and back. A key is found
  // in the file by what QSettings reads it as, in either form.
  static std::string encodedKey(const std::string& key);
  static std::string decodedKey(const std::string& fileKey);

private:
  struct Line {
    std::string content;  // without its end
    std::string end;      // "\n", "\r\n" or "" for a last line without one
  };
  // The section a line opens ("[name]"), or nothing.
  static bool opensSection(const Line& line, std::string& name);
  // The key a line sets, or nothing (blank lines, comments, section headers).
  static bool setsKey(const Line& line, std::string& key);
  // The index of the key's last line within the section, or -1.
  int keyLine(const std::string& section, const std::string& key) const;
  std::string newLineEnd() const;

  std::vector<Line> lines;
};
