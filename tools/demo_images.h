#pragma once

#include "synthetic_dicom.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Synthetic flat fields "For Processing": the demo's images, one of each of three units, and the
// benchmarks' large images.
struct FlatField {
  std::string fileName;
  unsigned columns = 0;
  unsigned rows = 0;
  std::string spacing;  // mm, both ways
  std::string photometric;
  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string plateId;     // a CR cassette's (0018,1004); empty for a DR detector
  std::string detectorId;  // a DR detector's (0018,700A); empty for a CR plate
  std::string acquisitionTime;  // "093000"
  double level = 0.0;      // the signal at the chest wall
};

// The signal falls by this fraction of its level from the chest wall to the far edge (the heel
// effect).
constexpr double kHeelFallOff = 0.12;
// A MONOCHROME1 image stores the top of its 14 bits less the signal.
constexpr double kMonochrome1Top = 16383.0;
// The site the demo images name.
extern const char* const kDemoSite;

// The demo's units, each with its image: a DR detector (24 x 30), a second DR model (18 x 24)
// and a CR plate (24 x 30, MONOCHROME1), of distinct models, serial numbers and plates or
// detectors, so that the trends show three clean series.
const std::vector<FlatField>& demoFields();

// The image of a flat field, its quantum noise drawn from `seed`.
SyntheticDicom flatFieldImage(const FlatField& field, unsigned seed);

// Writes the demo's n-th image into the folder, created when missing, and returns its path; the
// demo images, all of them. Throw std::runtime_error when an image cannot be written.
std::string writeDemoImage(const std::filesystem::path& folder, std::size_t index);
std::vector<std::string> writeDemoImages(const std::filesystem::path& folder);
