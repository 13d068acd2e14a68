#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

// Writes a DICOM Part 10 image with exactly the tags and pixels it is given: for tests, demo
// images and benchmarks.
struct SyntheticDicom {
  using Tag = std::pair<std::uint16_t, std::uint16_t>;

  std::string sopClass = "1.2.840.10008.5.1.4.1.1.1.2.1";
  std::string transferSyntax = "1.2.840.10008.1.2.1";
  std::string photometric = "MONOCHROME2";
  unsigned columns = 8;
  unsigned rows = 6;
  unsigned bitsAllocated = 16;
  unsigned bitsStored = 0;  // 0: as many as allocated
  bool pixelSigned = false;
  // Pixel value at column x, row y of the stored image (row 0 is the first stored row).
  std::function<double(unsigned x, unsigned y)> pixel = [](unsigned x, unsigned y) {
    return 100.0 + x + 10.0 * y;
  };
  // Values by tag, written byte for byte; the VR comes from the dictionary.
  std::map<Tag, std::string> values;
  // Pixel Data written as these bytes instead of the pixels above (damaged files), or left out.
  std::optional<std::string> pixelDataBytes;
  bool withPixelData = true;

  // A value padded to even length as DICOM writers do: a UID with a NUL, other texts with a space.
  SyntheticDicom& set(std::uint16_t group, std::uint16_t element, std::string value);
  // A value written exactly as given, odd lengths included (a one-space Plate ID, say).
  SyntheticDicom& setRaw(std::uint16_t group, std::uint16_t element, std::string value) {
    values[{group, element}] = std::move(value);
    return *this;
  }
  SyntheticDicom& spacing(const std::string& value) { return set(0x0018, 0x1164, value); }

  // Throws std::runtime_error when GDCM cannot write the file.
  void write(const std::string& path) const;
};

