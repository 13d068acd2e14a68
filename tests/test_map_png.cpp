// The PNG maps: their pixels, their captions in a real font, and their files.
#include "falvane_error.h"
#include "map_caption.h"
#include "uniformity_png.h"

#include <QImage>
#include <QTest>

#include <cmath>

namespace {

// A result made by hand with one of everything a map draws: squares below, at and above the
// average, one left out, a zone, a defective line, a cluster, pixels, the worst square, blocks
// of the local-deviation map (one under a zone) and an artefact.
UniformityResult sampleResult(const std::string& verdict = "conforme") {
  UniformityResult r;
  r.storedWidth = 600;
  r.storedHeight = 480;
  r.spacing = {0.1, 0.1};
  r.sideP = r.sideQ = 100;
  r.area = {50, 550, 50, 430};
  r.analysedPixels = 500 * 380;
  r.gridColumns = 3;
  r.gridRows = 2;
  const double dPv[] = {-20, -5, 0, 8, 30, 12};
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 3; ++column) {
      UniformityRoi roi;
      roi.p = 50 + column * 200;
      roi.q = 50 + row * 280;
      roi.centre = {roi.p + 50.0, roi.q + 50.0, 0, 0};
      roi.dPv = dPv[row * 3 + column];
      roi.dSnr = -roi.dPv / 2;
      roi.analysed = !(row == 1 && column == 2);
      r.rois.push_back(roi);
    }
  r.roisAnalysed = 5;
  r.roisLeftOut = 1;
  r.worstPv = 4;
  r.worstSnr = 0;
  r.zones = {{300, 360, 200, 260}};
  r.lines = {{true, {100, 150, 0, 0}, {180, 150, 0, 0}, 81}};
  r.clusters = {{{400, 300, 0, 0}, 9, 3, 3}};
  r.firstDeviating = {{250, 100, 0, 0}, {260, 110, 0, 0}};
  DeviationMap& map = r.deviationMap;
  map.p0 = 50;
  map.q0 = 50;
  map.p1 = 550;
  map.q1 = 430;
  map.blockP = map.blockQ = 50;
  map.columns = 10;
  map.rows = 7;
  for (int k = 0; k < map.columns * map.rows; ++k)
    map.deviation.push_back(k == 25 ? std::nan("") : std::sin(k) * 5);
  Artefact a;
  a.firstColumn = a.lastColumn = 6;
  a.firstRow = 2;
  a.lastRow = 3;
  r.artefacts = {a};
  if (verdict == "non évaluable")
    r.notEvaluableReason = "trop peu de carrés";
  return r;
}

// A result whose local-deviation map has blocks of a PNG pixel or two, as a full-size image gives:
// blocks `blockP` x `blockQ` samples over an area whose far edges are not on a block's edge (the
// last column and row wider), at 0.92 PNG pixel per sample: two blocks of one sample can fall on
// one column of pixels, and the one drawn last must show. A few blocks under a zone (NaN) and
// a few beyond the scale.
UniformityResult fineBlocksResult(int blockP, int blockQ) {
  UniformityResult r;
  r.storedWidth = 600;
  r.storedHeight = 480;
  r.spacing = {0.1, 0.1};
  r.area = {50, 551, 50, 433};
  r.analysedPixels = 501 * 383;
  DeviationMap& map = r.deviationMap;
  map.p0 = 50;
  map.q0 = 50;
  map.p1 = 551;
  map.q1 = 433;
  map.blockP = blockP;
  map.blockQ = blockQ;
  map.columns = (map.p1 - map.p0) / blockP;
  map.rows = (map.q1 - map.q0) / blockQ;
  for (int row = 0; row < map.rows; ++row)
    for (int column = 0; column < map.columns; ++column) {
      const int k = column * 3 + row * 5;
      map.deviation.push_back(k % 97 == 0 ? std::nan("") : (k % 9 - 4) * r.settings.artefactPct * 0.6);
    }
  return r;
}

QImage decoded(const std::string& png) {
  return QImage::fromData(QByteArray::fromStdString(png)).convertToFormat(QImage::Format_RGB888);
}

// The picture's pixels that are not captions: the map with its outline, the chest-wall edge, the
// scale bar and the colour scale.
std::vector<QRect> drawnParts(const UniformityResult& r) {
  const MapGeometry g = mapGeometry(r);
  const int bottom = g.top + g.mapHeight, scaleX = g.left + g.mapWidth + 20;
  return {QRect(g.left - 1, g.top - 1, g.mapWidth + 2, g.mapHeight + 2), QRect(g.left, bottom, g.mapWidth, 4),
          QRect(g.left + g.mapWidth / 2, bottom + 22, g.mapWidth / 2, 10),
          QRect(scaleX - 1, g.top - 1, 24 + 2, std::max(g.mapHeight, 240) + 2)};
}

// The box of the pixels that are not white in a part of a picture; empty when there are none.
QRect inkIn(const QImage& image, const QRect& part) {
  QRect ink;
  for (int y = part.top(); y <= part.bottom(); ++y)
    for (int x = part.left(); x <= part.right(); ++x)
      if (image.pixel(x, y) != qRgb(255, 255, 255))
        ink |= QRect(x, y, 1, 1);
  return ink;
}

QImage pictureImage(const RgbPicture& picture) {
  return QImage(reinterpret_cast<const uchar*>(picture.rgb.data()), picture.width, picture.height, picture.width * 3,
                QImage::Format_RGB888)
      .copy();
}

}  // namespace

class TestMapPng : public QObject {
  Q_OBJECT
private slots:
  void mapPixelsAreAsBefore_data();
  void mapPixelsAreAsBefore();
  void fineBlocksDrawnAsBefore_data();
  void fineBlocksDrawnAsBefore();
  void accentedCapitalHasInkAboveTheCapHeight();
  void captionsStayInsideThePicture_data();
  void captionsStayInsideThePicture();
  void longNameShortenedInItsMiddle();
  void missingFontIsNamed();
  void writtenPixelsReadBack();
};

void TestMapPng::mapPixelsAreAsBefore_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<QString>("before");
  QTest::newRow("d_PV") << int(UniformityMap::Pv) << "conforme" << "pv.png";
  QTest::newRow("d_SNR") << int(UniformityMap::Snr) << "conforme" << "rsb.png";
  QTest::newRow("artefacts") << int(UniformityMap::Artefacts) << "conforme" << "artefacts.png";
  QTest::newRow("not evaluable") << int(UniformityMap::Pv) << "non évaluable" << "non-evaluable.png";
}

void TestMapPng::mapPixelsAreAsBefore() {
  // The maps as the program drew them with its own font and encoder, kept in the sources: only
  // the captions have changed since.
  QFETCH(int, kind);
  QFETCH(QString, verdict);
  QFETCH(QString, before);
  const UniformityResult r = sampleResult(verdict.toStdString());
  const QImage now = decoded(uniformityMapPng(r, UniformityMap(kind), "image.dcm"));
  const QImage then = QImage(QStringLiteral(SRC "/tests/data/maps/") + before).convertToFormat(QImage::Format_RGB888);
  QVERIFY(!then.isNull());
  QCOMPARE(now.size(), then.size());
  for (const QRect& part : drawnParts(r))
    QCOMPARE(now.copy(part), then.copy(part));
  // And the captions are drawn anew: the title's area differs.
  QVERIFY(now.copy(0, 0, now.width(), 58) != then.copy(0, 0, now.width(), 58));
}

void TestMapPng::fineBlocksDrawnAsBefore_data() {
  QTest::addColumn<int>("blockP");
  QTest::addColumn<int>("blockQ");
  QTest::addColumn<QString>("before");
  QTest::newRow("1 x 1 samples") << 1 << 1 << "blocks-1x1.png";
  QTest::newRow("2 x 3 samples") << 2 << 3 << "blocks-2x3.png";
  QTest::newRow("4 x 2 samples") << 4 << 2 << "blocks-4x2.png";
}

void TestMapPng::fineBlocksDrawnAsBefore() {
  // The maps of local deviations as the program drew them block by block, kept in the sources.
  QFETCH(int, blockP);
  QFETCH(int, blockQ);
  QFETCH(QString, before);
  const UniformityResult r = fineBlocksResult(blockP, blockQ);
  const QImage now = decoded(uniformityMapPng(r, UniformityMap::Artefacts, "image.dcm"));
  const QImage then = QImage(QStringLiteral(SRC "/tests/data/maps/") + before).convertToFormat(QImage::Format_RGB888);
  QVERIFY(!then.isNull());
  QCOMPARE(now.size(), then.size());
  for (const QRect& part : drawnParts(r))
    QCOMPARE(now.copy(part), then.copy(part));
}

void TestMapPng::accentedCapitalHasInkAboveTheCapHeight() {
  const CaptionFont& font = captionFont(true);
  const int baseline = 40, size = 14;
  RgbPicture accented(300, 60), plain(300, 60);
  font.draw(accented, 10, baseline, "NON ÉVALUABLE", size, {100, 100, 100});
  font.draw(plain, 10, baseline, "NON EVALUABLE", size, {100, 100, 100});
  const QRect withAccent = inkIn(pictureImage(accented), QRect(0, 0, 300, 60));
  const QRect without = inkIn(pictureImage(plain), QRect(0, 0, 300, 60));
  // The capitals stand on the baseline, a cap height high; the accent above them.
  QVERIFY2(std::abs(without.top() - (baseline - font.capHeight(size))) <= 1, qPrintable(QString::number(without.top())));
  QCOMPARE(without.bottom(), baseline - 1);
  QVERIFY2(withAccent.top() <= without.top() - 2, qPrintable(QStringLiteral("%1 %2").arg(withAccent.top()).arg(without.top())));
  QCOMPARE(withAccent.bottom(), without.bottom());
  QCOMPARE(withAccent.left(), without.left());
  QVERIFY(withAccent.width() > 80);
  QVERIFY(QRect(2, 2, 296, 56).contains(withAccent));
}

void TestMapPng::captionsStayInsideThePicture_data() {
  QTest::addColumn<int>("columns");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<QString>("file");
  const QString longName = QStringLiteral("Contrôle_qualité_Clinique_Sainte-Thérèse_mammographe_numéro_2_détecteur_"
                                          "été_2025_très_long_nom_de_fichier_à_n'en_plus_finir_ÉÈÊËÀÂÇÎÏÔÙÛÜ.dcm");
  QTest::newRow("landscape, short name") << 600 << 480 << "conforme" << "image.dcm";
  QTest::newRow("landscape, long name") << 600 << 480 << "non évaluable" << longName;
  QTest::newRow("portrait, long name") << 300 << 900 << "conforme" << longName;
  QTest::newRow("narrow portrait") << 200 << 1000 << "non évaluable" << longName;
}

void TestMapPng::captionsStayInsideThePicture() {
  QFETCH(int, columns);
  QFETCH(int, rows);
  QFETCH(QString, verdict);
  QFETCH(QString, file);
  UniformityResult r = sampleResult(verdict.toStdString());
  r.storedWidth = columns;
  r.storedHeight = rows;
  r.rois.clear();
  r.gridColumns = r.gridRows = 0;
  r.deviationMap = {};
  r.artefacts.clear();
  const MapGeometry g = mapGeometry(r);
  for (const UniformityMap kind : {UniformityMap::Pv, UniformityMap::Artefacts}) {
    const QImage map = decoded(uniformityMapPng(r, kind, file.toStdString()));
    QCOMPARE(map.size(), QSize(g.width, g.height));
    // The captions above the map: inside, 3 pixels from the edges, and above the map's outline.
    const QRect above = inkIn(map, QRect(0, 0, g.width, g.top - 1));
    QVERIFY(!above.isEmpty());
    QVERIFY2(QRect(3, 3, g.width - 6, g.top - 1 - 3).contains(above),
             qPrintable(QStringLiteral("%1,%2 %3x%4 in %5 x %6").arg(above.x()).arg(above.y()).arg(above.width())
                            .arg(above.height()).arg(g.width).arg(g.top)));
    // The title's line reaches the right-hand side when the name is long, and the area's text
    // takes a second line when the first is too short for it.
    const QRect nameLine = inkIn(map, QRect(0, 0, g.width, 24));
    if (file.size() > 40)
      QVERIFY2(nameLine.right() > g.width - 40, qPrintable(QString::number(nameLine.right())));
    // Under the map: the chest wall named, and the scale's length, inside.
    const int bottom = g.top + g.mapHeight;
    const QRect under = inkIn(map, QRect(0, bottom + 33, g.width, g.height - bottom - 33));
    QVERIFY(!under.isEmpty());
    QVERIFY(QRect(3, 0, g.width - 6, g.height - 3).contains(under));
    const QRect chestWall = inkIn(map, QRect(0, bottom + 5, g.width, 17));
    QVERIFY(chestWall.width() > 80);
    // The colour scale's values, right of it and inside.
    const QRect values = inkIn(map, QRect(g.left + g.mapWidth + 20 + 24 + 5, 0, 55, g.height));
    QVERIFY(values.width() > 10);
    QVERIFY(values.right() < g.width - 3);
  }
}

void TestMapPng::longNameShortenedInItsMiddle() {
  const CaptionFont& font = captionFont(false);
  const std::string name = "Clinique_Sainte-Thérèse_contrôle_de_l'été_2025_mammographe_numéro_2_plaque_A.dcm";
  QCOMPARE(elidedInMiddle(font, "a.dcm", 12, 200), std::string("a.dcm"));
  for (const int room : {60, 150, 300}) {
    const QString shortened = QString::fromStdString(elidedInMiddle(font, name, 12, room));
    QVERIFY(font.width(shortened.toStdString(), 12) <= room);
    QVERIFY(font.width(shortened.toStdString(), 12) > room - 20);
    QCOMPARE(shortened.count(QStringLiteral("…")), 1);
    const QStringList ends = shortened.split(QStringLiteral("…"));
    QVERIFY(QString::fromStdString(name).startsWith(ends[0]));
    QVERIFY(QString::fromStdString(name).endsWith(ends[1]));
    QVERIFY(ends[1].size() >= ends[0].size());
  }
}

void TestMapPng::missingFontIsNamed() {
  const std::string path = "/usr/share/fonts/truetype/absente/DejaVuSans.ttf";
  try {
    const CaptionFont font(path);
    QFAIL("a font that is not there was loaded");
  } catch (const FalvaneError& error) {
    QCOMPARE(error.kind(), FalvaneError::Kind::CannotWrite);
    QVERIFY2(error.message().find(path) != std::string::npos, error.what());
    QVERIFY2(error.message().find("fonts-dejavu-core") != std::string::npos, error.what());
  }
}

void TestMapPng::writtenPixelsReadBack() {
  // Every byte of every row, through a decoder that is not the encoder's.
  const int width = 257, height = 131;
  std::string rgb(std::size_t(width) * height * 3, '\0');
  for (std::size_t k = 0; k < rgb.size(); ++k)
    rgb[k] = static_cast<char>((k * 7919 + k / 771) % 256);
  const QImage image = decoded(encodePng(width, height, rgb));
  QCOMPARE(image.size(), QSize(width, height));
  for (int y = 0; y < height; ++y)
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), width * 3),
             QByteArray(rgb.data() + std::size_t(y) * width * 3, width * 3));
}

QTEST_APPLESS_MAIN(TestMapPng)
#include "test_map_png.moc"
