// The uniformity analysis against a computation written here the slow way: the exposed field
// taken from where each synthetic field puts its edges, every square's pixels visited one by one,
// each pixel against the square nearest to it; on flat fields with noise, unexposed strips and
// frames, an unread band, a saturated rim, a lead marker, heel effects, dead and hot pixels,
// clusters and dead lines, a flat and a blank image; at two pixel spacings, through both quarter
// turns, MONOCHROME1 and MONOCHROME2.
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "examination.h"
#include "stored_pixels.h"
#include "header_text.h"
#include "uniformity.h"
#include "uniformity_png.h"

#include <QRegularExpression>
#include <QTest>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Every figure is of the signal: for MONOCHROME1, kTop less the stored value.
Slow slowAnalysis(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& s, const SampleRect& field,
                  const std::vector<ExclusionZone>& zonesMm, bool monochrome1 = false) {
  const auto at = [&view, monochrome1](int p, int q) {
    const double stored = static_cast<const std::uint16_t*>(view.data)[view.first + p * view.stepP + q * view.stepQ];
    return monochrome1 ? kTop - stored : stored;
  };
  std::vector<SampleRect> zones;
  for (const ExclusionZone& zone : zonesMm)
    zones.push_back(touched(zone, view.storedWidth, view.storedHeight, spacing));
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
                              analysed && sd > 0 ? (double(mean) - s.offset) / sd : NAN});
    }
  // Each pixel against the square whose centre is nearest (the first of two as near).
  const auto nearest = [](const std::vector<int>& starts, int side, int x) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < starts.size(); ++k)
      if (std::abs(2 * x - (2 * starts[k] + side - 1)) < std::abs(2 * x - (2 * starts[best] + side - 1)))
        best = k;
    return best;
  };
  std::vector<std::size_t> nearestP(view.storedWidth), nearestQ(view.storedHeight);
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
      if (std::abs(v - m) > std::abs(m - s.offset) * s.pixelPct / 100)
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
    square.snr = square.analysed && square.sd > 0 ? (square.mean - s.offset) / square.sd : NAN;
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
    const double dPv = 100 * (slow.squares[i].mean - slow.pvMean) / (slow.pvMean - s.offset);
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

bool near(double a, double b, double relative = 1e-9) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b);
  return std::abs(a - b) <= relative * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

// Checks the analysis square by square and pixel by pixel against the slow way.
void compareWithSlow(const UniformityResult& fast, const Slow& slow) {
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
    QVERIFY2(near(roi.mean, slow.squares[i].mean), qPrintable(QString::number(i)));
    QVERIFY2(near(roi.sd, slow.squares[i].sd, 1e-7), qPrintable(QString::number(i)));
    QVERIFY(near(roi.snr, slow.squares[i].snr, 1e-7));
  }
  QVERIFY(near(fast.pvMean, slow.pvMean));
  QVERIFY(near(fast.snrMean, slow.snrMean, 1e-7));
  QCOMPARE(fast.worstPv, slow.worstPv);
  QVERIFY(near(fast.maxDPv, slow.maxDPv, 1e-7));
  QCOMPARE(fast.worstSnr, slow.worstSnr);
  QVERIFY(near(fast.maxDSnr, slow.maxDSnr, 1e-6));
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
  QVERIFY(near(fast.globalMean, slow.globalMean));
  QVERIFY(near(fast.globalSd, slow.globalSd, 1e-7));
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
  void againstTheSlowWay_data();
  void againstTheSlowWay();
  void storedValuesOfAFileThroughItsTurn();
  void circlesAgainstTheirAverageAndRoi1();
  void offsetTakenOffEveryDeviation();
  void signedAndFloatingPointSamples_data();
  void signedAndFloatingPointSamples();
  void squaresFlushAgainstTheFarEdges();
  void zonesInMmOnTheImage();
  void aFailedComparisonNeverReadsAsEqual_data();
  void aFailedComparisonNeverReadsAsEqual();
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

QTEST_APPLESS_MAIN(TestUniformity)
#include "test_uniformity.moc"
