// The low-contrast artefacts in the window: fields with a dust spot and a plate scratch planted
// at known places show them in the "Homogénéité" tab where they were planted, the verdict beside
// the buttons in a colour of its own, and the map of local deviations over the image with each
// artefact outlined; a clean field shows "Conforme" in green and no artefact; a screen of
// 1024 x 768 shows it all.
#include "french_typography.h"
#include "dicom_viewer.h"
#include "falvane_window.h"
#include "modal_answerer.h"
#include "planted_field.h"
#include "window_fixture.h"
#include "window_form.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QSurfaceFormat>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkImageViewer2.h>
#include <vtkRenderer.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

const char* const kRoiSet = "ROI,x,y,radius\n1,0,2,0.5\n";

// A French number of the window, "-20,3", as a double; NaN when it is none.
double frenchValue(QString text) {
  bool ok = false;
  const double value = text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
  return ok ? value : std::nan("");
}

// The background colour that a style sheet gives, "background-color:#rrggbb;".
QColor backgroundOf(const QString& styleSheet) {
  const QRegularExpressionMatch found =
      QRegularExpression(QStringLiteral("background-color:\\s*(#[0-9a-fA-F]{6})")).match(styleSheet);
  return found.hasMatch() ? QColor(found.captured(1)) : QColor();
}

// The texts of a row of the artefact list.
QStringList rowTexts(const QTableView* table, int row) {
  QStringList texts;
  for (int column = 0; column < table->model()->columnCount(); ++column)
    texts << table->model()->index(row, column).data().toString();
  return texts;
}

// The row of the figures whose label is `label`, or -1.
int figureRow(const QTableWidget* table, const QString& label) {
  for (int row = 0; row < table->rowCount(); ++row)
    if (table->item(row, 0) && table->item(row, 0)->text() == label)
      return row;
  return -1;
}

// The outline's yellow (1, 0.85, 0), whatever the blending of the lines' edges.
bool outlineColour(const QColor& c) { return c.red() > 200 && c.green() > 160 && c.green() < 245 && c.blue() < 90; }

// The field of these tests: 10 x 8 cm at 0.1 mm.
PlantedField field(std::vector<PlantedFlaw> flaws) {
  PlantedField planted;
  planted.flaws = std::move(flaws);
  return planted;
}

}  // namespace

// The planted flaws of a case, as a count of dust spots and scratches.
struct Planted {
  int dust = 0;
  int scratches = 0;
};
Q_DECLARE_METATYPE(Planted)

class TestArtefactWindow : public QObject {
  Q_OBJECT

private slots:
  void verdictAndList_data();
  void verdictAndList();
  void artefactsListedAtTheirPlace();
  void longListScrollsAt1024x768();
  void mapOutlinesEachArtefact();
  void cleanFieldMapOutlinesNothing();

private:
  // A window at 1024 x 768 showing that field, with those settings.
  void showField(WindowFixture& fixture, const PlantedField& planted, const std::string& settings = std::string());
};

void TestArtefactWindow::showField(WindowFixture& fixture, const PlantedField& planted, const std::string& settings) {
  // The fields are 10 x 8 cm: judged whatever the size of their field.
  std::filesystem::create_directories(fixture.path("config/falvane"));
  std::ofstream(fixture.path("config/falvane/falvane.ini")) << "[uniformite]\nmin_field_cm2=0\n" << settings;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kRoiSet);
  fixture.window().resize(1024, 768);
  fixture.show();
  ModalAnswerer answerer;
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("field.dcm", planted.image()))}, false);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QVERIFY(fixture.window().getExamination().has_value());
  QApplication::processEvents();
}

void TestArtefactWindow::verdictAndList_data() {
  QTest::addColumn<Planted>("planted");
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QString>("badge");
  QTest::addColumn<double>("lowestHue");  // the badge's colour, in degrees
  QTest::addColumn<double>("highestHue");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("search");  // how the figures start the artefact search
  // Green for a clean field; amber (orange to yellow, neither green nor red) for artefacts to look
  // at; red when the settings make them fail.
  QTest::newRow("clean field") << Planted{0, 0} << "" << "Homogénéité : Conforme" << 90.0 << 150.0 << 0 << "aucun ; ";
  QTest::newRow("a dust spot") << Planted{1, 0} << "" << "Homogénéité : Conforme, à examiner : 1 artefact" << 25.0
                               << 55.0 << 1 << "1 à examiner ; ";
  QTest::newRow("a dust spot and a scratch") << Planted{1, 1} << "" << "Homogénéité : Conforme, à examiner : 2 artefacts"
                                             << 25.0 << 55.0 << 2 << "2 à examiner ; ";
  QTest::newRow("set to fail") << Planted{1, 1} << "artefacts_non_conformes=oui\n" << "Homogénéité : Non conforme"
                               << -10.0 << 10.0 << 2 << "2 non conformes ; ";
  QTest::newRow("clean field, set to fail") << Planted{0, 0} << "artefacts_non_conformes=oui\n"
                                            << "Homogénéité : Conforme" << 90.0 << 150.0 << 0 << "aucun ; ";
}

void TestArtefactWindow::verdictAndList() {
  QFETCH(Planted, planted);
  QFETCH(QString, settings);
  QFETCH(QString, badge);
  QFETCH(double, lowestHue);
  QFETCH(double, highestHue);
  QFETCH(int, rows);
  QFETCH(QString, search);
  std::vector<PlantedFlaw> flaws;
  if (planted.dust)
    flaws.push_back(dustSpot(-20.3, 40.6));
  if (planted.scratches)
    flaws.push_back(plateScratch(15, 55));
  WindowFixture fixture;
  showField(fixture, field(flaws), settings.toStdString());
  const WindowForm* ui = fixture.window().form();

  QCOMPARE(ui->uniformityVerdict->text(), frenchTypography(badge));
  const QColor colour = backgroundOf(ui->uniformityVerdict->styleSheet());
  QVERIFY2(colour.isValid(), qPrintable(ui->uniformityVerdict->styleSheet()));
  // The hue on a circle: red is 0 either side.
  double hue = colour.hslHueF() * 360;
  hue = hue > 180 ? hue - 360 : hue;
  QVERIFY2(hue >= lowestHue && hue <= highestHue && colour.hslSaturationF() > 0.3,
           qPrintable(QStringLiteral("%1: hue %2").arg(colour.name()).arg(hue)));
  // Said in full beside the buttons of a 1024 x 768 window.
  QVERIFY2(ui->uniformityVerdict->width() >= ui->uniformityVerdict->sizeHint().width(),
           qPrintable(QStringLiteral("%1 < %2").arg(ui->uniformityVerdict->width()).arg(ui->uniformityVerdict->sizeHint().width())));
  QVERIFY(fixture.window().width() <= 1024);
  // The tooltip says what the artefacts are, or what failed.
  if (rows > 0)
    QVERIFY2(ui->uniformityVerdict->toolTip().contains(QStringLiteral("%1 (point -").arg(rows)),
             qPrintable(ui->uniformityVerdict->toolTip()));
  if (!settings.isEmpty() && rows > 0)
    QVERIFY2(ui->uniformityVerdict->toolTip().startsWith(QStringLiteral("artefacts\u00a0: ")), qPrintable(ui->uniformityVerdict->toolTip()));

  // The list, and the search's noise and threshold beside the verdict.
  QCOMPARE(ui->roiTabs->artefactTable()->model()->rowCount(), rows);
  QTableWidget* figures = ui->roiTabs->uniformityTable();
  const int searched = figureRow(figures, QStringLiteral("Artefacts"));
  QVERIFY(searched > 0);
  const QString said = figures->item(searched, 1)->text();
  QVERIFY2(said.startsWith(frenchTypography(search)), qPrintable(said));
  // The blocks' noise of this field: pixels of 1/sqrt(500) = 4.5 %, over the 100 pixels of a
  // block, 0.45 % (the heel raises it a little); five times that stays under 3 %.
  const QRegularExpressionMatch figuresSaid =
      QRegularExpression(QStringLiteral("bruit local ([\\d,]+) %, seuil appliqué ([\\d,]+) %$")).match(said);
  QVERIFY2(figuresSaid.hasMatch(), qPrintable(said));
  const double noise = frenchValue(figuresSaid.captured(1));
  QVERIFY2(noise > 0.4 && noise < 0.55, qPrintable(said));
  QCOMPARE(figuresSaid.captured(2), QStringLiteral("3,00"));
  // The verdict's row of the figures in the badge's colour.
  QCOMPARE(figures->item(0, 1)->text(), frenchTypography(badge).mid(QStringLiteral("Homogénéité : ").size()));
  QCOMPARE(figures->item(0, 1)->background().color(), colour);
  // The settings say how artefacts are judged.
  const QString settingsSaid = figures->item(figureRow(figures, QStringLiteral("Réglages")), 1)->text();
  QVERIFY2(settingsSaid.endsWith(QStringLiteral(", artefacts > 3,0 % et ≥ 1,0 mm², ") +
                                 (settings.isEmpty() ? QStringLiteral("à examiner") : QStringLiteral("non conformes"))),
           qPrintable(settingsSaid));

  // Gone with the image.
  fixture.window().clearRoiTable();
  QCOMPARE(ui->roiTabs->artefactTable()->model()->rowCount(), 0);
  QCOMPARE(ui->uniformityVerdict->text(), QString());
}

void TestArtefactWindow::artefactsListedAtTheirPlace() {
  // A dust spot of 2 mm at -8 % and a scratch of 30 x 1.5 mm at -5 %: each at its place, of its
  // size, kind and contrast (its deepest block at least 78 % covered wherever it lies).
  WindowFixture fixture;
  showField(fixture, field({dustSpot(-20.3, 40.6), plateScratch(15, 55)}));
  const WindowForm* ui = fixture.window().form();
  ui->roiTabs->setCurrentWidget(ui->roiTabs->uniformityPage());
  QApplication::processEvents();
  const QTableView* table = ui->roiTabs->artefactTable();
  QCOMPARE(table->model()->rowCount(), 2);
  QStringList headers;
  for (int column = 0; column < table->model()->columnCount(); ++column)
    headers << table->model()->headerData(column, Qt::Horizontal).toString();
  QCOMPARE(headers, (QStringList{"Type", "x (mm)", "y (mm)", "mm²", "L × l (mm)", "Contraste"}));
  struct Truth {
    QString kind;
    double x, y, near;
    double minArea, maxArea, minLength, maxLength, maxWidth, minContrast, maxContrast;
  };
  const Truth truths[] = {{"point", -20.3, 40.6, 1.0, 2.0, 9.0, 1.5, 4.0, 4.0, -8.6, -5.8},
                          {"ligne", 15.0, 55.0, 1.5, 30.0, 70.0, 27.0, 33.0, 3.5, -5.6, -3.7}};
  for (const Truth& truth : truths) {
    int found = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row)
      found = rowTexts(table, row).front() == truth.kind ? row : found;
    QVERIFY2(found >= 0, qPrintable(truth.kind));
    const QStringList cells = rowTexts(table, found);
    const QString row = cells.join(QStringLiteral(" | "));
    QVERIFY2(std::hypot(frenchValue(cells[1]) - truth.x, frenchValue(cells[2]) - truth.y) <= truth.near, qPrintable(row));
    const double area = frenchValue(cells[3]);
    QVERIFY2(area >= truth.minArea && area <= truth.maxArea, qPrintable(row));
    const QStringList extent = cells[4].split(QStringLiteral(" × "));
    QCOMPARE(extent.size(), 2);
    const double length = frenchValue(extent[0]), width = frenchValue(extent[1]);
    QVERIFY2(length >= truth.minLength && length <= truth.maxLength && width > 0 && width <= truth.maxWidth &&
                 width <= length,
             qPrintable(row));
    QVERIFY2(cells[5].endsWith(QStringLiteral(" %")), qPrintable(row));
    const double contrast = frenchValue(cells[5].chopped(2));
    QVERIFY2(contrast >= truth.minContrast && contrast <= truth.maxContrast, qPrintable(row));
    // One decimal, a decimal comma whatever the locale.
    for (int column = 1; column < cells.size(); ++column)
      QVERIFY2(QRegularExpression(QStringLiteral("^[-+]?\\d+,\\d( × \\d+,\\d| %)?$")).match(cells[column]).hasMatch(),
               qPrintable(row));
  }
  // The darkest first.
  QCOMPARE(rowTexts(table, 0).front(), QStringLiteral("point"));
  // Every column's header and text in full on a 1024 x 768 screen, the first row in sight.
  const QHeaderView* header = table->horizontalHeader();
  int widths = 0;
  for (int column = 0; column < header->count(); ++column) {
    widths += header->sectionSize(column);
    QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
             qPrintable(headers[column] + QStringLiteral(": %1 < %2").arg(header->sectionSize(column)).arg(header->sectionSizeHint(column))));
    for (int row = 0; row < table->model()->rowCount(); ++row) {
      const QString cell = rowTexts(table, row)[column];
      QVERIFY2(header->sectionSize(column) >= table->fontMetrics().horizontalAdvance(cell) + 6, qPrintable(cell));
    }
  }
  QVERIFY(widths <= table->viewport()->width());
  QVERIFY(table->viewport()->rect().contains(table->visualRect(table->model()->index(0, 0))));
  QVERIFY(table->isVisible());
}

void TestArtefactWindow::longListScrollsAt1024x768() {
  // Eight dust spots: more than a 1024 x 768 screen shows at once; the list scrolls to the last.
  std::vector<PlantedFlaw> flaws;
  for (int i = 0; i < 8; ++i)
    flaws.push_back(dustSpot(-35.5 + 10 * i, 20.5 + 5 * (i % 3)));
  WindowFixture fixture;
  showField(fixture, field(flaws));
  const WindowForm* ui = fixture.window().form();
  const QSize picture = ui->vtkWidget->size();
  ui->roiTabs->setCurrentWidget(ui->roiTabs->uniformityPage());
  QApplication::processEvents();
  QCOMPARE(ui->uniformityVerdict->text(), QStringLiteral("Homogénéité\u00a0: Conforme, à examiner\u00a0: 8 artefacts"));
  QTableView* table = ui->roiTabs->artefactTable();
  QCOMPARE(table->model()->rowCount(), 8);
  const QModelIndex last = table->model()->index(7, 0);
  QVERIFY(!table->viewport()->rect().contains(table->visualRect(last)));
  QVERIFY(table->verticalScrollBar()->maximum() > 0);
  table->scrollTo(last);
  QVERIFY(table->viewport()->rect().contains(table->visualRect(last)));
  // Each spot listed once, at a place planted.
  for (int row = 0; row < 8; ++row) {
    const QStringList cells = rowTexts(table, row);
    int near = 0;
    for (const PlantedFlaw& flaw : flaws)
      near += std::hypot(frenchValue(cells[1]) - flaw.xMm, frenchValue(cells[2]) - flaw.yMm) <= 1.0;
    QVERIFY2(near == 1 && cells[0] == QStringLiteral("point"), qPrintable(cells.join(QStringLiteral(" | "))));
  }
  // The window and its picture keep their size: the list takes only the tab's room.
  QVERIFY(fixture.window().width() <= 1024 && fixture.window().height() <= 768);
  QCOMPARE(ui->vtkWidget->size(), picture);
}

namespace {

// Where the view draws a place in mm of an image of `columns` samples at 0.1 mm, not turned: the
// widget's pixel of the framebuffer.
QPoint viewPoint(FalvaneUI& window, double xMm, double yMm, int columns, const QImage& shot) {
  const double p = xMm / 0.1 + columns / 2.0 - 0.5, q = yMm / 0.1 - 0.5;
  vtkRenderer* renderer = window.getViewer()->getImageViewer()->GetRenderer();
  renderer->SetWorldPoint(p, q, 0.0, 1.0);
  renderer->WorldToDisplay();
  const double* display = renderer->GetDisplayPoint();
  return QPoint(int(std::lround(display[0])), int(std::lround(shot.height() - 1 - display[1])));
}

// The pixels of the outline's colour within `half` pixels (x, y) of a point.
int outlinePixelsAround(const QImage& shot, const QPoint& centre, int halfX, int halfY) {
  int count = 0;
  for (int y = std::max(0, centre.y() - halfY); y <= std::min(shot.height() - 1, centre.y() + halfY); ++y)
    for (int x = std::max(0, centre.x() - halfX); x <= std::min(shot.width() - 1, centre.x() + halfX); ++x)
      count += outlineColour(shot.pixelColor(x, y));
  return count;
}

int outlinePixels(const QImage& shot) { return outlinePixelsAround(shot, QPoint(0, 0), shot.width(), shot.height()); }

}  // namespace

void TestArtefactWindow::mapOutlinesEachArtefact() {
  WindowFixture fixture;
  const PlantedField planted = field({dustSpot(-20.3, 40.6), plateScratch(15, 55)});
  showField(fixture, planted);
  FalvaneUI& window = fixture.window();
  const WindowForm* ui = window.form();
  const int columns = int(std::lround(planted.widthMm / planted.spacing));
  QTest::qWait(50);
  const QImage without = ui->vtkWidget->grabFramebuffer();
  QCOMPARE(outlinePixels(without), 0);

  ui->mapCB->setCurrentIndex(3);
  QCOMPARE(ui->mapCB->currentText(), QStringLiteral("Carte des artefacts"));
  QVERIFY(window.getViewer()->getUniformityOverlay().isShown());
  QTest::qWait(50);
  const QImage shot = ui->vtkWidget->grabFramebuffer();
  // The scale of this view: pixels per mm, from two places 10 mm apart.
  const QPoint dust = viewPoint(window, -20.3, 40.6, columns, shot);
  const double perMm = (viewPoint(window, -10.3, 40.6, columns, shot).x() - dust.x()) / 10.0;
  QVERIFY2(perMm > 3, qPrintable(QString::number(perMm)));
  // The dust spot (2 mm) outlined a little outside its blocks: the outline within 4 mm of its
  // centre, none over its centre, which shows its deviation, 8 % darker than its background, as
  // blue beyond the scale's -6 %.
  const int withinDust = outlinePixelsAround(shot, dust, int(4 * perMm), int(4 * perMm));
  QVERIFY2(withinDust > 4 * 2 * 2 * perMm, qPrintable(QString::number(withinDust)));
  QCOMPARE(outlinePixelsAround(shot, dust, int(0.5 * perMm), int(0.5 * perMm)), 0);
  const QColor centre = shot.pixelColor(dust);
  QVERIFY2(centre.blue() - centre.red() > 40 && centre.blue() - centre.green() > 40, qPrintable(centre.name()));
  // The scratch (30 x 1.5 mm) outlined along its whole length: above and below its centre line,
  // at both ends.
  const QPoint scratch = viewPoint(window, 15, 55, columns, shot);
  QVERIFY(outlinePixelsAround(shot, scratch, int(17 * perMm), int(3 * perMm)) > 2 * 2 * 30 * perMm);
  for (const double end : {1.0, 29.0}) {
    const QPoint at = viewPoint(window, end, 55, columns, shot);
    QVERIFY2(outlinePixelsAround(shot, at, int(perMm), int(3 * perMm)) >= 4, qPrintable(QString::number(end)));
  }
  // And nothing outlined away from them.
  QCOMPARE(outlinePixelsAround(shot, viewPoint(window, 25, 20, columns, shot), int(8 * perMm), int(8 * perMm)), 0);
  QCOMPARE(outlinePixelsAround(shot, viewPoint(window, -30, 60, columns, shot), int(8 * perMm), int(8 * perMm)), 0);
  // Kept for a look: the window with the map and the "Homogénéité" tab.
  ui->roiTabs->setCurrentWidget(ui->roiTabs->uniformityPage());
  const QString screenshots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(screenshots);
  window.grab().save(screenshots + QStringLiteral("/artefact-map.png"));

  // The map of d_PV is another map: the scratch is not outlined along its length there.
  ui->mapCB->setCurrentIndex(1);
  QTest::qWait(50);
  const QImage pv = ui->vtkWidget->grabFramebuffer();
  QVERIFY(pv != shot);
  QVERIFY(outlinePixelsAround(pv, scratch, int(17 * perMm), int(3 * perMm)) < 2 * 30 * perMm);
}

void TestArtefactWindow::cleanFieldMapOutlinesNothing() {
  WindowFixture fixture;
  showField(fixture, field({}));
  const WindowForm* ui = fixture.window().form();
  ui->mapCB->setCurrentIndex(3);
  QVERIFY(fixture.window().getViewer()->getUniformityOverlay().isShown());
  QTest::qWait(50);
  const QImage shot = ui->vtkWidget->grabFramebuffer();
  QCOMPARE(outlinePixels(shot), 0);
  // The map is there all the same: the local deviations of a clean field, near white over the
  // analysed area, so that the picture is lighter than without it.
  ui->mapCB->setCurrentIndex(0);
  QTest::qWait(50);
  const QImage bare = ui->vtkWidget->grabFramebuffer();
  const QPoint middle(shot.width() * 2 / 5, shot.height() / 2);
  QVERIFY2(qGray(shot.pixel(middle)) > qGray(bare.pixel(middle)) + 20,
           qPrintable(QStringLiteral("%1 against %2").arg(qGray(shot.pixel(middle))).arg(qGray(bare.pixel(middle)))));
}

FALVANE_GUI_TEST_MAIN(TestArtefactWindow)
#include "test_artefact_window.moc"
