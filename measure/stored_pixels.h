#pragma once

#include "quarter_turn.h"

#include <vector>

class DicomFile;

// The pixels of one image as its file stores them, first row first, with the values and the
// type that GDCM's VTK reader gives. They are read once, into a buffer that is kept
// for the next image: native pixel data straight from the file, compressed pixel data through
// GDCM's decoder.
class StoredPixels {
public:
  // Throws a std::string "Impossible de lire le fichier PATH : reason" for a file whose pixels
  // cannot be measured (damaged, changed or gone since it was added, refused by the decoder).
  void read(DicomFile& file);

  const void* data() const { return values.data(); }
  int scalarType() const { return type; }
  int columns() const { return width; }
  int rows() const { return height; }

  TurnedView view(QuarterTurn turn) const;

private:
  void readNative(const std::string& path, unsigned long long offset, std::size_t length);
  void decode(const std::string& path);

  std::vector<unsigned char> values;
  std::vector<unsigned char> rescaled;
  int type = 0;
  int width = 0;
  int height = 0;
};
