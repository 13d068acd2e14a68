#pragma once

#include <cstdint>
#include <string>

// The structure of a DICOM Part 10 file up to its pixel data, read byte by byte before any
// library parses the file: a damaged file is then refused with a reason instead of reaching a
// parser that cannot cope with it.
struct DicomLayout {
  std::string transferSyntax;  // (0002,0010), without its padding
  std::uint64_t fileSize = 0;
  // Image attributes of the data set; -1 when absent.
  long samplesPerPixel = -1;
  long rows = -1;
  long columns = -1;
  long bitsAllocated = -1;
  long bitsStored = -1;
  long highBit = -1;
  long pixelRepresentation = -1;
  std::string photometric;  // without its padding
  long numberOfFrames = 1;  // (0028,0008); 1 when absent
  bool hasPixelData = false;
  bool encapsulated = false;
  // Native pixel data: its value. Encapsulated: its first fragment after the offset table.
  std::uint64_t pixelOffset = 0;
  std::uint64_t pixelLength = 0;
  std::string fragmentStart;  // the first bytes of that fragment (all of it for RLE)
  int fragmentCount = 0;
};

// Largest image the program measures; a setting of the build (FALVANE_MAX_IMAGE_SIDE).
extern const long kMaxImageSide;

// Reads the file's layout. Returns why it cannot be read (missing, unreadable, not DICOM,
// truncated or damaged), in French, or an empty text.
std::string readDicomLayout(const std::string& path, DicomLayout& layout);

// True for the transfer syntaxes the program decodes (native and the compressed ones that GDCM
// decodes), JPEG Lossless included: that one is refused by its own rule.
bool isSupportedTransferSyntax(const std::string& uid);

// True for the uncompressed transfer syntaxes (implicit and explicit little endian, explicit big
// endian), whose pixels the program reads itself.
bool isNativeTransferSyntax(const std::string& uid);

// Why the pixels of a well-formed file cannot be measured (sizes that disagree with each other,
// with the pixel data or with the compressed code stream, or beyond the size limit), in French,
// or an empty text.
std::string pixelDataDefect(const DicomLayout& layout);
