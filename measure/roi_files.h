#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// The folder of ROI definition files, relative to the working directory.
extern const char* const kRoiFolder;

// "Aucun fichier de ROIs n'a été trouvé.", the message of a FalvaneError of kind NoRoiSet.
extern const char* const kNoRoiFileMessage;
// What readRoiCsv says of a line with more fields than the header has names.
extern const char* const kInvalidRoiFileMessage;

// The regular files of a folder (folder + name) in byte order of their names, hidden files and
// editors' lock and backup files left out; each name is written on `listing` when one is given.
// A folder that cannot be listed gives an empty list.
std::vector<std::string> listFiles(const std::string& folder, std::ostream* listing = nullptr);

// Removes every space, tab, line feed, vertical tab, form feed and carriage return.
void removeSpaces(std::string& text);

// Bounds of a ROI definition file: its size, its number of ROIs, and the magnitude of any value
// (a value beyond it cannot be a position or a radius in centimetres, nor a ROI number).
constexpr std::size_t kMaxRoiFileBytes = 1 << 20;
constexpr std::size_t kMaxRois = 1000;
constexpr double kMaxRoiValue = 1e5;

// One map per data line, from column name to the number read in that column. Fields are
// separated by `separator` and may have blanks around them; a byte-order mark and empty lines at
// the end are ignored. Throws a FalvaneError of kind NoRoiSet: kInvalidRoiFileMessage for a line
// with more fields than the header names, "Fichier de ROIs invalide : PATH, ligne N : ..." for ";"
// separators, a value that is not finite or out of bounds, or a file beyond the bounds above.
// A data line whose field count is not 4 drops every row.
std::vector<std::map<std::string, double>> readRoiCsv(const std::string& path, char separator);
