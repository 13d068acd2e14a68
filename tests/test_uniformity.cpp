// The uniformity analysis against a computation written here the slow way: the exposed field
// taken from where each synthetic field puts its edges, every square's pixels visited one by one,
// each pixel against the square nearest to it; on flat fields with noise, unexposed strips and
// frames, an unread band, a saturated rim, a lead marker, heel effects, dead and hot pixels,
// clusters and dead lines, a flat and a blank image; at two pixel spacings, through both quarter
// turns, MONOCHROME1 and MONOCHROME2.
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "examination.h"
#include "exposed_field.h"
#include "history_database.h"
#include "roi_placement.h"
#include "uniformity_file.h"
#include "stored_pixels.h"
#include "header_text.h"
#include "uniformity.h"
#include "uniformity_png.h"
#include "uniformity_settings.h"

#include <QRegularExpression>
#include <QTest>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// A value in [-1, 1) that looks random and is the same on every machine.
double noise(int p, int q) {
  std::uint32_t h = static_cast<std::uint32_t>(p) * 73856093u ^ static_cast<std::uint32_t>(q) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h % 20001) / 10000.0 - 1.0;
}

// The detector of these fields: 12 bits.
constexpr double kTop = 4095;

int samplesOf(double mm, double spacing) { return static_cast<int>(std::lround(mm / spacing)); }

// The slow way: every square's pixels visited one by one, sums in long double.
struct Slow {
  struct Square {
    int p, q;
    bool analysed;
    double mean, sd, snr;
  };
  SampleRect area;
  std::vector<Square> squares;
  int columns = 0, rows = 0;
  int sideP, sideQ;
  double pvMean = 0, snrMean = 0, maxDPv = 0, maxDSnr = 0;
  int worstPv = -1, worstSnr = -1, lowestPv = -1, highestPv = -1;
  std::size_t leftOut = 0, deviatingSquares = 0, analysedPixels = 0;
  std::vector<std::pair<int, int>> defects;  // (q, p), row after row
  double globalMean = 0, globalSd = 0;
};

// The samples a zone in mm touches, as this test reads the axes: x from half the width, y from
// the chest-wall edge, sample i spanning [i, i + 1) times the spacing.
SampleRect touched(const ExclusionZone& zone, int width, int height, TurnedSpacing s) {
  const int p0 = std::max(0, int(std::floor(zone.x1 / s.p + width / 2.0)));
  const int p1 = std::min(width, int(std::ceil(zone.x2 / s.p + width / 2.0)));
  const int q0 = std::max(0, int(std::floor(zone.y1 / s.q))), q1 = std::min(height, int(std::ceil(zone.y2 / s.q)));
  return {p0, p1, q0, q1};
}

// The signal of the detector at (p, q) of the turned image, as the test knows it.
using SignalAt = std::function<double(int p, int q)>;

// Every figure is of the signal, the offset already taken off; `excludedRects` are left out as
// the zones are (the saturated areas the test knows of).
template <typename At>
Slow slowAnalysis(const At& at, int width, int height, TurnedSpacing spacing, const UniformitySettings& s,
                  const SampleRect& field, const std::vector<ExclusionZone>& zonesMm,
                  const std::vector<SampleRect>& excludedRects = {}) {
  std::vector<SampleRect> zones = excludedRects;
  for (const ExclusionZone& zone : zonesMm)
    zones.push_back(touched(zone, width, height, spacing));
  const auto excluded = [&](int p, int q) {
    return !zones.empty() && std::any_of(zones.begin(), zones.end(), [&](const SampleRect& z) { return z.contains(p, q); });
  };
  Slow slow;
  slow.sideP = std::max(1, samplesOf(s.roiMm, spacing.p));
  slow.sideQ = std::max(1, samplesOf(s.roiMm, spacing.q));
  const int stepP = std::max(1, samplesOf(s.stepMm, spacing.p)), stepQ = std::max(1, samplesOf(s.stepMm, spacing.q));
  const int mp = samplesOf(s.marginMm, spacing.p), mq = samplesOf(s.marginMm, spacing.q);
  slow.area = {field.p0 + mp, field.p1 - mp, field.q0 + mq, field.q1 - mq};
  // Squares from the first edge at the step, and one more flush against the far edge.
  const auto squareStarts = [](int from, int to, int side, int step) {
    std::vector<int> first;
    for (int x = from; x + side <= to; x += step)
      first.push_back(x);
    if (!first.empty() && first.back() + side != to)
      first.push_back(to - side);
    return first;
  };
  const std::vector<int> ps = squareStarts(slow.area.p0, slow.area.p1, slow.sideP, stepP);
  const std::vector<int> qs = squareStarts(slow.area.q0, slow.area.q1, slow.sideQ, stepQ);
  slow.columns = int(ps.size());
  slow.rows = int(qs.size());
  for (int q : qs)
    for (int p : ps) {
      long double sum = 0, squares = 0;
      long long kept = 0, taken = 0;
      for (int y = q; y < q + slow.sideQ; ++y)
        for (int x = p; x < p + slow.sideP; ++x) {
          if (excluded(x, y)) {
            ++taken;
            continue;
          }
          sum += at(x, y);
          ++kept;
        }
      const long double mean = sum / kept;
      for (int y = q; y < q + slow.sideQ; ++y)
        for (int x = p; x < p + slow.sideP; ++x)
          if (!excluded(x, y))
            squares += (at(x, y) - mean) * (at(x, y) - mean);
      const double sd = std::sqrt(static_cast<double>(squares / kept));
      const bool analysed = taken == 0;
      slow.leftOut += !analysed;
      slow.squares.push_back({p, q, analysed, double(mean), sd,
                              analysed && sd > 0 ? double(mean) / sd : NAN});
    }
  // Each pixel against the square whose centre is nearest (the first of two as near).
  const auto nearest = [](const std::vector<int>& starts, int side, int x) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < starts.size(); ++k)
      if (std::abs(2 * x - (2 * starts[k] + side - 1)) < std::abs(2 * x - (2 * starts[best] + side - 1)))
        best = k;
    return best;
  };
  std::vector<std::size_t> nearestP(width), nearestQ(height);
  for (int p = slow.area.p0; p < slow.area.p1 && !ps.empty(); ++p)
    nearestP[p] = nearest(ps, slow.sideP, p);
  for (int q = slow.area.q0; q < slow.area.q1 && !qs.empty(); ++q)
    nearestQ[q] = nearest(qs, slow.sideQ, q);
  long double sum = 0, squares = 0;
  for (int q = slow.area.q0; q < slow.area.q1; ++q)
    for (int p = slow.area.p0; p < slow.area.p1; ++p) {
      if (excluded(p, q))
        continue;
      const double v = at(p, q);
      sum += v;
      ++slow.analysedPixels;
      if (slow.squares.empty())
        continue;
      const double m = slow.squares[nearestQ[q] * ps.size() + nearestP[p]].mean;  // with its defects
      if (std::abs(v - m) > std::abs(m) * s.pixelPct / 100)
        slow.defects.emplace_back(q, p);
    }
  // Each square measured again without its defective pixels.
  for (Slow::Square& square : slow.squares) {
    if (slow.defects.empty())
      break;
    long double sum2 = 0, squares2 = 0;
    long long kept = 0;
    const auto defective = [&](int p, int q) {
      return std::binary_search(slow.defects.begin(), slow.defects.end(), std::pair{q, p});
    };
    for (int y = square.q; y < square.q + slow.sideQ; ++y)
      for (int x = square.p; x < square.p + slow.sideP; ++x)
        if (!excluded(x, y) && !defective(x, y)) {
          sum2 += at(x, y);
          ++kept;
        }
    if (kept == 0)  // nothing but defects: measured with them
      continue;
    const long double mean = sum2 / kept;
    for (int y = square.q; y < square.q + slow.sideQ; ++y)
      for (int x = square.p; x < square.p + slow.sideP; ++x)
        if (!excluded(x, y) && !defective(x, y))
          squares2 += (at(x, y) - mean) * (at(x, y) - mean);
    square.mean = double(mean);
    square.sd = std::sqrt(static_cast<double>(squares2 / kept));
    square.snr = square.analysed && square.sd > 0 ? square.mean / square.sd : NAN;
  }
  int withSnr = 0, analysed = 0;
  for (const Slow::Square& square : slow.squares) {
    if (!square.analysed)
      continue;
    slow.pvMean += square.mean;
    ++analysed;
    if (!std::isnan(square.snr)) {
      slow.snrMean += square.snr;
      ++withSnr;
    }
  }
  slow.pvMean /= analysed;
  slow.snrMean = withSnr ? slow.snrMean / withSnr : NAN;
  double lowest = HUGE_VAL, highest = -HUGE_VAL;
  for (std::size_t i = 0; i < slow.squares.size(); ++i) {
    if (!slow.squares[i].analysed)
      continue;
    const double dPv = 100 * (slow.squares[i].mean - slow.pvMean) / slow.pvMean;
    const double dSnr = 100 * (slow.squares[i].snr - slow.snrMean) / slow.snrMean;
    if (std::abs(dPv) > slow.maxDPv || slow.worstPv < 0)
      slow.maxDPv = std::abs(dPv), slow.worstPv = int(i);
    if (!std::isnan(dSnr) && (std::abs(dSnr) > slow.maxDSnr || slow.worstSnr < 0))
      slow.maxDSnr = std::abs(dSnr), slow.worstSnr = int(i);
    if (dPv < lowest)
      lowest = dPv, slow.lowestPv = int(i);
    if (dPv > highest)
      highest = dPv, slow.highestPv = int(i);
    slow.deviatingSquares += std::abs(dPv) > s.tolerancePv || std::abs(dSnr) > s.toleranceSnr;
  }
  if (slow.worstSnr < 0)
    slow.maxDSnr = NAN;
  slow.globalMean = static_cast<double>(sum / slow.analysedPixels);
  for (int q = slow.area.q0; q < slow.area.q1; ++q)
    for (int p = slow.area.p0; p < slow.area.p1; ++p)
      if (!excluded(p, q))
        squares += (at(p, q) - slow.globalMean) * (at(p, q) - slow.globalMean);
  slow.globalSd = std::sqrt(static_cast<double>(squares / slow.analysedPixels));
  return slow;
}

// The same over the 16-bit samples of a view: for MONOCHROME1, kTop less the stored value.
Slow slowAnalysis(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& s, const SampleRect& field,
                  const std::vector<ExclusionZone>& zonesMm, bool monochrome1 = false) {
  const auto at = [&view, monochrome1](int p, int q) {
    const double stored = static_cast<const std::uint16_t*>(view.data)[view.first + p * view.stepP + q * view.stepQ];
    return monochrome1 ? kTop - stored : stored;
  };
  return slowAnalysis(at, view.storedWidth, view.storedHeight, spacing, s, field, zonesMm, {});
}

bool near(double a, double b, double relative = 1e-9) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b);
  return std::abs(a - b) <= relative * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

// Checks the analysis square by square and pixel by pixel against the slow way, means to
// `relative` (the signal of a non-linear response is held in floats).
void compareWithSlow(const UniformityResult& fast, const Slow& slow, double relative = 1e-9) {
  const double spread = std::max(relative, 1e-7);
  QCOMPARE(fast.area, slow.area);
  QCOMPARE(fast.rois.size(), slow.squares.size());
  QCOMPARE(fast.gridColumns, slow.columns);
  QCOMPARE(fast.gridRows, slow.rows);
  QCOMPARE(fast.sideP, slow.sideP);
  QCOMPARE(fast.sideQ, slow.sideQ);
  QCOMPARE(fast.roisLeftOut, slow.leftOut);
  for (std::size_t i = 0; i < slow.squares.size(); ++i) {
    const UniformityRoi& roi = fast.rois[i];
    QCOMPARE(roi.p, slow.squares[i].p);
    QCOMPARE(roi.q, slow.squares[i].q);
    QCOMPARE(roi.analysed, slow.squares[i].analysed);
    QVERIFY2(near(roi.mean, slow.squares[i].mean, relative), qPrintable(QString::number(i)));
    QVERIFY2(near(roi.sd, slow.squares[i].sd, spread), qPrintable(QString::number(i)));
    QVERIFY(near(roi.snr, slow.squares[i].snr, spread));
  }
  QVERIFY(near(fast.pvMean, slow.pvMean, relative));
  QVERIFY(near(fast.snrMean, slow.snrMean, spread));
  QCOMPARE(fast.worstPv, slow.worstPv);
  QVERIFY(near(fast.maxDPv, slow.maxDPv, std::max(spread, 10 * relative)));
  QCOMPARE(fast.worstSnr, slow.worstSnr);
  QVERIFY(near(fast.maxDSnr, slow.maxDSnr, std::max(1e-6, 10 * relative)));
  QCOMPARE(fast.lowestPv, slow.lowestPv);
  QCOMPARE(fast.highestPv, slow.highestPv);
  QCOMPARE(fast.deviatingSquares, slow.deviatingSquares);
  QCOMPARE(fast.analysedPixels, slow.analysedPixels);
  QCOMPARE(fast.deviatingPixels, slow.defects.size());
  QCOMPARE(fast.firstDeviating.size(), std::min(slow.defects.size(), kLocatedDeviatingPixels));
  for (std::size_t i = 0; i < fast.firstDeviating.size(); ++i) {
    QCOMPARE(int(fast.firstDeviating[i].p), slow.defects[i].second);
    QCOMPARE(int(fast.firstDeviating[i].q), slow.defects[i].first);
  }
  QVERIFY(near(fast.globalMean, slow.globalMean, relative));
  QVERIFY(near(fast.globalSd, slow.globalSd, spread));
}

constexpr double kPi = 3.14159265358979323846;

// A value of the standard normal distribution that looks random and is the same on every machine.
double gaussian(int p, int q) {
  const double u1 = (noise(p, q) + 1.00005) / 2.0001;          // in (0, 1]
  const double u2 = (noise(q + 7919, p + 104729) + 1.0) / 2.0;  // in [0, 1]
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// The dose of a flat field at stored pixel (x, y) of an image of `rows` rows that is not turned:
// `level` quanta at the chest wall (the last stored row), 12 % fewer at the far edge (the heel
// effect), with the quantum noise of that many quanta.
double heelDose(unsigned x, unsigned y, unsigned rows, double level = 2000) {
  const double mean = level * (1.0 - 0.12 * (rows - 1.0 - y) / rows);
  return mean + std::sqrt(mean) * gaussian(int(x), int(y));
}

// What reaches a pixel under the collimator or in a CR plate's unread band: a little scatter.
double scatter(unsigned x, unsigned y) { return 30 + 5 * gaussian(int(y) + 3, int(x) + 5); }

// A stored value: rounded, within the range of the bits stored.
double quantized(double value, double top = kTop) { return std::clamp(std::round(value), 0.0, top); }

// A raw flat field of unit SN77, not turned (patient orientation P\L, laterality L): `columns` x
// `rows` pixels at `spacing` mm storing `stored(x, y)`; turned sample (p, q) is stored pixel
// (p, rows - 1 - q), the chest wall at q = 0 being the last stored row. A CR plate (its class and
// plate PL07) or a DR detector (DET-3).
DicomFixture rawField(unsigned columns, unsigned rows, const char* spacing, std::function<double(unsigned, unsigned)> stored,
                      bool plate, unsigned bits = 12) {
  DicomFixture image;
  image.columns = columns;
  image.rows = rows;
  image.bitsStored = bits;
  image.spacing(spacing);
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0018, 0x1000, "SN77");
  if (plate) {
    image.sopClass = kComputedRadiographyUid;
    image.set(0x0018, 0x1004, "PL07");
  } else {
    image.set(0x0018, 0x700A, "DET-3");
  }
  image.pixel = std::move(stored);
  return image;
}

// The register's entry of that unit, with its detector's dark level and response.
UnitEntry unitOf(bool plate, double darkLevel, const std::string& response) {
  UnitEntry unit;
  unit.serialNumber = "SN77";
  unit.detectorId = plate ? "PL07" : "DET-3";
  unit.darkLevel = darkLevel;
  unit.response = response;
  return unit;
}

// The signal of turned sample (p, q) of an image of `columns` x `rows` that is not turned, from
// its stored values; worked out once for each pixel.
SignalAt notTurned(const std::function<double(unsigned, unsigned)>& stored, unsigned columns, unsigned rows,
                   const std::function<double(double)>& signalOf) {
  auto values = std::make_shared<std::vector<double>>(std::size_t(columns) * rows);
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < columns; ++x)
      (*values)[std::size_t(rows - 1 - y) * columns + x] = signalOf(stored(x, y));
  return [values, columns](int p, int q) { return (*values)[std::size_t(q) * columns + std::size_t(p)]; };
}

// Every figure of two analyses of the same signal, the means to `relative`.
void compareFigures(const UniformityResult& a, const UniformityResult& b, double relative = 1e-12) {
  QCOMPARE(a.verdict(), b.verdict());
  QCOMPARE(a.failedCriteria(), b.failedCriteria());
  QCOMPARE(a.field, b.field);
  QCOMPARE(a.area, b.area);
  QVERIFY(a.zones == b.zones);
  QCOMPARE(a.saturatedAreas.size(), b.saturatedAreas.size());
  for (std::size_t i = 0; i < a.saturatedAreas.size(); ++i)
    QCOMPARE(a.saturatedAreas[i].pixels, b.saturatedAreas[i].pixels);
  QCOMPARE(a.analysedPixels, b.analysedPixels);
  QVERIFY(near(a.exposedLevel, b.exposedLevel, relative));
  QVERIFY(near(a.fieldAreaCm2, b.fieldAreaCm2, relative));
  QCOMPARE(a.rois.size(), b.rois.size());
  for (std::size_t i = 0; i < a.rois.size(); ++i) {
    const UniformityRoi &x = a.rois[i], &y = b.rois[i];
    QCOMPARE(x.p, y.p);
    QCOMPARE(x.q, y.q);
    QCOMPARE(x.analysed, y.analysed);
    QVERIFY2(near(x.mean, y.mean, relative), qPrintable(QString::number(i)));
    QVERIFY2(near(x.sd, y.sd, relative), qPrintable(QString::number(i)));
    QVERIFY(near(x.snr, y.snr, relative));
    QVERIFY(near(x.dPv, y.dPv, 1e3 * relative));
    QVERIFY(near(x.dSnr, y.dSnr, 1e3 * relative));
  }
  QVERIFY(near(a.pvMean, b.pvMean, relative));
  QVERIFY(near(a.snrMean, b.snrMean, relative));
  QVERIFY(near(a.maxDPv, b.maxDPv, 1e3 * relative));
  QVERIFY(near(a.maxDSnr, b.maxDSnr, 1e3 * relative));
  QCOMPARE(a.worstPv, b.worstPv);
  QCOMPARE(a.worstSnr, b.worstSnr);
  QCOMPARE(a.lowestPv, b.lowestPv);
  QCOMPARE(a.highestPv, b.highestPv);
  QCOMPARE(a.lowestSnr, b.lowestSnr);
  QCOMPARE(a.highestSnr, b.highestSnr);
  QCOMPARE(a.deviatingSquares, b.deviatingSquares);
  QCOMPARE(a.deviatingPixels, b.deviatingPixels);
  QCOMPARE(a.firstDeviating.size(), b.firstDeviating.size());
  for (std::size_t i = 0; i < a.firstDeviating.size(); ++i) {
    QCOMPARE(a.firstDeviating[i].p, b.firstDeviating[i].p);
    QCOMPARE(a.firstDeviating[i].q, b.firstDeviating[i].q);
  }
  QCOMPARE(a.isolatedPixels, b.isolatedPixels);
  QCOMPARE(a.clusters.size(), b.clusters.size());
  for (std::size_t i = 0; i < a.clusters.size(); ++i) {
    QCOMPARE(a.clusters[i].pixels, b.clusters[i].pixels);
    QCOMPARE(a.clusters[i].width, b.clusters[i].width);
    QCOMPARE(a.clusters[i].height, b.clusters[i].height);
  }
  QCOMPARE(a.lines.size(), b.lines.size());
  QVERIFY(near(a.globalMean, b.globalMean, relative));
  QVERIFY(near(a.globalSd, b.globalSd, relative));
}

// How many squares of `side` samples stepped by `step` lie along `length` samples, the last one
// flush against the far end.
int squaresAlong(int length, int side, int step) {
  if (length < side)
    return 0;
  const int stepped = (length - side) / step + 1;
  return (length - side) % step == 0 ? stepped : stepped + 1;
}

// The fields, as the signal of a MONOCHROME2 detector at (p, q) of the turned image of
// width x height samples at `spacing` mm. A MONOCHROME1 image stores kTop less the signal.
struct Field {
  QString pattern;
  double s;
  int width, height;

  int mm(double length) const { return samplesOf(length, s); }
  // The lead marker: 6 x 8 mm, 40 mm from the left edge and 30 mm from the chest wall.
  bool inMarker(int p, int q) const { return p >= mm(40) && p < mm(46) && q >= mm(30) && q < mm(38); }
  // The isolated defects in the dark corner of the heel field (small p, far from the chest wall).
  int deadP() const { return mm(9); }
  int deadQ() const { return height - mm(9); }
  int hotP() const { return mm(11); }
  int hotQ() const { return height - mm(12); }

  double signal(int p, int q) const {
    const double noisy = 1000 * (1 + 0.02 * noise(p, q));
    const bool edge8 = p < mm(8) || q < mm(8) || p >= width - mm(8) || q >= height - mm(8);
    const auto heel = [&](double slope) { return noisy * (1 + slope * (double(p) / width - 0.5)); };
    if (pattern == "flat")
      return 1000;
    if (pattern == "blank")
      return 0;
    if (pattern == "strip")  // collimation 12 mm short of the left edge
      return p < mm(12) ? 40 : noisy;
    if (pattern == "frame")  // collimated smaller than the detector on all four sides
      return edge8 ? 30 : noisy;
    if (pattern == "band")  // the unread band of a CR plate at the far edge
      return q >= height - mm(10) ? 0 : noisy;
    if (pattern == "rim")  // saturated around the field
      return edge8 ? kTop : noisy;
    if (pattern.startsWith("marker"))
      return inMarker(p, q) ? 100 : noisy;
    if (pattern == "heel 40 %")
      return heel(0.40);
    if (pattern == "corner defects") {
      if (p == deadP() && q == deadQ())
        return 0;
      return (p == hotP() && q == hotQ() ? 1.3 : 1.0) * heel(0.10);
    }
    if (pattern == "cluster 3x3" || pattern == "cluster 5x5") {
      const int side = pattern == "cluster 3x3" ? 3 : 5;
      return p >= mm(40) && p < mm(40) + side && q >= mm(30) && q < mm(30) + side ? 0 : noisy;
    }
    if (pattern == "lines")  // a dead double row and a dead column
      return q == mm(40) || q == mm(40) + 1 || p == mm(60) ? 0 : noisy;
    return noisy;
  }
  // Where the field's edges lie.
  SampleRect exposed() const {
    if (pattern == "strip")
      return {mm(12), width, 0, height};
    if (pattern == "frame" || pattern == "rim")
      return {mm(8), width - mm(8), mm(8), height - mm(8)};
    if (pattern == "band")
      return {0, width, 0, height - mm(10)};
    return {0, width, 0, height};
  }
};

}  // namespace

class TestUniformity : public QObject {
  Q_OBJECT

private slots:
  void eachNumberHasItsRange_data();
  void eachNumberHasItsRange();
  void againstTheSlowWay_data();
  void againstTheSlowWay();
  void storedValuesOfAFileThroughItsTurn();
  void circlesAgainstTheirAverageAndRoi1();
  void offsetTakenOffEveryDeviation();
  void signedAndFloatingPointSamples_data();
  void signedAndFloatingPointSamples();
  void everySampleTypeAndEdgeAgainstTheSlowWay_data();
  void everySampleTypeAndEdgeAgainstTheSlowWay();
  void squaresFlushAgainstTheFarEdges();
  void zonesInMmOnTheImage();
  void aFailedComparisonNeverReadsAsEqual_data();
  void aFailedComparisonNeverReadsAsEqual();
  void monochrome1TwinsReadAsTheirMonochrome2Fields_data();
  void monochrome1TwinsReadAsTheirMonochrome2Fields();
  void crPlateJudgedOnItsSignal_data();
  void crPlateJudgedOnItsSignal();
  void smallSpotCannotBeJudged_data();
  void smallSpotCannotBeJudged();
  void exposureThroughAMeshHasNoField();
  void darkFrameHasNoExposedField_data();
  void darkFrameHasNoExposedField();
  void collimationShapesLeftOut_data();
  void collimationShapesLeftOut();
  void topOfTheRangeLeftOutOrFound_data();
  void topOfTheRangeLeftOutOrFound();
  void portraitNotTurnedAnalysedWhole();
  void everyDefectLeftOutOfItsSquares();
  void smallestFieldAndFewestSquares_data();
  void smallestFieldAndFewestSquares();
  void largeImageLevelFromItsSample();

private:
  // An image written as a DICOM file and examined as the programs examine it, with these units
  // in the register.
  UniformityResult examined(const DicomFixture& image, UniformitySettings uniformity,
                            const std::vector<UnitEntry>& units = {}, std::string* line = nullptr);
  std::string fixtures = makeTempFolder();
  int images = 0;

public:
  ~TestUniformity() override { std::filesystem::remove_all(fixtures); }
};

void TestUniformity::againstTheSlowWay_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<double>("spacing");
  QTest::addColumn<int>("turn");
  QTest::addColumn<bool>("monochrome1");
  QTest::addColumn<QString>("verdict");
  const QuarterTurn turns[] = {QuarterTurn::None, QuarterTurn::CounterClockwise, QuarterTurn::Clockwise};
  const char* const turnNames[] = {"not turned", "counter-clockwise", "clockwise"};
  const QString conforming = QStringLiteral("Conforme"), failing = QStringLiteral("Non conforme"),
                cannot = QStringLiteral("Non évaluable");
  for (const bool m1 : {false, true})
    for (double spacing : {0.1, 0.085})
      for (int t = 0; t < 3; ++t) {
        // MONOCHROME1 through each turn at one spacing: the turn and the spacing are its twin's.
        if (m1 && spacing == 0.1 && t > 0)
          continue;
        const QByteArray suffix = QByteArray(", ") + turnNames[t] + ", " + QByteArray::number(spacing) +
                                  (m1 ? ", MONOCHROME1" : ", MONOCHROME2");
        const auto row = [&](const char* pattern, const QString& verdict) {
          QTest::newRow(pattern + suffix) << pattern << spacing << int(turns[t]) << m1 << verdict;
        };
        row("noise", conforming);
        row("strip", conforming);
        row("frame", conforming);
        row("band", conforming);
        row("rim", conforming);
        row("marker", failing);
        row("marker zone", conforming);
        // Judged on the signal: MONOCHROME1 as its MONOCHROME2 twin.
        row("heel 40 %", failing);
        row("cluster 3x3", conforming);
        row("cluster 5x5", failing);
        row("lines", failing);
        row("flat", cannot);
        row("blank", cannot);
        if (!m1)
          row("corner defects", conforming);
      }
}

void TestUniformity::againstTheSlowWay() {
  QFETCH(QString, pattern);
  QFETCH(double, spacing);
  QFETCH(int, turn);
  QFETCH(bool, monochrome1);
  QFETCH(QString, verdict);
  // 1200 x 960 stored pixels once turned: a portrait buffer for the turns.
  const QuarterTurn quarterTurn = static_cast<QuarterTurn>(turn);
  const int columns = quarterTurn == QuarterTurn::None ? 1200 : 960;
  const int rows = quarterTurn == QuarterTurn::None ? 960 : 1200;
  std::vector<std::uint16_t> data(static_cast<std::size_t>(columns) * rows, 0);
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, columns, rows, RowOrder::AsStored, quarterTurn);
  QCOMPARE(view.storedWidth, 1200);
  QCOMPARE(view.storedHeight, 960);
  const Field field{pattern, spacing, view.storedWidth, view.storedHeight};
  for (int q = 0; q < view.storedHeight; ++q)
    for (int p = 0; p < view.storedWidth; ++p) {
      const double signal = std::clamp(field.signal(p, q), 0.0, kTop);
      const double stored = monochrome1 && pattern != "blank" && pattern != "flat" ? kTop - signal : signal;
      data[view.first + p * view.stepP + q * view.stepQ] = static_cast<std::uint16_t>(std::lround(stored));
    }
  ImageField image;
  image.monochrome1 = monochrome1;
  image.lowest = 0;
  image.highest = kTop;
  const double half = view.storedWidth * spacing / 2;
  if (pattern == "marker zone")  // 1 mm around the marker
    image.zones = {{39 - half, 29, 47 - half, 39}};

  UniformitySettings settings;
  settings.minFieldCm2 = 0;  // 83 cm² at 0.085 mm, less inside a frame: judged all the same
  const UniformityResult result = analyseUniformity(view, {spacing, spacing}, settings, {}, image);
  if (!verdict.isEmpty())
    QCOMPARE(QString::fromStdString(result.verdict()), verdict);
  if (pattern == "blank") {
    QVERIFY(!result.fieldFound);
    QVERIFY(result.rois.empty());
    QVERIFY2(result.failedCriteria().find("aucun champ exposé") == 0, result.failedCriteria().c_str());
    QVERIFY(!QString::fromStdString(result.failedCriteria()).contains(QStringLiteral("nan")));
    return;
  }
  // The field where the fixture put its edges, found from the image alone.
  QVERIFY(result.fieldFound);
  QCOMPARE(result.field, field.exposed());
  compareWithSlow(result, slowAnalysis(view, {spacing, spacing}, settings, field.exposed(), image.zones,
                                       monochrome1));
  if (QTest::currentTestFailed())
    return;
  // The squares reach the far edges: the last column and row flush against them.
  QCOMPARE(result.rois.back().p + result.sideP, result.area.p1);
  QCOMPARE(result.rois.back().q + result.sideQ, result.area.q1);
  // The analysed area in mm and as a share of the image.
  const SampleRect& area = result.area;
  QVERIFY(near(result.analysedWidthMm(), (area.p1 - area.p0) * spacing));
  QVERIFY(near(result.analysedSharePct(), 100.0 * double(result.analysedPixels) / (1200.0 * 960.0)));

  const int margin = samplesOf(5, spacing);
  if (pattern == "strip") {
    QCOMPARE(analysedAreaText(result), "zone analysée " + frenchNumber(result.analysedWidthMm(), 1) + " x " +
                                           frenchNumber(result.analysedHeightMm(), 1) + " mm (" +
                                           frenchNumber(result.analysedSharePct(), 1) + " % de l'image), 0 carré écarté");
    // 12 mm of the left edge and the 5 mm margins are not analysed.
    QVERIFY(std::abs(result.analysedWidthMm() - (1200 * spacing - 12 - 10)) <= spacing);
    QVERIFY(std::abs(result.analysedHeightMm() - (960 * spacing - 10)) <= spacing);
  }
  if (pattern == "noise" || pattern == "strip" || pattern == "frame" || pattern == "band" || pattern == "rim" ||
      pattern.startsWith("heel")) {
    QCOMPARE(result.deviatingPixels, std::size_t(0));  // a heel is no defect
    QCOMPARE(result.roisLeftOut, std::size_t(0));
  }
  if (pattern == "marker") {
    QVERIFY(result.pixelsFail());
  }
  if (pattern == "marker zone") {
    QVERIFY(result.roisLeftOut > 0);
    // The map says so too.
    QVERIFY2(analysedAreaText(result).find(" carrés écartés") != std::string::npos, analysedAreaText(result).c_str());
    QCOMPARE(result.deviatingPixels, std::size_t(0));
    const SampleRect zone = touched(image.zones.front(), 1200, 960, {spacing, spacing});
    QVERIFY(zone.p0 <= field.mm(40) && zone.p1 >= field.mm(46) && zone.q0 <= field.mm(30) && zone.q1 >= field.mm(38));
    QCOMPARE(result.analysedPixels, std::size_t(area.count() - zone.count()));
  }
  if (pattern == "corner defects") {
    // The dead and the hot pixel, found against their own dark corner and located exactly.
    QCOMPARE(result.deviatingPixels, std::size_t(2));
    QCOMPARE(result.isolatedPixels, std::size_t(2));
    QVERIFY(result.clusters.empty() && result.lines.empty());
    const UniformityPlace& hot = result.firstDeviating[0];  // farther from the far edge: first row after row
    const UniformityPlace& dead = result.firstDeviating[1];
    QCOMPARE(int(dead.p), field.deadP());
    QCOMPARE(int(dead.q), field.deadQ());
    QCOMPARE(int(hot.p), field.hotP());
    QVERIFY(near(dead.xMm, (field.deadP() + 0.5) * spacing - half));
    QVERIFY(near(dead.yMm, (field.deadQ() + 0.5) * spacing));
    QVERIFY(near(hot.xMm, (field.hotP() + 0.5) * spacing - half));
  }
  if (pattern.startsWith("cluster")) {
    const int side = pattern == "cluster 3x3" ? 3 : 5;
    QCOMPARE(int(result.clusters.size()), 1);
    QCOMPARE(result.isolatedPixels, std::size_t(0));
    const DefectCluster& cluster = result.clusters.front();
    QCOMPARE(cluster.pixels, side * side);
    QCOMPARE(cluster.width, side);
    QCOMPARE(cluster.height, side);
    QVERIFY(near(cluster.centre.xMm, (field.mm(40) + side / 2.0) * spacing - half));
    QVERIFY(near(cluster.centre.yMm, (field.mm(30) + side / 2.0) * spacing));
    QCOMPARE(result.clustersFail(), side > 3);
  }
  if (pattern == "lines") {
    // Two rows and a column, each across the whole analysed area.
    QCOMPARE(int(result.lines.size()), 3);
    for (int i = 0; i < 2; ++i) {
      const DefectLine& row = result.lines[i];
      QVERIFY(row.alongRow);
      QCOMPARE(int(row.first.q), field.mm(40) + i);
      QCOMPARE(int(row.first.p), margin);
      QCOMPARE(int(row.last.p), 1200 - margin - 1);
      QVERIFY(near(row.first.yMm, (field.mm(40) + i + 0.5) * spacing));
      QVERIFY(near(row.first.xMm, (margin + 0.5) * spacing - half));
    }
    const DefectLine& column = result.lines[2];
    QVERIFY(!column.alongRow);
    QCOMPARE(int(column.first.p), field.mm(60));
    QCOMPARE(column.pixels, 960 - 2 * margin);
    QVERIFY(near(column.last.yMm, (960 - margin - 0.5) * spacing));
    QVERIFY(result.linesFail());
    QVERIFY(QString::fromStdString(result.failedCriteria()).contains(QStringLiteral("3 lignes de pixels défectueux")));
  }
  if (pattern == "flat") {
    QCOMPARE(result.roisWithoutSnr, result.rois.size());
    QCOMPARE(result.failedCriteria(), std::string("image sans bruit (écart-type nul dans tous les carrés)"));
  }
  if (verdict == "Conforme")
    QCOMPARE(result.failedCriteria(), std::string());
}

void TestUniformity::storedValuesOfAFileThroughItsTurn() {
  // A portrait CR image turned counter-clockwise, MONOCHROME1 and MONOCHROME2, with an unexposed
  // strip along one side: the stored values are analysed, as the circles are measured, and the
  // strip is found as such whichever way the values run.
  const std::string folder = makeTempFolder();
  std::vector<UniformityResult> results;
  for (const char* photometric : {"MONOCHROME1", "MONOCHROME2"}) {
    const bool m1 = std::string(photometric) == "MONOCHROME1";
    DicomFixture image;
    image.photometric = photometric;
    image.columns = 480;
    image.rows = 600;
    image.bitsStored = 12;
    image.spacing("0.085\\0.085");
    // Stored row y is turned column p = y: the first 12 mm of rows are unexposed.
    image.pixel = [m1](unsigned x, unsigned y) {
      const double signal = y < 141 ? 20.0 : x == 200 && y == 300 ? 0.0 : 2000 * (1 + 0.02 * noise(int(x), int(y)));
      return m1 ? 4095 - signal : signal;
    };
    const std::string path = folder + "/" + photometric + ".dcm";
    image.write(path);
    DicomFile file(path);
    StoredPixels pixels;
    pixels.read(file);
    QCOMPARE(pixels.storedHighest(), 4095.0);
    const QuarterTurn turn = quarterTurnOf(file);
    QCOMPARE(int(turn), int(QuarterTurn::CounterClockwise));
    const TurnedView view = pixels.view(turn);
    const TurnedSpacing spacing = turnedSpacing(file.getSpacing(), turn);
    UniformitySettings settings;
    settings.minFieldCm2 = 0;  // a field of 16 cm²
    results.push_back(analyseUniformity(view, spacing, settings, {}, imageFieldOf(file, pixels, {})));
    QCOMPARE(results.back().field, (SampleRect{141, 600, 0, 480}));
    QCOMPARE(results.back().deviatingPixels, std::size_t(1));
    QCOMPARE(results.back().isolatedPixels, std::size_t(1));
    QCOMPARE(results.back().verdict(), std::string("Conforme"));
  }
  QCOMPARE(results[0].firstDeviating.front().xMm, results[1].firstDeviating.front().xMm);
  QCOMPARE(results[0].area, results[1].area);
  std::filesystem::remove_all(folder);
}

void TestUniformity::circlesAgainstTheirAverageAndRoi1() {
  // Means 1000, 1100, 900 and 1000, SDs 10, 10, 20 and 0: SNRs 100, 110, 45 and none. The flat
  // fourth circle is left out of the SNR average (85), as a flat square is; it is no SNR of 0.
  std::vector<MeasuredRoi> circles(4);
  const double means[] = {1000, 1100, 900, 1000}, sds[] = {10, 10, 20, 0};
  for (int i = 0; i < 4; ++i) {
    circles[i].placement.label = i + 1;
    circles[i].statistics.count = 100;
    circles[i].statistics.sum = means[i] * 100;
    circles[i].statistics.variance = sds[i] * sds[i];
  }
  std::vector<std::uint16_t> data(600 * 480, 1000);
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, 600, 480, RowOrder::AsStored, QuarterTurn::None);
  const UniformityResult result = analyseUniformity(view, {0.1, 0.1}, UniformitySettings(), circles);
  QCOMPARE(result.circles.size(), std::size_t(4));
  QVERIFY(near(result.circles[1].dMean, 100.0 * (1100 - 1000) / 1000));
  QVERIFY(near(result.circles[2].dMeanFromRoi1, -10.0));
  QVERIFY(near(result.circles[0].dSnr, 100.0 * (100 - 85) / 85));
  QVERIFY(near(result.circles[1].dSnr, 100.0 * (110 - 85) / 85));
  QVERIFY(near(result.circles[2].dSnrFromRoi1, -55.0));
  QVERIFY(near(result.circles[0].dMeanFromRoi1, 0.0));
  QVERIFY(std::isnan(result.circles[3].dSnr));
  QVERIFY(std::isnan(result.circles[3].dSnrFromRoi1));
}

void TestUniformity::offsetTakenOffEveryDeviation() {
  // An offset of 200: a square's deviation, a pixel's threshold, an SNR and a circle's deviation
  // are all on values less 200.
  const int width = 600, height = 480;
  std::vector<std::uint16_t> data(static_cast<std::size_t>(width) * height);
  for (int q = 0; q < height; ++q)
    for (int p = 0; p < width; ++p)
      data[q * width + p] = static_cast<std::uint16_t>(std::lround(1000 * (1 + 0.02 * noise(p, q)) + (p < 300 ? 0 : 100)));
  // 820 is 180 below its square's 1000: 22.5 % of 1000 - 200, a defect with the offset; 18 % of
  // 1000, none without it.
  data[240 * width + 150] = 820;
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, width, height, RowOrder::AsStored, QuarterTurn::None);
  UniformitySettings settings;
  settings.offset = 200;
  std::vector<MeasuredRoi> circles(2);
  const double means[] = {1000, 1100};
  for (int i = 0; i < 2; ++i) {
    circles[i].placement.label = i + 1;
    circles[i].statistics.count = 100;
    circles[i].statistics.sum = means[i] * 100;
    circles[i].statistics.variance = 100;
  }
  const UniformityResult result = analyseUniformity(view, {0.1, 0.1}, settings, circles);
  // The squares' means are of the signal: the stored values less 200.
  for (const UniformityRoi& roi : result.rois) {
    const int p = roi.p, q = roi.q;
    long double sum = 0;
    for (int y = q; y < q + result.sideQ; ++y)
      for (int x = p; x < p + result.sideP; ++x)
        sum += data[std::size_t(view.first + x * view.stepP + y * view.stepQ)];
    // Stored row 240 is turned row height - 1 - 240.
    const int defectQ = height - 1 - 240;
    const bool withDefect = 150 >= p && 150 < p + result.sideP && defectQ >= q && defectQ < q + result.sideQ;
    if (!withDefect)
      QVERIFY(near(roi.mean, double(sum / (result.sideP * result.sideQ)) - 200));
    QVERIFY(near(roi.snr, roi.mean / roi.sd));
    QVERIFY(near(roi.dPv, 100 * (roi.mean - result.pvMean) / result.pvMean));
  }
  QCOMPARE(result.deviatingPixels, std::size_t(1));
  QVERIFY(near(result.circles[1].dMean, 100.0 * (1100 - 1050) / (1050 - 200)));
  QVERIFY(near(result.circles[1].dSnrFromRoi1, 100.0 * ((900 / 10.0) - (800 / 10.0)) / (800 / 10.0)));
  settings.offset = 0;
  QCOMPARE(analyseUniformity(view, {0.1, 0.1}, settings).deviatingPixels, std::size_t(0));
}

void TestUniformity::signedAndFloatingPointSamples_data() {
  QTest::addColumn<int>("type");
  QTest::newRow("signed 16-bit, some below zero") << int(VTK_SHORT);
  QTest::newRow("floating point") << int(VTK_FLOAT);
  QTest::newRow("near 65535") << int(VTK_UNSIGNED_SHORT);
}

void TestUniformity::signedAndFloatingPointSamples() {
  // Signed samples summed exactly, floating-point ones, and 16-bit samples whose squares need
  // all 32 unsigned bits: the squares' means and SDs against the slow way's, with a dark patch
  // and a dead pixel in them.
  QFETCH(int, type);
  const int width = 1200, height = 960;
  std::vector<float> data(static_cast<std::size_t>(width) * height);
  const auto value = [type](int p, int q) {
    const double v = (p == 500 && q == 400 ? 0.0 : 1000 * (1 + 0.02 * noise(p, q))) * (p > 240 && p < 360 ? 0.75 : 1.0);
    return type == VTK_SHORT ? v - 1500 : type == VTK_FLOAT ? v + 0.25 : v * 64000.0 / 1021.0;
  };
  const TurnedView view = turnedView(data.data(), type, width, height, RowOrder::AsStored, QuarterTurn::None);
  const auto index = [&view](int p, int q) { return std::size_t(view.first + p * view.stepP + q * view.stepQ); };
  for (int q = 0; q < height; ++q)
    for (int p = 0; p < width; ++p) {
      const double v = value(p, q);
      if (type == VTK_SHORT)
        reinterpret_cast<std::int16_t*>(data.data())[index(p, q)] = static_cast<std::int16_t>(std::lround(v));
      else if (type == VTK_FLOAT)
        data[index(p, q)] = static_cast<float>(v);
      else
        reinterpret_cast<std::uint16_t*>(data.data())[index(p, q)] = static_cast<std::uint16_t>(std::lround(std::min(65535.0, v)));
    }
  UniformitySettings settings;
  // Values below zero have no exposure to find: the field is taken on a shifted offset.
  if (type == VTK_SHORT)
    settings.offset = -1500;
  const UniformityResult result = analyseUniformity(view, {0.1, 0.1}, settings);
  QVERIFY(result.fieldFound);
  QCOMPARE(result.field, (SampleRect{0, width, 0, height}));
  const auto at = [&](int p, int q) {
    const std::size_t i = index(p, q);
    return type == VTK_SHORT   ? double(reinterpret_cast<const std::int16_t*>(data.data())[i])
           : type == VTK_FLOAT ? double(data[i])
                               : double(reinterpret_cast<const std::uint16_t*>(data.data())[i]);
  };
  // Every defective pixel located, and left out of its squares.
  QVERIFY(result.deviatingPixels <= kLocatedDeviatingPixels);
  const auto defective = [&](int p, int q) {
    return std::any_of(result.firstDeviating.begin(), result.firstDeviating.end(),
                       [&](const UniformityPlace& place) { return int(place.p) == p && int(place.q) == q; });
  };
  for (std::size_t i = 0; i < result.rois.size(); i += 7) {
    const UniformityRoi& roi = result.rois[i];
    long double sum = 0, squares = 0;
    long long count = 0;
    for (int q = roi.q; q < roi.q + result.sideQ; ++q)
      for (int p = roi.p; p < roi.p + result.sideP; ++p)
        if (!defective(p, q)) {
          sum += at(p, q);
          ++count;
        }
    const long double mean = sum / count;
    for (int q = roi.q; q < roi.q + result.sideQ; ++q)
      for (int p = roi.p; p < roi.p + result.sideP; ++p)
        if (!defective(p, q))
          squares += (at(p, q) - mean) * (at(p, q) - mean);
    // The mean of the signal: the values less the offset.
    QVERIFY2(near(roi.mean, double(mean) - settings.offset), qPrintable(QString::number(i)));
    QVERIFY(near(roi.sd, std::sqrt(double(squares / count)), 1e-7));
  }
  // The patch's edges are 25 % steps inside a square, and the dead pixel is one.
  QVERIFY(result.pvFails());
  QVERIFY(result.deviatingPixels > 0);
  QVERIFY(std::any_of(result.firstDeviating.begin(), result.firstDeviating.end(),
                      [](const UniformityPlace& place) { return place.p == 500 && place.q == 400; }));
}

void TestUniformity::everySampleTypeAndEdgeAgainstTheSlowWay_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("turn");
  QTest::addColumn<bool>("collimated");  // unexposed rows at the far edge: the field is not the whole image
  QTest::addColumn<bool>("saturated");   // a saturated patch in the area, left out like a zone
  const struct {
    const char* name;
    int type;
    QuarterTurn turn;
    bool collimated, saturated;
  } cases[] = {
      {"16-bit, odd size", VTK_UNSIGNED_SHORT, QuarterTurn::None, false, false},
      {"16-bit, odd size, turned clockwise", VTK_UNSIGNED_SHORT, QuarterTurn::Clockwise, false, false},
      {"16-bit, collimated, counter-clockwise", VTK_UNSIGNED_SHORT, QuarterTurn::CounterClockwise, true, false},
      {"16-bit, saturated patch", VTK_UNSIGNED_SHORT, QuarterTurn::None, false, true},
      {"8-bit", VTK_UNSIGNED_CHAR, QuarterTurn::None, false, false},
      {"8-bit, collimated, clockwise", VTK_UNSIGNED_CHAR, QuarterTurn::Clockwise, true, false},
      {"signed, below zero", VTK_SHORT, QuarterTurn::None, false, false},
      {"signed, below zero, collimated, clockwise", VTK_SHORT, QuarterTurn::Clockwise, true, false},
  };
  for (const auto& c : cases)
    QTest::newRow(c.name) << c.type << int(c.turn) << c.collimated << c.saturated;
}

void TestUniformity::everySampleTypeAndEdgeAgainstTheSlowWay() {
  // A field of an odd size whose squares, rows and segments end off their steps, with defective
  // pixels in the first and last rows and columns of the analysed area, beside its edges in the
  // margins, and (for some) unexposed rows or a saturated patch: each square, each defect and
  // the area's figures against the slow way, in every sample type whose rows the analysis reads
  // by ranges.
  QFETCH(int, type);
  QFETCH(int, turn);
  QFETCH(bool, collimated);
  QFETCH(bool, saturated);
  const QuarterTurn quarterTurn = static_cast<QuarterTurn>(turn);
  const int width = 1203, height = 957;  // once turned
  const bool across = quarterTurn != QuarterTurn::None;
  const int columns = across ? height : width, rows = across ? width : height;
  const int size = type == VTK_UNSIGNED_CHAR ? 1 : 2;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(columns) * rows * size);
  const TurnedView view = turnedView(bytes.data(), type, columns, rows, RowOrder::AsStored, quarterTurn);
  QCOMPARE(view.storedWidth, width);
  QCOMPARE(view.storedHeight, height);
  const double spacing = 0.1, level = type == VTK_UNSIGNED_CHAR ? 180 : 1000;
  const double offset = type == VTK_SHORT ? -1500 : 0, top = type == VTK_UNSIGNED_CHAR ? 255 : kTop;
  const int margin = samplesOf(5, spacing);
  const int exposedRows = collimated ? height - 61 : height;
  const SampleRect field{0, width, 0, exposedRows};
  const SampleRect area{margin, width - margin, margin, exposedRows - margin};
  const SampleRect patch{700, 712, 300, 310};
  // The signal; the stored value is the signal plus the offset.
  const auto signalAt = [&](int p, int q) -> double {
    if (q >= exposedRows)
      return 0.0;
    if (saturated && patch.contains(p, q))
      return top;
    const bool corner = (p == area.p0 || p == area.p1 - 1) && (q == area.q0 || q == area.q1 - 1);
    const bool besideEdges = (p == area.p0 - 1 || p == area.p1) && (q == area.q0 + 7 || q == area.q1 - 8);
    const bool lastRow = q == area.q1 - 1 && p == width / 2 + 3, lastColumn = p == area.p1 - 1 && q == height / 3;
    if (corner || besideEdges || lastRow || lastColumn)
      return level * (p % 2 ? 0.5 : 1.4);
    return std::round(level * (1 + 0.03 * noise(p, q)) * (1 - 0.1 * q / height));
  };
  const auto index = [&view](int p, int q) { return std::size_t(view.first + p * view.stepP + q * view.stepQ); };
  for (int q = 0; q < height; ++q)
    for (int p = 0; p < width; ++p) {
      const double stored = std::min(top, signalAt(p, q)) + offset;
      if (type == VTK_UNSIGNED_CHAR)
        bytes[index(p, q)] = static_cast<unsigned char>(stored);
      else if (type == VTK_SHORT)
        reinterpret_cast<std::int16_t*>(bytes.data())[index(p, q)] = static_cast<std::int16_t>(stored);
      else
        reinterpret_cast<std::uint16_t*>(bytes.data())[index(p, q)] = static_cast<std::uint16_t>(stored);
    }
  ImageField image;
  image.lowest = offset;
  image.highest = top + offset;
  UniformitySettings settings;
  settings.offset = offset;
  settings.minFieldCm2 = 0;
  const UniformityResult result = analyseUniformity(view, {spacing, spacing}, settings, {}, image);
  QVERIFY(result.fieldFound);
  QCOMPARE(result.field, field);
  std::vector<SampleRect> left;
  if (saturated) {
    QCOMPARE(int(result.saturatedAreas.size()), 1);
    QCOMPARE(result.saturatedAreas.front().pixels, patch.count());
    left = result.saturatedAreas.front().rects;
  }
  const auto slowSignal = [&](int p, int q) {
    const std::size_t i = index(p, q);
    const double stored = type == VTK_UNSIGNED_CHAR ? double(bytes[i])
                          : type == VTK_SHORT       ? double(reinterpret_cast<const std::int16_t*>(bytes.data())[i])
                                                    : double(reinterpret_cast<const std::uint16_t*>(bytes.data())[i]);
    return stored - offset;
  };
  const Slow slow = slowAnalysis(slowSignal, width, height, {spacing, spacing}, settings, field, {}, left);
  // The defects placed: four corners, one in the last row, one in the last column; none of the
  // margins'.
  QCOMPARE(slow.defects.size(), std::size_t(6));
  compareWithSlow(result, slow);
  // The blocks of the local-deviation map summed right whatever the sign of the samples: a
  // noisy flat field shows no artefact.
  QVERIFY2(result.deviationMap.noisePct < 1.0, qPrintable(QString::number(result.deviationMap.noisePct)));
  QVERIFY(result.artefacts.empty());
}

void TestUniformity::squaresFlushAgainstTheFarEdges() {
  // 3 x 2.4 cm at 0.1 mm: 200 x 140 analysed samples; squares of 100 at a step of 50: columns at
  // 50, 100, 150 (flush already), rows at 50 and 90, the last flush against the far edge.
  std::vector<std::uint16_t> data(300 * 240);
  for (int q = 0; q < 240; ++q)
    for (int p = 0; p < 300; ++p)
      data[q * 300 + p] = static_cast<std::uint16_t>(1000 + 20 * ((p + q) % 2));
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, 300, 240, RowOrder::AsStored, QuarterTurn::None);
  UniformitySettings settings;
  settings.minFieldCm2 = 0;  // 7.2 cm²
  const UniformityResult result = analyseUniformity(view, {0.1, 0.1}, settings);
  QCOMPARE(result.gridColumns, 3);
  QCOMPARE(result.gridRows, 2);
  const int expected[][2] = {{50, 50}, {100, 50}, {150, 50}, {50, 90}, {100, 90}, {150, 90}};
  for (int i = 0; i < 6; ++i) {
    QCOMPARE(result.rois[i].p, expected[i][0]);
    QCOMPARE(result.rois[i].q, expected[i][1]);
  }
  // Centres in mm: x from the image's centre line, y from the chest-wall edge.
  QVERIFY(near(result.rois[0].centre.xMm, -5.0));
  QVERIFY(near(result.rois[0].centre.yMm, 10.0));
  QVERIFY(near(result.rois[5].centre.xMm, 5.0));
  QVERIFY(near(result.rois[5].centre.yMm, 14.0));
  QCOMPARE(result.verdict(), std::string("Conforme"));
}

void TestUniformity::zonesInMmOnTheImage() {
  // 10 x 20 pixels at 0.5 mm: x runs from -2.5 to +2.5 mm, y from 0 to 10 mm.
  const TurnedSpacing spacing{0.5, 0.5};
  QCOMPARE(zoneSamples({-2.5, 0, 2.5, 10}, 10, 20, spacing), (SampleRect{0, 10, 0, 20}));
  // A zone touching part of a sample takes the whole sample.
  QCOMPARE(zoneSamples({-0.2, 1.1, 0.3, 1.4}, 10, 20, spacing), (SampleRect{4, 6, 2, 3}));
  QCOMPARE(zoneSamples({-9, -9, -3, 9}, 10, 20, spacing), SampleRect{});
  QCOMPARE(zoneSamples({1, 5, 1, 6}, 10, 20, spacing), SampleRect{});
}

void TestUniformity::aFailedComparisonNeverReadsAsEqual_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<double>("bound");
  QTest::addColumn<QString>("shown");
  QTest::newRow("one decimal enough") << 23.44 << 15.0 << "23,4";
  QTest::newRow("4.71 against 4.7") << 4.71 << 4.7 << "4,71";
  QTest::newRow("just above") << 4.7000001 << 4.7 << "4,7000001";
  QTest::newRow("rounds up to the bound") << 14.96 << 15.0 << "14,96";
  QTest::newRow("equal") << 15.0 << 15.0 << "15,0";
}

void TestUniformity::aFailedComparisonNeverReadsAsEqual() {
  QFETCH(double, value);
  QFETCH(double, bound);
  QFETCH(QString, shown);
  QCOMPARE(QString::fromStdString(numberApartFrom(value, bound)), shown);
}

UniformityResult TestUniformity::examined(const DicomFixture& image, UniformitySettings uniformity,
                                          const std::vector<UnitEntry>& units, std::string* line) {
  const std::string rois = fixtures + "/ROIs/";
  if (!std::filesystem::exists(rois)) {
    std::filesystem::create_directories(rois);
    std::ofstream(rois + "set CR et DR(18x24).csv") << "ROI,x,y,radius\n1,0,3,1\n2,-4,3,1\n";
    std::ofstream(rois + "set CR et DR(24x30).csv") << "ROI,x,y,radius\n1,0,3,1\n2,-4,3,1\n";
  }
  const std::string path = fixtures + "/image-" + std::to_string(++images) + ".dcm";
  image.write(path);
  const DicomFile file(path);
  ExaminationSettings settings;
  settings.rois = roiSetIn(rois, "CR et DR");
  settings.uniformity = uniformity;
  std::vector<std::string> problems;
  settings.responses = responsesOfUnits(units, problems);
  if (!problems.empty())
    throw std::runtime_error("the register's response is refused: " + problems.front());
  StoredPixels pixels;
  const Examination examination = examineImage(file, settings, pixels, WithUniformity::Yes);
  if (line)
    *line = uniformityLine(file, *examination.uniformity);
  return *examination.uniformity;
}

void TestUniformity::monochrome1TwinsReadAsTheirMonochrome2Fields_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<int>("turn");
  const char* const turnNames[] = {"not turned", "counter-clockwise", "clockwise"};
  for (const char* pattern : {"heel and collimation", "defects", "saturated corner", "saturated rim"})
    for (int t = 0; t < 3; ++t)
      QTest::newRow(QByteArray(pattern) + ", " + turnNames[t]) << QString::fromLatin1(pattern) << t;
}

void TestUniformity::monochrome1TwinsReadAsTheirMonochrome2Fields() {
  // The same dose stored both ways, 1200 x 960 pixels at 0.1 mm once turned: a heel effect, the
  // quantum noise, 15 mm collimated at the left; dead, hot and dim pixels, a cluster and a line;
  // a corner or a rim at the top of the range. Every figure of the MONOCHROME1 image is its
  // MONOCHROME2 twin's: both are of the dose.
  QFETCH(QString, pattern);
  QFETCH(int, turn);
  const QuarterTurn quarterTurn = QuarterTurn(turn);
  const int columns = quarterTurn == QuarterTurn::None ? 1200 : 960;
  const int rows = quarterTurn == QuarterTurn::None ? 960 : 1200;
  const auto dose = [&pattern](int p, int q) {
    const double mean = 2000 * (1 - 0.12 * q / 960.0);
    double k = mean + std::sqrt(mean) * gaussian(p, q);
    if (p < 150)
      k = scatter(unsigned(p), unsigned(q));
    if (pattern == "defects") {
      if ((p == 400 && q == 300) || (p >= 700 && p < 704 && q >= 500 && q < 504))
        k = 0;
      if (p == 900 && q == 200)
        k *= 1.4;
      if (q == 650 && p >= 300 && p < 500)
        k *= 0.6;
    }
    if (pattern == "saturated corner" && p >= 1150 && q >= 910)
      k = kTop;
    if (pattern == "saturated rim" && (q < 60 || q >= 900 || p >= 1140))
      k = kTop;
    return quantized(k);
  };
  std::vector<UniformityResult> twins;
  for (const bool monochrome1 : {false, true}) {
    std::vector<std::uint16_t> data(std::size_t(columns) * rows);
    const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, columns, rows, RowOrder::AsStored, quarterTurn);
    QCOMPARE(view.storedWidth, 1200);
    QCOMPARE(view.storedHeight, 960);
    for (int q = 0; q < 960; ++q)
      for (int p = 0; p < 1200; ++p)
        data[std::size_t(view.first + p * view.stepP + q * view.stepQ)] =
            std::uint16_t(monochrome1 ? kTop - dose(p, q) : dose(p, q));
    ImageField image;
    image.monochrome1 = monochrome1;
    image.lowest = 0;
    image.highest = kTop;
    UniformitySettings settings;
    settings.minFieldCm2 = 0;  // 99 cm² of field
    twins.push_back(analyseUniformity(view, {0.1, 0.1}, settings, {}, image));
  }
  compareFigures(twins[1], twins[0]);
  // And those figures are the dose's: the squares' average between the heel's ends.
  QVERIFY2(twins[0].pvMean > 1760 && twins[0].pvMean < 2000, qPrintable(QString::number(twins[0].pvMean)));
  QCOMPARE(twins[0].field.p0, 150);
  QCOMPARE(twins[0].saturatedAreas.size(), std::size_t(pattern.startsWith("saturated") ? 1 : 0));
  if (pattern == "defects")
    QCOMPARE(twins[0].clusters.size(), std::size_t(1));
}

void TestUniformity::crPlateJudgedOnItsSignal_data() {
  QTest::addColumn<QString>("photometric");
  QTest::addColumn<QString>("response");  // as the register holds it
  QTest::addColumn<QString>("shown");     // as the uniformity file names it
  QTest::addColumn<unsigned>("bits");
  QTest::newRow("linear, inverted") << "MONOCHROME1" << "lineaire" << QString::fromUtf8("linéaire, offset 0") << 12u;
  QTest::newRow("logarithmic, inverted") << "MONOCHROME1" << "logarithmique -1000 11700"
                                         << "logarithmique (A=-1000, B=11700)" << 14u;
  QTest::newRow("logarithmic") << "MONOCHROME2" << "logarithmique 1000 -3000" << "logarithmique (A=1000, B=-3000)" << 14u;
  QTest::newRow("square root") << "MONOCHROME2" << "racine 50 100" << "racine (A=50, B=100)" << 12u;
}

void TestUniformity::crPlateJudgedOnItsSignal() {
  // A CR plate of 24 x 18 cm at 0.2 mm, its unread band 15 mm wide at the far edge, storing
  // value = A·ln(K) + B, A·√K + B, or 4095 - K for the dose K. Judged through the response the
  // register gives, the squares' means, SDs, SNRs and deviations are those of the signal the test
  // computes from the stored values, and within the rounding of the stored values those of K.
  QFETCH(QString, photometric);
  QFETCH(QString, response);
  QFETCH(QString, shown);
  QFETCH(unsigned, bits);
  const QStringList words = response.split(' ');
  const double a = words.value(1).toDouble(), b = words.value(2).toDouble();
  const double top = std::pow(2.0, bits) - 1;
  const unsigned columns = 1200, rows = 900;
  const auto dose = [](unsigned x, unsigned y) { return y < 75 ? scatter(x, y) : heelDose(x, y, rows); };
  const std::function<double(double)> valueOf = [&](double k) {
    if (words[0] == "logarithmique")
      return a * std::log(k) + b;
    if (words[0] == "racine")
      return a * std::sqrt(k) + b;
    return top - k;
  };
  const std::function<double(double)> signalOf = [&](double v) {
    if (words[0] == "logarithmique")
      return std::exp((v - b) / a);
    if (words[0] == "racine")
      return (v - b) / a * ((v - b) / a);
    return top - v;
  };
  const std::function<double(unsigned, unsigned)> stored = [&](unsigned x, unsigned y) {
    return quantized(valueOf(dose(x, y)), top);
  };
  DicomFixture plate = rawField(columns, rows, "0.2", stored, true, bits);
  plate.photometric = photometric.toStdString();
  std::string line;
  const UniformityResult result =
      examined(plate, UniformitySettings(), {unitOf(true, std::nan(""), response.toStdString())}, &line);
  QCOMPARE(QString::fromStdString(result.response), shown);
  QVERIFY2(QString::fromLatin1(QByteArray::fromStdString(line)).endsWith(';' + shown + ";\r\n"), line.c_str());
  QCOMPARE(result.verdict(), std::string("Conforme"));
  const SampleRect field{0, int(columns), 0, int(rows) - 75};
  QCOMPARE(result.field, field);
  const bool linear = words[0] == "lineaire";
  compareWithSlow(result, slowAnalysis(notTurned(stored, columns, rows, signalOf), columns, rows, {0.2, 0.2}, UniformitySettings(),
                                       field, {}),
                  linear ? 1e-9 : 1e-6);
  // The dose itself, before its values were rounded.
  const Slow ofDose = slowAnalysis(notTurned(dose, columns, rows, [](double k) { return k; }), columns, rows, {0.2, 0.2},
                                   UniformitySettings(), field, {});
  QVERIFY(near(result.pvMean, ofDose.pvMean, 1e-3));
  QVERIFY(near(result.snrMean, ofDose.snrMean, 5e-3));
  for (std::size_t i = 0; i < result.rois.size(); ++i) {
    const UniformityRoi& roi = result.rois[i];
    const double dPv = 100 * (ofDose.squares[i].mean - ofDose.pvMean) / ofDose.pvMean;
    const double dSnr = 100 * (ofDose.squares[i].snr - ofDose.snrMean) / ofDose.snrMean;
    QVERIFY2(std::abs(roi.dPv - dPv) < 0.02, qPrintable(QStringLiteral("%1: %2 for %3").arg(i).arg(roi.dPv).arg(dPv)));
    QVERIFY2(std::abs(roi.dSnr - dSnr) < 0.5, qPrintable(QStringLiteral("%1: %2 for %3").arg(i).arg(roi.dSnr).arg(dSnr)));
  }
}

void TestUniformity::smallSpotCannotBeJudged_data() {
  QTest::addColumn<double>("diameterMm");
  QTest::newRow("14 mm spot") << 14.0;
  QTest::newRow("5 cm spot") << 50.0;
}

void TestUniformity::smallSpotCannotBeJudged() {
  // A CR plate of 30 x 24 cm at 0.2 mm exposed through a round spot, the rest of it unexposed:
  // an exposed field is found, within the spot, and it is too small to be judged.
  QFETCH(double, diameterMm);
  const unsigned columns = 1500, rows = 1200;
  const double r = diameterMm / 2 / 0.2, cx = 750, cy = 600;  // in pixels
  const auto inSpot = [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
  const UniformityResult result = examined(
      rawField(columns, rows, "0.2",
               [&](unsigned x, unsigned y) { return quantized(inSpot(x, y) ? heelDose(x, y, rows, 1500) : scatter(x, y)); },
               true),
      UniformitySettings());
  QCOMPARE(result.verdict(), std::string("Non évaluable"));
  QVERIFY(result.exposed);
  // The field lies within the spot's square and holds the square inscribed in the spot.
  const double q = rows - 1 - cy, half = r / std::sqrt(2.0);
  const SampleRect& f = result.field;
  QVERIFY2(f.p0 >= cx - r && f.p1 <= cx + r + 1 && f.q0 >= q - r && f.q1 <= q + r + 1,
           qPrintable(QStringLiteral("%1 %2 %3 %4").arg(f.p0).arg(f.p1).arg(f.q0).arg(f.q1)));
  QVERIFY(f.p0 <= cx - half + 1 && f.p1 >= cx + half && f.q0 <= q - half + 1 && f.q1 >= q + half);
  const double areaCm2 = double(f.count()) * 0.2 * 0.2 / 100;
  const double radiusCm = diameterMm / 20;
  QVERIFY(areaCm2 >= 1.9 * radiusCm * radiusCm && areaCm2 <= kPi * radiusCm * radiusCm);
  QCOMPARE(result.failedCriteria(),
           "champ exposé trop petit : " + frenchNumber(areaCm2, 1) + " cm² (minimum 100 cm²)");
}

void TestUniformity::exposureThroughAMeshHasNoField() {
  // A CR plate of 24 x 30 cm at 0.1 mm exposed through a mesh of 1 mm squares, half of them
  // opaque: every line of the image is half unexposed, no rectangle is left from its edges, and
  // the reason gives the area of its exposed pixels (counted on the histogram's sample).
  const unsigned columns = 2400, rows = 3000;
  const auto open = [](unsigned x, unsigned y) { return (x / 10 + y / 10) % 2 == 0; };
  const UniformityResult result = examined(
      rawField(columns, rows, "0.1",
               [&](unsigned x, unsigned y) { return quantized(open(x, y) ? heelDose(x, y, rows) : scatter(x, y)); }, true),
      UniformitySettings());
  QVERIFY(result.exposed);
  QVERIFY(!result.fieldFound);
  QCOMPARE(result.verdict(), std::string("Non évaluable"));
  // Half of 720 cm², to the sample's precision.
  QVERIFY2(std::abs(result.fieldAreaCm2 - 360) < 3.6, qPrintable(QString::number(result.fieldAreaCm2)));
  QCOMPARE(result.failedCriteria(),
           "aucun champ exposé rectangulaire (" + frenchNumber(result.fieldAreaCm2, 1) + " cm² de pixels exposés)");
}

void TestUniformity::darkFrameHasNoExposedField_data() {
  QTest::addColumn<double>("darkLevel");  // the unit's, in the register; NaN: none
  QTest::addColumn<double>("offset");     // the setting
  QTest::addColumn<bool>("exposed");
  QTest::newRow("dark frame, the unit's dark level 50, the setting 0") << 50.0 << 0.0 << false;
  QTest::newRow("dark frame, the setting 50") << std::nan("") << 50.0 << false;
  QTest::newRow("exposed over a dark level of 50, the unit's") << 50.0 << 0.0 << true;
}

void TestUniformity::darkFrameHasNoExposedField() {
  // A DR detector's frame at its dark level of 50 with its electronic noise (SD 3), unexposed or
  // exposed: on the signal (the value less the unit's dark level, which the register gives, or
  // the setting's), the dark frame has no exposed field, and the exposed one is judged on its dose.
  QFETCH(double, darkLevel);
  QFETCH(double, offset);
  QFETCH(bool, exposed);
  const unsigned columns = 1200, rows = 900;
  const std::function<double(unsigned, unsigned)> stored = [exposed](unsigned x, unsigned y) {
    const double dark = 50 + 3 * gaussian(int(x) + 11, int(y) + 13);
    return quantized(exposed ? dark + heelDose(x, y, rows) : dark);
  };
  UniformitySettings settings;
  settings.offset = offset;
  const std::vector<UnitEntry> units = std::isnan(darkLevel) ? std::vector<UnitEntry>{} : std::vector<UnitEntry>{unitOf(false, darkLevel, "")};
  const UniformityResult result = examined(rawField(columns, rows, "0.2", stored, false), settings, units);
  QCOMPARE(result.settings.offset, 50.0);
  if (!exposed) {
    QCOMPARE(result.verdict(), std::string("Non évaluable"));
    QVERIFY2(result.failedCriteria().rfind("aucun champ exposé", 0) == 0, result.failedCriteria().c_str());
    QVERIFY(!result.exposed);
    return;
  }
  QCOMPARE(result.verdict(), std::string("Conforme"));
  QCOMPARE(result.response, std::string("linéaire, offset 50"));
  const SampleRect field{0, int(columns), 0, int(rows)};
  compareWithSlow(result, slowAnalysis(notTurned(stored, columns, rows, [](double v) { return v - 50; }), columns, rows,
                                       {0.2, 0.2}, settings, field, {}));
}

void TestUniformity::collimationShapesLeftOut_data() {
  QTest::addColumn<QString>("shape");
  QTest::addColumn<int>("p0");  // the exposed field the collimator leaves, once turned
  QTest::addColumn<int>("q1");
  // 15 mm along the left edge and 20 mm along the far edge.
  QTest::newRow("L-shaped") << "L" << 75 << 800;
  // 10 mm along the left edge on the far half, 25 mm on the chest-wall half.
  QTest::newRow("stepped") << "step" << 125 << 900;
}

void TestUniformity::collimationShapesLeftOut() {
  // A DR detector of 24 x 18 cm at 0.2 mm collimated on two sides, or with a stepped edge: the
  // field is the rectangle that the collimation leaves whole, the analysed area that field less
  // 5 mm on each side.
  QFETCH(QString, shape);
  QFETCH(int, p0);
  QFETCH(int, q1);
  const unsigned columns = 1200, rows = 900;
  const std::function<double(unsigned, unsigned)> stored = [&shape](unsigned x, unsigned y) {
    const bool collimated = shape == "L" ? x < 75 || y < 100 : x < 50 || (x < 125 && y >= 450);
    return quantized(collimated ? scatter(x, y) : heelDose(x, y, rows));
  };
  const UniformityResult result = examined(rawField(columns, rows, "0.2", stored, false), UniformitySettings());
  const SampleRect field{p0, int(columns), 0, q1};
  QCOMPARE(result.field, field);
  const SampleRect area{p0 + 25, int(columns) - 25, 25, q1 - 25};
  QCOMPARE(result.area, area);
  QCOMPARE(result.analysedPixels, std::size_t(area.count()));
  // The spacing as the file holds it, to a float's precision.
  QVERIFY(near(result.analysedWidthMm(), (area.p1 - area.p0) * 0.2, 1e-6));
  QVERIFY(near(result.analysedHeightMm(), (area.q1 - area.q0) * 0.2, 1e-6));
  QVERIFY(near(result.analysedSharePct(), 100.0 * double(area.count()) / (columns * rows)));
  QCOMPARE(result.verdict(), std::string("Conforme"));
  compareWithSlow(result, slowAnalysis(notTurned(stored, columns, rows, [](double v) { return v; }), columns, rows, {0.2, 0.2},
                                       UniformitySettings(), field, {}));
}

void TestUniformity::topOfTheRangeLeftOutOrFound_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<long long>("saturated");  // pixels of the areas left out
  QTest::addColumn<int>("defects");
  QTest::newRow("corner of 8 x 8 mm") << "corner" << "Conforme" << 1600LL << 0;
  QTest::newRow("rim of 8 mm") << "rim" << "Conforme" << 1200LL * 900 - 1120LL * 820 << 0;
  QTest::newRow("a stuck pixel") << "pixel" << "Conforme" << 0LL << 1;
  QTest::newRow("5 x 5 stuck pixels") << "5x5" << "Non conforme" << 0LL << 25;
  QTest::newRow("6 x 6 stuck pixels") << "6x6" << "Conforme" << 36LL << 0;
}

void TestUniformity::topOfTheRangeLeftOutOrFound() {
  // A DR detector of 24 x 18 cm at 0.2 mm, 12 bits, with pixels at the top of its range: a corner
  // or a rim is left out of the analysis and counted; a stuck pixel, or an area of at most
  // saturation_px (25) pixels, stays, and is found as a defect.
  QFETCH(QString, pattern);
  QFETCH(QString, verdict);
  QFETCH(long long, saturated);
  QFETCH(int, defects);
  const unsigned columns = 1200, rows = 900;
  const auto atTop = [&pattern](unsigned x, unsigned y) {
    if (pattern == "corner")
      return x >= 1160 && y >= 860;
    if (pattern == "rim")
      return x < 40 || x >= 1160 || y < 40 || y >= 860;
    const unsigned side = pattern == "5x5" ? 5 : pattern == "6x6" ? 6 : 1;
    return x >= 600 && x < 600 + side && y >= 450 && y < 450 + side;
  };
  const std::function<double(unsigned, unsigned)> stored = [&](unsigned x, unsigned y) {
    return atTop(x, y) ? kTop : quantized(heelDose(x, y, rows));
  };
  std::string line;
  const UniformityResult result = examined(rawField(columns, rows, "0.2", stored, false), UniformitySettings(), {}, &line);
  QCOMPARE(QString::fromStdString(result.verdict()), verdict);
  long long left = 0;
  for (const SaturatedArea& area : result.saturatedAreas)
    left += area.pixels;
  QCOMPARE(left, saturated);
  QCOMPARE(result.saturatedAreas.size(), std::size_t(saturated > 0 ? 1 : 0));
  QCOMPARE(int(result.deviatingPixels), defects);
  // Named at the end of the image's line of the uniformity file.
  const std::string named = saturated > 0 ? "zone satur\xE9" "e exclue : " + std::to_string(saturated) + " pixels" : "";
  QVERIFY2(line.size() > named.size() + 2 && line.compare(line.size() - named.size() - 2, named.size() + 2, named + "\r\n") == 0 &&
               line[line.size() - named.size() - 3] == ';',
           line.c_str());
  // Against the slow way, the areas left out taken as zones where they reach the analysed area.
  const SampleRect field = pattern == "rim" ? SampleRect{40, 1160, 40, 860} : SampleRect{0, int(columns), 0, int(rows)};
  QCOMPARE(result.field, field);
  std::vector<SampleRect> leftOut;
  if (pattern == "corner")
    leftOut.push_back({1160, 1200, 0, 40});
  if (pattern == "6x6")
    leftOut.push_back({600, 606, int(rows) - 456, int(rows) - 450});
  compareWithSlow(result, slowAnalysis(notTurned(stored, columns, rows, [](double v) { return v; }), columns, rows, {0.2, 0.2},
                                       UniformitySettings(), field, {}, leftOut));
  if (pattern == "pixel") {
    QCOMPARE(result.isolatedPixels, std::size_t(1));
    QVERIFY(near(result.firstDeviating.front().xMm, (600 + 0.5) * 0.2 - 120, 1e-6));
    QVERIFY(near(result.firstDeviating.front().yMm, (rows - 1 - 450 + 0.5) * 0.2, 1e-6));
  }
  if (pattern == "5x5")
    QCOMPARE(result.clusters.front().width, 5);
}

void TestUniformity::portraitNotTurnedAnalysedWhole() {
  // A portrait DR image of 18 x 24 cm at 0.2 mm that its orientation leaves as it is, dead over
  // 20 mm at the chest wall and 12 mm at the far edge: every stored pixel is analysed, both dead
  // ends are found, and the share of the image analysed is of the whole image.
  const unsigned columns = 900, rows = 1200;
  const std::function<double(unsigned, unsigned)> stored = [](unsigned x, unsigned y) {
    return y < 60 || y >= 1100 ? 0.0 : quantized(heelDose(x, y, rows));
  };
  const DicomFixture image = rawField(columns, rows, "0.2", stored, false);
  const std::string path = fixtures + "/portrait.dcm";
  image.write(path);
  QCOMPARE(int(quarterTurnOf(DicomFile(path))), int(QuarterTurn::None));
  const UniformityResult result = examined(image, UniformitySettings());
  QCOMPARE(result.storedWidth, 900);
  QCOMPARE(result.storedHeight, 1200);
  const SampleRect field{0, 900, 100, 1140};
  QCOMPARE(result.field, field);
  const long long analysed = (900 - 50) * (1140 - 100 - 50);
  QCOMPARE(result.analysedPixels, std::size_t(analysed));
  const double share = 100.0 * double(analysed) / (900.0 * 1200.0);
  QVERIFY(near(result.analysedSharePct(), share));
  QVERIFY2(analysedAreaText(result).find("(" + frenchNumber(share, 1) + " % de l'image)") != std::string::npos,
           analysedAreaText(result).c_str());
  QCOMPARE(result.verdict(), std::string("Conforme"));
  compareWithSlow(result, slowAnalysis(notTurned(stored, columns, rows, [](double v) { return v; }), columns, rows, {0.2, 0.2},
                                       UniformitySettings(), field, {}));
}

void TestUniformity::everyDefectLeftOutOfItsSquares() {
  // A detector of 24 x 18 cm at 0.1 mm with one pixel in 25 dim (30 % below its neighbours):
  // over 150,000 defective pixels, too many to group, and every one of them is left out of its
  // squares, whose means are those of their other pixels.
  const int width = 2400, height = 1800;
  std::vector<std::uint16_t> data(std::size_t(width) * height);
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, width, height, RowOrder::AsStored, QuarterTurn::None);
  const auto dim = [](int p, int q) {
    std::uint32_t h = std::uint32_t(p) * 2654435761u ^ std::uint32_t(q) * 2246822519u;
    h ^= h >> 16;
    return h % 25 == 0;
  };
  const auto at = [&](int p, int q) { return double(data[std::size_t(view.first + p * view.stepP + q * view.stepQ)]); };
  for (int q = 0; q < height; ++q)
    for (int p = 0; p < width; ++p) {
      const double mean = 2000 * (1 - 0.12 * q / height);
      const double k = mean + std::sqrt(mean) * gaussian(p, q);
      data[std::size_t(view.first + p * view.stepP + q * view.stepQ)] = std::uint16_t(quantized(dim(p, q) ? 0.7 * k : k));
    }
  const UniformityResult result = analyseUniformity(view, {0.1, 0.1}, UniformitySettings());
  QCOMPARE(result.field, (SampleRect{0, width, 0, height}));
  std::size_t defective = 0;
  for (int q = result.area.q0; q < result.area.q1; ++q)
    for (int p = result.area.p0; p < result.area.p1; ++p)
      defective += dim(p, q);
  QVERIFY2(defective > 150000, qPrintable(QString::number(defective)));
  QCOMPARE(result.deviatingPixels, defective);
  QVERIFY(!result.defectsGrouped);
  QCOMPARE(result.verdict(), std::string("Non conforme"));
  QVERIFY2(result.failedCriteria().find(std::to_string(defective) + " pixels défectueux, trop pour les regrouper") !=
               std::string::npos,
           result.failedCriteria().c_str());
  // Each square without its dim pixels; PV moyenne their average.
  long double means = 0;
  for (const UniformityRoi& roi : result.rois) {
    long double sum = 0, squares = 0;
    long long kept = 0;
    for (int q = roi.q; q < roi.q + result.sideQ; ++q)
      for (int p = roi.p; p < roi.p + result.sideP; ++p)
        if (!dim(p, q)) {
          sum += at(p, q);
          squares += at(p, q) * at(p, q);
          ++kept;
        }
    const long double mean = sum / kept;
    QVERIFY(near(roi.mean, double(mean)));
    QVERIFY(near(roi.sd, std::sqrt(double(squares / kept - mean * mean)), 1e-6));
    means += mean;
  }
  QVERIFY(near(result.pvMean, double(means / result.rois.size())));
}

void TestUniformity::smallestFieldAndFewestSquares_data() {
  QTest::addColumn<double>("widthMm");   // the collimated field
  QTest::addColumn<double>("heightMm");
  QTest::addColumn<double>("minField");  // min_field_cm2
  QTest::addColumn<double>("minSquares");
  QTest::addColumn<bool>("evaluable");
  QTest::newRow("100 cm²") << 100.0 << 100.0 << 100.0 << 4.0 << true;
  QTest::newRow("99 cm²") << 99.0 << 100.0 << 100.0 << 4.0 << false;
  QTest::newRow("120 cm², at least 150") << 120.0 << 100.0 << 150.0 << 4.0 << false;
  QTest::newRow("30 x 25 mm, at least 7 squares") << 30.0 << 25.0 << 0.0 << 7.0 << false;
  QTest::newRow("30 x 25 mm, at least 6 squares") << 30.0 << 25.0 << 0.0 << 6.0 << true;
}

void TestUniformity::smallestFieldAndFewestSquares() {
  // A DR detector of 24 x 18 cm at 0.2 mm collimated to a rectangle 20 mm from its left and far
  // edges: a field under min_field_cm2 cannot be judged, nor a field with fewer squares than
  // min_squares, each with its reason.
  QFETCH(double, widthMm);
  QFETCH(double, heightMm);
  QFETCH(double, minField);
  QFETCH(double, minSquares);
  QFETCH(bool, evaluable);
  const unsigned columns = 1200, rows = 900;
  const int w = int(std::lround(widthMm / 0.2)), h = int(std::lround(heightMm / 0.2));
  const std::function<double(unsigned, unsigned)> stored = [&](unsigned x, unsigned y) {
    const bool exposed = x >= 100 && x < 100u + w && y >= 100 && y < 100u + h;
    return quantized(exposed ? heelDose(x, y, rows) : scatter(x, y));
  };
  UniformitySettings settings;
  settings.minFieldCm2 = minField;
  settings.minSquares = minSquares;
  const UniformityResult result = examined(rawField(columns, rows, "0.2", stored, false), settings);
  QCOMPARE(result.field, (SampleRect{100, 100 + w, int(rows) - 100 - h, int(rows) - 100}));
  const double areaCm2 = widthMm * heightMm / 100;
  const int squares = squaresAlong(w - 50, 50, 25) * squaresAlong(h - 50, 50, 25);
  std::string reason;
  if (areaCm2 < minField)
    reason = "champ exposé trop petit : " + frenchNumber(areaCm2, 1) + " cm² (minimum " + frenchNumber(minField, 0) + " cm²)";
  else if (squares < minSquares)
    reason = std::to_string(squares) + " carrés analysés, moins que " + frenchNumber(minSquares, 0);
  QCOMPARE(result.evaluable(), evaluable);
  QCOMPARE(result.notEvaluableReason, reason);
  QCOMPARE(int(result.roisAnalysed), areaCm2 < minField ? int(result.roisAnalysed) : squares);
  QCOMPARE(result.verdict(), std::string(evaluable ? "Conforme" : "Non évaluable"));
}

void TestUniformity::largeImageLevelFromItsSample() {
  // A detector's image of 4096 x 3328 pixels at 0.07 mm, collimated 10 mm short of its left edge:
  // its exposed level comes from a sample of one pixel in 16, within a twentieth of its noise of
  // the median of every exposed pixel, and the field and every figure are those of the slow way.
  const int width = 4096, height = 3328;
  QCOMPARE(histogramStride(static_cast<long long>(width) * height), 4);
  std::vector<std::uint16_t> data(std::size_t(width) * height);
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, width, height, RowOrder::AsStored, QuarterTurn::None);
  const auto index = [&view](int p, int q) { return std::size_t(view.first + p * view.stepP + q * view.stepQ); };
  std::vector<long long> counts(4096, 0);
  long double sum = 0, squares = 0;
  long long exposed = 0;
  for (int q = 0; q < height; ++q)
    for (int p = 0; p < width; ++p) {
      const double mean = 2000 * (1 - 0.12 * q / height);
      const double k = p < 143 ? scatter(unsigned(p), unsigned(q)) : mean + std::sqrt(mean) * gaussian(p, q);
      const std::uint16_t v = std::uint16_t(quantized(k));
      data[index(p, q)] = v;
      if (p >= 143) {
        ++counts[v];
        sum += v;
        squares += double(v) * v;
        ++exposed;
      }
    }
  long long seen = 0;
  int median = 0;
  while (2 * (seen += counts[std::size_t(median)]) <= exposed)
    ++median;
  const double sd = std::sqrt(double(squares / exposed - (sum / exposed) * (sum / exposed)));
  UniformitySettings settings;
  const UniformityResult result = analyseUniformity(view, {0.07, 0.07}, settings);
  QVERIFY2(std::abs(result.exposedLevel - median) <= sd / 20,
           qPrintable(QStringLiteral("%1 for %2, noise %3").arg(result.exposedLevel).arg(median).arg(sd)));
  QVERIFY2(std::abs(result.exposedNoise - sd) <= sd / 50, qPrintable(QStringLiteral("%1 for %2").arg(result.exposedNoise).arg(sd)));
  const SampleRect field{143, width, 0, height};
  QCOMPARE(result.field, field);
  QVERIFY(near(result.fieldAreaCm2, double(field.count()) * 0.07 * 0.07 / 100));
  compareWithSlow(result, slowAnalysis([&](int p, int q) { return double(data[index(p, q)]); }, width, height,
                                       {0.07, 0.07}, settings, field, {}));
}

QTEST_APPLESS_MAIN(TestUniformity)
void TestUniformity::eachNumberHasItsRange_data() {
  // Every number of [uniformite] with its bounds: each bound is taken, just past it is refused.
  QTest::addColumn<QString>("key");
  QTest::addColumn<double>("lowest");
  QTest::addColumn<double>("highest");
  const std::vector<std::tuple<const char*, double, double>> ranges = {
      {"roi_mm", 1, 100},           {"step_mm", 0.5, 100},         {"margin_mm", 0, 100},
      {"offset", -1e6, 1e6},        {"pixel_pct", 0.1, 100},       {"tolerance_pv", 0, 100},
      {"tolerance_snr", 0, 100},    {"unexposed_pct", 0, 100},     {"excluded_pct", 0, 100},
      {"line_mm", 0.1, 1000},       {"cluster_px", 0, 10000},      {"isolated_max", 0, 1e9},
      {"min_squares", 0, 1e6},      {"min_field_cm2", 0, 2000},    {"saturation_px", 0, 1e7},
      {"artefact_pct", 0.1, 100},   {"artefact_mm2", 0, 10000}};
  QStringList numbers;
  for (const auto& [key, lowest, highest] : ranges) {
    QTest::newRow(key) << QString::fromLatin1(key) << lowest << highest;
    numbers << QString::fromLatin1(key);
  }
  // The table covers every number the section has.
  QStringList keys;
  for (const std::string& key : uniformitySettingKeys())
    if (key != "artefacts_non_conformes")
      keys << QString::fromStdString(key);
  QCOMPARE(keys, numbers);
}

void TestUniformity::eachNumberHasItsRange() {
  QFETCH(QString, key);
  QFETCH(double, lowest);
  QFETCH(double, highest);
  const auto typed = [](double value) { return QString::number(value, 'g', 12).toStdString(); };
  const double past = std::max(std::abs(lowest), std::abs(highest)) * 1e-6 + 1e-9;
  for (const auto& [value, taken] : {std::pair{lowest, true}, {highest, true}, {lowest - past, false},
                                     {highest + past, false}, {std::nan(""), false}}) {
    UniformitySettings settings;
    const double before = uniformitySettingValue(settings, key.toStdString());
    std::string problem;
    const std::string text = std::isnan(value) ? std::string("beaucoup") : typed(value);
    QCOMPARE(setUniformitySetting(settings, key.toStdString(), text, problem), taken);
    if (taken) {
      QCOMPARE(uniformitySettingValue(settings, key.toStdString()), std::stod(text));
    } else {
      // Named with the range, the setting as it was.
      QVERIFY2(QString::fromStdString(problem).startsWith(QString::fromStdString("valeur refusée « " + text + " » (un nombre de ")),
               problem.c_str());
      QCOMPARE(uniformitySettingValue(settings, key.toStdString()), before);
    }
  }
  // A step of a billionth of a millimetre, as a settings file may hold it, is refused.
  if (key == QLatin1String("step_mm")) {
    const std::string folder = makeTempFolder();
    std::ofstream(folder + "/falvane.ini") << "[uniformite]\nstep_mm=1e-9\nroi_mm=12\n";
    std::vector<std::string> problems;
    const UniformitySettings read = readUniformitySettings(folder + "/falvane.ini", problems);
    QCOMPARE(read.stepMm, UniformitySettings().stepMm);
    QCOMPARE(read.roiMm, 12.0);
    QCOMPARE(problems.size(), std::size_t(1));
    QVERIFY2(QString::fromStdString(problems[0]).contains("step_mm : valeur refusée « 1e-9 » (un nombre de 0,5 à 100)"),
             problems[0].c_str());
    std::filesystem::remove_all(folder);
  }
}

#include "test_uniformity.moc"
