#pragma once

#include <cstddef>
#include <type_traits>
#include <string>

class DicomFile;

enum class QuarterTurn { None, CounterClockwise, Clockwise };

// The quarter turn that brings an image into the orientation of the ROI definitions, from its
// patient orientation, image laterality and laterality (whitespace already removed).
QuarterTurn chooseQuarterTurn(const std::string& patientOrientation,
                              const std::string& imageLaterality, const std::string& laterality,
                              float rows, float columns);

// The three orientation texts of a file, whitespace removed.
struct Orientation {
  std::string patient;
  std::string laterality;
  std::string imageLaterality;
};
Orientation orientationOf(const DicomFile& file);
QuarterTurn quarterTurnOf(const DicomFile& file);

// How the rows of a pixel buffer follow each other: as the file stores them (first row first),
// or as VTK places them (first row at the top, so last in memory).
enum class RowOrder { AsStored, Upward };

// An image seen through a quarter turn without moving its samples. The turned image is width x
// height samples; sample (p, q) is data[first + p * stepP + q * stepQ] when p < storedWidth and
// q < storedHeight. The other samples are the padding of the turn: they are no image.
// A portrait image is turned into a frame one sample wider and higher than its turned size, and
// cut to it when it is not turned; a landscape image keeps its own frame.
struct TurnedView {
  const void* data = nullptr;
  int scalarType = 0;  // a VTK scalar type
  int width = 0;
  int height = 0;
  int storedWidth = 0;
  int storedHeight = 0;
  std::ptrdiff_t first = 0;
  std::ptrdiff_t stepP = 0;
  std::ptrdiff_t stepQ = 0;
};

TurnedView turnedView(const void* data, int scalarType, int columns, int rows, RowOrder order,
                      QuarterTurn turn);
// Widens [low, high] to the values of a run of samples, at the speed of the vector unit.
template <typename T>
void widenRange(const T* values, std::size_t count, T& low, T& high) {
  if constexpr (std::is_same_v<T, unsigned short>) {
    // Baseline x86-64 has a vector min and max for signed 16-bit values only: the sign bit is
    // flipped on the way in and out.
    short l = static_cast<short>(low ^ 0x8000), h = static_cast<short>(high ^ 0x8000);
    for (std::size_t i = 0; i < count; ++i) {
      const short v = static_cast<short>(values[i] ^ 0x8000);
      l = v < l ? v : l;
      h = v > h ? v : h;
    }
    low = static_cast<T>(static_cast<unsigned short>(l) ^ 0x8000);
    high = static_cast<T>(static_cast<unsigned short>(h) ^ 0x8000);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      low = values[i] < low ? values[i] : low;
      high = values[i] > high ? values[i] : high;
    }
  }
}

// The smallest and largest stored value of the view; {0, 0} for an empty view.
void storedRange(const TurnedView& view, double range[2]);
