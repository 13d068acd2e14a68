/*
 * Finds the rectangle of a flat-field image that holds usable signal. The median of a central
 * square gives a level, the level gives the lowest and highest accepted values, and edge lines
 * mostly outside those values are peeled off until the rectangle settles. The level step has to
 * run first, because the rectangle step takes its bounds and its exposed flag. Lines are handled
 * as slow and fast ones, after their order in memory, and become p and q again when the rectangle
 * is returned.
 */
#include "exposed_field.h"

#include "sample_order.h"

#include <vtkSetGet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace sample_order;

namespace {

// The median (the upper one of an even count) of the central kCentralRegionMm square.
template <typename T>
double centralMedian(const TurnedView& view, TurnedSpacing spacing) {
  // With 0.2 mm samples the side is 50 / 0.2 = 250 samples; very coarse spacing still leaves one
  // sample, so the median has a value to take.
  const int sideP = std::clamp(static_cast<int>(std::lround(kCentralRegionMm / spacing.p)), 1, view.storedWidth);
  const int sideQ = std::clamp(static_cast<int>(std::lround(kCentralRegionMm / spacing.q)), 1, view.storedHeight);
  const int p0 = (view.storedWidth - sideP) / 2, q0 = (view.storedHeight - sideQ) / 2;
  const MemoryOrder<T> memory(view);
  const int slow0 = memory.fastIsP ? q0 : p0, slowCount = memory.fastIsP ? sideQ : sideP;
  const int fast0 = memory.fastIsP ? p0 : q0, fastCount = memory.fastIsP ? sideP : sideQ;
  const std::size_t count = static_cast<std::size_t>(sideP) * sideQ;
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    // 16-bit values are counted, each into its own bin: no sort.
    constexpr long long kLowest = std::numeric_limits<T>::min();  // NOLINT(bugprone-signed-char-misuse): a signed sample is a signed number
    // One bin for each possible value, 65536 for 16 bits; subtracting the lowest value puts -32768
    // of a signed type in bin 0.
    std::vector<std::uint32_t> bins(std::size_t(1) << (8 * sizeof(T)), 0);
    for (int s = slow0; s < slow0 + slowCount; ++s) {
      const T* run = memory.run(s, fast0, fastCount);
      for (int m = 0; m < fastCount; ++m)
        ++bins[static_cast<std::size_t>(run[m] - kLowest)];
    }
    std::size_t seen = 0;
    for (std::size_t bin = 0; bin < bins.size(); ++bin) {
      seen += bins[bin];
      // For the four values 1, 2, 3, 4 the running count first passes 4 / 2 at 3, the upper
      // median, the same element nth_element picks below at index 2.
      if (seen > count / 2)
        return static_cast<double>(static_cast<long long>(bin) + kLowest);
    }
    return 0.0;
  } else {
    std::vector<T> values;
    values.reserve(count);
    for (int s = slow0; s < slow0 + slowCount; ++s) {
      const T* run = memory.run(s, fast0, fastCount);
      values.insert(values.end(), run, run + fastCount);
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return static_cast<double>(*middle);
  }
}

// The largest value of the view, for a MONOCHROME1 image whose top of Bits Stored is unknown.
double largestValue(const TurnedView& view) {
  double range[2];
  storedRange(view, range);
  return range[1];
}

template <typename T>
OutsideCounts countOutsideLines(const TurnedView& view, int slow0, int slow1, int fast0, int fast1,
                                ValueBounds bounds) {
  OutsideTally<T> tally(view, bounds, fast0, fast1);
  tally.addRows(slow0, slow1);
  OutsideCounts counts = tally.counts();
  // The tally indexes rows from the start of the image but columns from fast0. Dropping the first
  // slow0 rows makes both start at the rectangle, as the origin given to trim expects.
  counts.rows.erase(counts.rows.begin(), counts.rows.begin() + slow0);
  counts.rows.resize(static_cast<std::size_t>(slow1 - slow0));
  return counts;
}

// Moves [first, last) inwards from both ends while a line holds more than half of `length`.
void trim(const std::vector<long long>& outside, int origin, long long length, int& first, int& last) {
  // A line exactly half outside stays: 2 of 4 is kept, 3 of 5 goes. The counts start at origin,
  // which must stay put while first moves.
  const auto mostlyOutside = [&](int line) { return 2 * outside[static_cast<std::size_t>(line - origin)] > length; };
  while (first < last && mostlyOutside(first))
    ++first;
  while (last > first && mostlyOutside(last - 1))
    --last;
}

// The axis with the smaller step is the one whose samples are neighbours in memory; a turn can
// make steps negative, hence the absolute values.
bool fastIsPOf(const TurnedView& view) { return std::abs(view.stepP) <= std::abs(view.stepQ); }

template <typename T>
SampleRect fieldRect(const TurnedView& view, ValueBounds bounds, OutsideCounts counts) {
  const bool fastIsP = fastIsPOf(view);
  int slow0 = 0, slow1 = fastIsP ? view.storedHeight : view.storedWidth;
  int fast0 = 0, fast1 = fastIsP ? view.storedWidth : view.storedHeight;
  // Each turn counts the lines within the rectangle left by the one before: a strip along one
  // edge no longer weighs on the lines across it. The first counts are of the whole image.
  for (int turn = 0; turn < 16 && slow0 < slow1 && fast0 < fast1; ++turn) {
    // The counts passed in serve the first turn, and later turns recount the smaller rectangle. If
    // edges still move after sixteen turns, the rectangle reached is taken as it is.
    if (turn > 0)
      counts = countOutsideLines<T>(view, slow0, slow1, fast0, fast1, bounds);
    // Both trims need the rectangle the counts were made over. The first trim moves slow0 and
    // slow1, so the column length must come from this copy.
    const int before[4] = {slow0, slow1, fast0, fast1};
    trim(counts.rows, before[0], before[3] - before[2], slow0, slow1);
    trim(counts.columns, before[2], before[1] - before[0], fast0, fast1);
    if (slow0 == before[0] && slow1 == before[1] && fast0 == before[2] && fast1 == before[3])
      break;
  }
  if (slow0 >= slow1 || fast0 >= fast1)
    return {};
  return fastIsP ? SampleRect{fast0, fast1, slow0, slow1} : SampleRect{slow0, slow1, fast0, fast1};
}

// Sets the accepted values from the central level. For MONOCHROME2 with offset 100, level 1100 and
// a share of 10 %, the signal is 1000 and low is 100 + 100 = 200. For MONOCHROME1 with top 4095
// and level 1095, the signal is 3000 and high is 4095 - 300 = 3795.
template <typename T>
ExposedField levelOf(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& settings,
                     const ImageField& image) {
  ExposedField field;
  field.level = centralMedian<T>(view, spacing);
  const double share = settings.unexposedPct / 100.0;
  const bool integral = std::is_integral_v<T>;
  if (!image.monochrome1) {
    const double signal = field.level - settings.offset;
    const bool saturated = !std::isnan(image.highest) && field.level >= image.highest;
    // Written as a negation so that a NaN signal is turned away too. The level is kept in the
    // result, but exposed stays false.
    if (!(signal > 0) || saturated)
      return field;
    field.low = settings.offset + share * signal;
    // The top value itself counts as saturated, so the limit is the next value below it: 4094 for
    // an integer top of 4095. An unknown top sets no upper limit.
    field.high = std::isnan(image.highest) ? HUGE_VAL
                 : integral                ? image.highest - 1
                                           : std::nextafter(image.highest, -HUGE_VAL);
  } else {
    // An unknown top costs one more pass over the image. On a perfectly uniform image it equals
    // the level, so the signal is 0 and the field is not exposed.
    const double top = std::isnan(image.highest) ? largestValue(view) : image.highest;
    const double signal = top - field.level;
    const bool saturated = !std::isnan(image.lowest) && field.level <= image.lowest;
    if (!(signal > 0) || saturated)
      return field;
    field.high = top - share * signal;
    field.low = std::isnan(image.lowest) ? -HUGE_VAL
                : integral               ? image.lowest + 1
                                         : std::nextafter(image.lowest, HUGE_VAL);
  }
  field.exposed = true;
  return field;
}

// Counts given in `whole` go straight into the first turn, so they must cover the whole stored
// area and use the bounds of this same field.
template <typename T>
SampleRect rectOf(const TurnedView& view, const ExposedField& field, const OutsideCounts* whole) {
  const ValueBounds bounds = boundsFor<T>(field.low, field.high);
  const int slowCount = fastIsPOf(view) ? view.storedHeight : view.storedWidth;
  const int fastCount = fastIsPOf(view) ? view.storedWidth : view.storedHeight;
  return fieldRect<T>(view, bounds, whole ? *whole : countOutsideLines<T>(view, 0, slowCount, 0, fastCount, bounds));
}

}  // namespace

ExposedField exposedLevel(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& settings,
                          const ImageField& image) {
  // The clamps of the central square need at least one stored sample each way, or their upper
  // limit would fall below their lower one.
  if (!view.data || view.storedWidth <= 0 || view.storedHeight <= 0)
    return {};
  switch (view.scalarType) {
    // The macro makes one case for each VTK scalar type, with VTK_TT as its C++ type; other types
    // give an unexposed field.
    vtkTemplateMacro(return levelOf<VTK_TT>(view, spacing, settings, image));
    default:
      return {};
  }
}

SampleRect exposedRect(const TurnedView& view, const ExposedField& field, const OutsideCounts* whole) {
  // An unexposed field has no meaningful low and high, so no line is counted against them.
  if (!field.exposed)
    return {};
  switch (view.scalarType) {
    vtkTemplateMacro(return rectOf<VTK_TT>(view, field, whole));
    default:
      return {};
  }
}

ExposedField findExposedField(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& settings,
                              const ImageField& image) {
  ExposedField field = exposedLevel(view, spacing, settings, image);
  field.rect = exposedRect(view, field, nullptr);
  // A field can be exposed and still not found, when the trimming leaves no line.
  field.found = !field.rect.empty();
  return field;
}
