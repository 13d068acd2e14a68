#include "quarter_turn.h"

#include "dicom_file.h"
#include "roi_files.h"

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkNew.h>
#include <vtkTransform.h>

#include <algorithm>
#include <cstdlib>

QuarterTurn chooseQuarterTurn(const std::string& po, const std::string& il, const std::string& l,
                              float rows, float columns) {
  if (po == "P\\L" || po == "P\\FL")
    return il == "R" && l.empty() ? QuarterTurn::Clockwise : QuarterTurn::None;
  if (po == "A\\R" || po == "A\\FR") {
    if (il != "L" || l.empty())
      return QuarterTurn::CounterClockwise;
    return l == "L" ? QuarterTurn::Clockwise : QuarterTurn::None;
  }
  if (il == "L" && l.empty())
    return rows > columns ? QuarterTurn::CounterClockwise : QuarterTurn::None;
  return QuarterTurn::CounterClockwise;
}

Orientation orientationOf(DicomFile& file) {
  Orientation o{file.getPatientOrientation(), file.getLaterality(), file.getImageLaterality()};
  removeSpaces(o.patient);
  removeSpaces(o.laterality);
  removeSpaces(o.imageLaterality);
  return o;
}

QuarterTurn quarterTurnOf(DicomFile& file) {
  const Orientation o = orientationOf(file);
  return chooseQuarterTurn(o.patient, o.imageLaterality, o.laterality, file.getRows(), file.getColumns());
}

TurnedView turnedView(const void* data, int scalarType, int columns, int rows, RowOrder order,
                      QuarterTurn turn) {
  // Upward sample (i, j) of the input = (i0 + ip p + iq q, j0 + jp p + jq q) of the output.
  const std::ptrdiff_t d0 = columns, d1 = rows;
  std::ptrdiff_t i0 = 0, ip = 1, iq = 0, j0 = 0, jp = 0, jq = 1;
  if (turn == QuarterTurn::CounterClockwise) {
    ip = 0, iq = 1, j0 = d1 - 1, jp = -1, jq = 0;
  } else if (turn == QuarterTurn::Clockwise) {
    i0 = d0 - 1, ip = 0, iq = -1, jp = 1, jq = 0;
  }
  if (order == RowOrder::AsStored)
    j0 = d1 - 1 - j0, jp = -jp, jq = -jq;

  TurnedView view;
  view.data = data;
  view.scalarType = scalarType;
  const bool portrait = rows > columns;
  view.width = portrait ? rows + 1 : columns;
  view.height = portrait ? columns + 1 : rows;
  const bool turned = turn != QuarterTurn::None;
  view.storedWidth = std::min(view.width, turned ? rows : columns);
  view.storedHeight = std::min(view.height, turned ? columns : rows);
  view.first = i0 + j0 * d0;
  view.stepP = ip + jp * d0;
  view.stepQ = iq + jq * d0;
  return view;
}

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
  view.stepQ = dims[0];
  return view;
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

template <typename T>
void rangeOf(const TurnedView& view, double range[2]) {
  // In memory order, whatever the turn: the range does not depend on the order.
  const bool pInside = std::abs(view.stepP) <= std::abs(view.stepQ);
  const int outerCount = pInside ? view.storedHeight : view.storedWidth;
  const int innerCount = pInside ? view.storedWidth : view.storedHeight;
  const std::ptrdiff_t outerStep = pInside ? view.stepQ : view.stepP;
  const std::ptrdiff_t innerStep = pInside ? view.stepP : view.stepQ;
  const T* data = static_cast<const T*>(view.data) + view.first;
  T low = data[0], high = data[0];
  for (int o = 0; o < outerCount; ++o) {
    const T* line = data + o * outerStep;
    for (int i = 0; i < innerCount; ++i) {
      const T v = line[i * innerStep];
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  range[0] = static_cast<double>(low);
  range[1] = static_cast<double>(high);
}

}  // namespace

void storedRange(const TurnedView& view, double range[2]) {
  range[0] = range[1] = 0.0;
  if (!view.data || view.storedWidth <= 0 || view.storedHeight <= 0)
    return;
  switch (view.scalarType) {
    vtkTemplateMacro(rangeOf<VTK_TT>(view, range));
    default:
      break;
  }
}

vtkSmartPointer<vtkImageData> turnedCopy(const TurnedView& view, const double spacing[3],
                                         const double origin[3]) {
  auto output = vtkSmartPointer<vtkImageData>::New();
  output->SetExtent(0, view.width - 1, 0, view.height - 1, 0, 0);
  output->SetSpacing(spacing[0], spacing[1], spacing[2]);
  output->SetOrigin(origin[0], origin[1], origin[2]);
  output->AllocateScalars(view.scalarType, 1);
  switch (view.scalarType) {
    vtkTemplateMacro(copyTurned(view, static_cast<VTK_TT*>(output->GetScalarPointer())));
    default:
      return nullptr;
  }
  return output;
}

namespace {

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
  if (dims[1] > dims[0])
    reslice->SetOutputExtent(0, dims[1], 0, dims[0], 0, 0);
  reslice->Update();
  vtkSmartPointer<vtkImageData> output = reslice->GetOutput();
  return output;
}

vtkSmartPointer<vtkImageData> turnBySamples(vtkImageData* input, QuarterTurn turn) {
  const double* spacing = input->GetSpacing();
  const double* origin = input->GetOrigin();
  int extent[6];
  input->GetExtent(extent);
  if (spacing[0] != spacing[1] || origin[0] != 0 || extent[0] != 0 || extent[2] != 0 ||
      extent[4] != extent[5] || input->GetNumberOfScalarComponents() != 1 || !input->GetScalarPointer())
    return nullptr;
  return turnedCopy(turnedView(input, turn), input->GetSpacing(), input->GetOrigin());
}
