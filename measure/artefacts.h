#pragma once

// The low-contrast artefacts of a flat field that the defective pixels' threshold (20 %) misses:
// a dust spot of a few %, a plate scratch, the ghost of an earlier exposure, a gain-map tile.
// The analysed area is cut into blocks of about 1 x 1 mm; each block's mean signal is set against
// the smooth background of its neighbourhood (a median over about 20 mm of blocks, so that the
// heel effect and the inverse-square fall-off are never deviations); the blocks deviating beyond
// the threshold, and beyond the blocks' own noise, are grouped into artefacts.

#include "block_sums.h"
#include "defect_groups.h"
#include "quarter_turn.h"
#include "uniformity.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The side of a block, and of the neighbourhood whose median is a block's background, in mm.
constexpr double kArtefactBlockMm = 1.0;
constexpr double kArtefactBackgroundMm = 20.0;
// A block starts an artefact beyond max(artefact_pct, kArtefactNoiseFactor x the blocks' noise);
// the artefact takes in the blocks around it, deviating the same way, beyond half that threshold
// (and beyond kArtefactGrowNoiseFactor x the noise), so that a ghost at the threshold is one
// artefact, not a scatter of its noisiest blocks.
constexpr double kArtefactNoiseFactor = 5.0;
constexpr double kArtefactGrowNoiseFactor = 3.0;
// An artefact at most this long, and not a line, is a point.
constexpr double kArtefactPointMm = 5.0;

// The signal of a stored value, as the artefacts are measured on it.
using SignalOfValue = std::function<double(double stored)>;

// The detector's signal from the stored values alone: the value less the offset for
// MONOCHROME2, the top of Bits Stored (the view's largest value when the image does not give
// it) less the value, less the offset, for MONOCHROME1.
SignalOfValue storedSignal(const ImageField& image, double offset, const TurnedView& view);

struct ArtefactSearch {
  DeviationMap map;
  std::vector<Artefact> artefacts;  // the most marked first
};

// The block layout of the area: as many whole blocks as fit, the last column and row of blocks
// taking the rest (less than a block) so that the whole area is mapped; no block when a whole
// one does not fit.
DeviationMap layOutBlocks(const SampleRect& area, TurnedSpacing spacing);

// The local-deviation map of the area (less the zones, whose blocks have no deviation) and its
// artefacts. A block's signal is the signal of its mean stored value, its defective pixels left
// out (they are judged as such). `place` gives a sample's place in mm. `blockSums`, the blocks'
// sums made over the same area in an earlier pass (block_sums.h), spares a read of the area;
// without them, or made over another area, the area is read again.
ArtefactSearch findArtefacts(const TurnedView& view, const SampleRect& area, const std::vector<SampleRect>& zones,
                             const std::vector<DefectPixel>& defects, TurnedSpacing spacing,
                             const UniformitySettings& settings, const SignalOfValue& signal,
                             const std::function<UniformityPlace(double p, double q)>& place,
                             BlockSums blockSums = {});

// The median of values that are numbers (of an even count, the mean of the two middle ones),
// NaN when there are none; the values are reordered, `scratch` is a buffer to reuse.
double medianOfNumbers(std::vector<double>& values, std::vector<double>& scratch);

// The median of a neighbourhood of `radius` blocks on each side (cut short at the map's edges),
// along the rows, then along the columns of that. NaN values (the zones) are left out; NaN where
// a neighbourhood has none.
std::vector<double> separableMedian(const std::vector<double>& values, int columns, int rows, int radius);

// The background of each block of a map of columns x rows values: the least-squares cubic
// surface through them (the heel, the fall-off), times the separable median of the values over
// that surface, so that a gradient is followed up to the edges where the median's window is cut
// short, and a flaw smaller than the window is not.
std::vector<double> localBackground(const std::vector<double>& values, int columns, int rows, int radius);

// "1 artefact", "3 artefacts".
std::string artefactCount(std::size_t count);
// The count and the first few, kind and contrast: "2 (point -7,9 %, ligne -4,8 %)" (UTF-8).
std::string artefactsSummary(const std::vector<Artefact>& artefacts);
// At most this many artefacts are named in the texts and the uniformity file.
constexpr std::size_t kNamedArtefacts = 5;
