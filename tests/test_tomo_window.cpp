// A tomosynthesis volume in the main window, in a real event loop under a display: the plane
// analysed shown with its results, the slider through the planes (each read alone into the
// picture), Page Up and Page Down from anywhere, the badge and the "Homogénéité" tab naming the
// plane, and the "Profil" tab; a 2D image after it hides the slider.
#include "dicom_viewer.h"
#include "falvane_window.h"
#include "planted_field.h"
#include "profile_tab.h"
#include "synthetic_volume.h"
#include "window_fixture.h"

#include <QApplication>
#include <QListWidget>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <vtkImageData.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace QtCharts;

namespace {

const QChar nbsp(0x00A0);
constexpr int kPlanes = 45;
constexpr double kBrightHeight = 31.5;

// A uniform 45 mm block reconstructed every mm from 0.5 mm, stored in a shuffled order, each
// plane a planted field whose level rises gently with the height, and the plane at 31.5 mm 8 %
// brighter all over: a plane artefact.
SyntheticVolume blockVolume() {
  PlantedField field;
  field.widthMm = 120;
  field.heightMm = 100;
  field.spacing = 0.5;
  field.level = 2000;
  field.quanta = 2000;
  const DicomFixture plane = field.image();
  SyntheticVolume volume;
  volume.columns = plane.columns;
  volume.rows = plane.rows;
  volume.spacingMm = field.spacing;
  for (int i = 0; i < kPlanes; ++i)
    volume.positions.push_back(0.5 + i);
  std::shuffle(volume.positions.begin(), volume.positions.end(), std::mt19937(3));
  volume.pixel = [pixel = plane.pixel](double height, unsigned x, unsigned y) {
    return pixel(x, y) * (1.0 + 0.002 * height) * (std::abs(height - kBrightHeight) < 1e-9 ? 1.08 : 1.0);
  };
  volume.set(0x0020, 0x0020, "P\\L ").set(0x0020, 0x0062, "L ").set(0x0008, 0x0070, "Maker ").set(0x0018, 0x1000, "SN1 ");
  return volume;
}

// The sum of the stored values of the plane at that height, as the volume was written.
long long frameSum(const SyntheticVolume& volume, double height) {
  long long sum = 0;
  for (unsigned y = 0; y < volume.rows; ++y)
    for (unsigned x = 0; x < volume.columns; ++x)
      sum += static_cast<std::uint16_t>(std::clamp(volume.pixel(height, x, y), 0.0, 65535.0));
  return sum;
}

// The sum of the values the viewer draws.
long long pictureSum(const FalvaneUI& window) {
  vtkImageData* picture = window.getViewer()->shownPicture();
  if (!picture)
    return -1;
  int dimensions[3];
  picture->GetDimensions(dimensions);
  long long sum = 0;
  for (int y = 0; y < dimensions[1]; ++y)
    for (int x = 0; x < dimensions[0]; ++x)
      sum += std::llround(picture->GetScalarComponentAsDouble(x, y, 0, 0));
  return sum;
}

QString planeText(const WindowForm& ui) { return ui.planeSlider->findChild<QLabel*>()->text(); }

template <typename Series>
Series* seriesNamed(QChart* chart, const QString& start) {
  for (QAbstractSeries* series : chart->series())
    if (auto* found = qobject_cast<Series*>(series); found && series->name().startsWith(start))
      return found;
  return nullptr;
}

}  // namespace

class TestTomoWindow : public QObject {
  Q_OBJECT

private slots:
  void aVolumeShowsItsPlanesAndItsProfile();
};

void TestTomoWindow::aVolumeShowsItsPlanesAndItsProfile() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  FalvaneUI& window = fixture.window();
  window.resize(1024, 768);
  fixture.show();
  const SyntheticVolume volume = blockVolume();
  const std::string path = fixture.path("volume tomo é.dcm");
  volume.write(path);
  window.addFiles({QString::fromStdString(path)}, false);
  QApplication::processEvents();
  const WindowForm& ui = *window.form();

  // The plane analysed, at the set height (half the 45 mm block), is shown first with its results.
  QVERIFY(window.getExamination() && window.getExamination()->stack);
  const StackExamination& stack = *window.getExamination()->stack;
  QCOMPARE(stack.chosen, 22);
  QCOMPARE(stack.position, 22.5);
  QCOMPARE(pictureSum(window), frameSum(volume, 22.5));
  QVERIFY(pictureSum(window) != frameSum(volume, 23.5));  // the planes can be told apart
  QVERIFY(ui.planeSlider->isVisible());
  auto* slider = ui.planeSlider->findChild<QSlider*>();
  QCOMPARE(slider->minimum(), 0);
  QCOMPARE(slider->maximum(), kPlanes - 1);
  QCOMPARE(slider->value(), 22);
  QCOMPARE(planeText(ui), QStringLiteral("Plan 23 / 45") + nbsp + ": 22,5 mm (plan analysé)");
  QVERIFY(!ui.planeNote->isVisible());
  // The slider and the picture fit a 1024 x 768 screen.
  const QRect shown = ui.planeSlider->rect().translated(ui.planeSlider->mapTo(&window, QPoint()));
  QVERIFY(window.rect().contains(shown));
  QVERIFY(ui.vtkWidget->height() >= 200);

  // The badge and the "Homogénéité" tab name the plane and its height.
  QVERIFY2(ui.uniformityVerdict->text().contains(QStringLiteral("plan 23 (22,5 mm)")), qPrintable(ui.uniformityVerdict->text()));
  QTableWidget* figures = ui.roiTabs->uniformityTable();
  QVERIFY(figures->item(0, 1)->text().startsWith(QStringLiteral("Homogénéité de l'image reconstruite") + nbsp + ":"));
  QCOMPARE(figures->item(1, 0)->text(), QStringLiteral("Plan analysé"));
  QCOMPARE(figures->item(1, 1)->text(), QStringLiteral("plan 23 (22,5 mm)"));
  const QString verdict = ui.uniformityVerdict->text();
  const QString firstFigure = figures->item(0, 1)->text();

  // Page Up from the list: one plane up, that frame's pixels in the picture, the results unchanged
  // and said to be the analysed plane's.
  QApplication::setActiveWindow(&window);
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&window));
  ui.tableFiles->setFocus();
  QTest::keyClick(ui.tableFiles, Qt::Key_PageUp);
  QCOMPARE(slider->value(), 23);
  QCOMPARE(pictureSum(window), frameSum(volume, 23.5));
  QCOMPARE(planeText(ui), QStringLiteral("Plan 24 / 45") + nbsp + ": 23,5 mm");
  QVERIFY(ui.planeNote->isVisible());
  QCOMPARE(ui.planeNote->text(), QStringLiteral("Résultats du plan analysé") + nbsp + ": plan 23 / 45, 22,5 mm");
  QCOMPARE(window.getExamination()->stack->chosen, 22);
  QCOMPARE(ui.uniformityVerdict->text(), verdict);
  QCOMPARE(figures->item(0, 1)->text(), firstFigure);
  QCOMPARE(ui.tableFiles->currentRow(), 0);  // the list did not move
  // The mouse's slider to the bright plane, then Page Down back to the plane analysed.
  slider->setValue(31);
  QCOMPARE(pictureSum(window), frameSum(volume, kBrightHeight));
  slider->setValue(23);
  QTest::keyClick(ui.tableFiles, Qt::Key_PageDown);
  QCOMPARE(slider->value(), 22);
  QCOMPARE(pictureSum(window), frameSum(volume, 22.5));
  QVERIFY(!ui.planeNote->isVisible());

  // The "Profil" tab: one point per plane at its height, the plane analysed and the bright plane
  // marked, the bright plane listed under the chart.
  ProfileTab* profile = ui.roiTabs->profileTab();
  ui.roiTabs->setCurrentWidget(profile);
  QApplication::processEvents();
  QChart* chart = profile->chart();
  auto* means = seriesNamed<QLineSeries>(chart, QStringLiteral("Moyenne"));
  QVERIFY(means);
  QCOMPARE(means->count(), kPlanes);
  for (int i = 0; i < kPlanes; ++i)
    QCOMPARE(means->at(i).x(), 0.5 + i);
  auto* snrs = seriesNamed<QLineSeries>(chart, QStringLiteral("RSB"));
  QVERIFY(snrs);
  QCOMPARE(snrs->count(), kPlanes);
  auto* analysed = seriesNamed<QScatterSeries>(chart, QStringLiteral("Plan analysé"));
  QVERIFY(analysed);
  QCOMPARE(analysed->count(), 1);
  QCOMPARE(analysed->at(0).x(), 22.5);
  auto* artefacts = seriesNamed<QScatterSeries>(chart, QStringLiteral("Artefacts de plan"));
  QVERIFY(artefacts);
  QCOMPARE(artefacts->count(), 1);
  QCOMPARE(artefacts->at(0).x(), kBrightHeight);
  // The bright plane stands above its neighbours on the curve.
  QVERIFY(artefacts->at(0).y() > means->at(30).y() * 1.05);
  QStringList listed;
  for (int row = 0; row < profile->findingsList()->count(); ++row)
    listed << profile->findingsList()->item(row)->text();
  QVERIFY2(listed.filter(QStringLiteral("plan 32 (31,5 mm)") + nbsp + QStringLiteral(": écart +")).size() == 1,
           qPrintable(listed.join(QLatin1Char('|'))));
  QVERIFY(listed.contains(QStringLiteral("Plan analysé") + nbsp + ": plan 23 (22,5 mm)"));
  QVERIFY(!profile->emptyText()->isVisible());

  // A 2D image after it: no slider, the profile says why it is empty, nothing names a plane.
  window.addFiles({QString::fromStdString(fixture.writeImage("plane.dcm", smallImage()))}, false);
  QApplication::processEvents();
  QCOMPARE(ui.tableFiles->currentRow(), 1);
  QVERIFY(window.getExamination() && !window.getExamination()->stack);
  QVERIFY(!ui.planeSlider->isVisible());
  QVERIFY(!ui.planeNote->isVisible());
  QVERIFY(profile->emptyText()->isVisible());
  QVERIFY(profile->emptyText()->text().contains(QStringLiteral("n'est pas un volume de tomosynthèse")));
  QVERIFY(profile->chart()->series().isEmpty());
  QVERIFY(!ui.uniformityVerdict->text().contains(QStringLiteral("plan ")));
  QVERIFY(!figures->item(1, 0) || figures->item(1, 0)->text() != QStringLiteral("Plan analysé"));
  // Page Up is the list's again: it goes up to the volume, shown at its plane analysed.
  ui.tableFiles->setFocus();
  QTest::keyClick(ui.tableFiles, Qt::Key_PageUp);
  QCOMPARE(ui.tableFiles->currentRow(), 0);
  QVERIFY(ui.planeSlider->isVisible());
  QCOMPARE(slider->value(), 22);
  QCOMPARE(pictureSum(window), frameSum(volume, 22.5));
}

FALVANE_GUI_TEST_MAIN(TestTomoWindow)
#include "test_tomo_window.moc"
