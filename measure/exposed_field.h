#pragma once

#include "quarter_turn.h"
#include "uniformity.h"

// The exposed field of a flat-field image: the rectangle left when the rows and columns at its
// edges that belong to no exposure (collimation, the unread band of a CR plate, the blind zone
// of a detector) or are saturated are taken off.
struct ExposedField {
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
