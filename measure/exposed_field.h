#pragma once

#include "quarter_turn.h"
#include "sample_order.h"
#include "uniformity.h"

#include <vector>

// The exposed field of a flat-field image: the rectangle left when the rows and columns at its
// edges that belong to no exposure (collimation, the unread band of a CR plate, the blind zone
// of a detector) or are saturated are taken off.
struct ExposedField {
  bool exposed = false;  // the central region is exposed, not saturated: a field can be looked for
  bool found = false;
  double level = 0.0;  // the median of the central 5 x 5 cm (clipped to the image)
  SampleRect rect;     // empty when not found
  // A value of the field: exposed and not saturated, within [low, high].
  double low = 0.0;
  double high = 0.0;
};

// The side of the central region whose median is the exposed level, in mm.
constexpr double kCentralRegionMm = 50.0;

// A pixel belongs to no exposure when its signal is under settings.unexposedPct % of the exposed
// level's: for MONOCHROME2 the signal is the value less the offset; for MONOCHROME1 (the more
// exposure, the lower the value) it is the top of Bits Stored (or the largest value) less the
// value. A pixel is saturated at the top of Bits Stored (MONOCHROME2) or at its bottom
// (MONOCHROME1). Lines are taken off from each edge inwards while more than half of their
// pixels within the field are such pixels, until no edge moves: an edge, not pixel by pixel, so
// that a dead pixel or a lead marker inside the field stays in it.
ExposedField findExposedField(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& settings,
                              const ImageField& image);

// The same in two steps, so that the first count of the lines can be made in a pass of the
// caller's over the whole image: the level and the field's values (its rectangle not looked for),
ExposedField exposedLevel(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& settings,
                          const ImageField& image);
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

  void add(int s) {
    const T* run = memory.run(s, fast0, width);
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
