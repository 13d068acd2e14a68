#include "roi_files.h"

#include "header_text.h"
#include "roi_folder.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

const char* const kRoiFolder = "ROIs/";
const char* const kNoRoiFileMessage = "Aucun fichier de ROIs n'a \xE9t\xE9 trouv\xE9.";
const char* const kInvalidRoiFileMessage =
    "Impossible de lire fichier .CSV; veuillez v\xE9rifier sa structure. \nFichier invalide.";

std::vector<std::string> listFiles(const std::string& folder, std::ostream* listing) {
  namespace fs = std::filesystem;
  // Names are taken as the bytes the system gives, so that a name in any encoding can be opened.
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file(error))
      names.push_back(it->path().filename().string());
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
  throw std::string("Fichier de ROIs invalide : ") + path + ", ligne " + std::to_string(line) +
      " : " + reason;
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
    invalidRoiFile(path, 1, "le fichier d\xC3\xA9passe 1 Mo");
  std::istringstream content(text);
  const std::vector<std::string> lines = readLines(content);
  if (lines.empty())
    return rows;
  if (lines.size() - 1 > kMaxRois)
    invalidRoiFile(path, kMaxRois + 2, "plus de " + std::to_string(kMaxRois) + " ROIs");
  const std::vector<std::string> names = splitFields(lines[0], separator);
  for (std::size_t number = 1; number <= lines.size(); ++number)
    if (lines[number - 1].find(';') != std::string::npos)
      invalidRoiFile(path, number, "les champs doivent \xC3\xAAtre s\xC3\xA9par\xC3\xA9s par des virgules, pas par \xC2\xAB ; \xC2\xBB");
  for (std::size_t number = 2; number <= lines.size(); ++number) {
    rows.emplace_back();
    const std::vector<std::string> fields = splitFields(lines[number - 1], separator);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i == names.size()) {
        rows.clear();
        throw kInvalidRoiFileMessage;
      }
      const double value = readNumber(fields[i]);
      if (!std::isfinite(value) || std::fabs(value) > kMaxRoiValue)
        invalidRoiFile(path, number, "valeur hors limites \xC2\xAB " + fields[i] + " \xC2\xBB");
      rows.back()[names[i]] = value;
    }
    if (fields.size() != 4) {
      rows.clear();
      break;
    }
  }
  return rows;
}

QString failureText(std::exception_ptr failure, const std::string& roiFolder) {
  try {
    std::rethrow_exception(failure);
  } catch (const CsvNotFoundException& e) {
    if (roiFolder.empty())
      return QString::fromLatin1(e.what());
    // Started from a menu, the user cannot guess which folder was meant: it is named.
    return QString::fromLatin1(e.what()) + QStringLiteral("\nDossier cherché : ") +
           QFile::decodeName(shownRoiFolder(roiFolder).c_str());
  } catch (const char* text) {
    return QString::fromLatin1(text);
  } catch (const std::string& text) {
    return QFile::decodeName(text.c_str());
  } catch (const std::bad_alloc&) {
    // A damaged size that passed every check still must not read as an unknown error.
    return QStringLiteral("Mémoire insuffisante pour lire cette image.");
  } catch (...) {
    return QStringLiteral("Une erreur inconnue est survenue.");
  }
}
