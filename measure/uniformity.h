#pragma once

#include "measurement.h"
#include "quarter_turn.h"

#include <cstddef>
#include <string>
#include <vector>

struct PixelSpacing;

// The settings of the uniformity analysis. The defaults are those of European flat-field tools;
// each site sets its own protocol's values.
struct UniformitySettings {
  double roiMm = 10.0;         // side of the square ROI moved over the image
  double stepMm = 5.0;         // step between two ROIs, in both directions
  double marginMm = 5.0;       // left out on every side of the image
  double offset = 0.0;         // subtracted from a mean before its SNR (units that add a constant)
  double pixelPct = 20.0;      // a pixel further than this from PV_mean, in %, deviates
  double tolerancePv = 15.0;   // largest |d_PV| allowed, in %
  double toleranceSnr = 15.0;  // largest |d_SNR| allowed, in %
};

// Pixel spacing in mm along the turned image's columns (p) and rows (q).
struct TurnedSpacing {
  double p = 1.0;
  double q = 1.0;
};

// The file's pixel spacing along the axes of the image once turned.
TurnedSpacing turnedSpacing(const PixelSpacing& spacing, QuarterTurn turn);

// A place on the turned image, also in mm on the axes of the ROI definition files: x from the
// centre line (negative to the left), y from the chest-wall edge (the edge where rows start).
struct UniformityPlace {
  double p = 0.0;
  double q = 0.0;
  double xMm = 0.0;
  double yMm = 0.0;
};

struct UniformityRoi {
  int p = 0;  // first column and row of the square on the turned image
  int q = 0;
  UniformityPlace centre;
  double mean = 0.0;
  double sd = 0.0;   // population standard deviation
  double snr = 0.0;  // (mean - offset) / sd; NaN when sd is 0
  double dPv = 0.0;  // 100 (mean - PV_mean) / PV_mean
  double dSnr = 0.0; // 100 (snr - SNR_mean) / SNR_mean; NaN without SNR
};

// One circle of the definition file against the circles' average and against ROI 1, in %.
struct CircleDeviation {
  int label = 0;
  double dMean = 0.0;
  double dSnr = 0.0;
  double dMeanFromRoi1 = 0.0;  // NaN when there is no ROI 1
  double dSnrFromRoi1 = 0.0;
};

struct UniformityResult {
  UniformitySettings settings;
  // Square side, step and margin in samples, along p and q.
  int sideP = 0, sideQ = 0, stepP = 0, stepQ = 0, marginP = 0, marginQ = 0;
  // The analysed area: the stored image less the margins, [areaP0, areaP1) x [areaQ0, areaQ1).
  int areaP0 = 0, areaP1 = 0, areaQ0 = 0, areaQ1 = 0;
  // The squares, gridColumns x gridRows, row after row of the turned image.
  int gridColumns = 0, gridRows = 0;
  std::vector<UniformityRoi> rois;
  std::size_t roisWithoutSnr = 0;  // flat squares (sd 0): no SNR, left out of SNR_mean

  double pvMean = 0.0;   // mean of the squares' means
  double snrMean = 0.0;  // mean of the squares' SNRs; NaN when none has one
  int worstPv = -1;      // index in rois of the largest |d_PV|, of the largest |d_SNR|
  int worstSnr = -1;
  double maxDPv = 0.0;   // |d_PV| and |d_SNR| of those squares
  double maxDSnr = 0.0;

  std::size_t analysedPixels = 0;  // every pixel of the area
  double globalMean = 0.0;
  double globalSd = 0.0;
  double globalSnr = 0.0;          // (globalMean - offset) / globalSd; NaN when flat

  std::size_t deviatingPixels = 0;              // pixels of the area far from PV_mean
  std::vector<UniformityPlace> firstDeviating;  // the first 100, row after row

  std::vector<CircleDeviation> circles;

  bool pvFails() const;
  bool snrFails() const;   // also when no square has an SNR
  bool pixelsFail() const;
  bool conforming() const;
  // "Conforme" or "Non conforme" (UTF-8).
  std::string verdict() const;
  // What failed, in French (UTF-8), e.g. "écart de PV 23,4 % > 15 %"; empty when conforming.
  std::string failedCriteria() const;
};

// Which deviation a map of the squares shows.
enum class UniformityMap { None, Pv, Snr };

// At most this many deviating pixels are located.
constexpr std::size_t kLocatedDeviatingPixels = 100;

// The uniformity of the stored pixels of the view (never the padding of the turn): square ROIs
// moved over the image less its margins, their means, standard deviations and SNRs, their
// deviations from the average, the deviating pixels and the verdict; and the deviations of the
// measured circles. Sums of integer images are exact (64-bit); the pixels are read in memory
// order, a few times each, whatever the ROI size and step.
UniformityResult analyseUniformity(const TurnedView& view, TurnedSpacing spacing,
                                   const UniformitySettings& settings,
                                   const std::vector<MeasuredRoi>& circles = {});

