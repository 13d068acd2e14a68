#pragma once

#include "quarter_turn.h"
#include "sample_order.h"
#include "uniformity.h"

#include <algorithm>
#include <cmath>
#include <vector>

// How the values of the analysed view read as the detector's signal: sign · value + base. For
// MONOCHROME2, value less the offset; for MONOCHROME1, the top of Bits Stored less the value less
// the offset; through a non-linear response, the view already holds the signal (1, 0).
struct SignalScale {
  double sign = 1.0;
  double base = 0.0;
  double of(double value) const { return sign * value + base; }
};

// The exposed field of a flat-field image: the rectangle left when the lines at its edges that
// belong to no exposure (collimation, the unread band of a CR plate, the blind zone of a
// detector) or are saturated are taken off.
struct ExposedField {
  bool exposed = false;  // an exposed population clearly above the dark level: a field can be looked for
  bool found = false;
  // The exposed population of the image's histogram (Otsu's split, the upper signal): its median
  // signal, its standard deviation, and its count of pixels (of the whole image, from the
  // histogram's sample).
  double level = 0.0;
  double noise = 0.0;
  long long exposedPixels = 0;
  SampleRect rect;  // empty when not found
  // A value of the field (in the view's values): exposed and not saturated, within [low, high].
  double low = 0.0;
  double high = 0.0;
};

// The histogram of the exposed level is made from every n-th sample of every n-th line, n the
// largest of 1 to kMaxHistogramStride that leaves at least kHistogramSamples samples: a clinical
// image of 3328 x 4096 pixels is read once in 16 for it (the level found is within a twentieth
// of the noise of the median of every exposed pixel), an image of 2 million pixels or less whole.
constexpr int kMaxHistogramStride = 4;
constexpr long long kHistogramSamples = 1LL << 19;
int histogramStride(long long pixels);

// The exposed level is clearly above the dark level when it is above this many times the
// population's noise.
constexpr double kExposedOverNoise = 5.0;
// An edge line is taken off while more than this share of its pixels within the field are
// outside the field's values.
constexpr double kEdgeOutsideShare = 0.05;

// The values of the view that are not saturated: below the top of Bits Stored for MONOCHROME2,
// above its bottom for MONOCHROME1, as the view holds them.
struct Unsaturated {
  double low = -HUGE_VAL;
  double high = HUGE_VAL;
};

// A pixel belongs to no exposure when its signal is under settings.unexposedPct % of the exposed
// level. The edge line with the largest share of pixels that belong to no exposure or are
// saturated is taken off, one at a time, while that share is above kEdgeOutsideShare: the edges
// follow an L-shaped, stepped or rounded collimation on every side, and a dead pixel or a lead
// marker inside the field stays in it.
ExposedField findExposedField(const TurnedView& view, const UniformitySettings& settings, SignalScale scale,
                              Unsaturated unsaturated);

// The same in two steps, so that the first count of the lines can be made in a pass of the
// caller's over the whole image: the level and the field's values (its rectangle not looked for),
ExposedField exposedLevel(const TurnedView& view, const UniformitySettings& settings, SignalScale scale,
                          Unsaturated unsaturated);
// How many pixels of each line lie outside the field's values: by slow row and by fast position
// of the memory order (see sample_order), over a rectangle.
struct OutsideCounts {
  std::vector<long long> rows;
  std::vector<long long> columns;
};
// then the rectangle, from the counts of the whole image when given (counted here otherwise);
// the image is read again only while an edge moves.
SampleRect exposedRect(const TurnedView& view, const ExposedField& field, const OutsideCounts* whole);

// Counts the pixels outside the bounds of slow rows given one at a time, over fast positions
// [fast0, fast1): the rows' counts at their slow index, the columns' by fast position from fast0.
template <typename T>
class OutsideTally {
public:
  OutsideTally(const TurnedView& view, sample_order::ValueBounds outside, int fastFirst, int fastEnd)
      : memory(view), bounds(outside), fast0(fastFirst), width(fastEnd - fastFirst),
        rows(static_cast<std::size_t>(memory.fastIsP ? view.storedHeight : view.storedWidth), 0),
        byMemory(static_cast<std::size_t>(width), 0) {}

  // `inside`, when given, is a part of the row (`insideCount` samples) known to be within the
  // bounds: only the rest of the row is read, unless it holds samples outside.
  void add(int s, const T* inside = nullptr, int insideCount = 0) {
    const T* run = memory.run(s, fast0, width);
    if (inside) {
      const auto before = static_cast<int>(inside - run), after = width - before - insideCount;
      if (sample_order::countOutside(run, before, bounds) + sample_order::countOutside(inside + insideCount, after, bounds) == 0) {
        rows[static_cast<std::size_t>(s)] = 0;
        return;
      }
    }
    // Most rows of a flat field are inside: counted at the speed of the vector unit first.
    const std::size_t outside = sample_order::countOutside(run, width, bounds);
    rows[static_cast<std::size_t>(s)] = static_cast<long long>(outside);
    if (outside == 0)
      return;
    for (int m = 0; m < width; ++m)
      byMemory[static_cast<std::size_t>(m)] += sample_order::isOutside(run[m], bounds);
  }
  void addRows(int from, int to) {
    for (int s = from; s < to; ++s)
      add(s);
  }
  // An empty tally of the same lines, to count other rows apart (on another thread) and join.
  OutsideTally emptyLike() const {
    OutsideTally empty = *this;
    std::fill(empty.rows.begin(), empty.rows.end(), 0);
    std::fill(empty.byMemory.begin(), empty.byMemory.end(), 0);
    return empty;
  }
  void join(const OutsideTally& other) {
    for (std::size_t s = 0; s < rows.size(); ++s)
      rows[s] += other.rows[s];
    for (std::size_t m = 0; m < byMemory.size(); ++m)
      byMemory[m] += other.byMemory[m];
  }
  OutsideCounts counts() const {
    OutsideCounts all{rows, std::vector<long long>(static_cast<std::size_t>(width), 0)};
    for (int m = 0; m < width; ++m)
      all.columns[static_cast<std::size_t>(memory.position(m, width))] = byMemory[static_cast<std::size_t>(m)];
    return all;
  }

private:
  sample_order::MemoryOrder<T> memory;
  sample_order::ValueBounds bounds;
  int fast0;
  int width;
  std::vector<long long> rows;
  std::vector<std::uint32_t> byMemory;
};
