#pragma once

#include <cstddef>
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
Orientation orientationOf(DicomFile& file);
QuarterTurn quarterTurnOf(DicomFile& file);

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
// The smallest and largest stored value of the view; {0, 0} for an empty view.
void storedRange(const TurnedView& view, double range[2]);
