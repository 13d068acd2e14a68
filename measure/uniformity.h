#pragma once

#include "detector_response.h"
#include "measurement.h"
#include "quarter_turn.h"

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

struct PixelSpacing;

// The settings of the uniformity analysis. The defaults are those of European flat-field tools;
// each site sets its own protocol's values.
struct UniformitySettings {
  double roiMm = 10.0;         // side of the square ROI moved over the image
  double stepMm = 5.0;         // step between two ROIs, in both directions
  double marginMm = 5.0;       // left out on every side of the exposed field
  double offset = 0.0;         // the dark level of a linear detector: its signal is the value less this
  double pixelPct = 20.0;      // a pixel further than this from its neighbourhood's mean, in %, is defective
  double tolerancePv = 15.0;   // largest |d_PV| allowed, in %
  double toleranceSnr = 15.0;  // largest |d_SNR| allowed, in %
  double unexposedPct = 50.0;  // below this share of the exposed level, a pixel belongs to no exposure
  double excludedPct = 0.0;    // a square with a larger share of excluded pixels is left out, in %
  double lineMm = 10.0;        // a longer run of defective pixels along a row or column is a defective line
  double clusterPx = 3.0;      // a cluster wider or taller than this, in pixels, fails
  double isolatedMax = std::numeric_limits<double>::infinity();  // more isolated defective pixels fail
  double minSquares = 4.0;     // fewer analysed squares: the image cannot be judged
  double minFieldCm2 = 100.0;  // a smaller exposed field cannot be judged, in cm²
  double saturationPx = 25.0;  // a larger area at the top of the range is left out like a zone, in pixels
  double artefactPct = 3.0;    // a block of the local-deviation map further than this from its background, in %, is an artefact
  double artefactMm2 = 1.0;    // the smallest artefact, in mm²
  bool artefactsNonConforming = false;  // false: an artefact is to be looked at, the verdict stays conforming
};

// A rectangle of the image left out by the user (a lead marker, tape), in mm on the axes of the
// ROI definition files as the uniformity gives them: x from the centre line, y from the
// chest-wall edge. x1 <= x2 and y1 <= y2.
struct ExclusionZone {
  double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
  bool operator==(const ExclusionZone& other) const {
    return x1 == other.x1 && y1 == other.y1 && x2 == other.x2 && y2 == other.y2;
  }
};

// What the analysis needs to know of the image besides its values: which way its values run,
// the range of its stored bits (as values, after any rescaling), the zones the user left out, and
// how its detector's values follow the dose.
struct ImageField {
  bool monochrome1 = false;  // the more exposure, the lower the value
  double lowest = std::numeric_limits<double>::quiet_NaN();   // NaN: unknown
  double highest = std::numeric_limits<double>::quiet_NaN();  // the top of Bits Stored; NaN: unknown
  std::vector<ExclusionZone> zones;
  // A non-linear response is of the stored value: the signal is exp((value - B) / A) or
  // ((value - B) / A)², nothing taken off; a linear one takes the offset off.
  DetectorResponse response;
  bool computedRadiography = false;  // a CR plate: raw values say little without its response
};


// Pixel spacing in mm along the turned image's columns (p) and rows (q).
struct TurnedSpacing {
  double p = 1.0;
  double q = 1.0;
};

// The file's pixel spacing along the axes of the image once turned.
TurnedSpacing turnedSpacing(const PixelSpacing& spacing, QuarterTurn turn);

// A place on the turned image (p, q: a sample's index, fractional between samples), also in mm
// on the axes of the ROI definition files: x from the centre line of the image as measured (half
// its turned width), negative to the left, y from the chest-wall edge (the edge where rows
// start); both to the centre of the pixel or of the square.
struct UniformityPlace {
  double p = 0.0;
  double q = 0.0;
  double xMm = 0.0;
  double yMm = 0.0;
};

// A rectangle of samples of the turned image, [p0, p1) x [q0, q1).
struct SampleRect {
  int p0 = 0, p1 = 0, q0 = 0, q1 = 0;
  bool empty() const { return p1 <= p0 || q1 <= q0; }
  long long count() const { return empty() ? 0 : static_cast<long long>(p1 - p0) * (q1 - q0); }
  bool contains(int p, int q) const { return p >= p0 && p < p1 && q >= q0 && q < q1; }
  SampleRect intersected(const SampleRect& other) const;
  bool operator==(const SampleRect& other) const {
    return p0 == other.p0 && p1 == other.p1 && q0 == other.q0 && q1 == other.q1;
  }
};

// An area at the top of the range left out of the analysis: its pixels, and the rectangles
// that cover exactly them.
struct SaturatedArea {
  std::vector<SampleRect> rects;
  long long pixels = 0;
};

struct UniformityRoi {
  int p = 0;  // first column and row of the square on the turned image
  int q = 0;
  UniformityPlace centre;
  bool analysed = true;  // false: more of it excluded than allowed, left out of every figure
  // Over its samples that no zone takes and that are not defective (a defect is judged as one,
  // not as noise too).
  double mean = 0.0;
  double sd = 0.0;   // population standard deviation
  // On the signal (see ImageField): mean and sd are those of the detector's signal.
  double snr = 0.0;  // mean / sd; NaN when sd is 0
  double dPv = 0.0;  // 100 (mean - PV_mean) / PV_mean
  double dSnr = 0.0; // 100 (snr - SNR_mean) / SNR_mean; NaN without SNR
};

// One circle of the definition file against the circles' average and against ROI 1, in %, on the
// signal as the squares are. A circle without SNR (a flat one) is left out of the SNR
// average, and its SNR deviations are NaN.
struct CircleDeviation {
  int label = 0;
  double dMean = 0.0;
  double dSnr = 0.0;
  double dMeanFromRoi1 = 0.0;  // NaN when there is no ROI 1
  double dSnrFromRoi1 = 0.0;
};

// A group of 8-connected defective pixels that are not part of a defective line.
struct DefectCluster {
  UniformityPlace centre;  // the mean of its pixels' places
  int pixels = 0;
  int width = 0;   // its extent along p and q, in pixels
  int height = 0;
};

// A run of defective pixels along a row (along p) or a column (along q) of the turned image.
struct DefectLine {
  bool alongRow = true;
  UniformityPlace first;  // its two ends' pixels
  UniformityPlace last;
  int pixels = 0;
};

// The local-deviation map: the analysed area cut into blocks of about 1 x 1 mm, each block's mean
// signal against the median of the blocks around it, in % of that background.
struct DeviationMap {
  int p0 = 0, q0 = 0;          // the first sample of the first block (the area's corner)
  int p1 = 0, q1 = 0;          // the area's far edges: the last column and row of blocks reach them
  int blockP = 1, blockQ = 1;  // a block's side in samples
  int columns = 0, rows = 0;
  std::vector<double> deviation;  // row after row; NaN where a zone takes part of the block
  double noisePct = 0.0;          // the blocks' own spread: 1.4826 x the median absolute deviation
  double thresholdPct = 0.0;      // beyond it a block starts an artefact: max(artefact_pct, 5 x noise)
  // The samples of a block, [p0, p1) x [q0, q1).
  SampleRect block(int column, int row) const;
  double at(int column, int row) const {
    return deviation[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column)];
  }
};

enum class ArtefactKind { Point, Line, Zone };

// A low-contrast artefact: 8-connected blocks of the map deviating the same way beyond the
// threshold (a dust spot, a scratch, a ghost of an earlier exposure, a gain-map tile).
struct Artefact {
  UniformityPlace centre;      // its blocks' centres weighted by their deviations
  int blocks = 0;
  double areaMm2 = 0.0;        // its blocks' area
  double lengthMm = 0.0;       // its extent along its long axis, and across it
  double widthMm = 0.0;
  double contrastPct = 0.0;    // the deviation of largest magnitude of its blocks, signed
  double meanPct = 0.0;        // the mean deviation of its blocks
  ArtefactKind kind = ArtefactKind::Point;
  int firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;  // its blocks' bounds on the map
};

// "point" (small and compact), "ligne" (at least 3 times longer than wide) or "zone".
const char* artefactKindText(ArtefactKind kind);

enum class UniformityVerdict { Conforming, NonConforming, NotEvaluable };

struct UniformityResult {
  UniformitySettings settings;
  // Square side and step in samples, along p and q.
  int sideP = 0, sideQ = 0, stepP = 0, stepQ = 0;
  int storedWidth = 0, storedHeight = 0;
  TurnedSpacing spacing;

  // The exposed field: the image less the lines at its edges that belong to no exposure or are
  // saturated. exposedLevel is the median signal of the exposed population of the histogram,
  // exposedNoise its standard deviation; fieldAreaCm2 the field's area (the population's when no
  // field is left).
  bool exposed = false;  // an exposed population clearly above the dark level
  bool fieldFound = false;
  SampleRect field;
  double exposedLevel = 0.0;
  double exposedNoise = 0.0;
  double fieldAreaCm2 = 0.0;
  // The areas at the top of the range left out like zones (their rectangles are among `zones`).
  std::vector<SaturatedArea> saturatedAreas;
  // The response that judged the image, in French: "linéaire, offset 50", "logarithmique (A=…,
  // B=…)", or for a CR plate without one "réponse du détecteur non renseignée : valeurs brutes".
  std::string response;
  // The analysed area: the exposed field less the margins, and less the user's zones.
  SampleRect area;
  std::vector<ExclusionZone> zonesMm;  // the user's zones as given, in mm
  std::vector<SampleRect> zones;       // the same on the image, and the saturated areas', within the area
  std::size_t analysedPixels = 0;  // the area's pixels that no zone takes
  double analysedWidthMm() const;
  double analysedHeightMm() const;
  double analysedSharePct() const;  // analysedPixels against the whole image, in %

  // The squares, gridColumns x gridRows, row after row of the turned image; the last column and
  // row flush against the area's far edges.
  int gridColumns = 0, gridRows = 0;
  std::vector<UniformityRoi> rois;
  std::size_t roisLeftOut = 0;     // squares with more excluded pixels than allowed
  std::size_t roisAnalysed = 0;
  std::size_t roisWithoutSnr = 0;  // analysed flat squares (sd 0): no SNR, left out of SNR_mean

  double pvMean = 0.0;   // mean of the analysed squares' means
  double snrMean = 0.0;  // mean of their SNRs; NaN when none has one
  int worstPv = -1;      // index in rois of the largest |d_PV|, of the largest |d_SNR|
  int worstSnr = -1;
  double maxDPv = 0.0;   // |d_PV| and |d_SNR| of those squares
  double maxDSnr = 0.0;
  // The signed extremes: the darkest and brightest square, the lowest and highest SNR.
  int lowestPv = -1, highestPv = -1, lowestSnr = -1, highestSnr = -1;
  std::size_t deviatingSquares = 0;  // |d_PV| or |d_SNR| beyond its tolerance
  double deviatingSquaresPct() const;

  double globalMean = 0.0;         // over the analysed pixels
  double globalSd = 0.0;
  double globalSnr = 0.0;          // globalMean / globalSd; NaN when flat

  // Defective pixels: further than pixelPct % of the signal from the mean of the square
  // nearest to them (the one whose cell of the map they lie in), that square measured with
  // every sample that no zone takes; a pixel of a zone is never defective.
  std::size_t deviatingPixels = 0;              // every defective pixel
  std::vector<UniformityPlace> firstDeviating;  // the first 100, row after row
  std::size_t isolatedPixels = 0;               // defective pixels with no defective neighbour
  std::vector<DefectCluster> clusters;          // every cluster, in the order of their first pixel
  std::vector<DefectLine> lines;                // every defective line, rows first
  bool defectsGrouped = true;                   // false: too many to group (see kGroupedDefectPixels)
  int largestCluster() const;                   // index in clusters of the widest or tallest; -1 if none

  std::vector<CircleDeviation> circles;

  // The low-contrast artefacts that the defective pixels' threshold misses (measure/artefacts),
  // the most marked first; looked for once the image has squares.
  DeviationMap deviationMap;
  std::vector<Artefact> artefacts;

  UniformityVerdict judgement() const;
  // Why the image cannot be judged, in French (UTF-8); empty when it can.
  std::string notEvaluableReason;

  bool evaluable() const { return notEvaluableReason.empty(); }
  bool pvFails() const;
  bool snrFails() const;
  bool linesFail() const;
  bool clustersFail() const;
  bool isolatedFail() const;
  bool pixelsFail() const;  // any of the three criteria on defective pixels
  bool artefactsFail() const;  // an artefact, when artefacts are set to fail
  bool conforming() const;
  // "Conforme", "Conforme, à examiner : 2 artefacts" (conforming with artefacts that do not
  // fail), "Non conforme" or "Non évaluable" (UTF-8): a conforming text starts with "Conforme".
  std::string verdict() const;
  // What failed, in French (UTF-8), e.g. "écart de PV 23,4 % > 15,0 %"; for an image that cannot
  // be judged, why; empty when conforming.
  std::string failedCriteria() const;
};

// Whether a recorded verdict text is conforming: "Conforme", or "Conforme, à examiner : …" (an
// artefact for the physicist to look at, which fails nothing), the same after "Homogénéité de
// l'image reconstruite : " for a tomosynthesis plane.
bool conformingVerdict(const std::string& verdict);

// Which deviation a map shows: of the squares (d_PV, d_SNR), or of the blocks of the local-deviation map.
enum class UniformityMap { None, Pv, Snr, Artefacts };

// At most this many defective pixels are located one by one.
constexpr std::size_t kLocatedDeviatingPixels = 100;
// Beyond this many defective pixels, they are counted but not grouped, and the image fails;
// every one of them is left out of its squares all the same.
constexpr std::size_t kGroupedDefectPixels = 100000;

// A zone in mm as samples of the turned image (every sample it touches), clipped to the image.
SampleRect zoneSamples(const ExclusionZone& zone, int storedWidth, int storedHeight, TurnedSpacing spacing);

// The uniformity of the stored pixels of the view (never the padding of the turn), on the signal
// of the detector: the exposed field found from its histogram and its edges, the areas at the top
// of the range left out, square ROIs moved over it less its margins and the user's zones,
// their means, standard deviations and SNRs, their deviations from the average, the defective
// pixels grouped, and the verdict; and the deviations of the measured circles. Sums of integer
// images are exact (64-bit); the pixels are read in memory order, a few times each, whatever the
// ROI size and step.
UniformityResult analyseUniformity(const TurnedView& view, TurnedSpacing spacing,
                                   const UniformitySettings& settings,
                                   const std::vector<MeasuredRoi>& circles = {}, const ImageField& image = {});

// A number as the texts show it, with at least `decimals` decimals and as many more as it takes
// not to read as `bound` when it is not equal to it (so that "4,71 % > 4,7 %" never reads
// "4,7 % > 4,7 %").
std::string numberApartFrom(double value, double bound, int decimals = 1);
