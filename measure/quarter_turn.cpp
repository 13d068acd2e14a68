/*
 * Chooses the quarter turn an image needs from its header, and describes the turned image as a
 * first index and two steps over a buffer that stays where it is. The orientation texts are
 * compared exactly, so their spaces are removed before the choice. A view holds a plain pointer,
 * so the buffer must outlive it. The value range is read through the same view, but in the order
 * of memory.
 */
#include "quarter_turn.h"

#include "dicom_file.h"
#include "roi_files.h"

#include <vtkSetGet.h>

#include <algorithm>
#include <cstdlib>

QuarterTurn chooseQuarterTurn(const std::string& po, const std::string& il, const std::string& l,
                              float rows, float columns) {
  // The doubled backslash is a single one in the text, the separator of DICOM values.
  if (po == "P\\L" || po == "P\\FL")
    return il == "R" && l.empty() ? QuarterTurn::Clockwise : QuarterTurn::None;
  if (po == "A\\R" || po == "A\\FR") {
    if (il != "L" || l.empty())
      return QuarterTurn::CounterClockwise;
    return l == "L" ? QuarterTurn::Clockwise : QuarterTurn::None;
  }
  // Reached for every other orientation, an empty one included. Here the shape decides: 3000 rows
  // by 2400 columns is turned, a square image is not.
  if (il == "L" && l.empty())
    return rows > columns ? QuarterTurn::CounterClockwise : QuarterTurn::None;
  return QuarterTurn::CounterClockwise;
}

Orientation orientationOf(const DicomFile& file) {
  Orientation o{file.getPatientOrientation(), file.getLaterality(), file.getImageLaterality()};
  removeSpaces(o.patient);
  removeSpaces(o.laterality);
  removeSpaces(o.imageLaterality);
  return o;
}

QuarterTurn quarterTurnOf(const DicomFile& file) {
  const Orientation o = orientationOf(file);
  // Image laterality goes before laterality here, the reverse of the struct's order; both are
  // strings, so a swap would compile.
  return chooseQuarterTurn(o.patient, o.imageLaterality, o.laterality, file.getRows(), file.getColumns());
}

TurnedView turnedView(const void* data, int scalarType, int columns, int rows, RowOrder order,
                      QuarterTurn turn) {
  // Upward sample (i, j) of the input = (i0 + ip p + iq q, j0 + jp p + jq q) of the output.
  const std::ptrdiff_t d0 = columns, d1 = rows;
  std::ptrdiff_t i0 = 0, ip = 1, iq = 0, j0 = 0, jp = 0, jq = 1;
  if (turn == QuarterTurn::CounterClockwise) {
    // With 3 columns and 2 upward rows, output (0, 0) is input (0, 1): first is 3, stepP -3 and
    // stepQ 1.
    ip = 0, iq = 1, j0 = d1 - 1, jp = -1, jq = 0;
  } else if (turn == QuarterTurn::Clockwise) {
    i0 = d0 - 1, ip = 0, iq = -1, jp = 1, jq = 0;
  }
  // Upward row j is row d1 - 1 - j of the file, so the start is mirrored and both row steps change
  // sign. The example above becomes first 0, stepP 3, stepQ 1.
  if (order == RowOrder::AsStored)
    j0 = d1 - 1 - j0, jp = -jp, jq = -jq;

  TurnedView view;
  view.data = data;
  view.scalarType = scalarType;
  const bool portrait = rows > columns;
  view.width = portrait ? rows + 1 : columns;
  view.height = portrait ? columns + 1 : rows;
  const bool turned = turn != QuarterTurn::None;
  // For 3000 rows by 2400 columns the frame is 3001 x 2401. Turned, 3000 x 2400 of it is stored;
  // not turned, 2400 x 2401, the other rows being cut.
  view.storedWidth = std::min(view.width, turned ? rows : columns);
  view.storedHeight = std::min(view.height, turned ? columns : rows);
  view.first = i0 + j0 * d0;
  view.stepP = ip + jp * d0;
  view.stepQ = iq + jq * d0;
  return view;
}

namespace {

template <typename T>
void rangeOf(const TurnedView& view, double range[2]) {
  // In memory order, whatever the turn: the range does not depend on the order.
  const bool pInside = std::abs(view.stepP) <= std::abs(view.stepQ);
  const int outerCount = pInside ? view.storedHeight : view.storedWidth;
  const int innerCount = pInside ? view.storedWidth : view.storedHeight;
  const std::ptrdiff_t outerStep = pInside ? view.stepQ : view.stepP;
  const std::ptrdiff_t innerStep = pInside ? view.stepP : view.stepQ;
  const T* data = static_cast<const T*>(view.data) + view.first;
  // Starting from a real sample needs a view that is not empty, which storedRange checks first.
  T low = data[0], high = data[0];
  for (int o = 0; o < outerCount; ++o) {
    const T* line = data + o * outerStep;
    // A line of the stored image lies in memory forwards or backwards: walked from its lowest
    // address, with a unit step the compiler can vectorise.
    const T* begin = innerStep > 0 ? line : line + (innerCount - 1) * innerStep;
    const std::ptrdiff_t step = std::abs(innerStep);
    // One of the two steps that turnedView sets is 1 or -1, so its views take this branch.
    if (step == 1) {
      widenRange(begin, static_cast<std::size_t>(innerCount), low, high);
    } else {
      for (int i = 0; i < innerCount; ++i) {
        low = std::min(low, begin[i * step]);
        high = std::max(high, begin[i * step]);
      }
    }
  }
  range[0] = static_cast<double>(low);
  range[1] = static_cast<double>(high);
}

}  // namespace

void storedRange(const TurnedView& view, double range[2]) {
  // Set first, so that an empty view or an unknown scalar type leaves {0, 0}.
  range[0] = range[1] = 0.0;
  if (!view.data || view.storedWidth <= 0 || view.storedHeight <= 0)
    return;
  switch (view.scalarType) {
    vtkTemplateMacro(rangeOf<VTK_TT>(view, range));
    default:
      break;
  }
}
