#include "roi_files.h"

#include "header_text.h"
#include "falvane_error.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

const char* const kRoiFolder = "ROIs/";
const char* const kNoRoiFileMessage = "Aucun fichier de ROIs n'a été trouvé.";
const char* const kInvalidRoiFileMessage =
    "Impossible de lire fichier .CSV; veuillez vérifier sa structure. \nFichier invalide.";

std::vector<std::string> listFiles(const std::string& folder, std::ostream* listing) {
  namespace fs = std::filesystem;
  // Names are taken as the bytes the system gives, so that a name in any encoding can be opened.
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Hidden files and the lock and backup files of editors (".~lock.name#", "name~", ".#name")
    // are never definition files, even while the set is open in a spreadsheet.
    if (name.empty() || name.front() == '.' || name.back() == '~')
      continue;
    if (it->is_regular_file(error))
      names.push_back(name);
  }
  // Name order keeps the choice between two files with the same key stable across machines.
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const std::string& name : names) {
    files.push_back(folder + name);
    if (listing)
      *listing << name << std::endl;
  }
  return files;
}

void removeSpaces(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) {
                              return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
                                     c == '\r';
                            }),
             text.end());
}

namespace {

// Blanks around a field are layout, not content: "ROI, x, y, radius" names the usual columns.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> splitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(trimmed(line.substr(start, end - start)));
    if (end == std::string::npos)
      return fields;
    start = end + 1;
  }
}

// The lines of the file, without their line ends, a leading byte-order mark or the empty lines
// that end the file.
std::vector<std::string> readLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  if (!lines.empty() && lines.front().compare(0, 3, "\xEF\xBB\xBF") == 0)
    lines.front().erase(0, 3);
  while (!lines.empty() && trimmed(lines.back()).empty())
    lines.pop_back();
  return lines;
}

[[noreturn]] void invalidRoiFile(const std::string& path, std::size_t line, const std::string& reason) {
  throw FalvaneError(FalvaneError::Kind::NoRoiSet,
                     "Fichier de ROIs invalide : " + path + ", ligne " + std::to_string(line) + " : " + reason);
}

}  // namespace

std::vector<std::map<std::string, double>> readRoiCsv(const std::string& path, char separator) {
  std::vector<std::map<std::string, double>> rows;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return rows;
  // Bounded before anything is read: a definition file is a few hundred bytes.
  std::string text(kMaxRoiFileBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxRoiFileBytes)
    invalidRoiFile(path, 1, "le fichier dépasse 1 Mo");
  std::istringstream content(text);
  const std::vector<std::string> lines = readLines(content);
  if (lines.empty())
    return rows;
  if (lines.size() - 1 > kMaxRois)
    invalidRoiFile(path, kMaxRois + 2, "plus de " + std::to_string(kMaxRois) + " ROIs");
  const std::vector<std::string> names = splitFields(lines[0], separator);
  for (std::size_t number = 1; number <= lines.size(); ++number)
    if (lines[number - 1].find(';') != std::string::npos)
      invalidRoiFile(path, number, "les champs doivent être séparés par des virgules, pas par « ; »");
  for (std::size_t number = 2; number <= lines.size(); ++number) {
    rows.emplace_back();
    const std::vector<std::string> fields = splitFields(lines[number - 1], separator);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i == names.size()) {
        rows.clear();
        throw FalvaneError(FalvaneError::Kind::NoRoiSet, kInvalidRoiFileMessage);
      }
      const double value = readNumber(fields[i]);
      if (!std::isfinite(value) || std::fabs(value) > kMaxRoiValue)
        invalidRoiFile(path, number, "valeur hors limites « " + fields[i] + " »");
      rows.back()[names[i]] = value;
    }
    if (fields.size() != 4) {
      rows.clear();
      break;
    }
  }
  return rows;
}
