/*
 * Works on pictures through a TurnedView, which finds sample (p, q) at index first + p * stepP + q
 * * stepQ of pixels it points to. From a view one can get a matrix and extent that draw the stored
 * pixels in place, or a separate turned image. A whole VTK image can also be turned directly,
 * either by cubic reslicing or, when its geometry allows, by moving samples without interpolation.
 */
#include "turned_image.h"

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkTransform.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

// The view points into the image's scalars, so the image must outlive it and keep its buffer.
TurnedView turnedView(vtkImageData* image, QuarterTurn turn) {
  int dims[3];
  image->GetDimensions(dims);
  return turnedView(image->GetScalarPointer(), image->GetScalarType(), dims[0], dims[1],
                    RowOrder::Upward, turn);
}

TurnedView plainView(vtkImageData* image) {
  int dims[3];
  image->GetDimensions(dims);
  TurnedView view;
  view.data = image->GetScalarPointer();
  view.scalarType = image->GetScalarType();
  view.width = view.storedWidth = dims[0];
  view.height = view.storedHeight = dims[1];
  view.stepP = 1;
  // One step in q skips a whole stored row.
  view.stepQ = dims[0];
  return view;
}

// Example: 4 columns, first = 3, stepP = 4, stepQ = -1. Index 3 + 4p - q lies in column 3 - q and
// row p, so the matrix must give p = row and q = 3 - column.
TurnedDrawing turnedDrawing(const TurnedView& view, int columns) {
  // Stored index first + p stepP + q stepQ = column + row * columns, each step being one
  // column or one row, forwards or backwards: (p, q) follows (column, row) or (row, column).
  const std::ptrdiff_t c0 = view.first % columns, r0 = view.first / columns;
  const bool pAlongRow = std::abs(view.stepP) == 1;
  const int signP = view.stepP > 0 ? 1 : -1, signQ = view.stepQ > 0 ? 1 : -1;
  // Each triple holds the factor of the column, the factor of the row and the offset. In the
  // example p is {0, 1, 0} and q is {-1, 0, 3}.
  const double p[3] = {pAlongRow ? double(signP) : 0.0, pAlongRow ? 0.0 : double(signP),
                       -double(signP) * double(pAlongRow ? c0 : r0)};
  const double q[3] = {pAlongRow ? 0.0 : double(signQ), pAlongRow ? double(signQ) : 0.0,
                       -double(signQ) * double(pAlongRow ? r0 : c0)};
  TurnedDrawing drawing;
  drawing.matrix = vtkSmartPointer<vtkMatrix4x4>::New();
  // Row by row: x becomes p, y becomes q and z is kept.
  const double elements[16] = {p[0], p[1], 0, p[2], q[0], q[1], 0, q[2], 0, 0, 1, 0, 0, 0, 0, 1};
  drawing.matrix->DeepCopy(elements);
  // The corners of the stored part of the frame, back in stored columns and rows.
  const std::ptrdiff_t corners[2][2] = {{0, 0}, {view.storedWidth - 1, view.storedHeight - 1}};
  // Two opposite corners are enough, as the turned frame stays aligned with the axes, but backward
  // steps can swap their order, hence the minimum and maximum. In the example, a stored part 3
  // wide and 4 high has corners at (column, row) (3, 0) and (0, 2), giving the inclusive extent
  // 0..3, 0..2.
  int low[2] = {INT32_MAX, INT32_MAX}, high[2] = {INT32_MIN, INT32_MIN};
  for (const auto& corner : corners) {
    const std::ptrdiff_t index = view.first + corner[0] * view.stepP + corner[1] * view.stepQ;
    const int at[2] = {static_cast<int>(index % columns), static_cast<int>(index / columns)};
    for (int axis = 0; axis < 2; ++axis) {
      low[axis] = std::min(low[axis], at[axis]);
      high[axis] = std::max(high[axis], at[axis]);
    }
  }
  const int extent[6] = {low[0], high[0], low[1], high[1], 0, 0};
  std::copy(extent, extent + 6, drawing.extent);
  return drawing;
}

namespace {

// Tile by tile, so that neither side walks down a whole column of the image: rows a power of two
// apart would evict each other from the cache.
template <typename T>
void copyTurned(const TurnedView& view, T* out) {
  constexpr int kTile = 64;
  const T* in = static_cast<const T*>(view.data);
  for (int q0 = 0; q0 < view.height; q0 += kTile)
    for (int p0 = 0; p0 < view.width; p0 += kTile) {
      const int q1 = std::min(q0 + kTile, view.height), p1 = std::min(p0 + kTile, view.width);
      // Padding starts at storedWidth. With width 100 and storedWidth 70, the tile from 64 to 100
      // copies samples 64 to 69 and fills 70 to 99 with 0. In a row past storedHeight p stays at
      // p0, so the tile's whole stretch is filled.
      const int stored = std::min(p1, view.storedWidth);
      for (int q = q0; q < q1; ++q) {
        T* row = out + static_cast<std::ptrdiff_t>(q) * view.width;
        int p = p0;
        if (q < view.storedHeight) {
          const T* source = in + view.first + q * view.stepQ;
          for (; p < stored; ++p)
            row[p] = source[p * view.stepP];
        }
        std::fill(row + p, row + p1, T(0));
      }
    }
}

}  // namespace

vtkSmartPointer<vtkImageData> turnedCopy(const TurnedView& view, const double spacing[3],
                                         const double origin[3]) {
  auto output = vtkSmartPointer<vtkImageData>::New();
  // Extents are inclusive and start at 0, so the buffer has exactly view.width samples per row, as
  // copyTurned assumes.
  output->SetExtent(0, view.width - 1, 0, view.height - 1, 0, 0);
  output->SetSpacing(spacing[0], spacing[1], spacing[2]);
  output->SetOrigin(origin[0], origin[1], origin[2]);
  output->AllocateScalars(view.scalarType, 1);
  // The macro makes one case per VTK numeric type; a scalar type outside them gives null.
  switch (view.scalarType) {
    vtkTemplateMacro(copyTurned(view, static_cast<VTK_TT*>(output->GetScalarPointer())));
    default:
      return nullptr;
  }
  return output;
}

namespace {

// The transform takes output points back to input points, so it runs against the visible turn.
// vtkTransform premultiplies by default, hence the translation acts before the rotation written
// above it. Counter-clockwise, output (x, y) reads input (y - ymin, ymax - x): with y from 0 to 9,
// output (0, 0) reads (0, 9), the top left corner.
void addQuarterTurn(vtkTransform* transform, QuarterTurn turn, const double bounds[6]) {
  const double xmax = bounds[1], ymin = bounds[2], ymax = bounds[3];
  switch (turn) {
    case QuarterTurn::CounterClockwise:
      transform->RotateWXYZ(-90, 0, 0, 1);
      transform->Translate(-ymax, -ymin, 0);
      break;
    case QuarterTurn::Clockwise:
      transform->RotateWXYZ(90, 0, 0, 1);
      transform->Translate(ymin, -(xmax + ymin), 0);
      break;
    case QuarterTurn::None:
      break;
  }
}

}  // namespace

vtkSmartPointer<vtkImageData> turnByReslice(vtkImageData* input, QuarterTurn turn) {
  double bounds[6];
  input->GetBounds(bounds);
  vtkNew<vtkTransform> transform;
  addQuarterTurn(transform, turn, bounds);
  vtkNew<vtkImageReslice> reslice;
  reslice->SetInputData(input);
  reslice->SetResliceTransform(transform);
  reslice->SetInterpolationModeToCubic();
  reslice->SetOutputSpacing(input->GetSpacing());
  reslice->SetOutputOrigin(input->GetOrigin());
  int dims[3];
  input->GetDimensions(dims);
  // An input of 100 columns and 200 rows gets 201 by 101 output samples; for other shapes the
  // extent is left to the filter.
  if (dims[1] > dims[0])
    reslice->SetOutputExtent(0, dims[1], 0, dims[0], 0, 0);
  reslice->Update();
  // The smart pointer keeps the output alive once the filter is destroyed on return.
  vtkSmartPointer<vtkImageData> output = reslice->GetOutput();
  return output;
}

vtkSmartPointer<vtkImageData> turnBySamples(vtkImageData* input, QuarterTurn turn) {
  const double* spacing = input->GetSpacing();
  const double* origin = input->GetOrigin();
  int extent[6];
  input->GetExtent(extent);
  // With unequal spacings, a quarter turn would put output samples between input samples. The
  // extent tests ask for a single slice whose indices start at 0, and the last two for one
  // component with allocated scalars.
  if (spacing[0] != spacing[1] || origin[0] != 0 || extent[0] != 0 || extent[2] != 0 ||
      extent[4] != extent[5] || input->GetNumberOfScalarComponents() != 1 || !input->GetScalarPointer())
    return nullptr;
  return turnedCopy(turnedView(input, turn), input->GetSpacing(), input->GetOrigin());
}
