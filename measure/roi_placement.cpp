/*
 * Turns the centimetre positions of a ROI definition file into sample positions on the turned
 * image. placeRois() takes the image size from the header, gets a file of the set through
 * roiFileFor() and chooseRoiFile(), and has readRoiCsv() parse it. Having no matching file or no
 * rows ends in a NoRoiSet error; otherwise the discs that pass the bounds test come back in file
 * order.
 */
#include "roi_placement.h"

#include "dicom_file.h"
#include "falvane_error.h"
#include "roi_files.h"
#include "roi_folder.h"

#include <fstream>


std::string chooseRoiFile(const std::vector<std::string>& roiFiles, const std::string& option,
                          int widthCm, int heightCm) {
  if (option != "CR et DR")
    return std::string();
  const std::string key = option + "(" + sizeClass(widthCm, heightCm) + ")";
  for (const std::string& path : roiFiles)
    if (path.find(key) != std::string::npos)
      return path;
  return std::string();
}

RoiSet roiSetIn(const std::string& folder, const std::string& option, std::ostream* listing) {
  return {folder, listFiles(folder, listing), option};
}

std::string roiFileFor(const DicomFile& file, const RoiSet& set) {
  const double widthCm = file.getWidthMm() / 10.0f;
  const double heightCm = file.getHeightMm() / 10.0f;
  // The casts drop the fraction: a width of 239 mm is 23.9 cm and is classed as 23.
  return chooseRoiFile(set.files, set.option, static_cast<int>(widthCm), static_cast<int>(heightCm));
}

std::vector<RoiPlacement> placeRois(const DicomFile& file, const RoiSet& set) {
  const double rows = file.getRows();
  const double cols = file.getColumns();
  const double halfRows = rows * 0.5;
  const double halfCols = cols * 0.5;
  const int halfRowsInt = static_cast<int>(halfRows);
  const int halfColsInt = static_cast<int>(halfCols);
  const double widthCm = file.getWidthMm() / 10.0f;
  const double heightCm = file.getHeightMm() / 10.0f;
  const std::string path = roiFileFor(file, set);
  if (path.empty()) {
    std::string message = kNoRoiFileMessage;
    // Started from a menu, the user cannot guess which folder was meant: it is named.
    if (!set.folder.empty())
      message += "\nDossier cherché : " + shownRoiFolder(set.folder);
    throw FalvaneError(FalvaneError::Kind::NoRoiSet, message);
  }
  const auto definitions = readRoiCsv(path, ',');
  // A set that defines no ROI is the set's fault, not the image's: it is named.
  if (definitions.empty()) {
    // readRoiCsv() returns no rows both for a file it cannot open and for one without data lines.
    // Opening it again tells them apart: peek() on an empty file sets eof, which still counts as
    // readable.
    std::ifstream in(path, std::ios::binary);
    in.peek();
    const bool readable = in.good() || in.eof();
    throw FalvaneError(FalvaneError::Kind::NoRoiSet,
                       "Fichier de ROIs invalide : " + path +
                           (readable ? " : aucune ROI lisible (une ligne d'en-tête ROI,x,y,radius, puis une ROI "
                                       "par ligne, 4 champs séparés par des virgules)"
                                     : " : fichier illisible"));
  }

  // The turn lays a portrait image's rows along x, so the two limits swap; a square image counts
  // as landscape.
  const bool portrait = heightCm > widthCm;
  const double n = portrait ? rows : cols;
  const double half = portrait ? halfRows : halfCols;
  const int halfInt = portrait ? halfRowsInt : halfColsInt;
  const double m = portrait ? cols : rows;
  const double spacing0 = file.getSpacing().betweenColumns;
  const double spacing1 = file.getSpacing().betweenRows;
  std::vector<RoiPlacement> placements;
  placements.reserve(definitions.size());
  for (const auto& row : definitions) {
    auto column = [&row](const char* name) {
      const auto found = row.find(name);
      return found == row.end() ? 0.0 : found->second;
    };
    const int px = static_cast<int>((column("x") * 10.0) / spacing0);
    const int py = static_cast<int>((column("y") * 10.0) / spacing1);
    const double r = (column("radius") * 10.0) / spacing0;
    const int cx = static_cast<int>(px + half);
    // The side of the disc farthest from the centre line. With 1001 columns at 0.5 mm, x = -2 and
    // radius = 1 give px = -40, cx = 460 and r = 20, so edge = 440.
    int edge = cx;
    if (cx < halfInt)
      edge = static_cast<int>(cx - r);
    else if (cx > halfInt)
      edge = static_cast<int>(cx + r);
    const bool outside = edge > n || (portrait ? cx < 0 : edge < 0) || py > m || py < 0;
    if (!outside)
      placements.push_back({static_cast<int>(column("ROI")), r, cx, py});
  }
  return placements;
}
