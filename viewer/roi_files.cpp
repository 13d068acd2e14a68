/*
 * Lists a folder's files, reads a separated table of numbers into one map per row, and turns a
 * caught failure into text for the user. A table that can't be used comes back empty or raises a
 * Latin-1 message, and failureText picks the decoding from the thrown type.
 */
#include "roi_files.h"

#include "header_text.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

// The final slash is needed: listFiles joins folder and name without adding one.
const char* const kRoiFolder = "ROIs/";
// Held as Latin-1 bytes, which failureText decodes. A hex escape also takes in hex digits that
// follow it, so \xE9 before a letter from a to f needs a split literal.
const char* const kNoRoiFileMessage = "Aucun fichier de ROIs n'a \xE9t\xE9 trouv\xE9.";
const char* const kInvalidRoiFileMessage =
    "Impossible de lire fichier .CSV; veuillez v\xE9rifier sa structure. \nFichier invalide.";

std::vector<std::string> listFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  // Names are taken as the bytes the system gives, so that a name in any encoding can be opened.
  std::vector<std::string> names;
  // With an error code, a folder that can't be opened throws nothing here and gives an empty list.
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
    std::cout << name << std::endl;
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

// n separators give n + 1 fields: "a;;b" split at ';' gives "a", "" and "b", and an empty line
// gives one empty field.
std::vector<std::string> splitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos)
      return fields;
    start = end + 1;
  }
}

// Text-mode reading: a carriage return before the line feed is not part of the line.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line))
    return false;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

}  // namespace

// The first line names the columns. With four names, a fifth field throws at i = 4, before the
// count is tested; a row of three is stored, then the count test empties the whole result.
std::vector<std::map<std::string, double>> readRoiCsv(const std::string& path, char separator) {
  std::vector<std::map<std::string, double>> rows;
  std::ifstream in(path);
  if (!in)
    return rows;
  std::string line;
  readLine(in, line);
  const std::vector<std::string> names = splitFields(line, separator);
  while (readLine(in, line)) {
    rows.emplace_back();
    const std::vector<std::string> fields = splitFields(line, separator);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i == names.size()) {
        rows.clear();
        throw kInvalidRoiFileMessage;
      }
      rows.back()[names[i]] = readNumber(fields[i]);
    }
    if (fields.size() != 4) {
      rows.clear();
      break;
    }
  }
  return rows;
}

// The pointer must not be null. Rethrowing lets the catch clauses sort the failure by type; a
// std::string is decoded as a file name, a const char* as Latin-1.
QString failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CsvNotFoundException& e) {
    return QString::fromLatin1(e.what());
  } catch (const char* text) {
    return QString::fromLatin1(text);
  } catch (const std::string& text) {
    return QFile::decodeName(text.c_str());
  } catch (...) {
    return QStringLiteral("Une erreur inconnue est survenue.");
  }
}
