#pragma once

#include <vtkSmartPointer.h>

#include <cstddef>
#include <string>

class DicomFile;
class vtkImageData;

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
// The same for a one-component VTK image, whose rows are upward.
TurnedView turnedView(vtkImageData* image, QuarterTurn turn);
// A one-component VTK image as it is, every sample stored.
TurnedView plainView(vtkImageData* image);

// The smallest and largest stored value of the view; {0, 0} for an empty view.
void storedRange(const TurnedView& view, double range[2]);

// The turned samples as an image of their own, the padding set to 0, with this spacing and origin.
vtkSmartPointer<vtkImageData> turnedCopy(const TurnedView& view, const double spacing[3],
                                         const double origin[3]);

// The image turned by VTK's cubic reslice: a portrait input gives an output rows + 1 samples
// wide and columns + 1 high, samples outside the input being 0. For images whose two spacings
// differ, whose samples do not land on each other after the turn.
vtkSmartPointer<vtkImageData> turnByReslice(vtkImageData* input, QuarterTurn turn);
// The same image made by moving the samples, for an input whose two spacings are equal and whose
// first origin coordinate is zero: every output sample then lands on an input sample. Null for
// any other input.
vtkSmartPointer<vtkImageData> turnBySamples(vtkImageData* input, QuarterTurn turn);
