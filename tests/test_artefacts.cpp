// The low-contrast artefacts against what this test planted: flat fields as a mammography unit
// gives them (a 25 % heel, the inverse-square fall-off, quantum noise at 0.05 and 0.1 mm pixels,
// +-1 % gain-map tiles) give none over many seeds; a dust spot, a scratch, a ghost and a gain
// tile are found at their place with their size, contrast and kind, whichever way the image is
// stored and turned; the verdict, the settings, the uniformity file and the map say so.
#include "analysis_threads.h"
#include "artefacts.h"
#include "detector_response.h"
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "header_text.h"
#include "uniformity.h"
#include "uniformity_file.h"
#include "uniformity_png.h"
#include "uniformity_settings.h"

#include <QColor>
#include <QImage>
#include <QTest>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTop = 16383;   // a 14-bit detector
constexpr double kLevel = 2000;  // the signal at the chest wall's centre
constexpr double kSidMm = 650;   // source to image distance

// A flaw planted in the field, in mm on the uniformity's axes (x from the centre line, y from
// the chest-wall edge): a disc (size: its diameter), a bar (length x width, turned by `angle`
// degrees from the x axis) or a rectangle (width along x, height along y).
struct Flaw {
  enum Shape { None, Disc, Bar, Rectangle } shape = None;
  double x = 0, y = 0, length = 0, width = 0, angle = 0;
  double contrastPct = 0;

  bool covers(double atX, double atY) const {
    const double dx = atX - x, dy = atY - y;
    switch (shape) {
      case Disc: return dx * dx + dy * dy <= length * length / 4;
      case Bar: {
        const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
        return std::abs(dx * c + dy * s) <= length / 2 && std::abs(-dx * s + dy * c) <= width / 2;
      }
      case Rectangle: return std::abs(dx) <= length / 2 && std::abs(dy) <= width / 2;
      case None: break;
    }
    return false;
  }
};

// A flat field of widthMm x heightMm at `spacing`, as the detector's signal: the heel effect
// (25 % less at the far edge, along y), the inverse-square fall-off and obliquity from a source
// above the chest wall's centre, a gain-map of `tileMm` tiles off by up to +-tilePct, the flaws,
// and Poisson-like quantum noise of `quanta` quanta a pixel at kLevel (none when 0).
struct FieldRecipe {
  double widthMm = 100, heightMm = 80, spacing = 0.1;
  double quanta = 4000;
  double tileMm = 12, tilePct = 1;
  std::vector<Flaw> flaws;
  unsigned seed = 1;
};

struct Image {
  std::vector<std::uint16_t> data;
  TurnedView view;
  ImageField field;
  int width = 0, height = 0;
};

double xOf(int p, int width, double spacing) { return (p + 0.5 - width / 2.0) * spacing; }
double yOf(int q, double spacing) { return (q + 0.5) * spacing; }

double cleanSignal(const FieldRecipe& r, double x, double y, const std::vector<double>& tiles, int tileColumns) {
  const double heel = 1 - 0.25 * std::pow(y / r.heightMm, 1.5);
  const double inverseSquare = std::pow(kSidMm / std::sqrt(kSidMm * kSidMm + x * x + y * y), 3);
  const int tc = std::clamp(int(std::floor((x + r.widthMm / 2) / r.tileMm)), 0, tileColumns - 1);
  const int tr = int(std::floor(y / r.tileMm));
  double signal = kLevel * heel * inverseSquare * (1 + tiles[std::size_t(tr) * tileColumns + tc] / 100);
  for (const Flaw& flaw : r.flaws)
    if (flaw.covers(x, y))
      signal *= 1 + flaw.contrastPct / 100;
  return signal;
}

Image makeImage(const FieldRecipe& r, bool monochrome1, QuarterTurn turn = QuarterTurn::None) {
  Image image;
  image.width = int(std::lround(r.widthMm / r.spacing));
  image.height = int(std::lround(r.heightMm / r.spacing));
  const int columns = turn == QuarterTurn::None ? image.width : image.height;
  const int rows = turn == QuarterTurn::None ? image.height : image.width;
  image.data.assign(std::size_t(columns) * rows, 0);
  image.view = turnedView(image.data.data(), VTK_UNSIGNED_SHORT, columns, rows, RowOrder::AsStored, turn);
  std::mt19937 random(r.seed);
  const int tileColumns = int(std::ceil(r.widthMm / r.tileMm)) + 1, tileRows = int(std::ceil(r.heightMm / r.tileMm)) + 1;
  std::uniform_real_distribution<double> tileGain(-r.tilePct, r.tilePct);
  std::vector<double> tiles(std::size_t(tileColumns) * tileRows);
  for (double& t : tiles)
    t = tileGain(random);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int q = 0; q < image.height; ++q)
    for (int p = 0; p < image.width; ++p) {
      double signal = cleanSignal(r, xOf(p, image.width, r.spacing), yOf(q, r.spacing), tiles, tileColumns);
      // Poisson-like: the variance grows with the signal.
      if (r.quanta > 0)
        signal += std::sqrt(signal * kLevel / r.quanta) * normal(random);
      const double stored = std::clamp(std::round(signal), 0.0, kTop);
      image.data[std::size_t(image.view.first + p * image.view.stepP + q * image.view.stepQ)] =
          static_cast<std::uint16_t>(monochrome1 ? kTop - stored : stored);
    }
  image.field.monochrome1 = monochrome1;
  image.field.lowest = 0;
  image.field.highest = kTop;
  return image;
}

// The default settings, but for the SNR's tolerance: a 25 % heel moves the SNR of Poisson-like
// noise by more than 15 %, which is not what these tests judge; and the fields of 10 x 8 cm are
// judged whatever the size of their field.
UniformitySettings fieldSettings() {
  UniformitySettings settings;
  settings.toleranceSnr = 50;
  settings.minFieldCm2 = 0;
  return settings;
}

UniformityResult analyse(const Image& image, double spacing, const UniformitySettings& settings = fieldSettings()) {
  return analyseUniformity(image.view, {spacing, spacing}, settings, {}, image.field);
}

// The artefact nearest a place, or null.
const Artefact* nearest(const UniformityResult& result, double x, double y) {
  const Artefact* best = nullptr;
  for (const Artefact& a : result.artefacts)
    if (!best || std::hypot(a.centre.xMm - x, a.centre.yMm - y) < std::hypot(best->centre.xMm - x, best->centre.yMm - y))
      best = &a;
  return best;
}

QString listed(const UniformityResult& result) {
  QString text;
  for (const Artefact& a : result.artefacts)
    text += QStringLiteral("[%1 at %2, %3: %4 mm2, %5 x %6 mm, %7 %] ")
                .arg(artefactKindText(a.kind))
                .arg(a.centre.xMm)
                .arg(a.centre.yMm)
                .arg(a.areaMm2)
                .arg(a.lengthMm)
                .arg(a.widthMm)
                .arg(a.contrastPct);
  return text + QStringLiteral("threshold %1 %, noise %2 %").arg(result.deviationMap.thresholdPct).arg(result.deviationMap.noisePct);
}

Flaw dust(double x, double y) { return {Flaw::Disc, x, y, 2, 2, 0, -8}; }
Flaw scratch(double x, double y, double angle) { return {Flaw::Bar, x, y, 30, 1.5, angle, -5}; }

// The cells of a line of the uniformity file, as ISO-8859-1 text.
QStringList cells(const std::string& line) {
  QString text = QString::fromLatin1(line.c_str());
  text.chop(2);  // CR LF
  return text.split(QLatin1Char(';'));
}

}  // namespace

Q_DECLARE_METATYPE(Flaw)

class TestArtefacts : public QObject {
  Q_OBJECT

private slots:
  void noArtefactInFlatFields_data();
  void noArtefactInFlatFields();
  void artefactsFoundAtTheirPlace_data();
  void artefactsFoundAtTheirPlace();
  void monochrome1GivesTheSameArtefacts();
  void logarithmicPlateJudgedOnItsSignal();
  void zonesAndDefectsAreNotArtefacts();
  void medianOfTheNeighbourhood();
  void mapOfTheSquaresPassAsOfItsOwnRead_data();
  void mapOfTheSquaresPassAsOfItsOwnRead();
  void verdictWithArtefacts_data();
  void medianOfManyNumbers();
  void verdictWithArtefacts();
  void artefactSettings_data();
  void artefactSettings();
  void uniformityFileColumns();
  void mapOfLocalDeviations();
};

void TestArtefacts::noArtefactInFlatFields_data() {
  QTest::addColumn<double>("spacing");
  QTest::addColumn<double>("quanta");
  QTest::addColumn<double>("tilePct");
  QTest::addColumn<int>("seeds");
  // Per pixel, quanta of 1000 at 0.05 mm and 4000 at 0.1 mm give an SNR of about 32 and 63; 16
  // quanta (an SNR of 4) are far below any exposure a unit gives, where the blocks' own noise,
  // over 1 %, must raise the threshold.
  QTest::newRow("0.05 mm, usual dose, gain tiles") << 0.05 << 1000.0 << 1.0 << 10;
  QTest::newRow("0.1 mm, usual dose, gain tiles") << 0.1 << 4000.0 << 1.0 << 15;
  QTest::newRow("0.05 mm, very low dose") << 0.05 << 16.0 << 1.0 << 5;
  QTest::newRow("0.1 mm, low dose, no tiles") << 0.1 << 400.0 << 0.0 << 5;
  QTest::newRow("0.1 mm, no noise, no tiles") << 0.1 << 0.0 << 0.0 << 1;
}

void TestArtefacts::noArtefactInFlatFields() {
  QFETCH(double, spacing);
  QFETCH(double, quanta);
  QFETCH(double, tilePct);
  QFETCH(int, seeds);
  for (int seed = 1; seed <= seeds; ++seed) {
    FieldRecipe recipe;
    recipe.spacing = spacing;
    recipe.quanta = quanta;
    recipe.tilePct = tilePct;
    recipe.seed = unsigned(seed);
    const UniformityResult result = analyse(makeImage(recipe, false), spacing);
    QVERIFY(result.evaluable());
    QVERIFY2(result.artefacts.empty(), qPrintable(QStringLiteral("seed %1: ").arg(seed) + listed(result)));
    QVERIFY2(result.verdict().find("artefact") == std::string::npos, result.verdict().c_str());
    // The map covers the analysed area (the field less 5 mm) in blocks of at least 1 mm.
    const DeviationMap& map = result.deviationMap;
    const int block = int(std::ceil(1 / spacing - 1e-9));
    QCOMPARE(map.blockP, block);
    QCOMPARE(map.columns, (result.area.p1 - result.area.p0) / block);
    QCOMPARE(map.rows, (result.area.q1 - result.area.q0) / block);
    QCOMPARE(map.block(map.columns - 1, map.rows - 1).p1, result.area.p1);
    // The noise of a block's mean, as this field makes it: the pixels' relative noise over the
    // root of their count (the heel and the fall-off raise it by less than a third).
    const double pixelNoisePct = quanta > 0 ? 100 / std::sqrt(quanta) : 0;
    const double blockNoisePct = pixelNoisePct / block;
    double largest = 0;
    for (double d : map.deviation)
      largest = std::max(largest, std::abs(d));
    if (quanta == 0 && tilePct == 0) {
      // The heel and the fall-off follow the background: no block stands out.
      QVERIFY2(largest < 0.5, qPrintable(QString::number(largest)));
    } else if (tilePct == 0) {
      QVERIFY2(map.noisePct > 0.85 * blockNoisePct && map.noisePct < 1.4 * blockNoisePct,
               qPrintable(QStringLiteral("%1 against %2").arg(map.noisePct).arg(blockNoisePct)));
    }
    if (5 * blockNoisePct > result.settings.artefactPct) {
      // Noise beyond the setting: the threshold is raised to five times the noise, and the
      // noise alone would have passed artefact_pct.
      QVERIFY2(map.thresholdPct > 4 * blockNoisePct, qPrintable(QString::number(map.thresholdPct)));
      QVERIFY2(largest > result.settings.artefactPct, qPrintable(QString::number(largest)));
    } else {
      QCOMPARE(map.thresholdPct, result.settings.artefactPct);
    }
  }
}

void TestArtefacts::artefactsFoundAtTheirPlace_data() {
  QTest::addColumn<double>("spacing");
  QTest::addColumn<int>("turn");
  QTest::addColumn<Flaw>("flaw");
  QTest::addColumn<double>("artefactPct");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<double>("minArea");
  QTest::addColumn<double>("maxArea");
  QTest::addColumn<double>("minLength");
  QTest::addColumn<double>("maxLength");
  QTest::addColumn<double>("minContrast");  // the extreme deviation, signed
  QTest::addColumn<double>("maxContrast");
  const int none = int(QuarterTurn::None), turned = int(QuarterTurn::Clockwise);
  // A 2 mm dust spot: pi mm², its deepest block at least 78 % covered wherever it lies.
  QTest::newRow("dust 2 mm -8 %, 0.05 mm") << 0.05 << none << dust(-20.3, 40.6) << 3.0 << "point" << 2.0 << 9.0 << 1.5
                                           << 4.0 << -8.6 << -5.8;
  QTest::newRow("dust 2 mm -8 %, 0.1 mm, turned") << 0.1 << turned << dust(17.5, 22.5) << 3.0 << "point" << 2.0 << 9.0
                                                  << 1.5 << 4.0 << -8.6 << -5.8;
  // A 30 mm plate scratch 1.5 mm wide: along a row, and slanting.
  QTest::newRow("scratch 30 mm -5 %") << 0.1 << none << scratch(5.2, 50.4, 0) << 3.0 << "ligne" << 30.0 << 70.0 << 27.0
                                      << 33.0 << -5.6 << -3.7;
  QTest::newRow("scratch 30 mm -5 %, slanting, 0.05 mm, turned")
      << 0.05 << turned << scratch(-4.0, 35.0, 35) << 3.0 << "ligne" << 30.0 << 90.0 << 26.0 << 34.0 << -5.6 << -3.7;
  // The ghost of an earlier exposure: 10 x 7 mm, 3 % brighter.
  QTest::newRow("ghost 3 %") << 0.1 << none << Flaw{Flaw::Rectangle, 24.6, 30.3, 10, 7, 0, 3} << 3.0 << "zone" << 50.0
                             << 100.0 << 8.5 << 12.5 << 2.9 << 4.0;
  QTest::newRow("ghost 3 %, 0.05 mm, turned") << 0.05 << turned << Flaw{Flaw::Rectangle, -25, 45, 10, 7, 0, 3} << 3.0
                                              << "zone" << 50.0 << 100.0 << 8.5 << 12.5 << 2.9 << 4.0;
  // A tile of the gain map 2 % off, 8 x 8 mm, found with a threshold of 1.5 %.
  QTest::newRow("tile step 2 %") << 0.1 << none << Flaw{Flaw::Rectangle, -10.4, 25.5, 8, 8, 0, 2} << 1.5 << "zone"
                                 << 45.0 << 90.0 << 7.0 << 11.0 << 1.9 << 3.0;
  QTest::newRow("tile step -2 %, 0.05 mm") << 0.05 << none << Flaw{Flaw::Rectangle, 30, 55, 8, 8, 0, -2} << 1.5
                                           << "zone" << 45.0 << 90.0 << 7.0 << 11.0 << -3.0 << -1.9;
}

void TestArtefacts::artefactsFoundAtTheirPlace() {
  QFETCH(double, spacing);
  QFETCH(int, turn);
  QFETCH(Flaw, flaw);
  QFETCH(double, artefactPct);
  QFETCH(QString, kind);
  QFETCH(double, minArea);
  QFETCH(double, maxArea);
  QFETCH(double, minLength);
  QFETCH(double, maxLength);
  QFETCH(double, minContrast);
  QFETCH(double, maxContrast);
  FieldRecipe recipe;
  recipe.spacing = spacing;
  recipe.quanta = spacing < 0.075 ? 1000 : 4000;
  // The gain tiles stay, below the threshold of a tile step.
  recipe.tilePct = artefactPct < 3 ? 0.25 : 1.0;
  recipe.flaws = std::vector<Flaw>{flaw};
  UniformitySettings settings = fieldSettings();
  settings.artefactPct = artefactPct;
  const Image image = makeImage(recipe, false, static_cast<QuarterTurn>(turn));
  QCOMPARE(image.view.storedWidth, image.width);
  const UniformityResult result = analyse(image, spacing, settings);
  // The flaw alone, nothing of the heel, the fall-off, the noise or the tiles.
  QVERIFY2(result.artefacts.size() == 1, qPrintable(listed(result)));
  const Artefact& a = result.artefacts.front();
  QVERIFY2(std::hypot(a.centre.xMm - flaw.x, a.centre.yMm - flaw.y) <= (flaw.shape == Flaw::Disc ? 1.0 : 1.5),
           qPrintable(listed(result)));
  QCOMPARE(QString::fromUtf8(artefactKindText(a.kind)), kind);
  QVERIFY2(a.areaMm2 >= minArea && a.areaMm2 <= maxArea, qPrintable(listed(result)));
  QVERIFY2(a.lengthMm >= minLength && a.lengthMm <= maxLength, qPrintable(listed(result)));
  QVERIFY2(a.contrastPct >= minContrast && a.contrastPct <= maxContrast, qPrintable(listed(result)));
  QVERIFY(std::abs(a.meanPct) <= std::abs(a.contrastPct) && a.meanPct * a.contrastPct > 0);
  QCOMPARE(a.blocks, int(std::lround(a.areaMm2 / (result.deviationMap.blockP * spacing * result.deviationMap.blockQ * spacing))));
  if (kind == "ligne")
    QVERIFY2(a.widthMm <= 3.5, qPrintable(listed(result)));
  if (kind == "zone")  // most of it beyond the threshold, its mean near the planted contrast
    QVERIFY2(std::abs(a.meanPct - flaw.contrastPct) <= 0.35 * std::abs(flaw.contrastPct), qPrintable(listed(result)));
  // The verdict stays conforming, and says so.
  QCOMPARE(result.judgement(), UniformityVerdict::Conforming);
  QCOMPARE(result.verdict(), std::string("Conforme, à examiner : 1 artefact"));

  // The block under the dust spot's centre, against this test's own count of its covered pixels:
  // its deviation is the planted contrast times the covered share.
  if (flaw.shape == Flaw::Disc) {
    const int block = int(std::ceil(1 / spacing - 1e-9)), margin = int(std::lround(5 / spacing));
    const int pc = int(std::floor(flaw.x / spacing + image.width / 2.0)), qc = int(std::floor(flaw.y / spacing));
    const int column = (pc - margin) / block, row = (qc - margin) / block;
    int covered = 0;
    for (int q = margin + row * block; q < margin + (row + 1) * block; ++q)
      for (int p = margin + column * block; p < margin + (column + 1) * block; ++p)
        covered += flaw.covers(xOf(p, image.width, spacing), yOf(q, spacing));
    const double expected = flaw.contrastPct * covered / double(block * block);
    QVERIFY2(std::abs(result.deviationMap.at(column, row) - expected) < 0.5,
             qPrintable(QStringLiteral("%1 against %2").arg(result.deviationMap.at(column, row)).arg(expected)));
  }
}

void TestArtefacts::monochrome1GivesTheSameArtefacts() {
  // The same signal stored both ways, a dust spot, a scratch and a ghost in it.
  FieldRecipe recipe;
  recipe.flaws = std::vector<Flaw>{dust(-30, 20), scratch(10, 60, 90 - 35), {Flaw::Rectangle, 30, 30, 9, 6, 0, 4}};
  recipe.seed = 7;
  const UniformityResult two = analyse(makeImage(recipe, false), recipe.spacing);
  const UniformityResult one = analyse(makeImage(recipe, true), recipe.spacing);
  QCOMPARE(int(two.artefacts.size()), 3);
  QCOMPARE(one.artefacts.size(), two.artefacts.size());
  for (std::size_t i = 0; i < two.artefacts.size(); ++i) {
    QVERIFY(std::abs(one.artefacts[i].centre.xMm - two.artefacts[i].centre.xMm) < 1e-9);
    QVERIFY(std::abs(one.artefacts[i].centre.yMm - two.artefacts[i].centre.yMm) < 1e-9);
    QVERIFY(std::abs(one.artefacts[i].contrastPct - two.artefacts[i].contrastPct) < 1e-9);
    QCOMPARE(one.artefacts[i].blocks, two.artefacts[i].blocks);
    QCOMPARE(one.artefacts[i].kind, two.artefacts[i].kind);
  }
  // The most marked first: the dust, then the scratch, then the ghost.
  QCOMPARE(two.artefacts[0].kind, ArtefactKind::Point);
  QCOMPARE(two.artefacts[1].kind, ArtefactKind::Line);
  QCOMPARE(two.artefacts[2].kind, ArtefactKind::Zone);
  QVERIFY(std::hypot(two.artefacts[0].centre.xMm + 30, two.artefacts[0].centre.yMm - 20) < 1);
}

void TestArtefacts::logarithmicPlateJudgedOnItsSignal() {
  // A CR plate whose reader writes value = A ln(K) + B: the dust spot of -8 % in K is -8 % of
  // the signal, and found as such through the plate's response; read as raw values, the same
  // spot is a step of A ln(0.92) on values of about A ln(2000) + B, under 1 %.
  FieldRecipe recipe;
  recipe.flaws = {dust(-20, 30)};
  recipe.quanta = 0;
  recipe.tilePct = 0;
  Image image = makeImage(recipe, false);
  const UniformityResult linear = analyse(image, recipe.spacing);
  QCOMPARE(int(linear.artefacts.size()), 1);
  const double a = 1000, b = 3000;
  for (std::uint16_t& value : image.data)
    if (value > 0)
      value = static_cast<std::uint16_t>(std::lround(a * std::log(double(value)) + b));
  image.field.response.kind = DetectorResponse::Kind::Logarithmic;
  image.field.response.a = a;
  image.field.response.b = b;
  image.field.response.known = true;
  const UniformityResult judged = analyse(image, recipe.spacing);
  QCOMPARE(int(judged.artefacts.size()), 1);
  QVERIFY(std::hypot(judged.artefacts[0].centre.xMm + 20, judged.artefacts[0].centre.yMm - 30) < 1.5);
  // As the same signal stored as it is (the rounding of the values aside).
  QVERIFY2(std::abs(judged.artefacts[0].contrastPct - linear.artefacts[0].contrastPct) < 0.3,
           qPrintable(QString::number(judged.artefacts[0].contrastPct) + " / " + QString::number(linear.artefacts[0].contrastPct)));
  QVERIFY(judged.artefacts[0].contrastPct < -5);
  image.field.response = DetectorResponse();
  QVERIFY(analyse(image, recipe.spacing).artefacts.empty());
}

void TestArtefacts::zonesAndDefectsAreNotArtefacts() {
  // A lead marker left out by a zone, and a 3 x 3 cluster of dead pixels (found as defective
  // pixels): neither is an artefact; a dust spot beside them is.
  FieldRecipe recipe;
  recipe.flaws = std::vector<Flaw>{{Flaw::Rectangle, 20, 40, 6, 8, 0, -95}, dust(-25, 30)};
  Image image = makeImage(recipe, false);
  const int p0 = image.width / 2 - 300, q0 = 600;  // x -30 mm, y 60 mm
  for (int q = q0; q < q0 + 3; ++q)
    for (int p = p0; p < p0 + 3; ++p)
      image.data[std::size_t(image.view.first + p * image.view.stepP + q * image.view.stepQ)] = 0;
  image.field.zones = {{16, 35, 24, 45}};
  const UniformityResult result = analyse(image, recipe.spacing);
  QCOMPARE(int(result.clusters.size()), 1);
  QVERIFY2(result.artefacts.size() == 1, qPrintable(listed(result)));
  QVERIFY(std::hypot(result.artefacts[0].centre.xMm + 25, result.artefacts[0].centre.yMm - 30) < 1);
  // The zone's blocks have no deviation.
  const DeviationMap& map = result.deviationMap;
  const int column = (image.width / 2 + 200 - map.p0) / map.blockP, row = (400 - map.q0) / map.blockQ;
  QVERIFY(std::isnan(map.at(column, row)));
  // Without the zone, the marker is defective pixels, judged as such, and still no artefact.
  image.field.zones.clear();
  const UniformityResult marked = analyse(image, recipe.spacing);
  QVERIFY(marked.deviatingPixels >= 60 * 80);
  QVERIFY(marked.pixelsFail());
  QVERIFY2(marked.artefacts.size() == 1, qPrintable(listed(marked)));
  const Artefact* spot = nearest(marked, -25, 30);
  QVERIFY(spot && std::hypot(spot->centre.xMm + 25, spot->centre.yMm - 30) < 1);
}

void TestArtefacts::mapOfTheSquaresPassAsOfItsOwnRead_data() {
  QTest::addColumn<QString>("samples");  // how the values are stored: u16, i16, or u16 through a logarithmic response
  QTest::addColumn<int>("turn");
  QTest::addColumn<bool>("upward");
  QTest::addColumn<bool>("monochrome1");
  QTest::addColumn<bool>("collimated");  // a field smaller than the image: the squares' pass is made twice
  QTest::addColumn<bool>("zone");
  const int none = int(QuarterTurn::None), clockwise = int(QuarterTurn::Clockwise), counter = int(QuarterTurn::CounterClockwise);
  QTest::newRow("u16") << "u16" << none << false << false << false << false;
  QTest::newRow("u16, collimated, a zone") << "u16" << none << false << false << true << true;
  QTest::newRow("u16, turned clockwise, collimated") << "u16" << clockwise << false << false << true << false;
  QTest::newRow("u16, turned counter-clockwise, upward, MONOCHROME1") << "u16" << counter << true << true << false << false;
  QTest::newRow("u16, upward, MONOCHROME1, collimated") << "u16" << none << true << true << true << true;
  QTest::newRow("i16, turned clockwise, upward") << "i16" << clockwise << true << false << false << true;
  QTest::newRow("logarithmic, as floats") << "log" << none << false << false << false << false;
  QTest::newRow("logarithmic, as floats, turned, upward, collimated") << "log" << counter << true << false << true << true;
}

void TestArtefacts::mapOfTheSquaresPassAsOfItsOwnRead() {
  // The analysis sums the map's blocks in its squares' pass; the search given no sums reads the
  // values again. Both must give the same map to the bit, floating-point values included, and
  // the same after a second pass over a smaller field.
  QFETCH(QString, samples);
  QFETCH(int, turn);
  QFETCH(bool, upward);
  QFETCH(bool, monochrome1);
  QFETCH(bool, collimated);
  QFETCH(bool, zone);
  FieldRecipe recipe;
  recipe.flaws = std::vector<Flaw>{dust(-20, 30), {Flaw::Rectangle, 25, 50, 9, 6, 0, 4}};
  Image image = makeImage(recipe, monochrome1, static_cast<QuarterTurn>(turn));
  const int columns = turn == int(QuarterTurn::None) ? image.width : image.height;
  const int rows = turn == int(QuarterTurn::None) ? image.height : image.width;
  const RowOrder order = upward ? RowOrder::Upward : RowOrder::AsStored;
  TurnedView view = turnedView(image.data.data(), VTK_UNSIGNED_SHORT, columns, rows, order, static_cast<QuarterTurn>(turn));
  const auto at = [&view](int p, int q) { return std::size_t(view.first + p * view.stepP + q * view.stepQ); };
  if (collimated) {
    // The first 3 mm of rows and the last 2 mm of columns unexposed.
    const std::uint16_t dark = monochrome1 ? std::uint16_t(kTop) : std::uint16_t(0);
    for (int q = 0; q < view.storedHeight; ++q)
      for (int p = 0; p < view.storedWidth; ++p)
        if (q < 30 || p >= view.storedWidth - 20)
          image.data[at(p, q)] = dark;
  }
  ImageField field = image.field;
  if (zone)
    field.zones = {{-12, 20, -4, 27}};
  std::vector<std::int16_t> signedValues;
  std::vector<float> signal;  // the values the analysis reads through a logarithmic response
  TurnedView analysed = view;
  SignalOfValue signalOf = storedSignal(field, 0.0, view);
  if (samples == "i16") {
    signedValues.assign(image.data.begin(), image.data.end());
    view.data = analysed.data = signedValues.data();
    view.scalarType = analysed.scalarType = VTK_SHORT;
  } else if (samples == "log") {
    const double a = 1000, b = 3000;
    for (std::uint16_t& value : image.data)
      value = value > 0 ? static_cast<std::uint16_t>(std::lround(a * std::log(double(value)) + b)) : 0;
    field.response.kind = DetectorResponse::Kind::Logarithmic;
    field.response.a = a;
    field.response.b = b;
    field.response.known = true;
    for (const std::uint16_t value : image.data)
      signal.push_back(static_cast<float>(field.response.signalOf(value)));
    analysed.data = signal.data();
    analysed.scalarType = VTK_FLOAT;
    signalOf = [](double value) { return value; };
  }
  const TurnedSpacing spacing{recipe.spacing, recipe.spacing};
  const UniformityResult result = analyseUniformity(view, spacing, fieldSettings(), {}, field);
  // No defective pixel, which the analysis would leave out of its blocks.
  QCOMPARE(result.deviatingPixels, std::size_t(0));
  QVERIFY(result.fieldFound);
  const SampleRect whole{0, view.storedWidth, 0, view.storedHeight};
  QCOMPARE(result.field == whole, !collimated);
  QCOMPARE(result.zones.empty(), !zone);
  const DeviationMap& fused = result.deviationMap;
  QVERIFY(fused.columns > 10 && fused.rows > 10);
  const ArtefactSearch read = findArtefacts(analysed, result.area, result.zones, {}, spacing, result.settings, signalOf,
                                            [](double p, double q) { return UniformityPlace{p, q, p, q}; });
  QCOMPARE(read.map.columns, fused.columns);
  QCOMPARE(read.map.rows, fused.rows);
  QCOMPARE(read.map.deviation.size(), fused.deviation.size());
  QVERIFY(std::memcmp(read.map.deviation.data(), fused.deviation.data(), fused.deviation.size() * sizeof(double)) == 0);
  QCOMPARE(std::count_if(fused.deviation.begin(), fused.deviation.end(), [](double d) { return std::isnan(d); }) > 0,
           zone);
  QVERIFY(std::memcmp(&read.map.noisePct, &fused.noisePct, sizeof(double)) == 0);
  // The planted flaws are on the map: it is not empty of deviations.
  QVERIFY2(result.artefacts.size() == 2, qPrintable(listed(result)));
  QCOMPARE(read.artefacts.size(), result.artefacts.size());
  // On one thread (another one hashing beside it), the same figures to the bit.
  UniformityResult alone;
  {
    const OneAnalysisThread besideAnother;
    QCOMPARE(analysisThreads(), 1);
    alone = analyseUniformity(view, spacing, fieldSettings(), {}, field);
  }
  QCOMPARE(analysisThreads(), 2);
  QCOMPARE(alone.rois.size(), result.rois.size());
  for (std::size_t i = 0; i < result.rois.size(); ++i) {
    QVERIFY(std::memcmp(&alone.rois[i].mean, &result.rois[i].mean, sizeof(double)) == 0);
    QVERIFY(std::memcmp(&alone.rois[i].sd, &result.rois[i].sd, sizeof(double)) == 0);
  }
  QVERIFY(std::memcmp(&alone.globalSd, &result.globalSd, sizeof(double)) == 0);
  QCOMPARE(alone.deviationMap.deviation.size(), fused.deviation.size());
  QVERIFY(std::memcmp(alone.deviationMap.deviation.data(), fused.deviation.data(), fused.deviation.size() * sizeof(double)) == 0);
  QCOMPARE(alone.field, result.field);
  QCOMPARE(alone.artefacts.size(), result.artefacts.size());
}

void TestArtefacts::medianOfTheNeighbourhood() {
  // 5 x 3 values, radius 1: along the rows, then along the columns of that, by hand.
  const double n = std::nan("");
  const std::vector<double> values = {1, 9, 2, 8, 3,  //
                                      4, 4, 4, 4, 4,  //
                                      7, n, 5, 6, 0};
  // Along rows: {5, 2, 8, 3, 5.5}, {4, 4, 4, 4, 4}, {7, 6, 5.5, 5, 3}; then down the columns.
  const std::vector<double> expected = {4.5, 3, 6, 3.5, 4.75,  //
                                        5, 4, 5.5, 4, 4,      //
                                        5.5, 5, 4.75, 4.5, 3.5};
  const std::vector<double> median = separableMedian(values, 5, 3, 1);
  QCOMPARE(median.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    QVERIFY2(std::abs(median[i] - expected[i]) < 1e-12, qPrintable(QStringLiteral("%1: %2").arg(i).arg(median[i])));
  QVERIFY(std::isnan(separableMedian({n, n}, 2, 1, 1)[0]));
  // A curved field is its own background up to the edges and corners (where a median alone,
  // cut short, lags behind the slope); a spot and a small zone in it are not.
  const auto smooth = [](int column, int row) {
    return 1000 * (1 - 0.25 * std::pow(row / 40.0, 1.5)) * std::pow(1 + (column - 20) * (column - 20) / 12000.0, -1.5);
  };
  std::vector<double> field;
  for (int row = 0; row < 40; ++row)
    for (int column = 0; column < 60; ++column)
      field.push_back(smooth(column, row) * (column == 30 && row == 0 ? 0.9 : 1) *
                      (column >= 10 && column < 15 && row >= 20 && row < 24 ? 1.03 : 1));
  const double straightMedian = separableMedian(field, 60, 40, 10)[std::size_t(39) * 60 + 59];
  QVERIFY2(std::abs(straightMedian / smooth(59, 39) - 1) > 0.01, qPrintable(QString::number(straightMedian)));
  const std::vector<double> background = localBackground(field, 60, 40, 10);
  for (int row = 0; row < 40; ++row)
    for (int column = 0; column < 60; ++column) {
      const double off = background[std::size_t(row) * 60 + column] / smooth(column, row) - 1;
      QVERIFY2(std::abs(off) < 0.008, qPrintable(QStringLiteral("%1, %2: %3").arg(column).arg(row).arg(off)));
    }
}

void TestArtefacts::medianOfManyNumbers() {
  // Against a full sort: small and large counts, odd and even, repeated values, and a sample of
  // every stride-th value unlike the rest (the middle is then outside its quantiles).
  const auto sortedMiddle = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
  };
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<double> scratch;
  for (const std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(8191), std::size_t(8192),
                              std::size_t(60001), std::size_t(60002)}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<double> values;
      for (std::size_t i = 0; i < n; ++i) {
        const double r = next();
        values.push_back(kind == 0   ? r - 0.5
                         : kind == 1 ? std::floor(r * 5)                  // few distinct values
                         : kind == 2 ? static_cast<double>(i)             // in order
                                     : (i % std::max<std::size_t>(1, n / 1024) == 0 ? 1e6 + r : r));  // a misleading sample
      }
      const double expected = sortedMiddle(values);
      std::vector<double> copy = values;
      const double median = medianOfNumbers(copy, scratch);
      QVERIFY2(median == expected, qPrintable(QStringLiteral("%1 values, kind %2: %3 against %4")
                                                  .arg(n).arg(kind).arg(median, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }
  }
  std::vector<double> none;
  QVERIFY(std::isnan(medianOfNumbers(none, scratch)));
}

void TestArtefacts::verdictWithArtefacts_data() {
  QTest::addColumn<int>("flaws");
  QTest::addColumn<bool>("failing");
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<QString>("criteria");  // "%1", "%2": the artefacts' contrasts
  QTest::newRow("none") << 0 << false << "Conforme" << "";
  QTest::newRow("none, set to fail") << 0 << true << "Conforme" << "";
  QTest::newRow("one, to be looked at") << 1 << false << "Conforme, à examiner : 1 artefact" << "";
  QTest::newRow("two, to be looked at") << 2 << false << "Conforme, à examiner : 2 artefacts" << "";
  QTest::newRow("one, failing") << 1 << true << "Non conforme" << "artefacts : 1 (point %1 %)";
  QTest::newRow("two, failing") << 2 << true << "Non conforme" << "artefacts : 2 (point %1 %, ligne %2 %)";
}

void TestArtefacts::verdictWithArtefacts() {
  QFETCH(int, flaws);
  QFETCH(bool, failing);
  QFETCH(QString, verdict);
  QFETCH(QString, criteria);
  FieldRecipe recipe;
  const std::vector<Flaw> all = {dust(-20, 30), scratch(15, 55, 0)};
  for (int i = 0; i < flaws; ++i)
    recipe.flaws.push_back(all[std::size_t(i)]);
  UniformitySettings settings = fieldSettings();
  settings.artefactsNonConforming = failing;
  const UniformityResult result = analyse(makeImage(recipe, false), recipe.spacing, settings);
  QCOMPARE(int(result.artefacts.size()), flaws);
  QCOMPARE(QString::fromStdString(result.verdict()), verdict);
  QCOMPARE(result.artefactsFail(), failing && flaws > 0);
  QCOMPARE(result.judgement(), failing && flaws > 0 ? UniformityVerdict::NonConforming : UniformityVerdict::Conforming);
  // A conforming image's text starts with "Conforme" whatever it has to be looked at.
  QCOMPARE(result.conforming(), verdict.startsWith(QStringLiteral("Conforme")));
  QString expected = criteria;
  if (flaws > 0 && failing) {
    // The contrasts with one decimal and a decimal comma, whatever the locale.
    const auto shown = [](double pct) { return QString::number(pct, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')); };
    QVERIFY(result.artefacts[0].contrastPct < -5.5);
    expected = expected.arg(shown(result.artefacts[0].contrastPct));
    if (flaws > 1)
      expected = expected.arg(shown(result.artefacts[1].contrastPct));
  }
  QCOMPARE(QString::fromStdString(result.failedCriteria()), expected);
}

void TestArtefacts::artefactSettings_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("taken");
  QTest::addColumn<double>("value");  // as uniformitySettingValue gives it
  QTest::newRow("threshold with a comma") << "artefact_pct" << "2,5" << true << 2.5;
  QTest::newRow("threshold with a point") << "artefact_pct" << "4.25" << true << 4.25;
  QTest::newRow("negative threshold") << "artefact_pct" << "-1" << false << 3.0;
  QTest::newRow("area") << "artefact_mm2" << "0,5" << true << 0.5;
  QTest::newRow("not a number") << "artefact_mm2" << "grand" << false << 1.0;
  QTest::newRow("oui") << "artefacts_non_conformes" << "oui" << true << 1.0;
  QTest::newRow("Oui, spaced") << "artefacts_non_conformes" << " Oui " << true << 1.0;
  QTest::newRow("non") << "artefacts_non_conformes" << "non" << true << 0.0;
  QTest::newRow("1") << "artefacts_non_conformes" << "1" << true << 1.0;
  QTest::newRow("neither") << "artefacts_non_conformes" << "peut-être" << false << 0.0;
}

void TestArtefacts::artefactSettings() {
  QFETCH(QString, key);
  QFETCH(QString, text);
  QFETCH(bool, taken);
  QFETCH(double, value);
  // The three keys close the list, in this order.
  const std::vector<std::string>& keys = uniformitySettingKeys();
  QVERIFY(keys.size() >= 3);
  QCOMPARE(std::vector<std::string>(keys.end() - 3, keys.end()),
           (std::vector<std::string>{"artefact_pct", "artefact_mm2", "artefacts_non_conformes"}));
  UniformitySettings settings;
  QCOMPARE(settings.artefactPct, 3.0);
  QCOMPARE(settings.artefactMm2, 1.0);
  QVERIFY(!settings.artefactsNonConforming);
  std::string problem;
  QCOMPARE(setUniformitySetting(settings, key.toStdString(), text.toStdString(), problem), taken);
  QCOMPARE(uniformitySettingValue(settings, key.toStdString()), value);
  QCOMPARE(problem.empty(), taken);
  if (!taken)
    QVERIFY2(QString::fromStdString(problem).contains(text), problem.c_str());

  // And from the settings file, as a French desktop writes it.
  const std::string folder = makeTempFolder();
  const std::string ini = folder + "/falvane.ini";
  std::ofstream(ini) << "[uniformite]\n" << key.toStdString() << "=" << text.toStdString() << "\n";
  std::vector<std::string> problems;
  const UniformitySettings read = readUniformitySettings(ini, problems);
  QCOMPARE(uniformitySettingValue(read, key.toStdString()), value);
  QCOMPARE(problems.empty(), taken);
  std::filesystem::remove_all(folder);
}

void TestArtefacts::uniformityFileColumns() {
  FieldRecipe recipe;
  recipe.flaws = std::vector<Flaw>{dust(-20.5, 30.5), scratch(15, 55, 0)};
  const UniformityResult result = analyse(makeImage(recipe, false), recipe.spacing);
  QCOMPARE(int(result.artefacts.size()), 2);
  const std::string folder = makeTempFolder();
  smallImage().write(folder + "/a.dcm");
  const DicomFile file(folder + "/a.dcm");
  const QStringList header = cells(uniformityHeaderLine());
  const QStringList line = cells(uniformityLine(file, result));
  QCOMPARE(line.size(), header.size());
  // After the columns that were there before (the user's zones last among them), before the
  // detector's response and the saturated areas.
  const int first = header.indexOf(QStringLiteral("Zones exclues (x1 y1 x2 y2, mm)")) + 1;
  QCOMPARE(first, header.size() - 9);
  QCOMPARE(header.mid(first, 7),
           (QStringList{QStringLiteral("Artefacts"),
                        QString::fromUtf8("Artefacts (x y, mm, surface mm², longueur x largeur mm, contraste %, type)"),
                        QStringLiteral("Bruit local (%)"), QString::fromUtf8("Seuil artefacts appliqué (%)"),
                        QStringLiteral("Seuil artefacts (%)"), QString::fromUtf8("Surface artefact minimale (mm²)"),
                        QStringLiteral("Artefacts non conformes")}));
  QCOMPARE(line[first], QStringLiteral("2"));
  QCOMPARE(line[header.indexOf(QStringLiteral("Verdict"))], QString::fromUtf8("Conforme, à examiner : 2 artefacts"));
  // Each artefact read back: the dust spot, then the scratch, where they were planted.
  const QStringList artefacts = line[first + 1].split(QStringLiteral(" | "));
  QCOMPARE(artefacts.size(), 2);
  const double truth[2][2] = {{-20.5, 30.5}, {15, 55}};
  const char* kinds[2] = {"point", "ligne"};
  for (int i = 0; i < 2; ++i) {
    const QStringList parts = artefacts[i].split(QLatin1Char(' '));
    QCOMPARE(parts.size(), 6);
    const auto number = [](QString text) { return text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(); };
    QVERIFY2(std::hypot(number(parts[0]) - truth[i][0], number(parts[1]) - truth[i][1]) < 1.5, qPrintable(artefacts[i]));
    QVERIFY(std::abs(number(parts[2]) - result.artefacts[i].areaMm2) < 0.006);
    const QStringList extent = parts[3].split(QLatin1Char('x'));
    QCOMPARE(extent.size(), 2);
    QVERIFY(std::abs(number(extent[0]) - result.artefacts[i].lengthMm) < 0.006);
    QVERIFY(std::abs(number(parts[4]) - result.artefacts[i].contrastPct) < 0.006);
    QVERIFY(number(parts[4]) < -3);
    QCOMPARE(parts[5], QString::fromLatin1(kinds[i]));
  }
  QCOMPARE(line.mid(first + 4, 3), (QStringList{"3,00", "1,00", "non"}));
  QCOMPARE(line[first + 3], QStringLiteral("3,00"));  // well above the noise here
  // An image without squares has no map: no artefact, the figures empty.
  const QStringList empty = cells(uniformityLine(file, UniformityResult()));
  QCOMPARE(empty.mid(first, 7), (QStringList{"0", "", "", "", "3,00", "1,00", "non"}));
  std::filesystem::remove_all(folder);
}

void TestArtefacts::mapOfLocalDeviations() {
  FieldRecipe recipe;
  recipe.flaws = std::vector<Flaw>{{Flaw::Rectangle, -20, 40, 10, 7, 0, -6}};
  const UniformityResult result = analyse(makeImage(recipe, false), recipe.spacing);
  QCOMPARE(int(result.artefacts.size()), 1);
  const std::string png = uniformityMapPng(result, UniformityMap::Artefacts, "a.dcm");
  const QImage map = QImage::fromData(QByteArray::fromStdString(png));
  const MapGeometry g = mapGeometry(result);
  QCOMPARE(map.size(), QSize(g.width, g.height));
  // The ghost's centre, at -6 % of a scale to -6 %: fully blue; the background white-ish.
  const double half = result.storedWidth / 2.0;
  const auto at = [&](double x, double y) {
    return map.pixelColor(g.x(x / recipe.spacing + half), g.y(y / recipe.spacing));
  };
  const QColor centre = at(-20, 40);
  QVERIFY2(centre.blue() == 255 && centre.red() < 60 && centre.green() < 60, qPrintable(centre.name()));
  const QColor background = at(20, 40);
  QVERIFY2(background.red() > 200 && background.green() > 200 && background.blue() > 200, qPrintable(background.name()));
  // Outlined in yellow a little outside its blocks: 3 canvas pixels out, from its left edge.
  const Artefact& a = result.artefacts.front();
  const SampleRect first = result.deviationMap.block(a.firstColumn, a.firstRow);
  QCOMPARE(map.pixelColor(g.x(first.p0) - 2, g.y(40 / recipe.spacing)), QColor(240, 200, 0));
  // The margins hatched, as on the other maps.
  QCOMPARE(map.pixelColor(g.left + 1, g.top + 1).red(), map.pixelColor(g.left + 1, g.top + 1).blue());
  // The other two maps are the squares' still: the ghost's place shows d_PV, not -6 % in blue.
  const QImage pv = QImage::fromData(QByteArray::fromStdString(uniformityMapPng(result, UniformityMap::Pv, "a.dcm")));
  QVERIFY(pv.pixelColor(g.x(-20 / recipe.spacing + half), g.y(40 / recipe.spacing)) != centre);
}

QTEST_APPLESS_MAIN(TestArtefacts)
#include "test_artefacts.moc"
