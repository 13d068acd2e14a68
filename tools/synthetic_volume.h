#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Writes an enhanced multi-frame breast tomosynthesis object: reconstructed planes (Breast
// Tomosynthesis Image Storage) or projections (Breast Projection X-Ray Image Storage), each frame
// with its position in its own functional group, in the order given. For tests and benchmarks.
struct SyntheticVolume {
  using Tag = std::pair<std::uint16_t, std::uint16_t>;

  std::string sopClass = "1.2.840.10008.5.1.4.1.1.13.1.3";
  std::string transferSyntax = "1.2.840.10008.1.2.1";  // or one that GDCM encodes, frame by frame
  bool projections = false;  // positions are angles (Positioner Primary Angle) instead of heights
  unsigned columns = 8;
  unsigned rows = 6;
  double spacingMm = 0.1;
  // Each frame's height above the support in mm (or angle in degrees), in the order of the file.
  std::vector<double> positions;
  bool withPositions = true;  // false: the frames have no Plane Position (nor angle)
  // Pixel value at column x, row y of the frame at that position (16 bits, unsigned).
  std::function<double(double position, unsigned x, unsigned y)> pixel = [](double, unsigned x, unsigned y) {
    return 100.0 + x + 10.0 * y;
  };
  // Values by tag at the top level, written byte for byte; the VR comes from the dictionary.
  std::map<Tag, std::string> values;

  // A value padded to even length as DICOM writers do.
  SyntheticVolume& set(std::uint16_t group, std::uint16_t element, std::string value);

  // Throws std::runtime_error when GDCM cannot write the file.
  void write(const std::string& path) const;
};
