// The uniformity analysis against a computation written here the slow way: every square's pixels
// visited one by one, on synthetic flat fields with noise, a dark patch, heel-effect gradients,
// dead pixels and a flat image, at two pixel spacings and through both quarter turns.
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "stored_pixels.h"
#include "uniformity.h"

#include <QRegularExpression>
#include <QTest>
#include <vtkType.h>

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

// The slow way: every square's pixels visited one by one, sums in long double.
struct Slow {
  struct Square {
    int p, q;
    double mean, sd, snr;
  };
  std::vector<Square> squares;
  int sideP, sideQ;
  double pvMean = 0, snrMean = 0, maxDPv = 0, maxDSnr = 0;
  int worstPv = -1, worstSnr = -1;
  std::size_t deviating = 0;
  std::vector<std::pair<int, int>> firstDeviating;  // (p, q)
  double globalMean = 0, globalSd = 0;
};

Slow slowAnalysis(const TurnedView& view, TurnedSpacing spacing, const UniformitySettings& s) {
  const auto at = [&view](int p, int q) {
    const std::ptrdiff_t index = view.first + p * view.stepP + q * view.stepQ;
    switch (view.scalarType) {
      case VTK_SHORT: return static_cast<double>(static_cast<const std::int16_t*>(view.data)[index]);
      case VTK_FLOAT: return static_cast<double>(static_cast<const float*>(view.data)[index]);
      default: return static_cast<double>(static_cast<const std::uint16_t*>(view.data)[index]);
    }
  };
  const auto pixels = [](double mm, double along) { return static_cast<int>(std::lround(mm / along)); };
  Slow slow;
  slow.sideP = std::max(1, pixels(s.roiMm, spacing.p));
  slow.sideQ = std::max(1, pixels(s.roiMm, spacing.q));
  const int stepP = std::max(1, pixels(s.stepMm, spacing.p)), stepQ = std::max(1, pixels(s.stepMm, spacing.q));
  const int p0 = pixels(s.marginMm, spacing.p), q0 = pixels(s.marginMm, spacing.q);
  const int p1 = view.storedWidth - p0, q1 = view.storedHeight - q0;
  for (int q = q0; q + slow.sideQ <= q1; q += stepQ)
    for (int p = p0; p + slow.sideP <= p1; p += stepP) {
      long double sum = 0, squares = 0;
      for (int y = q; y < q + slow.sideQ; ++y)
        for (int x = p; x < p + slow.sideP; ++x)
          sum += at(x, y);
      const long double mean = sum / (slow.sideP * slow.sideQ);
      for (int y = q; y < q + slow.sideQ; ++y)
        for (int x = p; x < p + slow.sideP; ++x)
          squares += (at(x, y) - mean) * (at(x, y) - mean);
      const double sd = std::sqrt(static_cast<double>(squares / (slow.sideP * slow.sideQ)));
      slow.squares.push_back({p, q, static_cast<double>(mean), sd, sd > 0 ? (static_cast<double>(mean) - s.offset) / sd : NAN});
    }
  int withSnr = 0;
  for (const Slow::Square& square : slow.squares) {
    slow.pvMean += square.mean / slow.squares.size();
    if (!std::isnan(square.snr)) {
      slow.snrMean += square.snr;
      ++withSnr;
    }
  }
  slow.snrMean = withSnr ? slow.snrMean / withSnr : NAN;
  for (std::size_t i = 0; i < slow.squares.size(); ++i) {
    const double dPv = std::abs(100 * (slow.squares[i].mean - slow.pvMean) / slow.pvMean);
    const double dSnr = std::abs(100 * (slow.squares[i].snr - slow.snrMean) / slow.snrMean);
    if (dPv > slow.maxDPv || slow.worstPv < 0)
      slow.maxDPv = dPv, slow.worstPv = static_cast<int>(i);
    if (!std::isnan(dSnr) && (dSnr > slow.maxDSnr || slow.worstSnr < 0))
      slow.maxDSnr = dSnr, slow.worstSnr = static_cast<int>(i);
  }
  if (slow.worstSnr < 0)
    slow.maxDSnr = NAN;
  long double sum = 0, squares = 0;
  for (int q = q0; q < q1; ++q)
    for (int p = p0; p < p1; ++p) {
      const double v = at(p, q);
      sum += v;
      if (std::abs(v - slow.pvMean) > std::abs(slow.pvMean) * s.pixelPct / 100) {
        ++slow.deviating;
        if (slow.firstDeviating.size() < kLocatedDeviatingPixels)
          slow.firstDeviating.emplace_back(p, q);
      }
    }
  const long double count = static_cast<long double>(p1 - p0) * (q1 - q0);
  slow.globalMean = static_cast<double>(sum / count);
  for (int q = q0; q < q1; ++q)
    for (int p = p0; p < p1; ++p)
      squares += (at(p, q) - slow.globalMean) * (at(p, q) - slow.globalMean);
  slow.globalSd = std::sqrt(static_cast<double>(squares / count));
  return slow;
}

bool near(double a, double b, double relative = 1e-9) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b);
  return std::abs(a - b) <= relative * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

// Checks the analysis square by square against the slow way.
void compareWithSlow(const UniformityResult& fast, const Slow& slow) {
  QCOMPARE(fast.rois.size(), slow.squares.size());
  QCOMPARE(fast.sideP, slow.sideP);
  QCOMPARE(fast.sideQ, slow.sideQ);
  for (std::size_t i = 0; i < slow.squares.size(); ++i) {
    const UniformityRoi& roi = fast.rois[i];
    QCOMPARE(roi.p, slow.squares[i].p);
    QCOMPARE(roi.q, slow.squares[i].q);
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
  QCOMPARE(fast.deviatingPixels, slow.deviating);
  QCOMPARE(fast.firstDeviating.size(), slow.firstDeviating.size());
  for (std::size_t i = 0; i < slow.firstDeviating.size(); ++i) {
    QCOMPARE(int(fast.firstDeviating[i].p), slow.firstDeviating[i].first);
    QCOMPARE(int(fast.firstDeviating[i].q), slow.firstDeviating[i].second);
  }
  QVERIFY(near(fast.globalMean, slow.globalMean));
  QVERIFY(near(fast.globalSd, slow.globalSd, 1e-7));
}

// The patch of the "patch" field: 12 x 12 mm, 24 mm from the left edge and 14 mm from the
// chest-wall edge, so that one 10 mm square (25 to 35 mm, 15 to 25 mm) lies inside it.
struct Patch {
  int p0, q0, side;
  bool contains(int p, int q) const { return p >= p0 && p < p0 + side && q >= q0 && q < q0 + side; }
};
Patch patchAt(double spacing) {
  return {int(std::lround(24 / spacing)), int(std::lround(14 / spacing)), int(std::lround(12 / spacing))};
}

const int kDead[][2] = {{300, 200}, {61, 70}, {420, 333}, {62, 70}, {500, 400}};

// The value at (p, q) of a turned image of width x height stored pixels.
std::function<double(int, int)> field(const QString& name, double spacing, int width) {
  const auto noisy = [](int p, int q) { return 1000 * (1 + 0.02 * noise(p, q)); };
  if (name == "noise")
    return noisy;
  if (name == "flat")
    return [](int, int) { return 1000.0; };
  if (name == "patch")
    return [=](int p, int q) { return patchAt(spacing).contains(p, q) ? 0.75 * noisy(p, q) : noisy(p, q); };
  if (name == "heel 10 %" || name == "heel 40 %") {
    // From one side of the analysed area to the other, the value grows by 10 or 40 % of the mean.
    const double slope = name == "heel 10 %" ? 0.10 : 0.40;
    const double margin = std::lround(5 / spacing), length = width - 2 * margin;
    return [=](int p, int q) { return noisy(p, q) * (1 + slope * ((p - margin) / length - 0.5)); };
  }
  return [=](int p, int q) {
    for (const auto& dead : kDead)
      if (dead[0] == p && dead[1] == q)
        return 0.0;
    return noisy(p, q);
  };
}

}  // namespace

class TestUniformity : public QObject {
  Q_OBJECT

private slots:
  void againstTheSlowWay_data();
  void againstTheSlowWay();
  void storedValuesOfAFileThroughItsTurn();
  void circlesAgainstTheirAverageAndRoi1();
};

void TestUniformity::againstTheSlowWay_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<double>("spacing");
  QTest::addColumn<int>("turn");
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<QString>("failed");  // criteria that fail; for a conforming image, none does
  const QString conforming = QStringLiteral("Conforme"), failing = QStringLiteral("Non conforme");
  const QuarterTurn turns[] = {QuarterTurn::None, QuarterTurn::CounterClockwise, QuarterTurn::Clockwise};
  const char* const turnNames[] = {"not turned", "counter-clockwise", "clockwise"};
  for (double spacing : {0.1, 0.085})
    for (int t = 0; t < 3; ++t) {
      const QByteArray suffix = QByteArray(", ") + turnNames[t] + ", " + QByteArray::number(spacing);
      const int turn = int(turns[t]);
      QTest::newRow("noise" + suffix) << "noise" << spacing << turn << conforming << "";
      // A dark patch or a dead pixel also widens the spread of the squares that hold them.
      QTest::newRow("patch" + suffix) << "patch" << spacing << turn << failing << "PV SNR pixels";
      QTest::newRow("heel 10 %" + suffix) << "heel 10 %" << spacing << turn << conforming << "";
      QTest::newRow("heel 40 %" + suffix) << "heel 40 %" << spacing << turn << failing << "PV";
      QTest::newRow("dead pixels" + suffix) << "dead" << spacing << turn << failing << "SNR pixels";
    }
  QTest::newRow("flat: no SNR") << "flat" << 0.1 << 0 << failing << "SNR";
  // Signed samples, some negative, summed exactly; and floating-point samples.
  QTest::newRow("signed 16-bit, below zero") << "signed patch" << 0.1 << 1 << failing << "PV SNR pixels";
  QTest::newRow("floating point") << "float patch" << 0.085 << 2 << failing << "PV SNR pixels";
  // Samples at the top of 16 bits, whose squares need all 32 unsigned bits.
  QTest::newRow("near 65535") << "bright noise" << 0.1 << 0 << conforming << "";
}

void TestUniformity::againstTheSlowWay() {
  QFETCH(QString, pattern);
  QFETCH(double, spacing);
  QFETCH(int, turn);
  QFETCH(QString, verdict);
  QFETCH(QString, failed);
  // 1200 x 960 stored pixels once turned: a portrait buffer for the turns.
  const QuarterTurn quarterTurn = static_cast<QuarterTurn>(turn);
  const int columns = quarterTurn == QuarterTurn::None ? 1200 : 960;
  const int rows = quarterTurn == QuarterTurn::None ? 960 : 1200;
  const int type = pattern.startsWith("signed") ? VTK_SHORT : pattern.startsWith("float") ? VTK_FLOAT : VTK_UNSIGNED_SHORT;
  std::vector<float> data(static_cast<std::size_t>(columns) * rows, 0);  // room for any of the three
  const TurnedView view = turnedView(data.data(), type, columns, rows, RowOrder::AsStored, quarterTurn);
  QCOMPARE(view.storedWidth, 1200);
  QCOMPARE(view.storedHeight, 960);
  const auto base = field(QString(pattern).remove(QRegularExpression("^(signed|float|bright) ")), spacing, view.storedWidth);
  const double scale = pattern.startsWith("bright") ? 64000.0 / 1021.0 : 1.0;
  const auto value = [&](int p, int q) { return std::min(65535.0, scale * base(p, q)); };
  for (int q = 0; q < view.storedHeight; ++q)
    for (int p = 0; p < view.storedWidth; ++p) {
      const std::ptrdiff_t index = view.first + p * view.stepP + q * view.stepQ;
      if (type == VTK_SHORT)
        reinterpret_cast<std::int16_t*>(data.data())[index] = static_cast<std::int16_t>(std::lround(value(p, q)) - 1500);
      else if (type == VTK_FLOAT)
        data[index] = static_cast<float>(value(p, q) + 0.25);
      else
        reinterpret_cast<std::uint16_t*>(data.data())[index] = static_cast<std::uint16_t>(std::lround(value(p, q)));
    }

  const UniformitySettings settings;
  const UniformityResult result = analyseUniformity(view, {spacing, spacing}, settings);
  compareWithSlow(result, slowAnalysis(view, {spacing, spacing}, settings));
  if (QTest::currentTestFailed())
    return;
  QCOMPARE(QString::fromStdString(result.verdict()), verdict);
  QCOMPARE(result.failedCriteria().empty(), failed.isEmpty());
  if (failed.contains("PV") || failed.isEmpty())
    QCOMPARE(result.pvFails(), failed.contains("PV"));
  if (failed.contains("SNR") || failed.isEmpty())
    QCOMPARE(result.snrFails(), failed.contains("SNR"));
  if (failed.contains("pixels") || failed.isEmpty())
    QCOMPARE(result.pixelsFail(), failed.contains("pixels"));

  if (pattern == "patch" || type != VTK_UNSIGNED_SHORT)
    QVERIFY(result.deviatingPixels > 0);
  if (pattern == "patch") {
    // The worst square is the one inside the patch, about 25 % darker; its centre in mm on the
    // axes of the ROI definition files (x from the centre line, y from the chest-wall edge).
    const UniformityRoi& worst = result.rois[result.worstPv];
    QVERIFY(patchAt(spacing).contains(worst.p, worst.q));
    QVERIFY(patchAt(spacing).contains(worst.p + result.sideP - 1, worst.q + result.sideQ - 1));
    QVERIFY2(worst.dPv < -22 && worst.dPv > -27, qPrintable(QString::number(worst.dPv)));
    QVERIFY(std::abs(worst.centre.xMm - (30 - 1200 * spacing / 2)) < spacing);
    QVERIFY(std::abs(worst.centre.yMm - 20) < spacing);
    const int side = patchAt(spacing).side;
    QCOMPARE(result.deviatingPixels, std::size_t(side) * side);
  }
  if (pattern == "dead") {
    QCOMPARE(result.deviatingPixels, std::size_t(5));
    QCOMPARE(result.firstDeviating.front().p, 61.0);
    QCOMPARE(result.firstDeviating.front().q, 70.0);
    QVERIFY(std::abs(result.firstDeviating.front().xMm - (61 - 600) * spacing) < 1e-9);
    QVERIFY(std::abs(result.firstDeviating.front().yMm - 70 * spacing) < 1e-9);
  }
  if (pattern == "flat") {
    QCOMPARE(result.roisWithoutSnr, result.rois.size());
    QVERIFY(QString::fromStdString(result.failedCriteria()).contains(QStringLiteral("RSB non calculable")));
  }
}

void TestUniformity::storedValuesOfAFileThroughItsTurn() {
  // A portrait CR image turned counter-clockwise, MONOCHROME1 and MONOCHROME2: the stored values
  // are analysed, as the circles are measured.
  const std::string folder = makeTempFolder();
  std::vector<UniformityResult> results;
  for (const char* photometric : {"MONOCHROME1", "MONOCHROME2"}) {
    DicomFixture image;
    image.photometric = photometric;
    image.columns = 480;
    image.rows = 600;
    image.spacing("0.085\\0.085");
    image.pixel = [](unsigned x, unsigned y) { return x == 200 && y == 300 ? 0.0 : 2000 * (1 + 0.02 * noise(int(x), int(y))); };
    const std::string path = folder + "/" + photometric + ".dcm";
    image.write(path);
    DicomFile file(path);
    StoredPixels pixels;
    pixels.read(file);
    const QuarterTurn turn = quarterTurnOf(file);
    QCOMPARE(int(turn), int(QuarterTurn::CounterClockwise));
    const TurnedView view = pixels.view(turn);
    const TurnedSpacing spacing = turnedSpacing(file.getSpacing(), turn);
    results.push_back(analyseUniformity(view, spacing, UniformitySettings()));
    compareWithSlow(results.back(), slowAnalysis(view, spacing, UniformitySettings()));
    QCOMPARE(results.back().deviatingPixels, std::size_t(1));
    QCOMPARE(results.back().verdict(), std::string("Non conforme"));
  }
  QCOMPARE(results[0].pvMean, results[1].pvMean);
  QCOMPARE(results[0].firstDeviating.front().xMm, results[1].firstDeviating.front().xMm);
  std::filesystem::remove_all(folder);
}

void TestUniformity::circlesAgainstTheirAverageAndRoi1() {
  std::vector<MeasuredRoi> circles(3);
  const double means[] = {1000, 1100, 900}, sds[] = {10, 10, 20};
  for (int i = 0; i < 3; ++i) {
    circles[i].placement.label = i + 1;
    circles[i].statistics.count = 100;
    circles[i].statistics.sum = means[i] * 100;
    circles[i].statistics.variance = sds[i] * sds[i];
  }
  std::vector<std::uint16_t> data(600 * 480, 1000);
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, 600, 480, RowOrder::AsStored, QuarterTurn::None);
  const UniformityResult result = analyseUniformity(view, {0.1, 0.1}, UniformitySettings(), circles);
  QCOMPARE(result.circles.size(), std::size_t(3));
  // Means 1000, 1100, 900 (average 1000); SNRs 100, 110, 45 (average 85).
  QVERIFY(near(result.circles[1].dMean, 10.0));
  QVERIFY(near(result.circles[2].dMeanFromRoi1, -10.0));
  QVERIFY(near(result.circles[0].dSnr, 100.0 * (100 - 85) / 85));
  QVERIFY(near(result.circles[2].dSnrFromRoi1, -55.0));
  QVERIFY(near(result.circles[0].dMeanFromRoi1, 0.0));
}

QTEST_APPLESS_MAIN(TestUniformity)
#include "test_uniformity.moc"
