// The window's road of an image: the ROI table, the option change, the "Erreur" boxes of a
// failed display and the overlay on screen.
#include "french_typography.h"
#include "busy_pointer.h"
#include "demo_images.h"
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "header_text.h"
#include "falvane_window.h"
#include "app_version.h"
#include "history_database.h"
#include "trend_window.h"
#include "modal_answerer.h"
#include "scoped_environment.h"
#include "window_form.h"
#include "window_fixture.h"
#include "zone_panel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSurfaceFormat>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QDateEdit>
#include <QCryptographicHash>
#include <QDateTime>
#include <QInputDialog>
#include <QRegularExpression>
#include <QProcess>
#include <QSignalSpy>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageViewer2.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

// Two discs numbered 7 and 8 rather than 1 and 2, so that a test finding "7" in the first row, or
// a label "ROI 7", checks the number read from the file and not the row's place. Tests that write
// this set expect exactly two rows of statistics, so adding a disc here changes their counts.
const char* const kSmallSet = "ROI,x,y,radius\n7,0,1,0.5\n8,-1,1,0.5\n";
// The images of these tests are a few cm²: judged whatever the size of their field.
const char* const kSmallFieldSettings = "[uniformite]\nmin_field_cm2=0\n";

// Adds the Institution Name (0008,0080) to the small image. The trend window's "Centre – n° de
// série SN42" entry and the report's "Site : Centre" line are both expected from this value, so it
// can't be changed here alone.
DicomFixture flatImage(double value) {
  DicomFixture image = smallImage(value);
  image.set(0x0008, 0x0080, "Centre");
  return image;
}

// Reads a whole row as text, so that one QCOMPARE covers its number, mean, standard deviation and
// SNR together and a failure names the column that differs.
QStringList rowTexts(QTableWidget* table, int row) {
  QStringList texts;
  for (int column = 0; column < table->columnCount(); ++column)
    texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
  // A cell without an item has been read as an empty string, so a missing cell shows as a mismatch
  // in the comparison instead of a null pointer being followed.
  return texts;
}

}  // namespace

// Each test builds its own WindowFixture, hence its own folder, ROI sets, settings and history.
// None relies on what another one recorded, and they can be run singly. The usual order within a
// test is to write settings and ROI files, show the window, queue the answers to the dialogs
// expected, act, then check the panels and the history file.
class TestRoiWindow : public QObject {
  Q_OBJECT

private slots:
  void tableShowsTheStatistics();
  void optionChangeRemeasuresTheSameRois();
  // Qt Test runs a slot ending in _data first, to fill the rows which the slot of the same name
  // then fetches with QFETCH, once per row. The column names must match in both.
  void failedDisplays_data();
  void failedDisplays();
  void overlayIsDrawnInBlue();
  void fileGoneSinceItWasAdded();
  void userSetsFoundWithoutWorkingFolderSets();
  void uniformityAreaAndMap();
  void blankImageCannotBeJudged();
  void zoneDrawnOverAMarker();
  void historyAndReference();
  void historyInAnAccentedFolderOfTheSettings();
  void unusableHistoryIsSaidOnce();
  void trendsAndReport();
  void referenceTabOfImagesWithMissingTags();
  void trendsHaveASeriesPerSizeClassAndReferencePeriod();
  void reportWrittenAsideWhileTheWindowAnswers();
  void commentWrittenOnAnImagesRecord();
  void trendsSayWhenThereIsNothingToShow();
  void trendsKeepUnitsApart_data();
  void trendsKeepUnitsApart();
  void trendsNameUnitsAsTheRegisterDoes();
  void trendValueAxesInFrenchWithoutExponent_data();
  void trendValueAxesInFrenchWithoutExponent();
  void trendDatesNeverRepeated_data();
  void trendDatesNeverRepeated();
  void trendsOfTheDemoImages();
};

// Shows one image without noise and reads the table back as the user sees it. With every sample at
// 512 the mean reads "512,00" and the deviation "0,00", which leaves the signal-to-noise ratio no
// finite value: the cell must hold a dash, not an infinity or a zero.
void TestRoiWindow::tableShowsTheStatistics() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("flat.dcm", flatImage(512)))}, false);
  QTableWidget* table = fixture.window().form()->roiTabs->infoROI();
  // Checked before the cells: on a failure QCOMPARE leaves the test here, so item(0, 1) below,
  // which is followed without a null test, is not reached with an empty table.
  QCOMPARE(table->rowCount(), 2);
  // Decimal commas, and a dash for the SNR of discs without noise.
  QCOMPARE(rowTexts(table, 0), (QStringList{"7", "512,00", "0,00", "—"}));
  QCOMPARE(rowTexts(table, 1), (QStringList{"8", "512,00", "0,00", "—"}));
  QCOMPARE(table->item(0, 1)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
  QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Écart-type"));
}

// Shows an image, notes where its first disc lies and which actor draws it, then calls the
// option's handler directly. The discs must be measured again without being placed or drawn anew.
void TestRoiWindow::optionChangeRemeasuresTheSameRois() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("flat.dcm", flatImage(300)))}, false);
  DicomViewer* viewer = fixture.window().getViewer();
  // The centre is copied out as plain integers and the actor as a pointer, so the comparison
  // further down does not depend on the Roi object itself outliving the new measurement.
  const int centreX = viewer->getRois().front().getCenterX(), centreY = viewer->getRois().front().getCenterY();
  vtkActor* circle = viewer->getRois().front().getCircleActor();
  // A marker text that no measurement could give. If the handler left the table alone the cell
  // would still read "stale"; "300,00" afterwards can only come from the row being written again.
  fixture.window().form()->roiTabs->infoROI()->item(0, 1)->setText(QStringLiteral("stale"));

  fixture.window().onCsvOptionChanged(0);
  QCOMPARE(int(viewer->getRois().size()), 2);
  // Fetched again after the change rather than kept from before, as the list of discs may have
  // been rebuilt in between and an older reference into it would then dangle.
  const Roi& after = viewer->getRois().front();
  // The same discs and their statistics; their overlay stays as it was.
  QCOMPARE(after.getCircleActor(), circle);
  QCOMPARE(after.getCenterX(), centreX);
  QCOMPARE(after.getCenterY(), centreY);
  QCOMPARE(fixture.window().form()->roiTabs->infoROI()->item(0, 1)->text(), QStringLiteral("300,00"));
  // overrideCursor() returns null when no override is in force: any wait pointer put up during the
  // measuring has been taken down as often as it was set.
  QVERIFY(!QApplication::overrideCursor());
}

// The messages carry the marker WORKING-FOLDER because the fixture's folder is known only when the
// test runs. The test puts the real path in its place before comparing.
void TestRoiWindow::failedDisplays_data() {
  QTest::addColumn<QString>("smallSet");  // the ROI file for the failing small image, if any
  QTest::addColumn<bool>("damaged");
  QTest::addColumn<QString>("message");
  // An empty set means that no 18x24 file is written. The 24x30 set is there in every row of this
  // table, so the lookup fails on the size and not because the folder is empty.
  QTest::newRow("no ROI file for the size") << "" << false
      << "Aucun fichier de ROIs n'a été trouvé.\nDossier cherché : WORKING-FOLDER/ROIs/\nFichier : WORKING-FOLDER/failing.dcm";
  // The data line has five values under a header of four names, which is what makes the file
  // malformed. The discs' values themselves are ordinary.
  QTest::newRow("malformed ROI file") << "ROI,x,y,radius\n1,0,1,0.5,2\n" << false
      << "Impossible de lire fichier .CSV; veuillez vérifier sa structure. \nFichier invalide.\nFichier : WORKING-FOLDER/failing.dcm";
  // The ROI set is a good one, so the failure can come only from the pixels. This message is just
  // a beginning: the test appends the path and the reason once it has written the damaged file.
  QTest::newRow("unreadable pixels") << kSmallSet << true << "Impossible de lire le fichier ";
}

// Shows a good large image, then a small one that fails in one of three ways, and checks the
// single error box and everything the window must have cleared. Starting from a good image
// matters: with an empty window, leftovers of the previous display could not be noticed.
void TestRoiWindow::failedDisplays() {
  QFETCH(QString, smallSet);
  QFETCH(bool, damaged);
  QFETCH(QString, message);
  ModalAnswerer answerer;
  WindowFixture fixture;
  fixture.writeRoiFile("large CR et DR(24x30).csv", kSmallSet);
  if (!smallSet.isEmpty())
    fixture.writeRoiFile("small CR et DR(18x24).csv", smallSet.toStdString());
  fixture.show();
  FalvaneUI& window = fixture.window();
  message.replace(QStringLiteral("WORKING-FOLDER"), QString::fromStdString(fixture.folder));

  // A first, large image displays; its statistics stay when the next one fails.
  DicomFixture large = flatImage(100);
  // 3000 by 2400 pixels at 0.1 mm is 300 by 240 mm, so this image takes the 24x30 set while the
  // failing one, 30 by 24 mm, looks for the 18x24 one.
  large.columns = 3000;
  large.rows = 2400;
  window.addFiles({QString::fromStdString(fixture.writeImage("large.dcm", large))}, false);
  const int rowsBefore = window.form()->roiTabs->infoROI()->rowCount();
  // Two rows are needed at this point; without them, the later check that the table is empty would
  // pass even if a failed display cleared nothing.
  QCOMPARE(rowsBefore, 2);

  const std::string path = fixture.path("failing.dcm");
  if (damaged) {
    // The damaged file has the same 300 by 240 pixels at 0.1 mm as the small image, so the header
    // panel's "30.0 x 24.0mm" further down holds for each row of the data.
    writeDamagedImage(path, 300, 240, "0.1");
    message += QString::fromStdString(path + " : " + kDamagedImageReason);
  } else {
    flatImage(100).write(path);
  }
  // Queued before the action because the box is modal: it runs inside addFiles, which does not
  // return until the box is answered.
  answerer.answerBox(QMessageBox::Ok);
  // Sets the wait pointer by hand, as if the display had begun from a longer task. The two pointer
  // checks at the end then mean something: the arrow must be back while the box is open, and no
  // override may remain afterwards.
  showWaitPointer();
  window.addFiles({QString::fromStdString(path)}, false);
  // Tested before the box count, so that a dialog nobody queued an answer for is reported as such
  // instead of as a puzzling number.
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(int(answerer.boxes.size()), 1);
  const SeenBox& box = answerer.boxes.front();
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.title, QStringLiteral("Erreur"));
  // The table's messages are typed with ordinary spaces. The same typography function is applied
  // to the expected text, so the comparison covers the wording while the non-breaking spaces
  // follow the shared rule.
  QCOMPARE(box.text, frenchTypography(message));
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QVERIFY(box.topLevel);
  // The failing file is the current one although nothing of it could be shown: the failure does
  // not send the window back to the large image.
  QCOMPARE(window.getCurrentFile()->getPath(), path);
  // The information panel describes the failing file all the same.
  QCOMPARE(window.form()->headerInfos->item(1, 0)->text(), QStringLiteral("30.0 x 24.0mm"));
  // Nothing of the image shown before stays: no statistics, a blank view; the box had the arrow.
  QVERIFY(rowsBefore > 0);
  QCOMPARE(window.form()->roiTabs->infoROI()->rowCount(), 0);
  // Compared by identity with the viewer's own blank render window: the widget must have been
  // switched to it, which is stricter than looking for an empty picture.
  QCOMPARE(window.form()->vtkWidget->renderWindow(),
           static_cast<vtkRenderWindow*>(window.getViewer()->getBlankRenderWindow()));
  QVERIFY(!box.waitPointer);
  QVERIFY(!QApplication::overrideCursor());
}

// Grabs the view as an image and counts the pixels that are blue in absolute terms. A greyscale
// picture has equal red, green and blue, so none of its pixels can have blue above 120 with red
// and green under 60; what is counted has to be drawn over the image.
void TestRoiWindow::overlayIsDrawnInBlue() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1.2,0.8\n");
  fixture.show();
  DicomFixture image = flatImage(0);
  // A ramp of 5 per column and 1 per row gives the view a range of greys, so that the circle is
  // looked for over a real picture and not over a uniform one.
  image.pixel = [](unsigned x, unsigned y) { return 1000.0 + 5.0 * x + y; };
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("shown.dcm", image))}, false);
  const QImage shot = fixture.window().form()->vtkWidget->grab().toImage();
  int blue = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.blue() > 120 && c.red() < 60 && c.green() < 60)
        ++blue;
    }
  // The threshold asks for more than a few stray pixels, yet leaves room for the view's size and
  // for line smoothing, which pales the edge of the circle. On failure the count is printed.
  QVERIFY2(blue > 50, qPrintable(QStringLiteral("%1 blue pixels").arg(blue)));
}

// Lists two files, deletes the second one from the disk, then selects it. The window has to say
// which file is missing, clear the first image's statistics and keep the entry in its list.
void TestRoiWindow::fileGoneSinceItWasAdded() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  FalvaneUI& window = fixture.window();
  const std::string first = fixture.writeImage("first.dcm", flatImage(100));
  const std::string gone = fixture.writeImage("gone.dcm", flatImage(200));
  window.addFiles({QString::fromStdString(first), QString::fromStdString(gone)}, false);
  // The rows of the first image, which is the one shown after adding both. They are what must
  // disappear when the selection fails.
  QCOMPARE(window.form()->roiTabs->infoROI()->rowCount(), 2);
  // Removed after being listed: a file missing at the time of adding would take another road than
  // one that vanishes before it is displayed.
  std::filesystem::remove(gone);

  ModalAnswerer answerer;
  // The answer is queued before the row is selected, since selecting displays the file and opens
  // the box within that same call.
  answerer.answerBox(QMessageBox::Ok);
  window.form()->tableFiles->selectRow(1);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(int(answerer.boxes.size()), 1);
  QCOMPARE(answerer.boxes[0].title, QStringLiteral("Erreur"));
  QCOMPARE(answerer.boxes[0].text,
           QString::fromStdString("Impossible de lire le fichier " + gone + "\u00a0: fichier introuvable"));
  QCOMPARE(window.form()->roiTabs->infoROI()->rowCount(), 0);
  // The list keeps the file: the user may put it back.
  QCOMPARE(window.getFiles().size(), std::size_t(2));
}

void TestRoiWindow::userSetsFoundWithoutWorkingFolderSets() {
  // Started from a menu, the working folder is the home folder: no ROIs/ there.
  WindowFixture fixture;
  // Takes away the ROIs folder of the working folder, so that the search has to go on to the
  // user's data folder. QVERIFY makes sure it is gone; otherwise sets found there could hide a
  // failure.
  QVERIFY(QDir(QString::fromStdString(fixture.path("ROIs"))).removeRecursively());
  const std::string userSets = fixture.path("data/falvane/ROIs");
  std::filesystem::create_directories(userSets);
  std::ofstream(userSets + "/mine CR et DR(18x24).csv") << kSmallSet;
  // Points the user's data folder at the fixture, where falvane/ROIs was just filled. The object
  // is a local one and stays in force for the whole test, since the export looks for the sets
  // again.
  const ScopedEnvironment dataHome("XDG_DATA_HOME", QByteArray::fromStdString(fixture.path("data")));
  fixture.show();
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("flat.dcm", flatImage(512)))}, false);
  QTableWidget* table = fixture.window().form()->roiTabs->infoROI();
  QCOMPARE(table->rowCount(), 2);
  QCOMPARE(rowTexts(table, 0), (QStringList{"7", "512,00", "0,00", "—"}));

  // The export finds them the same way.
  ModalAnswerer answerer;
  // Declared before the handler that captures it by reference; the handler runs later, inside
  // onExportBtnClick, while this string is still alive.
  const std::string exported = fixture.path("out.csv");
  answerer.handleDialog([&exported](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    typeFileName(dialog, QString::fromStdString(exported));
    // QFileDialog makes done() protected, whereas QDialog has it public: the cast gives access,
    // and the virtual call still runs the file dialog's own version. The dialog is closed as
    // accepted with the name typed just before.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  // The second dialog of the export is a message box. Answers are queued in the order in which the
  // dialogs open: first the file name, then this one.
  answerer.answerBox(QMessageBox::Ok);
  fixture.window().onExportBtnClick();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  // The text looked for starts and ends with CRLF, so both lines must match whole: the disc
  // numbers 7 and 8, then their means, with semicolons between the cells and decimal commas. The
  // file is read as bytes so that the line ends can be seen.
  QVERIFY(readFileBytes(exported).find("\r\nROI;7;8\r\nMoyenne;512,00;512,00\r\n") != std::string::npos);
}

namespace {

// Pixels of the view that are clearly blue: the map's colour below the average.
int bluePixels(const QImage& shot) {
  // Counts on differences between channels rather than on absolute levels, as the map is laid over
  // the image and its colour varies with what lies under it. A pixel of (60, 60, 200) counts, with
  // 140 more blue than red and green; a grey of (200, 200, 200) does not.
  int count = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      // The condition is a bool and adds 1 or 0. Both differences must exceed 80, which leaves out
      // cyan and magenta tints where one other channel is strong too.
      count += c.blue() - c.red() > 80 && c.blue() - c.green() > 80;
    }
  return count;
}

// The row of the uniformity table whose label is `label`, or -1.
int rowOf(QTableWidget* table, const QString& label) {
  // Takes the first match, so a label found twice would give the upper row. Each row is expected
  // to have an item in column 0.
  for (int row = 0; row < table->rowCount(); ++row)
    if (table->item(row, 0)->text() == label)
      return row;
  // Callers that need a row ask for an index above 0 and not merely other than -1, because row 0
  // holds the verdict: a label found there would be out of place.
  return -1;
}

}  // namespace

// Follows a field with one dark patch through the whole display: the verdict and its tooltip, the
// rows of the "Homogénéité" tab, the place of the worst square, then the coloured map switched on
// and off. The patch's place is known in pixels, so the reported millimetres can be checked by
// hand.
void TestRoiWindow::uniformityAreaAndMap() {
  // Declared first and so destroyed last: C++ undoes locals in reverse order, and the window
  // inside the fixture is gone before this setting of the environment ends.
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", "/nonexistent");
  WindowFixture fixture;
  fixture.writeSettings(kSmallFieldSettings);
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  // A fixed size, set before the window is shown: the number of blue pixels compared further down
  // grows with the view, so its threshold makes sense only at a known size.
  fixture.window().resize(1024, 768);
  fixture.show();
  // 6 x 4.8 cm at 0.1 mm, not turned, with a 12 mm patch 25 % darker.
  DicomFixture image = flatImage(0);
  image.columns = 600;
  image.rows = 480;
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // A checkerboard of 1000 and 1020 averages 1010 and gives the field some noise, so the ratios
  // have a finite value. In the patch both levels are multiplied by 0.75, which averages 757.5.
  image.pixel = [](unsigned x, unsigned y) {
    const double value = 1000.0 + 20 * ((x + y) % 2);
    // The patch covers columns 295 to 414 and stored rows 215 to 334, 120 pixels or 12 mm each
    // way. It is larger than the 10 mm square expected inside it, so that square holds nothing but
    // dark pixels.
    return x >= 295 && x < 415 && y >= 215 && y < 335 ? 0.75 * value : value;
  };
  FalvaneUI& window = fixture.window();
  window.addFiles({QString::fromStdString(fixture.writeImage("patch.dcm", image))}, false);
  const WindowForm* ui = window.form();
  QCOMPARE(ui->uniformityVerdict->text(), QStringLiteral("Homogénéité\u00a0: Non conforme"));
  QVERIFY(ui->uniformityVerdict->toolTip().contains(QStringLiteral("écart de PV")));
  QTableWidget* table = ui->roiTabs->uniformityTable();
  QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Non conforme"));
  // The label is looked up instead of a fixed row number, so rows can be added to the table
  // without breaking the test.
  const int worst = rowOf(table, QStringLiteral("Écart PV max"));
  QVERIFY(worst > 0);
  // The worst square is the one inside the patch: columns 300 to 399, rows 250 to 349 counted from
  // the last stored row (the chest-wall edge), so its centre is 5 mm right of the centre line and
  // 20 mm from the edge, to half a pixel.
  const UniformityResult& result = *window.getExamination()->uniformity;
  // The result keeps the index of its worst square, not a copy. In x, columns 300 to 399 have
  // their centre at pixel 350, 50 pixels right of the middle of the 600 columns: 5 mm at 0.1 mm.
  // The tolerance of 0.06 mm is half a pixel, 0.05, with a little to spare.
  const UniformityPlace& centre = result.rois[result.worstPv].centre;
  QVERIFY(std::abs(centre.xMm - 5) < 0.06);
  QVERIFY(std::abs(centre.yMm - 20) < 0.06);
  // The expected text is built from the computed centre, not typed as "5,0" and "20,0": a shift of
  // half a pixel, allowed just above, could round to a neighbouring tenth.
  const QString where = QStringLiteral("(x ") + QString::fromStdString(frenchNumber(centre.xMm, 1)) +
                        QStringLiteral(" mm, y ") + QString::fromStdString(frenchNumber(centre.yMm, 1)) + QStringLiteral(" mm)");
  QVERIFY2(table->item(worst, 1)->text().endsWith(where), qPrintable(table->item(worst, 1)->text()));
  QVERIFY(rowOf(table, QStringLiteral("ROI 7")) > 0);
  QVERIFY(rowOf(table, QStringLiteral("ROI 8")) > 0);
  QVERIFY(rowOf(table, QStringLiteral("Réglages")) > 0);
  // How the values were read: a DR detector the register says nothing of, linear at the offset.
  const int response = rowOf(table, QStringLiteral("Réponse du détecteur"));
  QVERIFY(response > 0);
  QCOMPARE(table->item(response, 1)->text(), QString::fromStdString(result.response));
  QVERIFY2(table->item(response, 1)->text().startsWith(QStringLiteral("linéaire, offset 0")),
           qPrintable(table->item(response, 1)->text()));
  // No sample is saturated here, and then the row must be left out altogether, which rowOf reports
  // as -1.
  QCOMPARE(rowOf(table, QStringLiteral("Zones saturées exclues")), -1);

  // The map of d_PV over the image, and back to none; choosing the same map again changes nothing.
  QTest::qWait(50);
  // The count without the map. The discs' overlay is blue as well, so the map is judged by what it
  // adds to this and not by the presence of blue. The short wait before lets pending repaints
  // happen.
  const int blueBefore = bluePixels(ui->vtkWidget->grabFramebuffer());
  // The signal is named as a string because QComboBox in Qt 5 has two currentIndexChanged signals,
  // one with an int and one with a text; the string picks the first.
  QSignalSpy chosen(ui->mapCB, SIGNAL(currentIndexChanged(int)));
  // Set twice on purpose. The combo box signals a change only when the index differs, so the
  // second call must add nothing and the count below stays at 1.
  ui->mapCB->setCurrentIndex(1);
  ui->mapCB->setCurrentIndex(1);
  QCOMPARE(chosen.count(), 1);
  QVERIFY(window.getViewer()->getUniformityOverlay().isShown());
  QTest::qWait(50);
  // Taken while the map is on and compared further down, after the screenshot: changing tabs in
  // between does not alter this copy.
  const QImage withMap = ui->vtkWidget->grabFramebuffer();
  // Kept for a look: the window with the map and the "Homogénéité" tab.
  ui->roiTabs->setCurrentIndex(1);
  // Beside the test's executable and not in the fixture's folder, so that the picture can still be
  // looked at after the test has ended.
  const QString screenshots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(screenshots);
  window.grab().save(screenshots + QStringLiteral("/uniformity-map.png"));
  // At least 2000 pixels more than before: far beyond what antialiasing or a moved label could
  // add, and well under the area which the map covers at this window size. The count is printed on
  // failure.
  QVERIFY2(bluePixels(withMap) > blueBefore + 2000, qPrintable(QString::number(bluePixels(withMap))));
  ui->mapCB->setCurrentIndex(0);
  QCOMPARE(chosen.count(), 2);
  QVERIFY(!window.getViewer()->getUniformityOverlay().isShown());

  // The map stays chosen from image to image, and goes with the image it belongs to.
  ui->mapCB->setCurrentIndex(2);
  // Clears the panels as when an image goes. The verdict and the table must both be emptied even
  // though a map is still chosen. The `result` and `centre` references taken above are not used
  // past this point.
  window.clearRoiTable();
  QCOMPARE(ui->uniformityVerdict->text(), QString());
  QCOMPARE(table->rowCount(), 0);
}

// An image at 0 everywhere has no exposed field, so neither verdict would be true of it. The
// window has to say that it can't be judged, and why, with no figure made up from a division by
// zero.
void TestRoiWindow::blankImageCannotBeJudged() {
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", "/nonexistent");
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("blank.dcm", flatImage(0)))}, false);
  const WindowForm* ui = fixture.window().form();
  // Grey, with why, not "Non conforme"; a figure without a value reads as a dash.
  QCOMPARE(ui->uniformityVerdict->text(), QStringLiteral("Homogénéité\u00a0: Non évaluable"));
  QVERIFY2(ui->uniformityVerdict->toolTip().startsWith(QStringLiteral("aucun champ exposé")),
           qPrintable(ui->uniformityVerdict->toolTip()));
  // The label's style sheet is searched for the colour's name: QColor(215, 215, 215).name() is
  // "#d7d7d7". Building it this way keeps the grey readable as three numbers.
  QVERIFY(ui->uniformityVerdict->styleSheet().contains(QColor(215, 215, 215).name()));
  QTableWidget* table = ui->roiTabs->uniformityTable();
  QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Non évaluable"));
  QCOMPARE(table->item(1, 0)->text(), QStringLiteral("Raison"));
  QCOMPARE(table->item(rowOf(table, QStringLiteral("RSB moyen")), 1)->text(), QStringLiteral("—"));
  // Goes through every value of the table, since any one of the ratios could have been formatted
  // from a missing number and come out as "nan".
  for (int row = 0; row < table->rowCount(); ++row)
    QVERIFY2(!table->item(row, 1)->text().contains(QStringLiteral("nan")), qPrintable(table->item(row, 1)->text()));
}

// Has a lead letter spoil the verdict, draws a zone around it with real mouse events, excludes it,
// then removes it again. The verdict must follow each step, and the settings file must gain and
// lose the zone along with it.
void TestRoiWindow::zoneDrawnOverAMarker() {
  WindowFixture fixture;
  fixture.writeSettings(kSmallFieldSettings);
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.window().resize(1024, 768);
  fixture.show();
  // 6 x 4.8 cm at 0.1 mm, not turned, with a lead letter of 6 x 8 mm: stored columns 400 to 459,
  // rows 300 to 379, which are turned rows 100 to 179 from the chest-wall edge.
  DicomFixture image = flatImage(0);
  image.columns = 600;
  image.rows = 480;
  // The unit's serial number (0018,1000) and the plate (0018,1004) are set because a zone is kept
  // per unit and plate: together they make the key "SN42/PL01" looked up in the settings below.
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01");
  // The letter reads 100 in a field that averages 1010, a gap far too large for any tolerance, so
  // "Non conforme" is certain as long as it is part of what is judged.
  image.pixel = [](unsigned x, unsigned y) {
    return x >= 400 && x < 460 && y >= 300 && y < 380 ? 100.0 : 1000.0 + 20 * ((x + y) % 2);
  };
  FalvaneUI& window = fixture.window();
  window.addFiles({QString::fromStdString(fixture.writeImage("marker.dcm", image))}, false);
  const WindowForm* ui = window.form();
  QCOMPARE(ui->uniformityVerdict->text(), QStringLiteral("Homogénéité\u00a0: Non conforme"));
  QVERIFY(window.getViewer()->getUniformityOverlay().isExcludedShown());

  // A rubber band drawn with the mouse around the letter, then "Exclure cette zone".
  ZonePanel* zones = ui->roiTabs->zonePanel();
  // The zone panel is made the current tab first, so that its buttons are used as a user would
  // find them. Nothing is drawn yet, hence no zone to exclude and a disabled button.
  ui->roiTabs->setCurrentWidget(zones);
  QVERIFY(!zones->excludeButton()->isEnabled());
  zones->drawButton()->click();
  QTest::qWait(50);
  // Used right after by the conversion of points, so the wait above matters: the view must have
  // been laid out and drawn for its camera to give usable coordinates.
  vtkRenderer* renderer = window.getViewer()->getImageViewer()->GetRenderer();
  // Turns a pixel of the displayed image into a point of the widget. VTK gives physical pixels
  // counted from the bottom left, Qt wants logical ones from the top left: hence the division by
  // the ratio and the flip of y. With a ratio of 2, a widget 600 high and a display y of 200, the
  // result is 600 - 1 - 100 = 499.
  const auto widgetPoint = [&](double p, double q) {
    renderer->SetWorldPoint(p, q, 0.0, 1.0);
    renderer->WorldToDisplay();
    const double* display = renderer->GetDisplayPoint();
    const double ratio = ui->vtkWidget->devicePixelRatioF();
    return QPoint(int(std::lround(display[0] / ratio)), int(std::lround(ui->vtkWidget->height() - 1 - display[1] / ratio)));
  };
  // Dragging the left button in the view normally changes window and level. The value is kept to
  // check that, while a zone is being drawn, the drag serves only the drawing.
  const double levelBefore = window.getViewer()->getImageViewer()->GetColorLevel();
  // The corners (388, 88) and (472, 192) leave 12 pixels around the letter, whose columns are 400
  // to 459 and turned rows 100 to 179. From the centre line at column 300 this makes 8.8 to 17.2
  // mm. The move halfway is needed for the band to be dragged like a real one.
  QTest::mousePress(ui->vtkWidget, Qt::LeftButton, Qt::NoModifier, widgetPoint(388, 88));
  QTest::mouseMove(ui->vtkWidget, widgetPoint(430, 140));
  QTest::mouseRelease(ui->vtkWidget, Qt::LeftButton, Qt::NoModifier, widgetPoint(472, 192));
  QCOMPARE(window.getViewer()->getImageViewer()->GetColorLevel(), levelBefore);  // no window and level meanwhile
  QVERIFY(zones->excludeButton()->isEnabled());
  // About x 8.8 to 17.2 mm and y 8.8 to 19.2 mm, to a displayed pixel.
  QVERIFY2(zones->drawnLabel()->text().contains(QStringLiteral("Zone tracée : x ")), qPrintable(zones->drawnLabel()->text()));
  zones->excludeButton()->click();
  QCOMPARE(ui->uniformityVerdict->text(), QStringLiteral("Homogénéité\u00a0: Conforme"));
  QCOMPARE(zones->zoneList()->count(), 1);
  // Fetched after the exclusion, since the image has been judged anew and an earlier reference
  // would not show the new zones.
  const UniformityResult& result = *window.getExamination()->uniformity;
  QCOMPARE(int(result.zones.size()), 1);
  const SampleRect& zone = result.zones.front();
  // The upper bounds lie one past the last pixel, so covering columns 400 to 459 needs p1 at 460
  // or more. The first four conditions say that the letter is inside; the last two that the zone
  // was not stretched far beyond what was drawn.
  QVERIFY2(zone.p0 <= 400 && zone.p1 >= 460 && zone.q0 <= 100 && zone.q1 >= 180 && zone.p0 > 380 && zone.q1 < 200,
           qPrintable(QString("%1 %2 %3 %4").arg(zone.p0).arg(zone.p1).arg(zone.q0).arg(zone.q1)));
  QVERIFY(result.roisLeftOut > 0);
  // Kept for this unit and plate in the settings file, for the window and for falvane-export.
  std::vector<std::string> problems;
  // Read back with the reader for settings files rather than from the window, so this checks what
  // was written to the disk.
  const ExclusionZones kept = readExclusionZones(fixture.path("config/falvane/falvane.ini"), problems);
  // at() throws when the key is absent, so a zone filed under another unit or plate fails here and
  // can't be mistaken for an empty list.
  QCOMPARE(kept.byDetector.at("SN42/PL01").size(), std::size_t(1));
  // The drawing mode ends with the exclusion: the button is up again, and the next drag in the
  // view is an ordinary one.
  QVERIFY(!zones->drawButton()->isChecked());

  // Removed from the list: the letter is judged again.
  zones->zoneList()->setCurrentRow(0);
  // Removal acts on the list's current row, which is why the line before selects one.
  zones->removeButton()->click();
  QCOMPARE(zones->zoneList()->count(), 0);
  QCOMPARE(ui->uniformityVerdict->text(), QStringLiteral("Homogénéité\u00a0: Non conforme"));
  // count() is used here instead of at(): the key itself must be gone, not left behind with an
  // empty list.
  QCOMPARE(readExclusionZones(fixture.path("config/falvane/falvane.ini"), problems).byDetector.count("SN42/PL01"),
           std::size_t(0));
}

namespace {

// One plate's flat field on a given day, brighter by `gain`.
DicomFixture weekImage(const char* date, const char* uid, double gain, const char* plate = "PL01") {
  // Starts from flatImage(0) for its tags; the pixel function set below replaces the constant
  // level.
  DicomFixture image = flatImage(0);
  // Sets the Series Date and Time, the SOP Instance UID, the serial number and the plate. Exposure
  // in µAs (0018,1153) is 50000, that is 50 mAs, the figure expected in the box of a clicked
  // point. The UID must differ between images, since the history keeps one record for each.
  image.set(0x0008, 0x0021, date).set(0x0008, 0x0031, "090000").set(0x0008, 0x0018, uid)
      .set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, plate).set(0x0018, 0x1153, "50000");
  // The gain is captured by value because the function outlives this call inside the returned
  // image. It multiplies the noise as well as the level, so two weeks differ by a pure ratio: a
  // gain of 1.12 gives a deviation of 12 %.
  image.pixel = [gain](unsigned x, unsigned y) { return gain * (1000.0 + 20 * ((x + y) % 2)); };
  return image;
}

}  // namespace

// Follows two images of one plate through the history: the first becomes the reference by itself,
// the second is compared with it, then is marked as the reference of a new period. It ends with a
// window whose settings turn the history off.
void TestRoiWindow::historyAndReference() {
  WindowFixture fixture;
  fixture.writeSettings(kSmallFieldSettings);
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  FalvaneUI& window = fixture.window();
  const WindowForm* ui = window.form();
  const QString first = QString::fromStdString(fixture.writeImage("week1.dcm", weekImage("20261201", "1.1", 1.0)));
  const QString second = QString::fromStdString(fixture.writeImage("week2.dcm", weekImage("20261208", "1.2", 1.12)));
  // Added alone, before the second one, so that the history is empty when it is recorded and it
  // becomes the plate's reference.
  window.addFiles({first}, false);
  // The first image of its plate is its reference.
  QVERIFY(ui->roiTabs->baselineTitle()->text().startsWith(QStringLiteral("Cette image est la référence")));
  // Marking is offered only for an image that is not yet its own reference, so the button is off
  // here and on for the second image.
  QVERIFY(!ui->roiTabs->markBaselineBtn()->isEnabled());
  window.addFiles({second}, false);
  QCOMPARE(ui->roiTabs->baselineTitle()->text(), QStringLiteral("Référence\u00a0: 01/12/2026 09:00 (week1.dcm), première image"));
  QVERIFY(ui->roiTabs->markBaselineBtn()->isEnabled());
  QTableWidget* table = ui->roiTabs->baselineTable();
  QCOMPARE(table->item(0, 0)->text(), QStringLiteral("ROI 7 moyenne"));
  // The second image is the first times 1.12, so the deviation is 12.0 % against a tolerance of 10
  // %, and the row must be coloured.
  QCOMPARE(table->item(0, 3)->text(), QStringLiteral("12,0"));  // beyond 10 %: in red
  QCOMPARE(table->item(0, 4)->text(), QStringLiteral("écart relatif ≤ 10,0 %"));
  QCOMPARE(table->item(0, 0)->background().color(), QColor(245, 195, 195));
  // The largest uniformity deviations: a difference of points, with a tolerance of their own.
  QStringList criteria;
  // Collects the criterion of each row whose label begins with "Écart", whatever its position.
  // Exactly two are expected, both as a difference in points: a ratio of two small percentages
  // would say little.
  for (int row = 0; row < table->rowCount(); ++row)
    if (table->item(row, 0)->text().startsWith(QStringLiteral("Écart")))
      criteria << table->item(row, 4)->text();
  QCOMPARE(criteria, (QStringList{"différence ≤ 5,0 points", "différence ≤ 5,0 points"}));

  // The second becomes a reference, with why; a cancelled question marks nothing.
  {
    // Each question has an answerer of its own in its own block, so the counts of one do not mix
    // with those of the next.
    ModalAnswerer answerer;
    answerer.handleDialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    ui->roiTabs->markBaselineBtn()->click();
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    // Nothing pending proves that the question was really asked. Without this check, a button that
    // did nothing would pass for a question cancelled.
    QCOMPARE(answerer.pending(), 0);
  }
  QVERIFY(ui->roiTabs->baselineTitle()->text().startsWith(QStringLiteral("Référence\u00a0: 01/12/2026 09:00")));
  {
    ModalAnswerer answerer;
    answerer.handleDialog([](QWidget* dialog) {
      // The type is checked before the dialog is used. QVERIFY and QCOMPARE inside a lambda leave
      // only the lambda, so the test goes on after a failure here, though it is recorded as
      // failed.
      auto* input = qobject_cast<QInputDialog*>(dialog);
      QVERIFY(input);
      QCOMPARE(input->labelText(), QStringLiteral("Motif (facultatif)\u00a0:"));
      // Typed with spaces at both ends and several inside: the title expected below reads "plaque
      // changée", so the reason is trimmed and its inner spaces reduced to one before being kept.
      input->setTextValue(QStringLiteral("  plaque   changée "));
      input->accept();
    });
    ui->roiTabs->markBaselineBtn()->click();
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    QCOMPARE(answerer.pending(), 0);
  }
  // Only the beginning and the end of the sentence are compared, as the middle holds the day on
  // which the test runs.
  QVERIFY2(ui->roiTabs->baselineTitle()->text().startsWith(
               QStringLiteral("Cette image est la référence de son appareil, de sa plaque ou de son détecteur et de son "
                              "format à partir du 08/12/2026 09:00 (définie le ")),
           qPrintable(ui->roiTabs->baselineTitle()->text()));
  QVERIFY2(ui->roiTabs->baselineTitle()->text().endsWith(
               QStringLiteral(" par ") + QString::fromStdString(currentUserName()) + QStringLiteral("\u00a0: plaque changée).")),
           qPrintable(ui->roiTabs->baselineTitle()->text()));
  QVERIFY(!ui->roiTabs->markBaselineBtn()->isEnabled());
  // The first image was acquired before it: it stays the reference of its own period.
  window.onShowImage(0, 3);
  QVERIFY2(ui->roiTabs->baselineTitle()->text().startsWith(QStringLiteral("Cette image est la référence")),
           qPrintable(ui->roiTabs->baselineTitle()->text()));
  QVERIFY(ui->roiTabs->baselineTitle()->text().contains(QStringLiteral("à partir du 01/12/2026 09:00 (première image)")));

  // Both are in the user's history, once each however often they are shown.
  window.onShowImage(1, 3);
  HistoryDatabase history;
  // A second connection to the file that the window is using: the checks see what was really
  // stored, not what the window holds in memory.
  QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
  QCOMPARE(history.records().size(), std::size_t(2));
  QVERIFY(history.find("1.2")->baseline);
  QCOMPARE(history.find("1.1")->uniformity->verdict, std::string("Conforme"));
  // The file's hash is computed aside, and recorded when ready.
  QFile bytes(first);
  QVERIFY(bytes.open(QIODevice::ReadOnly));
  // The expected value is computed here from the file itself, in the same form as the one stored:
  // lower-case hexadecimal text.
  const std::string expected = QCryptographicHash::hash(bytes.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
  // Repeats the lookup until the value matches or the time is up, letting events run in between. A
  // plain comparison could come before the hash, which is computed apart from the display, has
  // been recorded.
  QTRY_COMPARE(history.find("1.1")->sha256, expected);

  // Turned off in the settings, the window records nothing more.
  std::filesystem::create_directories(fixture.path("config/falvane"));
  // Opening the stream empties the file, so these lines replace the settings written at the start,
  // the field size included. The temporary stream is closed at the end of the statement, before
  // the new window is made.
  std::ofstream(fixture.path("config/falvane/falvane.ini")) << "[historique]\nenregistrer=non\n";
  // A new window, as the change has to be read from the settings; the first one stays as it was.
  FalvaneUI quiet;
  quiet.show();
  QVERIFY(QTest::qWaitForWindowExposed(&quiet));
  quiet.addFiles({QString::fromStdString(fixture.writeImage("week3.dcm", weekImage("20261215", "1.3", 1.0)))}, false);
  QCOMPARE(quiet.form()->roiTabs->infoROI()->rowCount(), 2);
  QCOMPARE(quiet.form()->roiTabs->baselineTitle()->text(), QStringLiteral("L'historique n'est pas enregistré."));
  // Still two records: the third image was measured and shown, but left no trace in the history
  // opened above.
  QCOMPARE(history.records().size(), std::size_t(2));
}

// Names a history file in a folder with an accent and a space, in a settings file written as
// UTF-8. Reading the path in another encoding would create a second, wrongly named folder or fall
// back on the usual place.
void TestRoiWindow::historyInAnAccentedFolderOfTheSettings() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  // The settings file as a text editor writes it, in UTF-8, naming a folder with accents.
  const std::string folder = fixture.path("Contrôle qualité");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(fixture.path("config/falvane"));
  std::ofstream(fixture.path("config/falvane/falvane.ini"))
      << "[historique]\nfichier=" << folder << "/historique.sqlite\ntolerance=7,5\n";
  fixture.show();
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("week1.dcm", weekImage("20261201", "3.1", 1.0)))},
                            false);
  // Recorded there, and nowhere else.
  std::vector<std::string> found;
  // Looks through the whole fixture folder, so a history created anywhere else, such as in the
  // default data folder, appears in the list and makes the comparison fail.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture.folder))
    if (entry.path().filename() == "historique.sqlite")
      found.push_back(entry.path().string());
  QCOMPARE(found, std::vector<std::string>{folder + "/historique.sqlite"});
  HistoryDatabase history;
  QVERIFY(history.open(folder + "/historique.sqlite"));
  QVERIFY(history.find("3.1"));
}

// Makes the history impossible to open and shows images three times. The user must be told once,
// not at each image, and the measuring must go on without the history.
void TestRoiWindow::unusableHistoryIsSaidOnce() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  // A folder is created under the database's own name: SQLite cannot open it as a file, whatever
  // the rights of the user running the test. It has to be there before the first image is
  // recorded.
  std::filesystem::create_directories(fixture.path("data/falvane/historique.sqlite"));
  fixture.show();
  ModalAnswerer answerer;
  // A single answer is queued for three displays, so a second warning would count as an unexpected
  // dialog.
  answerer.answerBox(QMessageBox::Ok);
  FalvaneUI& window = fixture.window();
  window.addFiles({QString::fromStdString(fixture.writeImage("a.dcm", weekImage("20261201", "2.1", 1.0))),
                   QString::fromStdString(fixture.writeImage("b.dcm", weekImage("20261208", "2.2", 1.0)))}, false);
  window.onShowImage(0, 3);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(int(answerer.boxes.size()), 1);
  QCOMPARE(answerer.boxes.front().title, QStringLiteral("Historique"));
  QVERIFY(answerer.boxes.front().text.startsWith(QStringLiteral("L'historique des mesures ne peut pas être enregistré\u00a0:\n")));
  // The measuring went on.
  QCOMPARE(window.form()->roiTabs->infoROI()->rowCount(), 2);
  QCOMPARE(window.form()->roiTabs->baselineTitle()->text(), QStringLiteral("L'historique n'est pas enregistré."));
}

// Records six images through the window, then checks the trend window against the history and the
// PDF report against the same images. The parts depend on one another: the report's proposed
// dates, for instance, come from the last image shown.
void TestRoiWindow::trendsAndReport() {
  // Three weeks of a CR unit's two plates; the first drifts by 5 % a week.
  WindowFixture fixture;
  fixture.writeSettings(kSmallFieldSettings);
  fixture.writeRoiFile("set CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n2,-1,1,0.5\n");
  fixture.show();
  FalvaneUI& window = fixture.window();
  const char* const dates[] = {"20261201", "20261208", "20261215"};
  for (int week = 0; week < 3; ++week)
    for (const char* plate : {"PL01", "PL02"}) {
      // The identifier is also the file's name: "PL01.2" becomes "PL01.2.dcm", which is what the
      // clicked point's box and the report's lines are searched for.
      const std::string uid = std::string(plate) + "." + std::to_string(week);
      // The plate is compared as a std::string because two `const char*` would be compared by
      // address. PL01 gets the gains 1.00, 1.05 and 1.10 while PL02 stays at 1.00, so a drift must
      // show on one plate only.
      const double gain = plate == std::string("PL01") ? 1.0 + 0.05 * week : 1.0;
      window.addFiles({QString::fromStdString(fixture.writeImage(uid + ".dcm", weekImage(dates[week], uid.c_str(), gain, plate)))},
                      false);
    }
  HistoryDatabase history;
  QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
  QCOMPARE(history.records().size(), std::size_t(6));

  window.form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(window.trendWindow());
  QVERIFY(trends);
  // For a unit with several plates, the first entry shows them together. It is the one selected
  // when the window opens, and the charts read below rely on it.
  QCOMPARE(trends->unitChoice()->itemText(0), QStringLiteral("Centre – n° de série SN42 : toutes les plaques ou détecteurs"));
  // The plates side by side: each one's line holds its recorded ROI 1 means, in time order.
  QMap<QString, QList<QPointF>> lines;
  // A chart mixes lines, dots and tolerance bands. The cast gives null for the dots and the bands,
  // so the map keeps the plates' lines and their reference lines, by name.
  for (QtCharts::QAbstractSeries* series : trends->chart(TrendWindow::Roi1Mean)->series())
    if (auto* line = qobject_cast<QtCharts::QLineSeries*>(series); line && !qobject_cast<QtCharts::QScatterSeries*>(series))
      lines[line->name()] = line->points();
  QVERIFY(lines.contains("PL01") && lines.contains("PL02"));
  // The expected points come from the history and not from computed means, so this checks the
  // drawing alone, whatever the measurement gave.
  const std::vector<ImageRecord> first = history.records("SN42", "PL01");
  QCOMPARE(lines["PL01"].size(), 3);
  for (int week = 0; week < 3; ++week) {
    QCOMPARE(lines["PL01"][week].y(), first[week].circles.front().mean);
    // The time axis works in milliseconds since the epoch. The recorded date has no time zone, so
    // it is read as local time, as the window is expected to do.
    QCOMPARE(qint64(lines["PL01"][week].x()),
             QDateTime::fromString(QString::fromStdString(first[week].acquired), Qt::ISODate).toMSecsSinceEpoch());
  }
  // The reference is the first week's, across the period.
  QVERIFY(lines.contains("PL01 : référence du 01/12/2026"));
  // Both ends of the reference line have the first week's mean, so it is level, and its last point
  // is at the last image's date: it spans the period rather than marking one day.
  QCOMPARE(lines["PL01 : référence du 01/12/2026"].front().y(), first[0].circles.front().mean);
  QCOMPARE(lines["PL01 : référence du 01/12/2026"].back().y(), first[0].circles.front().mean);
  QCOMPARE(qint64(lines["PL01 : référence du 01/12/2026"].back().x()), qint64(lines["PL01"].back().x()));
  // Each plate in its own colour, its reference and tolerance band in the same.
  QMap<QString, QColor> colours;
  QtCharts::QAreaSeries* pl01Band = nullptr;
  for (QtCharts::QAbstractSeries* series : trends->chart(TrendWindow::Roi1Mean)->series()) {
    if (auto* line = qobject_cast<QtCharts::QLineSeries*>(series); line && !qobject_cast<QtCharts::QScatterSeries*>(series))
      colours[line->name()] = line->pen().color();
    if (auto* area = qobject_cast<QtCharts::QAreaSeries*>(series); area && area->name().startsWith(QStringLiteral("PL01")))
      pl01Band = area;
  }
  QVERIFY(colours["PL01"] != colours["PL02"]);
  QCOMPARE(colours["PL01 : référence du 01/12/2026"], colours["PL01"]);
  QCOMPARE(colours["PL02 : référence du 01/12/2026"], colours["PL02"]);
  QVERIFY(pl01Band);
  // rgb() drops the transparency, so the band and the line are compared by colour alone. The next
  // check asks for the band to be translucent, which would make a comparison of the full colours
  // fail.
  QCOMPARE(pl01Band->color().rgb(), colours["PL01"].rgb());
  QVERIFY(pl01Band->color().alpha() < 255);
  // The window's own legend, which wraps instead of cutting: each plate named in full.
  QVERIFY(trends->legend()->wordWrap());
  QVERIFY2(trends->legend()->text().contains(QStringLiteral("PL01")) && trends->legend()->text().contains(QStringLiteral("PL02")),
           qPrintable(trends->legend()->text()));
  // The legend is rich text in which each plate's colour appears by its name, in the form
  // "#rrggbb"; finding PL02's ties the legend to the line drawn.
  QVERIFY(trends->legend()->text().contains(colours["PL02"].name()));
  // A plate hidden, in every chart; the other stays.
  QCOMPARE(trends->plateBoxes().size(), 2);
  QCheckBox* pl02 = nullptr;
  // The box is found by its text, so the test does not depend on the order of the plates.
  for (QCheckBox* box : trends->plateBoxes())
    if (box->text() == QStringLiteral("PL02"))
      pl02 = box;
  QVERIFY(pl02);
  pl02->setChecked(false);
  // With PL02 unticked, a series must be visible exactly when its name does not begin with "PL02".
  // The test thus covers the plate's line, dots, reference and band, in two of the charts.
  for (const auto quantity : {TrendWindow::Roi1Mean, TrendWindow::UniformityDeviation})
    for (QtCharts::QAbstractSeries* series : trends->chart(quantity)->series())
      QVERIFY2(series->isVisible() == !series->name().startsWith(QStringLiteral("PL02")), qPrintable(series->name()));
  pl02->setChecked(true);
  QVERIFY(!trends->emptyMessage()->isVisible());
  // A point clicked gives its image's record, in a box.
  QSignalSpy chosen(trends, SIGNAL(recordChosen(QString)));
  // The dots are recognised by having the very points of the plate's line: the scatter series and
  // the line series are two objects that must hold the same data.
  QtCharts::QScatterSeries* dots = nullptr;
  for (QtCharts::QAbstractSeries* series : trends->chart(TrendWindow::Roi1Mean)->series())
    if (auto* scatter = qobject_cast<QtCharts::QScatterSeries*>(series); scatter && scatter->points() == lines["PL01"])
      dots = scatter;
  QVERIFY(dots);
  {
    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::Ok);
    // The signal is emitted by hand instead of clicking at a computed place in the chart. The
    // point is the third week's, so the box must describe "PL01.2.dcm" of 15/12/2026.
    emit dots->clicked(lines["PL01"][2]);
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(answerer.boxes.front().title, QStringLiteral("Image"));
    QVERIFY2(answerer.boxes.front().text.startsWith(QStringLiteral("PL01.2.dcm\nDate\u00a0: 15/12/2026 09:00\n")),
             qPrintable(answerer.boxes.front().text));
    // French numbers: mAs 50, ROI 1's mean with a decimal comma.
    QVERIFY2(answerer.boxes.front().text.contains(QStringLiteral("kV\u00a0: 0, mAs\u00a0: 50,")) ||
                 answerer.boxes.front().text.contains(QStringLiteral(", mAs\u00a0: 50, anode")),
             qPrintable(answerer.boxes.front().text));
    QVERIFY2(answerer.boxes.front().text.contains(QRegularExpression(QStringLiteral("ROI 1\u00a0: moyenne \\d+,\\d\\d, "))),
             qPrintable(answerer.boxes.front().text));
  }
  trends->resize(1000, 700);
  QTest::qWait(100);
  const QString screenshots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(screenshots);
  trends->grab().save(screenshots + QStringLiteral("/trends.png"));

  // The report of the period, asked from the menu, read back as text when pdftotext is there.
  const QString pdf = QString::fromStdString(fixture.path("rapport.pdf"));
  {
    ModalAnswerer answerer;
    // The dialog proposes the month that ends on the day of the image shown last, 15/12/2026,
    // hence a start on 15/11/2026. The dates are then changed to the whole of December, so the
    // report can be checked against what was asked and not what was proposed.
    answerer.handleDialog([](QWidget* dialog) {
      const QList<QDateEdit*> edits = dialog->findChildren<QDateEdit*>();
      QCOMPARE(edits.size(), 2);
      // Proposed: the month up to the shown image's day.
      QCOMPARE(edits[1]->date(), QDate(2026, 12, 15));
      QCOMPARE(edits[0]->date(), QDate(2026, 11, 15));
      edits[0]->setDate(QDate(2026, 12, 1));
      edits[1]->setDate(QDate(2026, 12, 31));
      // Who signs, given for this report.
      auto* operatorName = dialog->findChild<QLineEdit*>(QStringLiteral("operatorName"));
      auto* physicistName = dialog->findChild<QLineEdit*>(QStringLiteral("physicistName"));
      QVERIFY(operatorName && physicistName);
      operatorName->setText(QStringLiteral("Claire Petit"));
      physicistName->setText(QStringLiteral("Jacques Roux"));
      static_cast<QDialog*>(dialog)->accept();
    });
    // The second dialog asks for the file's name. The handlers are used in the order in which they
    // were queued, so this one must stay after the period's.
    answerer.handleDialog([&pdf](QWidget* widget) {
      typeFileName(widget, pdf);
      static_cast<QDialog*>(widget)->done(QDialog::Accepted);
    });
    window.form()->actionRapport->trigger();
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    // Both dialogs were opened: a report written without asking for the period or the file would
    // leave a handler pending.
    QCOMPARE(answerer.pending(), 0);
  }
  QVERIFY(QFile(pdf).size() > 1000);
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  // waitForFinished is also false when the program could not be started. The test is then skipped
  // from here on, after the window, its charts and the size of the PDF have been checked.
  if (!pdftotext.waitForFinished(30000) || pdftotext.exitStatus() != QProcess::NormalExit)
    QSKIP("pdftotext is not installed (poppler-utils)");
  QCOMPARE(pdftotext.exitCode(), 0);
  const QString pages = QString::fromUtf8(pdftotext.readAllStandardOutput());
  QVERIFY2(pages.contains(QStringLiteral("Site : Centre")), qPrintable(pages));
  QVERIFY(pages.contains(QStringLiteral("n° de série SN42")));
  // The period asked, not the days of the images found.
  QVERIFY2(pages.contains(QStringLiteral("Période : du 01/12/2026 au 31/12/2026")), qPrintable(pages.left(400)));
  // Each of the six images must be listed, also those within tolerance: a report limited to the
  // failures would miss most of them.
  for (int week = 0; week < 3; ++week)
    for (const char* plate : {"PL01", "PL02"})
      QVERIFY(pages.contains(QString::fromLatin1(plate) + "." + QString::number(week) + ".dcm"));
  QVERIFY(pages.contains(QStringLiteral("Conforme")));
  QVERIFY(pages.contains(QStringLiteral("hors tolérance")));  // PL01's third week: 10.25 %
  QVERIFY(pages.contains(QStringLiteral("Falvane ") + QLatin1String(kAppVersion)));
  QVERIFY2(pages.contains(QStringLiteral("Opérateur : Claire Petit")), qPrintable(pages));
  QVERIFY(pages.contains(QStringLiteral("Physicien médical : Jacques Roux")));
  // A period with no image gives a report all the same, that says so.
  QVERIFY(window.writeReport(QDate(2020, 1, 1), QDate(2020, 1, 2), pdf + ".empty"));
  QProcess empty;
  empty.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf + ".empty", QStringLiteral("-")});
  QVERIFY(empty.waitForFinished(30000) && empty.exitCode() == 0);
  const QString said = QString::fromUtf8(empty.readAllStandardOutput());
  QVERIFY2(said.contains(QStringLiteral("Période : du 01/01/2020 au 02/01/2020")), qPrintable(said));
  QVERIFY2(said.contains(QStringLiteral("Aucune image enregistrée sur la période.")), qPrintable(said));
}

// Shows how the reference tab reads when values are missing: three images of one unit, none with
// an exposure, the last one without a date. A missing value must be told apart from a good or a
// bad one.
void TestRoiWindow::referenceTabOfImagesWithMissingTags() {
  // A unit whose headers hold no exposure and only an Acquisition Date, and an image with no date.
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  FalvaneUI& window = fixture.window();
  const WindowForm* ui = window.form();
  // Makes and writes an image of this unit. The date goes to Acquisition Date and Time (0008,0022
  // and 0008,0032) and not to the series' tags used by weekImage, so the window has to find it
  // there.
  const auto image = [&fixture](const char* name, const char* date, const char* uid, double gain) {
    DicomFixture dicom = flatImage(0);
    // An empty string stands for no date at all: the two tags are then not written, which is not
    // the same as being written empty.
    if (*date)
      dicom.set(0x0008, 0x0022, date).set(0x0008, 0x0032, "141000");
    dicom.set(0x0008, 0x0018, uid).set(0x0018, 0x1000, "CR-9").set(0x0018, 0x1004, "PL07");
    dicom.pixel = [gain](unsigned x, unsigned y) { return gain * (1000.0 + 20 * ((x + y) % 2)); };
    return QString::fromStdString(fixture.writeImage(name, dicom));
  };
  window.addFiles({image("a.dcm", "20250106", "3.1", 1.0), image("b.dcm", "20250113", "3.2", 1.04),
                   image("c.dcm", "", "3.3", 1.0)}, false);
  window.onShowImage(1, 3);
  QCOMPARE(ui->roiTabs->baselineTitle()->text(), QStringLiteral("Référence\u00a0: 06/01/2025 14:10 (a.dcm), première image"));
  QTableWidget* table = ui->roiTabs->baselineTable();
  // The row is found by its label, and the check that follows stops the test if there is none,
  // before the index is used to read cells.
  int masRow = -1;
  for (int row = 0; row < table->rowCount(); ++row)
    if (table->item(row, 0)->text() == QLatin1String("mAs"))
      masRow = row;
  QVERIFY(masRow >= 0);
  // Absent, said so, and not in red: it is neither within nor beyond.
  QCOMPARE(rowTexts(table, masRow), (QStringList{"mAs", "absent", "absent", "absent", "écart relatif ≤ 10,0 %"}));
  QVERIFY(table->item(masRow, 0)->background().color() != QColor(245, 195, 195));
  // The last row sums up what could not be judged, so an absent value can't pass unnoticed among
  // the others.
  QCOMPARE(table->item(table->rowCount() - 1, 0)->text(), QStringLiteral("Absent de l'en-tête, non jugé : mAs"));
  QVERIFY(ui->roiTabs->markBaselineBtn()->isEnabled());
  // The image without a date: compared with nothing, and it cannot be marked.
  window.onShowImage(2, 3);
  // Without a date the image can't be placed before or after any reference. The table is emptied
  // too, so the comparison of the image shown before does not stay on screen.
  QCOMPARE(ui->roiTabs->baselineTitle()->text(),
           QStringLiteral("Date inconnue\u00a0: cette image n'est comparée à aucune référence et ne peut pas en être une."));
  QCOMPARE(table->rowCount(), 0);
  QVERIFY(!ui->roiTabs->markBaselineBtn()->isEnabled());
  HistoryDatabase history;
  QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
  // The undated image is still recorded, with an empty date. It is left out of comparisons, not
  // out of the history.
  QVERIFY(history.find("3.3"));
  QVERIFY(history.find("3.3")->acquired.empty());
  // A missing exposure is stored as "not a number" and not as 0, which could be taken for a value.
  // It has to be tested with isnan, since NaN is not equal even to itself.
  QVERIFY(std::isnan(history.find("3.2")->mas));
}

// One detector used in two formats, with the small one at twice the signal: joined in one line,
// the points would jump between 1000 and 2000 each week. The records are written straight into the
// history, as no pixel is needed for the charts.
void TestRoiWindow::trendsHaveASeriesPerSizeClassAndReferencePeriod() {
  WindowFixture fixture;
  fixture.show();
  {
    // One detector in two formats, the smaller at twice the signal; a reference marked at the
    // third week of the small format; and an image without a date.
    HistoryDatabase history;
    QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
    // Four weeks for each format make eight records. Both formats share the same dates, so only
    // the size class can tell them apart.
    for (int week = 0; week < 4; ++week)
      for (const char* size : {"24x30", "18x24"}) {
        ImageRecord record;
        record.sopInstanceUid = std::string(size) + "." + std::to_string(week);
        record.manufacturer = "Acme";
        record.model = "DR 5";
        record.serialNumber = "DR-8";
        record.detectorId = "DET-B";
        record.sizeClass = size;
        record.acquired = QDate(2025, 1, 6).addDays(7 * week).toString(Qt::ISODate).toStdString() + "T14:10:00";
        record.kvp = 28;
        record.mas = 63.5;
        record.path = "/images/" + record.sopInstanceUid + ".dcm";
        // Rises by 1 % a week from its format's own level: week 2 of the 18x24 format gives 2000 x
        // 1.02 = 2040, the value expected below for the reference marked there.
        const double level = (size == std::string("18x24") ? 2000.0 : 1000.0) * (1 + 0.01 * week);
        record.circles = {{1, level, 10.0, level / 10.0}};
        QVERIFY(history.record(record));
      }
    // A copy of an existing record with a new identifier and no date: it differs from a drawable
    // one in nothing else, so its absence from the lines is due to the date.
    ImageRecord undated = *history.find("18x24.1");
    undated.sopInstanceUid = "undated";
    undated.acquired.clear();
    QVERIFY(history.record(undated));
    // Marks the third week, 20/01/2025, for the 18x24 format. From then on this format has two
    // references, the earlier one ending where this one starts.
    QVERIFY(history.markBaseline("18x24.2", "nouveau réglage", "marie"));
  }
  fixture.window().form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(fixture.window().trendWindow());
  QVERIFY(trends);
  QtCharts::QChart* chart = trends->chart(TrendWindow::Roi1Mean);
  QMap<QString, QList<QPointF>> lines;
  for (QtCharts::QAbstractSeries* series : chart->series())
    if (auto* line = qobject_cast<QtCharts::QLineSeries*>(series); line && !qobject_cast<QtCharts::QScatterSeries*>(series))
      lines[line->name()] = line->points();
  // The instant of a week's images in milliseconds, in local time like the recorded dates. Week 0
  // is 06/01/2025 at 14:10 and week 2 is 20/01/2025.
  const auto at = [](int week) {
    return double(QDateTime(QDate(2025, 1, 6).addDays(7 * week), QTime(14, 10)).toMSecsSinceEpoch());
  };
  // Two series, never one zig-zag line; the image without a date is not placed.
  QCOMPARE(lines["DET-B (24x30)"].size(), 4);
  QCOMPARE(lines["DET-B (18x24)"].size(), 4);
  for (int week = 0; week < 4; ++week) {
    QCOMPARE(lines["DET-B (24x30)"][week], QPointF(at(week), 1000.0 * (1 + 0.01 * week)));
    QCOMPARE(lines["DET-B (18x24)"][week], QPointF(at(week), 2000.0 * (1 + 0.01 * week)));
  }
  // Each with its own references, each over its own period.
  QCOMPARE(lines["DET-B (24x30) : référence du 06/01/2025"], (QList<QPointF>{{at(0), 1000.0}, {at(3), 1000.0}}));
  QCOMPARE(lines["DET-B (18x24) : référence du 06/01/2025"], (QList<QPointF>{{at(0), 2000.0}, {at(2), 2000.0}}));
  QCOMPARE(lines["DET-B (18x24) : référence du 20/01/2025"], (QList<QPointF>{{at(2), 2040.0}, {at(3), 2040.0}}));
  // The reference marked for one format must not appear for the other, although both belong to the
  // same detector.
  QVERIFY(!lines.contains("DET-B (24x30) : référence du 20/01/2025"));
  // French numbers and days on the axes.
  QVERIFY(chart->localizeNumbers());
  QCOMPARE(chart->locale().decimalPoint(), QChar(','));
  const QList<QtCharts::QAbstractAxis*> axes = chart->axes(Qt::Horizontal);
  QCOMPARE(axes.size(), 1);
  QCOMPARE(qobject_cast<QtCharts::QDateTimeAxis*>(axes.front())->format(), QStringLiteral("dd/MM/yyyy"));
}

// Writes a long report and, from a timer, plays the user who goes on working: first by opening the
// trends, then, in a second run, by cancelling. It relies on writeReport letting events through
// while it waits for the writing to end.
void TestRoiWindow::reportWrittenAsideWhileTheWindowAnswers() {
  WindowFixture fixture;
  fixture.show();
  FalvaneUI& window = fixture.window();
  {
    // Ten weeks of two plates, each image from the second week 15 % above its reference: a map
    // for each, from files large enough for the report to take a while.
    HistoryDatabase history;
    QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
    for (int week = 0; week < 10; ++week)
      for (const char* plate : {"PL01", "PL02"}) {
        // Week 0 is the reference; all later weeks are 15 % above it, beyond the tolerance of 10
        // %, so each needs a map in the report and the writing takes longer.
        const double gain = week ? 1.15 : 1.0;
        DicomFixture dicom = weekImage(QDate(2026, 10, 5).addDays(7 * week).toString(QStringLiteral("yyyyMMdd")).toUtf8().constData(),
                                       (std::string(plate) + "." + std::to_string(week)).c_str(), gain, plate);
        dicom.columns = 1200;
        dicom.rows = 1500;
        ImageRecord record;
        record.sopInstanceUid = std::string(plate) + "." + std::to_string(week);
        record.manufacturer = "Acme";
        record.model = "CR 2";
        record.serialNumber = "SN42";
        record.detectorId = plate;
        record.sizeClass = "18x24";
        record.acquired = QDate(2026, 10, 5).addDays(7 * week).toString(Qt::ISODate).toStdString() + "T09:00:00";
        record.kvp = 28;
        record.mas = 50;
        // A real file is written for every record, as the maps have to be computed from pixels. A
        // made-up path, as in the other trend tests, would leave the report too little to do.
        record.path = fixture.writeImage(record.sopInstanceUid + ".dcm", dicom);
        record.circles = {{1, 1000 * gain, 10.0, 100.0}};
        QVERIFY(history.record(record));
      }
  }
  // While the report is written, the window answers: the trends open, over the same history.
  const QString pdf = QString::fromStdString(fixture.path("aside.pdf"));
  // Set from the timer's function, which captures them by reference and runs while writeReport is
  // on the stack. They prove afterwards that it really acted during the writing.
  bool sawProgress = false, answered = false, cancelNow = false;
  QTimer poke;
  poke.setInterval(10);
  // Called every 10 ms. It does nothing until the progress bar and the cancel button exist and are
  // visible, so it acts only while a report is being written.
  QObject::connect(&poke, &QTimer::timeout, [&] {
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("reportProgress"));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("reportCancel"));
    if (!bar || !cancel || !bar->isVisible())
      return;
    sawProgress = true;
    // In the second run the click comes at the first sight of the bar, and again at later ticks if
    // the report has not yet stopped.
    if (cancelNow) {
      QTest::mouseClick(cancel, Qt::LeftButton);
      return;
    }
    if (!answered) {
      QVERIFY(!window.form()->actionRapport->isEnabled());  // one report at a time
      window.form()->actionSuivi->trigger();
      // Stays false, and the attempt is made again at the next tick, unless the trend window is
      // visible while the progress bar still exists: the window must have opened during the
      // writing and not after it.
      answered = window.trendWindow() && window.trendWindow()->isVisible() &&
                 window.findChild<QProgressBar*>(QStringLiteral("reportProgress"));
    }
  });
  {
    ModalAnswerer answerer;
    poke.start();
    // Returns when the file is complete, so the timer can be stopped just after and the results
    // read without waiting.
    QVERIFY(window.writeReport(QDate(2026, 10, 1), QDate(2026, 12, 31), pdf));
    poke.stop();
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  }
  QVERIFY(sawProgress);
  QVERIFY(answered);
  QVERIFY(QFile(pdf).size() > 1000);
  // The progress bar is gone from the window, not merely hidden, and a new report can be asked
  // for.
  QVERIFY(!window.findChild<QProgressBar*>(QStringLiteral("reportProgress")));
  QVERIFY(window.form()->actionRapport->isEnabled());
  QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Rapport PDF écrit : ") + pdf);

  // Cancelled: the report before is left as it was, no box is shown and nothing is left aside.
  const QString kept = QString::fromStdString(fixture.path("kept.pdf"));
  // A file that is already there under the chosen name. Its content is plain text, so the least
  // writing into it would be seen.
  std::ofstream(kept.toStdString()) << "previous report";
  // Reset for the second run; otherwise the value left by the first would make the later check
  // pass whatever happened.
  sawProgress = false;
  cancelNow = true;
  {
    ModalAnswerer answerer;
    poke.start();
    // A cancelled report returns false, as it wrote none, but it is not an error: the status bar
    // says so and no box may appear.
    QVERIFY(!window.writeReport(QDate(2026, 10, 1), QDate(2026, 12, 31), kept));
    poke.stop();
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    QVERIFY(answerer.boxes.empty());
  }
  QVERIFY(sawProgress);
  QCOMPARE(readFileBytes(kept.toStdString()), std::string("previous report"));
  QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Rapport PDF annulé"));
  QVERIFY(window.form()->actionRapport->isEnabled());
  // Looks for what an unfinished writing could leave beside the target: a name beginning with
  // ".kept" or with something after "kept.pdf.". The report "kept.pdf" itself matches neither.
  // rfind with position 0 is a test for a beginning.
  for (const auto& entry : std::filesystem::directory_iterator(fixture.folder))
    QVERIFY2(entry.path().filename().string().rfind(".kept", 0) != 0 &&
                 entry.path().filename().string().find("kept.pdf.") == std::string::npos,
             entry.path().c_str());
}

// Writes a comment on one of two images through the dialog, then checks the history, the label
// under the image and that the other image is not touched.
void TestRoiWindow::commentWrittenOnAnImagesRecord() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  FalvaneUI& window = fixture.window();
  const WindowForm* ui = window.form();
  QVERIFY(!ui->roiTabs->commentBtn()->isEnabled());  // no image yet
  window.addFiles({QString::fromStdString(fixture.writeImage("week1.dcm", weekImage("20261201", "5.1", 1.0))),
                   QString::fromStdString(fixture.writeImage("week2.dcm", weekImage("20261208", "5.2", 1.12)))},
                  false);
  window.onShowImage(1, 3);
  QVERIFY(ui->roiTabs->commentBtn()->isEnabled());
  // Opens the dialog, checks the text it starts with, types another and accepts or cancels. The
  // expected start is what links the calls: the second one must find what the first one saved.
  const auto write = [&](const QString& expectedBefore, const QString& typed, bool accept) {
    ModalAnswerer answerer;
    answerer.handleDialog([&](QWidget* dialog) {
      QCOMPARE(dialog->windowTitle(), QStringLiteral("Commentaire / action corrective"));
      auto* edit = dialog->findChild<QPlainTextEdit*>();
      QVERIFY(edit);
      QCOMPARE(edit->toPlainText(), expectedBefore);
      edit->setPlainText(typed);
      accept ? static_cast<QDialog*>(dialog)->accept() : static_cast<QDialog*>(dialog)->reject();
    });
    QTest::mouseClick(ui->roiTabs->commentBtn(), Qt::LeftButton);
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    // The click did open the dialog; had the button been dead, the handler would still be pending.
    QCOMPARE(answerer.pending(), 0);
  };
  // Typed with spaces at both ends; the history is then expected to hold the text without them,
  // and so is the dialog the next time.
  write(QString(), QStringLiteral("  écran nettoyé, contrôle refait  "), true);
  HistoryDatabase history;
  QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
  QCOMPARE(history.comment("5.2")->comment, std::string("écran nettoyé, contrôle refait"));
  QCOMPARE(history.comment("5.2")->setBy, currentUserName());
  // The comment belongs to the image shown when it was written, so the first image has none.
  QVERIFY(!history.comment("5.1"));
  auto* shown = window.findChild<QLabel*>(QStringLiteral("commentText"));
  // isHidden() is used rather than isVisible(): it tells whether the label itself was hidden,
  // whichever tab is in front, while isVisible() would also be false behind another tab.
  QVERIFY(shown && !shown->isHidden());
  QVERIFY2(shown->text().startsWith(QStringLiteral("Commentaire / action corrective\u00a0: écran nettoyé, contrôle refait (")),
           qPrintable(shown->text()));
  // Asked again, the comment is there to change; a cancelled question changes nothing.
  write(QStringLiteral("écran nettoyé, contrôle refait"), QStringLiteral("autre chose"), false);
  // Read again from the database after the cancelled dialog, in which other text had been typed:
  // that text must not have been kept.
  QCOMPARE(history.comment("5.2")->comment, std::string("écran nettoyé, contrôle refait"));
  // The other image has none; back on this one, it is shown again.
  window.onShowImage(0, 3);
  QVERIFY(shown->isHidden());
  window.onShowImage(1, 3);
  QVERIFY(!shown->isHidden());
}

// Opens the trends on a history without any image. A message takes the place of the charts, which
// still exist but are hidden, as is the legend.
void TestRoiWindow::trendsSayWhenThereIsNothingToShow() {
  WindowFixture fixture;
  fixture.show();
  fixture.window().form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(fixture.window().trendWindow());
  QVERIFY(trends);
  QTest::qWait(50);
  // A word, not four blank charts.
  QVERIFY(trends->emptyMessage()->isVisible());
  QVERIFY(trends->emptyMessage()->text().startsWith(QStringLiteral("Aucune image enregistrée")));
  // Checked apart from its visibility, so that the next line does not follow a null pointer if the
  // window had no chart at all.
  QVERIFY(trends->findChild<QtCharts::QChartView*>());
  QVERIFY(!trends->findChild<QtCharts::QChartView*>()->isVisible());
  QVERIFY(!trends->legend()->isVisible());
}

namespace {

// The lines of a chart by name, each plate's own and its references, without their dots.
QMap<QString, QList<QPointF>> chartLines(QtCharts::QChart* chart) {
  QMap<QString, QList<QPointF>> lines;
  // The map is keyed by name: if two lines of a chart had the same name, only the later one would
  // remain. The comparisons of names and points made with it suppose distinct names.
  for (QtCharts::QAbstractSeries* series : chart->series())
    if (auto* line = qobject_cast<QtCharts::QLineSeries*>(series); line && !qobject_cast<QtCharts::QScatterSeries*>(series))
      lines[line->name()] = line->points();
  return lines;
}

// The series of the plates shown, without their references.
QMap<QString, QList<QPointF>> plateLines(QtCharts::QChart* chart) {
  QMap<QString, QList<QPointF>> lines = chartLines(chart);
  // References are told by the " : " in their names, as in "PL01 : référence du 01/12/2026".
  // erase() gives the iterator after the one removed, so the loop steps forward in one way or the
  // other and not in its header.
  for (auto line = lines.begin(); line != lines.end();)
    line = line.key().contains(QStringLiteral(" : ")) ? lines.erase(line) : std::next(line);
  return lines;
}

// The tick labels a chart draws for an axis: the value axis's from the bottom up, left of the plot;
// the time axis's from left to right, under it.
QStringList drawnLabels(QtCharts::QChart* chart, Qt::Orientation orientation) {
  // The plot area is known in the chart's coordinates, while the text items below are measured in
  // the scene's: both must be in the same system before they can be compared.
  const QRectF plot = chart->mapRectToScene(chart->plotArea());
  QList<QPair<qreal, QString>> found;
  // The labels are read from the drawn items because the axis gives only its range and format:
  // what the user sees, after rounding and layout, exists nowhere else. Texts that do not belong
  // to this chart, or are empty, are passed over.
  for (QGraphicsItem* item : chart->scene()->items()) {
    auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item);
    if (!text || !chart->isAncestorOf(item) || text->toPlainText().isEmpty())
      continue;
    // A label is assigned to an axis by where its centre lies, with a margin of one unit for the
    // label at the corner. Heights are stored negated because the scene's y grows downwards:
    // labels at 300 and 100 become -300 and -100, and sorting then puts the lower one first.
    const QPointF centre = text->sceneBoundingRect().center();
    if (orientation == Qt::Vertical && centre.x() < plot.left() && centre.y() <= plot.bottom() + 1)
      found.append({-centre.y(), text->toPlainText()});
    else if (orientation == Qt::Horizontal && centre.y() > plot.bottom() && centre.x() >= plot.left() - 1)
      found.append({centre.x(), text->toPlainText()});
  }
  std::sort(found.begin(), found.end());
  QStringList labels;
  for (const auto& label : found)
    labels << label.second;
  return labels;
}

// A date without a zone is read as local time, the same reading as the charts are expected to
// make, so the milliseconds can be compared directly.
qint64 msecsOf(const std::string& acquired) {
  return QDateTime::fromString(QString::fromStdString(acquired), Qt::ISODate).toMSecsSinceEpoch();
}

// A record of one unit's plate at a date, its ROI 1 mean `mean`.
ImageRecord unitRecord(const QStringList& unit, const QString& acquired, double mean, const std::string& uid) {
  // value() gives an empty string for a part that is not there, so a unit may be described with
  // trailing parts missing. The order of the parts is manufacturer, model, serial, plate, size
  // class and site.
  ImageRecord record;
  record.sopInstanceUid = uid;
  record.manufacturer = unit.value(0).toStdString();
  record.model = unit.value(1).toStdString();
  record.serialNumber = unit.value(2).toStdString();
  record.detectorId = unit.value(3).toStdString();
  record.sizeClass = unit.value(4).toStdString();
  record.institution = unit.value(5).toStdString();
  record.acquired = acquired.toStdString();
  record.kvp = 28;
  record.mas = 63.5;
  record.path = "/images/" + uid + ".dcm";
  // One circle, ROI 1, with its deviation at a hundredth of its mean, hence a signal-to-noise
  // ratio of 100 at any level.
  record.circles = {{1, mean, mean / 100.0, 100.0}};
  return record;
}

// Whether a record belongs to a unit's plate and size class, as written in a case.
bool recordOf(const ImageRecord& record, const QStringList& unit) {
  // The site, the sixth part, is not compared: a record is told by the manufacturer, model,
  // serial, plate and size class, which differ from one described unit to another in each case.
  return record.manufacturer == unit.value(0).toStdString() && record.model == unit.value(1).toStdString() &&
         record.serialNumber == unit.value(2).toStdString() && record.detectorId == unit.value(3).toStdString() &&
         record.sizeClass == unit.value(4).toStdString();
}

// A value label as a number: French digits, a decimal comma, perhaps a thin space between thousands.
std::optional<double> frenchLabelValue(QString label) {
  // Takes out both kinds of non-breaking space and turns the typographic minus into a plain one.
  // "11 630" becomes 11630 and "1,55" becomes 1.55; the label is a copy, so the caller's text is
  // not changed.
  label.remove(QChar(0x202F)).remove(QChar(0x00A0)).replace(QChar(0x2212), QLatin1Char('-'));
  // The whole label must be digits with at most one decimal comma. A label such as "1e+04" or
  // "1.55" does not match and gives no value, which is how the caller detects an exponent or a
  // decimal point.
  if (!QRegularExpression(QStringLiteral("^-?\\d+(,\\d+)?$")).match(label).hasMatch())
    return std::nullopt;
  return label.replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
}

}  // namespace

void TestRoiWindow::trendsKeepUnitsApart_data() {
  // Each unit's plate and size class as "manufacturer|model|serial|plate|size|site"; each entry
  // expected with its series, each series named with the index of the unit's plate it shows.
  QTest::addColumn<QStringList>("units");
  QTest::addColumn<QStringList>("entries");
  QTest::addColumn<QList<QStringList>>("series");
  // The size class is added to a series' name only where the plate has two of them: "DET-1
  // (18x24)" and "DET-1 (24x30)" for the DR 5, plain "DET-1" for the DR 7. The number after the
  // "=" is the index in the units, so "=1" means the 18x24 one.
  QTest::newRow("two models sharing a serial and a detector, one in two formats")
      << QStringList{"Acme|DR 5|SN-1|DET-1|24x30|Centre X", "Acme|DR 5|SN-1|DET-1|18x24|Centre X",
                     "Acme|DR 7|SN-1|DET-1|24x30|Centre X"}
      << QStringList{"Centre X – Acme DR 5 n° de série SN-1 : DET-1", "Centre X – Acme DR 7 n° de série SN-1 : DET-1"}
      << QList<QStringList>{{"DET-1 (18x24)=1", "DET-1 (24x30)=0"}, {"DET-1=2"}};
  // The records differ in manufacturer and in site. The Acme unit comes first in the entries
  // although it is second in the units, so the list is not in the order of recording; without a
  // known site its name starts with the manufacturer.
  QTest::newRow("two manufacturers sharing a model, a serial and a plate, one site unknown")
      << QStringList{"Bolt|M1|SN-2|P1|24x30|Clinique Y", "Acme|M1|SN-2|P1|24x30|"}
      << QStringList{"Acme M1 n° de série SN-2 : P1", "Clinique Y – Bolt M1 n° de série SN-2 : P1"}
      << QList<QStringList>{{"P1=1"}, {"P1=0"}};
  // The entry for all plates is expected only for the unit that has several: the CR unit gets it
  // above its two plates, while the DR unit, with one plate, has a single entry.
  QTest::newRow("a CR unit's two plates beside a DR unit of the same serial and plate")
      << QStringList{"Kestrel|CR 35|SN-3|PL01|18x24|Centre X", "Kestrel|CR 35|SN-3|PL02|18x24|Centre X",
                     "Kestrel|DR 9|SN-3|PL01|24x30|Centre X"}
      << QStringList{"Centre X – Kestrel CR 35 n° de série SN-3 : toutes les plaques ou détecteurs",
                     "Centre X – Kestrel CR 35 n° de série SN-3 : PL01", "Centre X – Kestrel CR 35 n° de série SN-3 : PL02",
                     "Centre X – Kestrel DR 9 n° de série SN-3 : PL01"}
      << QList<QStringList>{{"PL01=0", "PL02=1"}, {"PL01=0"}, {"PL02=1"}, {"PL01=2"}};
  // Empty parts are replaced with words saying that the serial and the plate have no number, so
  // the entry and its series still have a name to be chosen by.
  QTest::newRow("a unit whose headers name no model, serial or plate")
      << QStringList{"Acme||||24x30|"}
      << QStringList{"Acme sans n° de série : plaque ou détecteur sans numéro"}
      << QList<QStringList>{{"plaque ou détecteur sans numéro=0"}};
}

// Gives one unit a name and a site, a second one a site only, and leaves the third alone. A name
// replaces the manufacturer, model and serial in the entry; a site replaces the one recorded with
// the images.
void TestRoiWindow::trendsNameUnitsAsTheRegisterDoes() {
  WindowFixture fixture;
  fixture.show();
  HistoryDatabase history;
  QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
  const QStringList named = QString("Acme|DR 5|SN-1|DET-1|24x30|Centre X").split('|');
  const QStringList moved = QString("Acme|DR 7|SN-2|DET-2|24x30|Centre X").split('|');
  const QStringList plain = QString("Acme|DR 9|SN-3|DET-3|24x30|Centre X").split('|');
  QVERIFY(history.record(unitRecord(named, "2025-01-06T10:00:00", 1000, "1")));
  QVERIFY(history.record(unitRecord(moved, "2025-01-06T10:00:00", 1500, "2")));
  QVERIFY(history.record(unitRecord(plain, "2025-01-06T10:00:00", 2000, "3")));
  // The unit is looked up through a record that carries its identity; the empty date, zero mean
  // and made-up identifier show that these play no part. The record is not stored.
  const long long first = history.unitOf(unitRecord(named, "", 0, "x"))->id;
  const long long second = history.unitOf(unitRecord(moved, "", 0, "x"))->id;
  QVERIFY(history.setUnit(first, "nom", "Salle 2, mammographe", "marie"));
  QVERIFY(history.setUnit(first, "site", "Hôpital Nord", "marie"));
  QVERIFY(history.setUnit(second, "site", "Site Sud", "marie"));
  fixture.window().form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(fixture.window().trendWindow());
  QVERIFY(trends);
  QStringList listed;
  for (int entry = 0; entry < trends->unitChoice()->count(); ++entry)
    listed << trends->unitChoice()->itemText(entry);
  // The entries follow the models DR 5, DR 7 and DR 9 and not the alphabetical order of the names
  // shown, where "Centre X" would come first.
  QCOMPARE(listed, (QStringList{"Hôpital Nord – Salle 2, mammographe : DET-1", "Site Sud – Acme DR 7 n° de série SN-2 : DET-2",
                                "Centre X – Acme DR 9 n° de série SN-3 : DET-3"}));
}

// For each case, records three weeks of every plate, then goes through the window's entries one by
// one and compares each series with the records it should hold. Mixed units would show as extra
// points, wrong levels or missing names.
void TestRoiWindow::trendsKeepUnitsApart() {
  QFETCH(QStringList, units);
  QFETCH(QStringList, entries);
  QFETCH(QList<QStringList>, series);
  WindowFixture fixture;
  fixture.show();
  HistoryDatabase history;
  QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
  // Three weeks of each, each plate at a level of its own: a line joining two would be seen.
  for (int u = 0; u < units.size(); ++u)
    for (int week = 0; week < 3; ++week) {
      const QString acquired = QDate(2025, 1, 6).addDays(7 * week).toString(Qt::ISODate) + QStringLiteral("T10:00:00");
      // Unit 0 runs 1000, 1010, 1020 and unit 1 runs 1500, 1515, 1530: the levels of two units do
      // not overlap, so a point's height alone tells where it comes from.
      const double mean = (1000.0 + 500.0 * u) * (1 + 0.01 * week);
      QVERIFY(history.record(unitRecord(units[u].split('|'), acquired, mean, std::to_string(u) + "." + std::to_string(week))));
    }
  const std::vector<ImageRecord> records = history.records();
  fixture.window().form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(fixture.window().trendWindow());
  QVERIFY(trends);
  QStringList listed;
  for (int entry = 0; entry < trends->unitChoice()->count(); ++entry)
    listed << trends->unitChoice()->itemText(entry);
  // Compared before the loop, which uses the same index for the window's entries and the expected
  // series: both lists must have the same length and order by then.
  QCOMPARE(listed, entries);
  for (int entry = 0; entry < entries.size(); ++entry) {
    trends->unitChoice()->setCurrentIndex(entry);
    const QMap<QString, QList<QPointF>> lines = plateLines(trends->chart(TrendWindow::Roi1Mean));
    QStringList names;
    for (const QString& shown : series[entry])
      names << shown.section('=', 0, 0);
    // The names are sorted because QMap gives its keys in order; the comparison is then of the
    // sets of names.
    std::sort(names.begin(), names.end());
    QCOMPARE(lines.keys(), names);
    // Each series holds its plate's records, and only them, in time order.
    for (const QString& shown : series[entry]) {
      const QStringList unit = units[shown.section('=', 1).toInt()].split('|');
      QList<QPointF> expected;
      // Picks the plate's records out of the whole history, in the order in which it returns them,
      // and turns each into the point it should be: date in milliseconds, ROI 1 mean.
      for (const ImageRecord& record : records)
        if (recordOf(record, unit))
          expected << QPointF(double(msecsOf(record.acquired)), record.circles.front().mean);
      // Three weeks were recorded for each. Without this check, a filter that matched nothing
      // would compare two empty lists and pass.
      QCOMPARE(expected.size(), 3);
      QCOMPARE(lines[shown.section('=', 0, 0)], expected);
    }
  }
}

// Levels from a hundredth to over a hundred thousand, each with a narrow spread. That is where a
// general number format would turn to an exponent, or where rounding could give two ticks the same
// label.
void TestRoiWindow::trendValueAxesInFrenchWithoutExponent_data() {
  QTest::addColumn<QList<double>>("means");
  QTest::addColumn<bool>("fractional");  // whether the ticks are less than one apart
  QTest::newRow("a CR plate's mean, 11 630") << QList<double>{11630, 11655, 11702} << false;
  QTest::newRow("a DR detector's mean, 2 250") << QList<double>{2251.4, 2256.9, 2249.2} << false;
  QTest::newRow("over a hundred thousand") << QList<double>{118400, 121730, 119905} << false;
  QTest::newRow("under two") << QList<double>{1.52, 1.55, 1.61} << true;
  QTest::newRow("near zero") << QList<double>{0.0123, 0.0131, 0.0127} << true;
}

// Draws the chart for real and reads its labels back as numbers, so that the format, the locale
// and the choice of ticks are judged together by what appears on screen.
void TestRoiWindow::trendValueAxesInFrenchWithoutExponent() {
  QFETCH(QList<double>, means);
  QFETCH(bool, fractional);
  WindowFixture fixture;
  fixture.show();
  {
    HistoryDatabase history;
    QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
    for (int week = 0; week < means.size(); ++week) {
      ImageRecord record = unitRecord(QString("Acme|DR 5|SN-1|DET-1|24x30|Centre X").split('|'),
                                      QDate(2025, 1, 6).addDays(7 * week).toString(Qt::ISODate) + "T10:00:00", means[week],
                                      "w" + std::to_string(week));
      QVERIFY(history.record(record));
    }
  }
  fixture.window().form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(fixture.window().trendWindow());
  QVERIFY(trends);
  QVERIFY(QTest::qWaitForWindowExposed(trends));
  QtCharts::QChart* chart = trends->chart(TrendWindow::Roi1Mean);
  const QList<QtCharts::QAbstractAxis*> axes = chart->axes(Qt::Vertical);
  QCOMPARE(axes.size(), 1);
  auto* values = qobject_cast<QtCharts::QValueAxis*>(axes.front());
  QVERIFY(values);
  // The format's own letters are checked as well as the drawn labels: e, E, g and G can each
  // produce an exponent for some value, even if the values of this case do not.
  QVERIFY2(!values->labelFormat().contains(QRegularExpression(QStringLiteral("[eEgG]"))), qPrintable(values->labelFormat()));
  // The labels exist only after the chart has been laid out, which happens in the event loop. The
  // comparison is repeated until there is one label for each tick.
  QTRY_COMPARE(drawnLabels(chart, Qt::Vertical).size(), values->tickCount());
  // As drawn: French numbers, never an exponent, each a value of its own, over every mean.
  const QStringList labels = drawnLabels(chart, Qt::Vertical);
  std::vector<double> ticks;
  for (const QString& label : labels) {
    const std::optional<double> value = frenchLabelValue(label);
    QVERIFY2(value, qPrintable(labels.join(QStringLiteral(" | "))));
    // Each label must exceed the one below it. With too few decimals, 1.52 and 1.54 would both
    // read "1,5" and fail here, though each would be a correct French number.
    QVERIFY2(ticks.empty() || *value > ticks.back(), qPrintable(labels.join(QStringLiteral(" | "))));
    ticks.push_back(*value);
  }
  // The lowest and highest labels must enclose all the means, so no point lies outside the
  // numbered part of the axis.
  QVERIFY2(ticks.front() <= *std::min_element(means.begin(), means.end()), qPrintable(labels.join(QStringLiteral(" | "))));
  QVERIFY2(ticks.back() >= *std::max_element(means.begin(), means.end()), qPrintable(labels.join(QStringLiteral(" | "))));
  // Decimals with a comma where the ticks need them, and none where they do not.
  QCOMPARE(labels.join(QString()).contains(QLatin1Char(',')), fractional);
}

// Periods from a single instant to a year, and widths from 560 to 1260. Short periods tempt an
// axis to put several ticks on one day, long ones in a narrow window to draw more labels than fit.
void TestRoiWindow::trendDatesNeverRepeated_data() {
  QTest::addColumn<QStringList>("acquired");
  QTest::addColumn<int>("width");  // the window's
  QTest::newRow("one image") << QStringList{"2026-12-01T09:30:00"} << 1000;
  QTest::newRow("two images of one day") << QStringList{"2026-12-01T09:00:00", "2026-12-01T14:30:00"} << 1000;
  QTest::newRow("two days running") << QStringList{"2026-12-01T09:00:00", "2026-12-02T16:00:00"} << 1000;
  QStringList overTheClockChange, quarter, year;
  // Eight evenings from 21 to 28 October 2026, around the change of clock of Sunday the 25th. At
  // 23:30, ticks spaced by a fixed 24 hours would move by one hour past the change, enough to show
  // the same day twice or to skip one.
  for (int day = 0; day < 8; ++day)
    overTheClockChange << QDate(2026, 10, 21).addDays(day).toString(Qt::ISODate) + "T23:30:00";
  // Thirteen weeks, from 5 January to 30 March 2026. This period also holds the change to summer
  // time of 29 March.
  for (int week = 0; week < 13; ++week)
    quarter << QDate(2026, 1, 5).addDays(7 * week).toString(Qt::ISODate) + "T08:00:00";
  for (int month = 0; month < 12; ++month)
    year << QDate(2026, 1, 5).addMonths(month).toString(Qt::ISODate) + "T08:00:00";
  QTest::newRow("a week over the change of clock") << overTheClockChange << 1000;
  QTest::newRow("a quarter of weeks") << quarter << 1000;
  QTest::newRow("a year of months") << year << 1000;
  QTest::newRow("a year of months, wide window") << year << 1260;
  QTest::newRow("a year of months, narrow window") << year << 560;
}

// Records the images, opens the trends at the width asked and reads the dates as drawn. It looks
// at the days as text, since two different instants of one day give the same label.
void TestRoiWindow::trendDatesNeverRepeated() {
  QFETCH(QStringList, acquired);
  QFETCH(int, width);
  // The users' time zone, whose clock changes on the last Sunday of October.
  const ScopedEnvironment zone("TZ", "Europe/Paris");
  WindowFixture fixture;
  fixture.show();
  {
    HistoryDatabase history;
    QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
    for (int i = 0; i < acquired.size(); ++i)
      QVERIFY(history.record(unitRecord(QString("Acme|DR 5|SN-1|DET-1|24x30|").split('|'), acquired[i], 2000.0 + i,
                                        "d" + std::to_string(i))));
  }
  fixture.window().form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(fixture.window().trendWindow());
  QVERIFY(trends);
  QVERIFY(QTest::qWaitForWindowExposed(trends));
  // Resized after the window is exposed, so the axis has to choose its ticks again for the new
  // width, as when a user drags the window's edge.
  trends->resize(width, 700);
  QtCharts::QChart* chart = trends->chart(TrendWindow::Roi1Mean);
  const QList<QtCharts::QAbstractAxis*> axes = chart->axes(Qt::Horizontal);
  QCOMPARE(axes.size(), 1);
  auto* time = qobject_cast<QtCharts::QDateTimeAxis*>(axes.front());
  QVERIFY(time);
  // Drawn once the chart is laid out at its width: a label per tick.
  QTRY_COMPARE(drawnLabels(chart, Qt::Horizontal).size(), time->tickCount());
  // As drawn: days, each once and in order, from before the first image to after the last.
  const QStringList labels = drawnLabels(chart, Qt::Horizontal);
  const QString said = labels.join(QStringLiteral(" | "));
  // Seven labels at most, whatever the period: a limit that the narrow window has to keep as well.
  QVERIFY2(labels.size() <= 7, qPrintable(said));
  QList<QDate> days;
  for (const QString& label : labels) {
    // Parsed with the exact pattern: a label with a time, a shortened year or an ellipsis from
    // being cut gives an invalid date and fails.
    const QDate day = QDate::fromString(label, QStringLiteral("dd/MM/yyyy"));
    QVERIFY2(day.isValid(), qPrintable(said));
    QVERIFY2(days.isEmpty() || day > days.back(), qPrintable(said));
    days << day;
  }
  // The first and last labels enclose the period by days. For a single image both bounds are the
  // same day, and the labels still have to stand around it.
  QVERIFY2(days.front() <= QDateTime::fromString(acquired.front(), Qt::ISODate).date(), qPrintable(said));
  QVERIFY2(days.back() >= QDateTime::fromString(acquired.back(), Qt::ISODate).date(), qPrintable(said));
}

// Takes the demonstration images through the real road, from files to measurement to charts, and
// checks that each one appears under its own unit with a plausible mean. No exact mean is
// expected: a range known from how the images are made is enough to tell them apart.
void TestRoiWindow::trendsOfTheDemoImages() {
  // The demo images as a newcomer adds them, with a ROI 1 for each size.
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,6,1\n");
  fixture.writeRoiFile("set CR et DR(24x30).csv", "ROI,x,y,radius\n1,0,6,1\n");
  fixture.show();
  FalvaneUI& window = fixture.window();
  // Added one at a time, so each is displayed, measured and recorded before the next.
  for (const std::string& path : writeDemoImages(fixture.path("demo")))
    window.addFiles({QString::fromStdString(path)}, false);
  HistoryDatabase history;
  QVERIFY(history.open(fixture.path("data/falvane/historique.sqlite")));
  // One record for each field: had two images shared an identifier, one of them would be missing
  // here.
  QCOMPARE(history.records().size(), demoFields().size());
  // Each unit's range: from its level at the chest wall to what the heel leaves of it at the far
  // edge, MONOCHROME1 storing the top less the signal. The ranges do not meet, so that a mean
  // can only be within its own.
  const std::vector<FlatField>& fields = demoFields();
  std::vector<std::pair<double, double>> ranges;
  for (const FlatField& field : fields) {
    // For a level L and a fall-off h the signal lies between L x (1 - h) and L. Stored as
    // MONOCHROME1 it becomes top less signal, so the bounds change places: the strongest signal
    // gives the lowest stored value.
    const double low = field.level * (1 - kHeelFallOff), high = field.level;
    ranges.push_back(field.photometric == "MONOCHROME1" ? std::make_pair(kMonochrome1Top - high, kMonochrome1Top - low)
                                                         : std::make_pair(low, high));
  }
  // Checks the test's own ground first: if two ranges overlapped, a mean could fall within the
  // wrong unit's range and the final check would prove nothing.
  for (std::size_t a = 0; a < ranges.size(); ++a)
    for (std::size_t b = a + 1; b < ranges.size(); ++b)
      QVERIFY(ranges[a].second < ranges[b].first || ranges[b].second < ranges[a].first);

  window.form()->actionSuivi->trigger();
  auto* trends = qobject_cast<TrendWindow*>(window.trendWindow());
  QVERIFY(trends);
  // As many entries as fields: each demonstration unit has one plate or detector, so none gets an
  // entry for all its plates.
  QCOMPARE(trends->unitChoice()->count(), int(fields.size()));
  std::vector<bool> seen(fields.size(), false);
  for (int entry = 0; entry < trends->unitChoice()->count(); ++entry) {
    trends->unitChoice()->setCurrentIndex(entry);
    const QString label = trends->unitChoice()->itemText(entry);
    // The entry names one unit as its image does: site, manufacturer, model, serial and plate.
    std::size_t unit = fields.size();
    // The plate and the detector are written one after the other, so the label is matched
    // whichever of the two a field gives, as long as the other is empty. `unit` keeps the
    // out-of-range value fields.size() when nothing matches.
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (label == QString::fromStdString(std::string(kDemoSite) + " – " + fields[f].manufacturer + " " + fields[f].model +
                                          " n° de série " + fields[f].serialNumber + " : " + fields[f].plateId +
                                          fields[f].detectorId))
        unit = f;
    // The range is tested before `seen` is indexed with it. Since there are as many entries as
    // fields and none may come twice, passing for each entry means that every unit is listed once.
    QVERIFY2(unit < fields.size() && !seen[unit], qPrintable(label));
    seen[unit] = true;
    // One series, its one image's ROI 1 mean within its unit's range.
    const QMap<QString, QList<QPointF>> lines = plateLines(trends->chart(TrendWindow::Roi1Mean));
    QCOMPARE(lines.size(), 1);
    // One image was recorded for each unit, so a second point would come from another unit.
    QCOMPARE(lines.first().size(), 1);
    const double mean = lines.first().front().y();
    QVERIFY2(mean >= ranges[unit].first && mean <= ranges[unit].second,
             qPrintable(label + QStringLiteral(" : ") + QString::number(mean)));
  }
}

// The class is declared with Q_OBJECT in this .cpp file, so the moc output has to be included here
// too, after the class, for its slots to be found.
FALVANE_GUI_TEST_MAIN(TestRoiWindow)
#include "test_roi_window.moc"
