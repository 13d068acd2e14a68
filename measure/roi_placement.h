#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class DicomFile;

// The ROI definition files that images are measured with: the folder they were found in (named
// to the user when none fits), its files, and the option chosen.
struct RoiSet {
  std::string folder;
  std::vector<std::string> files;
  std::string option = "CR et DR";
};

// The files of a folder as a ROI set; each name is written on `listing` when one is given.
RoiSet roiSetIn(const std::string& folder, const std::string& option, std::ostream* listing = nullptr);

// Where one ROI of a definition file lies on the turned image, in samples.
struct RoiPlacement {
  int label;
  double radius;
  int centerX;
  int centerY;
};

// The definition file of the option for an image of that size in whole centimetres: the first
// one whose name holds "CR et DR(" and the image's size class (sizeClass), then ")"; empty when
// there is none or for another option.
std::string chooseRoiFile(const std::vector<std::string>& roiFiles, const std::string& option,
                          int widthCm, int heightCm);

// The definition file that placeRois() takes for the image; empty when none fits.
std::string roiFileFor(const DicomFile& file, const RoiSet& set);

// The ROIs of the file chosen for the image, placed from its header: positions in cm from the
// centre line and the chest-wall edge, radius in cm. ROIs that fall outside the image are left
// out. Throws a FalvaneError of kind NoRoiSet when no file fits (naming the set's folder), and
// what readRoiCsv throws.
std::vector<RoiPlacement> placeRois(const DicomFile& file, const RoiSet& set);
