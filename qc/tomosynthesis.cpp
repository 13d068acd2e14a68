/*
 * Measures rectangles of stored samples, finds the frames of a stack that stand out from their
 * neighbours, and words the result for people and for a CSV file. judgeProfile() takes entries
 * whose figures are already filled in and writes departurePct and departs into them, so it must
 * run before departing() and stackProfileLines(), which read those fields. Its estimate for a
 * frame comes from the frames around it, through a median for planes and a fitted line for
 * projections.
 */
#include "tomosynthesis.h"

#include "dicom_file.h"
#include "header_text.h"

#include <vtkSetGet.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>

namespace {

// Adds to the caller's two totals. Nothing is checked against the view's bounds here, so the
// rectangle must already be clipped.
template <typename T>
void sumRect(const TurnedView& view, const SampleRect& rect, double& sum, double& squares) {
  const T* data = static_cast<const T*>(view.data) + view.first;
  for (int q = rect.q0; q < rect.q1; ++q)
    for (int p = rect.p0; p < rect.p1; ++p) {
      const double value = static_cast<double>(data[p * view.stepP + q * view.stepQ]);
      sum += value;
      squares += value * value;
    }
}

// Takes a copy because it sorts. The list must not be empty; with an even count the two middle
// values are averaged, so 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What the neighbours give at `at`: their median (planes), or the least-squares line through
// them (projections); NaN without a neighbour with a value.
double expectedAt(const std::vector<StackEntry>& profile, std::size_t at, int reach, FrameStack stack,
                  double StackEntry::*figure) {
  std::vector<double> positions, values;
  // The indices are unsigned, so the subtraction is guarded against wrapping below zero. With a
  // reach of 2, frame 1 looks at frames 0 to 3: the ends of the stack simply have fewer
  // neighbours.
  const std::size_t first = at >= static_cast<std::size_t>(reach) ? at - static_cast<std::size_t>(reach) : 0;
  const std::size_t last = std::min(profile.size() - 1, at + static_cast<std::size_t>(reach));
  // The frame itself is left out, otherwise an abnormal value would pull its own expected value
  // towards it.
  for (std::size_t i = first; i <= last; ++i)
    if (i != at && std::isfinite(profile[i].*figure)) {
      positions.push_back(profile[i].position);
      values.push_back(profile[i].*figure);
    }
  if (values.empty())
    return std::nan("");
  // One neighbour does not define a line, so its value is used as it is.
  if (stack == FrameStack::Planes || values.size() < 2)
    return median(values);
  const double n = static_cast<double>(values.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    sx += positions[i];
    sy += values[i];
    sxx += positions[i] * positions[i];
    sxy += positions[i] * values[i];
  }
  // Zero when the neighbours all share one position; the slope would then divide by zero, so their
  // mean is returned instead.
  const double spread = n * sxx - sx * sx;
  if (spread == 0)
    return sy / n;
  // For positions 1 and 3 with values 10 and 14, spread is 4 and the slope is 2, which gives 12 at
  // position 2.
  const double slope = (n * sxy - sx * sy) / spread;
  return (sy - slope * sx) / n + slope * profile[at].position;
}

}  // namespace

double RectStatistics::snr() const { return sd > 0 ? mean / sd : std::nan(""); }

RectStatistics rectStatistics(const TurnedView& view, const SampleRect& rect) {
  RectStatistics statistics;
  // A rectangle partly outside the view is measured on the part inside. Wholly outside, the result
  // keeps a count of 0, which tells it from a measured mean of 0.
  const SampleRect inside = rect.intersected({0, view.storedWidth, 0, view.storedHeight});
  if (inside.empty())
    return statistics;
  double sum = 0, squares = 0;
  switch (view.scalarType) {
    // Expands to one case per VTK scalar type, with VTK_TT as the matching C++ type.
    vtkTemplateMacro(sumRect<VTK_TT>(view, inside, sum, squares));
    default: return statistics;
  }
  statistics.count = inside.count();
  const double n = static_cast<double>(statistics.count);
  statistics.mean = sum / n;
  // On a flat area rounding can make the variance slightly negative, and its square root would be
  // NaN without the floor at zero.
  statistics.sd = std::sqrt(std::max(0.0, squares / n - statistics.mean * statistics.mean));
  return statistics;
}

void judgeProfile(std::vector<StackEntry>& profile, FrameStack stack, double tolerancePct, int reach) {
  double StackEntry::*const figures[] = {&StackEntry::roiMean, &StackEntry::roiSnr, &StackEntry::fieldMean,
                                         &StackEntry::fieldSnr};
  std::vector<double> departures(profile.size(), std::nan(""));
  for (std::size_t i = 0; i < profile.size(); ++i)
    for (double StackEntry::*figure : figures) {
      const double expected = expectedAt(profile, i, reach, stack, figure);
      // A figure without a value, without a usable neighbour or with an expected value of zero has
      // no percentage and does not count.
      if (!std::isfinite(profile[i].*figure) || !std::isfinite(expected) || expected == 0)
        continue;
      // 190 where the neighbours give 200 is a departure of -5 %.
      const double departure = 100.0 * (profile[i].*figure - expected) / expected;
      // Magnitudes are compared but the sign is kept: 2, -5 and 4 leave -5.
      if (std::isnan(departures[i]) || std::abs(departure) > std::abs(departures[i]))
        departures[i] = departure;
    }
  for (std::size_t i = 0; i < profile.size(); ++i) {
    profile[i].departurePct = departures[i];
    // A comparison with NaN is false, so a frame without a departure is not flagged; neither is
    // one exactly at the tolerance.
    profile[i].departs = std::abs(departures[i]) > tolerancePct;
  }
}

std::vector<StackEntry> StackExamination::departing() const {
  std::vector<StackEntry> found;
  std::copy_if(profile.begin(), profile.end(), std::back_inserter(found), [](const StackEntry& e) { return e.departs; });
  return found;
}

std::string stackFrameName(FrameStack stack, int index, double position) {
  // Counted from 1, as the window's slider and the units' own viewers count them.
  const std::string number = std::to_string(index + 1);
  return stack == FrameStack::Planes ? "plan " + number + " (" + frenchNumber(position, 1) + " mm)"
                                     : "projection " + number + " (" + frenchNumber(position, 1) + "°)";
}

std::string StackExamination::chosenName() const { return stackFrameName(stack, chosen, position); }

std::string stackVerdict(FrameStack stack, const UniformityResult& result) {
  return stack == FrameStack::Planes ? "Homogénéité de l'image reconstruite : " + result.verdict() : result.verdict();
}

namespace {

// A missing value becomes an empty field, so the columns after it keep their place.
std::string cell(double value) { return std::isfinite(value) ? frenchNumber(value, 2) : std::string(); }

}  // namespace

std::string stackProfileHeaderLine() {
  return toLatin1Text("Fichier;Type;Indice;Image du fichier;Position (mm ou °);Moyenne ROI de référence;"
                      "RSB ROI de référence;Moyenne du champ;RSB du champ;Écart aux voisins (%);Tolérance (%);"
                      "Analysé;Constat") +
         "\r\n";
}

std::string stackProfileLines(const DicomFile& file, const StackExamination& stack) {
  const bool planes = stack.stack == FrameStack::Planes;
  std::string lines;
  for (const StackEntry& entry : stack.profile) {
    std::string line = csvTextField(pathAsLatin1(file.getPath()));
    // These twelve fields follow the file's path in the order of the thirteen titles of
    // stackProfileHeaderLine(); a column must be added or moved in both.
    for (const std::string& field :
         {std::string(planes ? "plan" : "projection"), std::to_string(entry.index + 1), std::to_string(entry.frame + 1),
          cell(entry.position), cell(entry.roiMean), cell(entry.roiSnr), cell(entry.fieldMean), cell(entry.fieldSnr),
          cell(entry.departurePct), cell(stack.tolerancePct), std::string(entry.index == stack.chosen ? "oui" : "non"),
          std::string(!entry.departs ? "" : planes ? "artefact de plan" : "projection anormale")})
      line += ";" + field;
    lines += line + "\r\n";
  }
  return lines;
}
