// The plane of a tomosynthesis volume that the window shows, as a model without any widget.
#include "plane_position.h"

#include <QTest>

namespace {

// A volume of `count` planes 1 mm apart from `lowest` mm, stored in the file from the highest
// down (so that a plane's frame in the file is not its index).
FrameGeometry planes(int count, double lowest) {
  FrameGeometry geometry;
  geometry.stack = FrameStack::Planes;
  geometry.frameCount = count;
  for (int i = 0; i < count; ++i)
    geometry.frames.push_back({count - 1 - i, lowest + i});
  return geometry;
}

const QChar nbsp(0x00A0);

}  // namespace

class TestPlanePosition : public QObject {
  Q_OBJECT

private slots:
  void movesWithinTheVolume_data();
  void movesWithinTheVolume();
  void namesThePlaneInFrench_data();
  void namesThePlaneInFrench();
  void aTwoDimensionalImageHasNoPlane();
};

void TestPlanePosition::movesWithinTheVolume_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("analysed");
  QTest::addColumn<int>("moves");     // steps asked, one after the other
  QTest::addColumn<int>("by");
  QTest::addColumn<int>("expected");  // index shown after them
  QTest::newRow("up from the analysed plane") << 60 << 24 << 3 << 1 << 27;
  QTest::newRow("down from the analysed plane") << 60 << 24 << 5 << -1 << 19;
  QTest::newRow("up stops at the top") << 60 << 58 << 5 << 1 << 59;
  QTest::newRow("down stops at the bottom") << 60 << 1 << 4 << -1 << 0;
  QTest::newRow("analysed beyond the top is the top") << 10 << 12 << 0 << 1 << 9;
  QTest::newRow("one plane") << 1 << 0 << 3 << 1 << 0;
}

void TestPlanePosition::movesWithinTheVolume() {
  QFETCH(int, count);
  QFETCH(int, analysed);
  QFETCH(int, moves);
  QFETCH(int, by);
  QFETCH(int, expected);
  PlanePosition position;
  position.setStack(planes(count, 0.5), analysed);
  QVERIFY(position.isVolume());
  QCOMPARE(position.count(), count);
  const int first = std::min(analysed, count - 1);
  QCOMPARE(position.index(), first);
  int changed = 0;
  for (int i = 0; i < moves; ++i)
    changed += position.step(by) ? 1 : 0;
  QCOMPARE(position.index(), expected);
  // Each move that changed the plane said so, each one at an end did not.
  QCOMPARE(changed, std::abs(expected - first));
  QCOMPARE(position.frame(), count - 1 - expected);
  QCOMPARE(position.position(), 0.5 + expected);
  QCOMPARE(position.isAnalysed(), expected == first);
}

void TestPlanePosition::namesThePlaneInFrench_data() {
  QTest::addColumn<bool>("projections");
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<QString>("note");  // which plane the results are of
  QTest::newRow("the plane analysed") << false << 12 << QStringLiteral("Plan 13 / 40") + nbsp + ": 12,5 mm (plan analysé)"
                                      << QString();
  QTest::newRow("another plane") << false << 0 << QStringLiteral("Plan 1 / 40") + nbsp + ": 0,5 mm"
                                 << QStringLiteral("Résultats du plan analysé") + nbsp + ": plan 13 / 40, 12,5 mm";
  QTest::newRow("a projection") << true << 3 << QStringLiteral("Projection 4 / 40") + nbsp + ": 3,5°"
                                << QStringLiteral("Résultats de la projection analysée") + nbsp +
                                       ": projection 13 / 40, 12,5°";
}

void TestPlanePosition::namesThePlaneInFrench() {
  QFETCH(bool, projections);
  QFETCH(int, index);
  QFETCH(QString, expected);
  QFETCH(QString, note);
  FrameGeometry geometry = planes(40, 0.5);
  if (projections)
    geometry.stack = FrameStack::Projections;
  PlanePosition position;
  position.setStack(geometry, 12);
  position.setIndex(index);
  QCOMPARE(position.text(), expected);
  QCOMPARE(position.analysedNote(), note);
}

void TestPlanePosition::aTwoDimensionalImageHasNoPlane() {
  PlanePosition position;
  position.setStack(planes(20, 1.0), 5);
  position.clear();
  QVERIFY(!position.isVolume());
  QCOMPARE(position.text(), QString());
  QCOMPARE(position.analysedNote(), QString());
  QCOMPARE(position.frame(), -1);
  QVERIFY(!position.step(1));
  position.setStack(FrameGeometry(), 3);
  QVERIFY(!position.isVolume());
  QCOMPARE(position.index(), 0);
}

QTEST_GUILESS_MAIN(TestPlanePosition)
#include "test_plane_position.moc"
