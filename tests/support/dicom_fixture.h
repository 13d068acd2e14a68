#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Writes a small DICOM Part 10 image with exactly the tags a test case needs.
struct DicomFixture {
  using Tag = std::pair<std::uint16_t, std::uint16_t>;

  std::string sopClass = "1.2.840.10008.5.1.4.1.1.1.2.1";
  std::string transferSyntax = "1.2.840.10008.1.2.1";
  std::string photometric = "MONOCHROME2";
  unsigned columns = 8;
  unsigned rows = 6;
  unsigned bitsAllocated = 16;
  bool pixelSigned = false;
  // Pixel value at column x, row y of the stored image (row 0 is the first stored row).
  std::function<double(unsigned x, unsigned y)> pixel = [](unsigned x, unsigned y) {
    return 100.0 + x + 10.0 * y;
  };
  // Values by tag, written byte for byte; the VR comes from the dictionary.
  std::map<Tag, std::string> values;

  // A value padded to even length as DICOM writers do: a UID with a NUL, other texts with a space.
  DicomFixture& set(std::uint16_t group, std::uint16_t element, std::string value);
  // A value written exactly as given, odd lengths included (a one-space Plate ID, say).
  DicomFixture& setRaw(std::uint16_t group, std::uint16_t element, std::string value) {
    values[{group, element}] = std::move(value);
    return *this;
  }
  DicomFixture& spacing(const std::string& value) { return set(0x0018, 0x1164, value); }

  // Throws std::runtime_error when GDCM cannot write the file.
  void write(const std::string& path) const;
};

// A JPEG 2000 image whose code stream is wiped: the header reads, the pixels do not.
void writeDamagedImage(const std::string& path, unsigned columns, unsigned rows, const std::string& spacing);

// A temporary folder that lives as long as the object.
std::string makeTempFolder();
