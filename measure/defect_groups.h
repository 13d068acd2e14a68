#pragma once

#include "uniformity.h"

#include <functional>
#include <vector>

// A defective pixel of the turned image.
struct DefectPixel {
  int p = 0;
  int q = 0;
  double value = 0.0;
};

struct DefectGroups {
  std::vector<DefectLine> lines;  // runs along rows first, then along columns, each in order
  std::vector<DefectCluster> clusters;
  std::size_t isolated = 0;
  std::vector<UniformityPlace> first;  // the first kLocatedDeviatingPixels, row after row
};

// Groups defective pixels as a detector physicist does: a run along a row or a column longer
// than `lineMm` is a defective line; the other pixels form 8-connected groups, a group of one
// being an isolated pixel and a larger one a cluster. `place` gives a sample's place in mm.
DefectGroups groupDefects(std::vector<DefectPixel> pixels, TurnedSpacing spacing, double lineMm,
                          const std::function<UniformityPlace(double p, double q)>& place);
