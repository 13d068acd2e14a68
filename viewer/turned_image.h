#pragma once

#include "quarter_turn.h"

#include <vtkSmartPointer.h>

class vtkImageData;
class vtkMatrix4x4;

// The picture side of the turn: VTK images seen through it, and turned copies of them.

// A one-component VTK image, whose rows are upward, through the turn.
TurnedView turnedView(vtkImageData* image, QuarterTurn turn);
// A one-component VTK image as it is, every sample stored.
TurnedView plainView(vtkImageData* image);

// A view of stored pixels (first row first, `columns` wide) drawn without moving them: the
// matrix that takes stored sample (column, row) to its turned place (p, q), and the stored
// samples that lie in the turned frame, as a display extent.
struct TurnedDrawing {
  vtkSmartPointer<vtkMatrix4x4> matrix;
  int extent[6];
};
TurnedDrawing turnedDrawing(const TurnedView& view, int columns);

// The turned samples as an image of their own, the padding set to 0, with this spacing and origin.
vtkSmartPointer<vtkImageData> turnedCopy(const TurnedView& view, const double spacing[3],
                                         const double origin[3]);

// The image turned by VTK's cubic reslice: a portrait input gives an output rows + 1 samples
// wide and columns + 1 high, samples outside the input being 0.
vtkSmartPointer<vtkImageData> turnByReslice(vtkImageData* input, QuarterTurn turn);
// The same image made by moving the samples, for an input whose two spacings are equal and whose
// first origin coordinate is zero: every output sample then lands on an input sample. Null for
// any other input.
vtkSmartPointer<vtkImageData> turnBySamples(vtkImageData* input, QuarterTurn turn);
