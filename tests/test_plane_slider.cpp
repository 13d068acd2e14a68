// The slider through a volume's planes, in a real event loop under a display: the mouse's and
// the keys' moves reach the plane shown and its height.
#include "plane_slider.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {

FrameGeometry planes(int count) {
  FrameGeometry geometry;
  geometry.stack = FrameStack::Planes;
  geometry.frameCount = count;
  for (int i = 0; i < count; ++i)
    geometry.frames.push_back({count - 1 - i, 0.5 + i});  // stored from the highest down
  return geometry;
}

QString shownText(const PlaneSlider& slider) { return slider.findChild<QLabel*>()->text(); }

}  // namespace

class TestPlaneSlider : public QObject {
  Q_OBJECT

private slots:
  void keysAndSliderMoveThroughThePlanes();
  void hiddenForATwoDimensionalImage();
};

void TestPlaneSlider::keysAndSliderMoveThroughThePlanes() {
  QWidget window;
  PlaneSlider* planeSlider = new PlaneSlider(&window);
  planeSlider->setStack(planes(30), 10);
  window.resize(600, 60);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(planeSlider->isVisible());
  const QChar nbsp(0x00A0);
  QCOMPARE(shownText(*planeSlider), QStringLiteral("Plan 11 / 30") + nbsp + ": 10,5 mm (plan analysé)");
  QSignalSpy chosen(planeSlider, &PlaneSlider::planeChosen);
  QSlider* slider = planeSlider->findChild<QSlider*>();
  slider->setFocus();
  // The slider's own arrows, then Page Up and Page Down forwarded by the window.
  QTest::keyClick(slider, Qt::Key_Right);
  QTest::keyClick(slider, Qt::Key_Right);
  QCOMPARE(planeSlider->position().index(), 12);
  QVERIFY(planeSlider->stepByKey(Qt::Key_PageDown));
  QVERIFY(!planeSlider->stepByKey(Qt::Key_Left));  // not the window's to forward
  QCOMPARE(planeSlider->position().index(), 11);
  QCOMPARE(shownText(*planeSlider), QStringLiteral("Plan 12 / 30") + nbsp + ": 11,5 mm");
  // Each move named the plane and its frame in the file.
  QCOMPARE(chosen.size(), 3);
  QCOMPARE(chosen.at(0).at(0).toInt(), 11);
  QCOMPARE(chosen.at(0).at(1).toInt(), 30 - 1 - 11);
  QCOMPARE(chosen.at(2).at(0).toInt(), 11);
  // At the top, no further.
  slider->setValue(29);
  const int before = chosen.size();
  QVERIFY(planeSlider->stepByKey(Qt::Key_PageUp));
  QCOMPARE(planeSlider->position().index(), 29);
  QCOMPARE(chosen.size(), before);
  QCOMPARE(shownText(*planeSlider), QStringLiteral("Plan 30 / 30") + nbsp + ": 29,5 mm");
}

void TestPlaneSlider::hiddenForATwoDimensionalImage() {
  QWidget window;
  PlaneSlider* planeSlider = new PlaneSlider(&window);
  planeSlider->setStack(planes(5), 2);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(planeSlider->isVisible());
  planeSlider->setStack(FrameGeometry(), 0);
  QVERIFY(!planeSlider->isVisible());
  QVERIFY(!planeSlider->stepByKey(Qt::Key_PageUp));
}

QTEST_MAIN(TestPlaneSlider)
#include "test_plane_slider.moc"
