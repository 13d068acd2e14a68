#pragma once

#include <string>
#include <vector>

class DicomFile;

// Where one ROI of a definition file lies on the turned image, in samples.
struct RoiPlacement {
  int label;
  double radius;
  int centerX;
  int centerY;
};

// The definition file of the option for an image of that size in whole centimetres: the first
// one whose name holds "CR et DR(24x30)" when both sides exceed 18 cm, "CR et DR(18x24)"
// otherwise; empty when there is none or for another option.
std::string chooseRoiFile(const std::vector<std::string>& roiFiles, const std::string& option,
                          int widthCm, int heightCm);

// The ROIs of the file chosen for the image, placed from its header: positions in cm from the
// centre line and the chest-wall edge, radius in cm. ROIs that fall outside the image are left
// out. Throws CsvNotFoundException when no file fits, and what readRoiCsv throws.
std::vector<RoiPlacement> placeRois(DicomFile& file, const std::vector<std::string>& roiFiles,
                                    const std::string& option);
