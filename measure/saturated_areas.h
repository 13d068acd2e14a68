#pragma once

#include "exposed_field.h"
#include "quarter_turn.h"
#include "uniformity.h"

#include <vector>

// The connected areas (8-connected) of pixels at the top of the range of the stored values (the
// bottom for MONOCHROME1) that are left out of the analysis like a zone: larger than `minPixels`,
// or touching an edge of the image. Each is the rectangles of its runs (runs of consecutive rows
// alike make one), in the order of its first pixel in memory. A smaller one, or a stuck pixel,
// stays for the analysis to find as a defect. `outsideByRow`, when given, counts by slow row of
// the memory order (see sample_order) the pixels outside a range that holds no saturated value:
// the rows where it counts none hold no saturated pixel, and are not read.
std::vector<SaturatedArea> findSaturatedAreas(const TurnedView& view, Unsaturated unsaturated, double minPixels,
                                              const std::vector<long long>* outsideByRow = nullptr);
