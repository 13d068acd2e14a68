// The main window: its form, construction, first show, column fitting, quitting and the
// texts of display failures.
#include "french_typography.h"
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "falvane_window.h"
#include "french_catalogue.h"
#include "falvane_error.h"
#include "roi_files.h"
#include "roi_placement.h"
#include "window_form.h"
#include "zone_panel.h"
#include "window_fixture.h"
#include "modal_answerer.h"

#include "header_panel.h"

#include <QApplication>
#include <QScreen>
#include <QClipboard>
#include <QComboBox>
#include <QAbstractItemView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QHeaderView>
#include <QTabBar>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QMessageBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTest>
#include <QTimer>
#include <QVTKOpenGLNativeWidget.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

// Qt Test runs the slots in this order, and a "_data" slot feeds the rows of the one it is named
// after. The form tests build a WindowForm on a bare QMainWindow; the others drive the real window
// through a WindowFixture of their own, so no test leans on the list or files of another.
class TestMainWindow : public QObject {
  Q_OBJECT

private slots:
  void formWidgetTree();
  void formTexts();
  void formTables();
  void formKeepsAnExistingObjectName();
  void constructionSetsIconsWidthsAndHidesProgress();
  void firstShowListsRoiFolderOnce();
  void fitRoiColumnsQuartersTheWidth();
  void headerPanelReadsAt1024x768();
  void shortWindowCompactsThePanel_data();
  void shortWindowCompactsThePanel();
  void nothingStaleWhileAnErrorBoxIsUp();
  void layoutKeepsStillAcrossTabs_data();
  void layoutKeepsStillAcrossTabs();
  void everyTabReadsOnA1024x768Screen();
  void quittingAListAsksFirst();
  void windowFitsSmallScreens_data();
  void windowFitsSmallScreens();
  void deleteKeyRemovesAfterAsking_data();
  void deleteKeyRemovesAfterAsking();
  void highlightedListItemsAreReadable_data();
  void highlightedListItemsAreReadable();
  void quittingFromTheMenuEndsTheLoop();
  void removingARow_data();
  void removingARow();
  void reportNameEndsInPdf_data();
  void reportNameEndsInPdf();
  void failureTexts_data();
  void failureTexts();
  void qtDialogsSpeakFrench();
  void keyboardAlone();
};

// The form is built on a plain QMainWindow, so what is checked comes from build() alone and not
// from the constructor of the real window.
void TestMainWindow::formWidgetTree() {
  QMainWindow window;
  WindowForm ui;
  ui.build(&window);
  QCOMPARE(window.objectName(), QStringLiteral("FalvaneUI"));
  QCOMPARE(window.size(), QSize(1024, 768));
  QVERIFY(window.acceptDrops());
  QCOMPARE(window.centralWidget(), ui.centralWidget);
  QCOMPARE(window.menuBar(), ui.menuBar);

  // Each widget: its object name, Qt parent and place in its layout.
  struct Placement {
    QWidget* widget;
    const char* name;
    QWidget* parent;
    QLayout* layout;
    // The place among the items of the layout, spacers included: this is why the menu goes from 4
    // for clearBtn to 6 for the verdict, 5 being the spacer. indexOf() gives -1 for a widget that
    // is not in the layout, so a moved widget fails too.
    int index;
  };
  const Placement placements[] = {
      {ui.menu, "menu", ui.centralWidget, ui.verticalLayout, 0},
      {ui.tableFiles, "tableFiles", ui.centralWidget, ui.verticalLayout, 1},
      {ui.dcmContainer, "dcmContainer", ui.centralWidget, ui.verticalLayout, 2},
      {ui.addBtn, "addBtn", ui.menu, ui.menuLayout, 0},
      {ui.roiCB, "roiCB", ui.menu, ui.menuLayout, 1},
      {ui.exportBtn, "exportBtn", ui.menu, ui.menuLayout, 2},
      {ui.exportProgressBar, "exportProgressBar", ui.menu, ui.menuLayout, 3},
      {ui.clearBtn, "clearBtn", ui.menu, ui.menuLayout, 4},
      {ui.imageColumn, "imageColumn", ui.dcmContainer, ui.dcmContainerLayout, 0},
      {ui.vtkWidget, "vtkWidget", ui.imageColumn, ui.imageColumnLayout, 0},
      {ui.planeSlider, "planeSlider", ui.imageColumn, ui.imageColumnLayout, 1},
      {ui.planeNote, "planeNote", ui.imageColumn, ui.imageColumnLayout, 2},
      {ui.dcmInfos, "dcmInfos", ui.dcmContainer, ui.dcmContainerLayout, 1},
      {ui.headerInfos, "headerInfos", ui.dcmInfos, ui.verticalLayout_2, 0},
      {ui.roiTabs, "roiTabs", ui.dcmInfos, ui.verticalLayout_2, 1},
      {ui.uniformityVerdict, "uniformityVerdict", ui.menu, ui.menuLayout, 6},
      {ui.mapCB, "mapCB", ui.menu, ui.menuLayout, 7},
  };
  // Name, parent and place are checked apart, since a widget can have the right parent and yet be
  // missing from its layout.
  for (const Placement& p : placements) {
    QCOMPARE(p.widget->objectName(), QString::fromLatin1(p.name));
    QCOMPARE(p.widget->parentWidget(), p.parent);
    QCOMPARE(p.layout->indexOf(p.widget), p.index);
  }
  QCOMPARE(ui.menuLayout->itemAt(5)->spacerItem(), ui.menuSpacer);
  // Seven widgets and the spacer: an item added to the menu without an entry in the table above is
  // caught here.
  QCOMPARE(ui.menuLayout->count(), 8);
  // The ROI statistics and the uniformity figures are two tabs, side by side under the header.
  QCOMPARE(ui.roiTabs->count(), 5);
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->infoROI()), 0);
  // The uniformity figures over the artefacts, a splitter between them.
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->uniformityPage()), 1);
  QCOMPARE(ui.roiTabs->uniformityPage()->orientation(), Qt::Vertical);
  QCOMPARE(ui.roiTabs->uniformityPage()->count(), 2);
  // The cast gives both sides of QCOMPARE the same pointer type, which its template needs.
  QCOMPARE(ui.roiTabs->uniformityPage()->widget(0), static_cast<QWidget*>(ui.roiTabs->uniformityTable()));
  QCOMPARE(ui.roiTabs->uniformityPage()->widget(1), static_cast<QWidget*>(ui.roiTabs->artefactTable()));
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->baselinePage()), 2);
  QCOMPARE(ui.roiTabs->tabText(0), QStringLiteral("ROIs"));
  QCOMPARE(ui.roiTabs->tabText(1), QStringLiteral("Homogénéité"));
  QCOMPARE(ui.roiTabs->tabText(2), QStringLiteral("Référence"));
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->zonePanel()), 3);
  QCOMPARE(ui.roiTabs->tabText(3), QStringLiteral("Zones exclues"));
  // A volume's z profile comes last.
  QCOMPARE(ui.roiTabs->indexOf(reinterpret_cast<QWidget*>(ui.roiTabs->profileTab())), 4);
  QCOMPARE(ui.roiTabs->tabText(4), QStringLiteral("Profil"));
  QCOMPARE(ui.roiTabs->currentIndex(), 0);
  // In the order of UniformityMap, whose value the window takes from the index.
  QCOMPARE(ui.mapCB->count(), 4);
  // The window turns the index of the box into a UniformityMap, so these texts must keep the order
  // of the enumeration. An entry moved here without the enumeration would show one map under the
  // name of another.
  const QStringList maps = {"Sans carte", "Carte des écarts de PV", "Carte des écarts de RSB", "Carte des artefacts"};
  for (int index = 0; index < ui.mapCB->count(); ++index)
    QCOMPARE(ui.mapCB->itemText(index), maps[index]);
  // Pins the last enumerator to the last of the four indexes, 0 to 3.
  QCOMPARE(int(UniformityMap::Artefacts), 3);
  QCOMPARE(ui.verticalLayout->objectName(), QStringLiteral("verticalLayout"));
  QCOMPARE(ui.menuLayout->spacing(), 3);
  QCOMPARE(ui.verticalLayout_2->objectName(), QStringLiteral("verticalLayout_2"));
  QCOMPARE(ui.dcmContainerLayout->spacing(), 0);
  QCOMPARE(ui.menu->maximumHeight(), 48);
  QCOMPARE(ui.roiCB->minimumSize(), QSize(75, 30));
  QCOMPARE(ui.vtkWidget->minimumWidth(), 320);
  QCOMPARE(ui.dcmInfos->minimumWidth(), 300);
  // Style sheets are compared as text, down to the trailing space.
  QCOMPARE(ui.dcmInfos->styleSheet(), QStringLiteral("border:0px; "));
  QCOMPARE(ui.dcmContainer->styleSheet(), QStringLiteral("background-color:white; border:1px solid black;"));
  QCOMPARE(ui.dcmContainer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  QCOMPARE(ui.menuBar->geometry(), QRect(0, 0, 1024, 21));

  // Menus and actions, in order, with their shortcuts (quitting is Ctrl+S).
  const QList<QAction*> menus = ui.menuBar->actions();
  QCOMPARE(menus.size(), 4);
  QCOMPARE(menus[0]->menu(), ui.menuFichier);
  QCOMPARE(menus[1]->menu(), ui.menuHistorique);
  QCOMPARE(menus[2]->menu(), ui.menuReception);
  QCOMPARE(menus[3]->menu(), ui.menuAide);
  // The parentheses around the list keep its commas from being taken by the preprocessor for the
  // separators of the macro's arguments.
  QCOMPARE(ui.menuHistorique->actions(),
           (QList<QAction*>{ui.actionSuivi, ui.actionRapport, ui.actionAppareils, ui.actionRejuger}));
  QCOMPARE(ui.menuReception->title(), QStringLiteral("&Réception"));
  QCOMPARE(ui.menuReception->actions(), QList<QAction*>{ui.actionReception});
  const QList<QAction*> fichier = {ui.actionAjouter, ui.actionExporter, ui.actionVider_la_liste,
                                   ui.actionReglages, ui.actionQuitter};
  const QList<QAction*> aide = {ui.actionMise_jour, ui.actionSupport_ou_commentaire, ui.action_propos};
  QCOMPARE(ui.menuFichier->actions(), fichier);
  QCOMPARE(ui.menuAide->actions(), aide);
  // Both shortcuts quit, and their order counts: the first is the one Qt shows beside the menu
  // entry.
  QCOMPARE(ui.actionQuitter->shortcuts(),
           (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+S")), QKeySequence(QStringLiteral("Ctrl+Q"))}));
  QCOMPARE(ui.actionAjouter->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
  QCOMPARE(ui.actionExporter->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
  QCOMPARE(ui.actionVider_la_liste->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
  QVERIFY(ui.actionMise_jour->shortcut().isEmpty());
  // The window owns the actions, so they live as long as it does, and none of those in these two
  // menus has an icon.
  for (QAction* action : fichier + aide) {
    QCOMPARE(action->parent(), &window);
    QVERIFY(action->icon().isNull());
  }
  QCOMPARE(ui.actionVider_la_liste->objectName(), QStringLiteral("actionVider_la_liste"));
}

// The "&" in a title marks the letter that opens it with Alt, and in an entry the letter that
// picks it once its menu is open. keyboardAlone() relies on such letters, so moving one changes
// more than a text.
void TestMainWindow::formTexts() {
  QMainWindow window;
  WindowForm ui;
  ui.build(&window);
  QCOMPARE(window.windowTitle(), QStringLiteral("Falvane"));
  QCOMPARE(ui.addBtn->text(), QStringLiteral("Ajouter"));
  QCOMPARE(ui.exportBtn->text(), QStringLiteral("Exporter"));
  QCOMPARE(ui.clearBtn->text(), QStringLiteral("Vider la liste"));
  QCOMPARE(ui.roiCB->count(), 1);
  QCOMPARE(ui.roiCB->currentText(), QStringLiteral("CR et DR"));
  QVERIFY(!ui.roiCB->isEditable());
  QCOMPARE(ui.menuFichier->title(), QStringLiteral("&Fichier"));  // Alt+F
  // Alt+D, since Alt+A would read more naturally but the mark stands before the d.
  QCOMPARE(ui.menuAide->title(), QStringLiteral("Ai&de"));
  QCOMPARE(ui.menuHistorique->title(), QStringLiteral("&Historique"));
  QCOMPARE(ui.actionMise_jour->text(), QStringLiteral("&Vérifier la mise à jour"));
  QCOMPARE(ui.actionSupport_ou_commentaire->text(), QStringLiteral("&Support ou commentaires"));
  QCOMPARE(ui.action_propos->text(), QStringLiteral("À &propos"));
  QCOMPARE(ui.actionQuitter->text(), QStringLiteral("&Quitter"));
  QCOMPARE(ui.actionAppareils->text(), QStringLiteral("&Appareils…"));
  QCOMPARE(ui.actionRejuger->text(), QStringLiteral("Re&juger avec les réglages actuels…"));
}

// Fixes the shape of the three tables: columns, headers, heights and the way they may be used. The
// other tests reach cells by number, so a column or row inserted here would shift what they read.
void TestMainWindow::formTables() {
  QMainWindow window;
  WindowForm ui;
  ui.build(&window);

  QCOMPARE(ui.tableFiles->columnCount(), 4);
  QCOMPARE(ui.tableFiles->rowCount(), 0);
  // The first column has no title: it holds the button that removes its row, which removingARow()
  // clicks.
  QVERIFY(ui.tableFiles->horizontalHeaderItem(0)->text().isEmpty());
  QVERIFY(!ui.tableFiles->horizontalHeaderItem(0)->font().bold());
  const QStringList fileHeaders = {"Date de création", "Dimension (Ko)", "Fichiers"};
  // The titles start at column 1, hence the shift by one into fileHeaders.
  for (int column = 1; column < 4; ++column) {
    QCOMPARE(ui.tableFiles->horizontalHeaderItem(column)->text(), fileHeaders[column - 1]);
    QVERIFY(ui.tableFiles->horizontalHeaderItem(column)->font().bold());
  }
  QVERIFY(!ui.tableFiles->dragEnabled());
  // Files can be dropped on the list, but its rows cannot be dragged away or reordered.
  QCOMPARE(ui.tableFiles->dragDropMode(), QAbstractItemView::DropOnly);
  QCOMPARE(ui.tableFiles->selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(ui.tableFiles->maximumHeight(), 230);
  QCOMPARE(ui.tableFiles->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(ui.tableFiles->horizontalHeader()->minimumSectionSize(), 30);
  QVERIFY(ui.tableFiles->horizontalHeader()->stretchLastSection());

  QCOMPARE(ui.headerInfos->columnCount(), 1);
  QCOMPARE(ui.headerInfos->rowCount(), 12);
  QVERIFY(ui.headerInfos->horizontalHeader()->isHidden());
  // The position in this list is the row number used by the other tests: 0 for the UID, 2 for the
  // name of the centre, 7 for the calibration date.
  const QStringList labels = {"UID", "Dimension (mm)", "Nom du centre", "Fabriquant", "Modèle",
                              "Numéro de série", "Numéro de plaque ou détecteur",
                              "Date dernière calibration", "Kv", "mAs", "Anode", "Filtre"};
  for (int row = 0; row < 12; ++row) {
    QCOMPARE(ui.headerInfos->verticalHeaderItem(row)->text(), labels[row]);
    QVERIFY(ui.headerInfos->verticalHeaderItem(row)->font().bold());
  }
  // Twelve rows of 26 pixels; long values are cut, never scrolled sideways.
  QCOMPARE(ui.headerInfos->minimumHeight(), 12 * 26 + 5);
  // With 12 rows of 26 pixels and 5 more the minimum height is 317. A horizontal scroll bar would
  // take its room from that height and hide the last row, so it must never appear.
  QCOMPARE(ui.headerInfos->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(ui.headerInfos->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  QCOMPARE(ui.headerInfos->sizePolicy().verticalStretch(), 9);
  QCOMPARE(ui.headerInfos->verticalHeader()->defaultSectionSize(), 26);

  QCOMPARE(ui.roiTabs->infoROI()->columnCount(), 4);
  QCOMPARE(ui.roiTabs->infoROI()->rowCount(), 0);
  QVERIFY(ui.roiTabs->infoROI()->verticalHeader()->isHidden());
  const QStringList roiHeaders = {"ROI", "Moy", "Écart-type", "RSB"};
  for (int column = 0; column < 4; ++column) {
    QCOMPARE(ui.roiTabs->infoROI()->horizontalHeaderItem(column)->text(), roiHeaders[column]);
    QVERIFY(ui.roiTabs->infoROI()->horizontalHeaderItem(column)->font().bold());
  }
  QCOMPARE(ui.roiTabs->infoROI()->horizontalHeader()->defaultSectionSize(), 94);
  // The element type is written out because the tables are of different classes, from which the
  // compiler could not deduce a common one.
  for (QTableWidget* table : std::initializer_list<QTableWidget*>{ui.tableFiles, ui.headerInfos, ui.roiTabs->infoROI()}) {
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(table->alternatingRowColors());
  }
}

// A name given before build() is kept; formWidgetTree() covers the other case, where an unnamed
// window becomes "FalvaneUI".
void TestMainWindow::formKeepsAnExistingObjectName() {
  QMainWindow window;
  window.setObjectName(QStringLiteral("other"));
  WindowForm ui;
  ui.build(&window);
  QCOMPARE(window.objectName(), QStringLiteral("other"));
}

// Here the real window is built but not shown, so these settings must come from its construction
// and not from its first show.
void TestMainWindow::constructionSetsIconsWidthsAndHidesProgress() {
  WindowFixture fixture;
  const WindowForm* ui = fixture.window().form();
  QVERIFY(ui->exportProgressBar->isHidden());
  const std::pair<QPushButton*, const char*> icons[] = {
      {ui->addBtn, ":/Falvane/open.png"}, {ui->exportBtn, ":/Falvane/export.png"}, {ui->clearBtn, ":/Falvane/empty.png"}};
  for (const auto& [button, resource] : icons) {
    const QImage expected = QPixmap(QString::fromLatin1(resource)).toImage();
    // A missing resource gives a null image. Without this check the comparison below could pass
    // with nothing on either side.
    QVERIFY(!expected.isNull());
    // Two images of different pixel formats are unequal whatever they show, so the icon is
    // converted to the format of the resource first.
    QCOMPARE(button->icon().pixmap(32, 32).toImage().convertToFormat(expected.format()), expected);
  }
  QCOMPARE(ui->tableFiles->columnWidth(0), 40);
  QCOMPARE(ui->tableFiles->columnWidth(1), 200);
  // 100 pixels, or the width of the size header if wider, so that it reads in full.
  QCOMPARE(ui->tableFiles->columnWidth(2), std::max(100, ui->tableFiles->horizontalHeader()->sectionSizeHint(2)));
  // A pixmap whose resource is missing has a size of 0 x 0, so the sizes also prove that these
  // pictures are built into the program.
  QCOMPARE(QPixmap(QStringLiteral(":/Falvane/Falvane_icon.png")).size(), QSize(114, 114));
  QCOMPARE(QPixmap(QStringLiteral(":/Falvane/orvanel_logo.png")).size(), QSize(300, 92));
  for (const char* name : {"remove", "about", "stats", "see"})
    QCOMPARE(QPixmap(QStringLiteral(":/Falvane/%1.png").arg(QLatin1String(name))).size(), QSize(32, 32));
}

// The folder is read at the first show and the result kept in the settings. The ROI file has to be
// written before show(), in this test as in the others that need one.
void TestMainWindow::firstShowListsRoiFolderOnce() {
  WindowFixture fixture;
  fixture.writeRoiFile("a CR et DR(18x24).csv", "ROI,x,y,radius\n");
  fixture.show();
  // Reads the window's settings afresh at each call, so that it sees what the latest show left
  // there. An empty string means that no listed file suits the size.
  const auto chosen = [&fixture](int widthCm, int heightCm) {
    const RoiSet& set = fixture.window().getExaminationSettings().rois;
    return chooseRoiFile(set.files, set.option, widthCm, heightCm);
  };
  QCOMPARE(chosen(18, 24), std::string("ROIs/a CR et DR(18x24).csv"));
  // The folder holds one file so far, and its name says 18x24, so a plate of 24 x 30 finds none.
  QCOMPARE(chosen(24, 30), std::string());

  // A file added later is not seen by a second show: the folder is listed only once.
  fixture.writeRoiFile("b CR et DR(24x30).csv", "ROI,x,y,radius\n");
  // Hidden first, because showing a window already in sight would not bring a new show event.
  fixture.window().hide();
  fixture.show();
  QCOMPARE(chosen(24, 30), std::string());
}

void TestMainWindow::fitRoiColumnsQuartersTheWidth() {
  WindowFixture fixture;
  fixture.show();
  const WindowForm* ui = fixture.window().form();
  // 301 is not a multiple of 4: the columns get 75 pixels each, and the pixel left over is not
  // given to any of them. Rounding up would give 76 and a total wider than the table.
  ui->roiTabs->infoROI()->resize(301, ui->roiTabs->infoROI()->height());
  fixture.window().fitRoiColumns();
  for (int column = 0; column < 4; ++column)
    QCOMPARE(ui->roiTabs->infoROI()->columnWidth(column), 75);
}

// A long value must not push the others out of sight: the test reads the pixels of the panel,
// since a text can be right in its item and still not be drawn where the user looks.
void TestMainWindow::headerPanelReadsAt1024x768() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  FalvaneUI& window = fixture.window();
  window.resize(1024, 768);
  fixture.show();
  // A real GE-like header: a 64-character UID beside short values, and long texts.
  DicomFixture image = smallImage();
  const std::string uid = "1.2.840.113619.2.401.1234567890.1234567890.20161107093512.123456";
  // 64 characters is the longest UID that DICOM allows, so this is the worst case for the width.
  QCOMPARE(uid.size(), std::size_t(64));
  // The character set is declared as ISO_IR 192, which is UTF-8, so that the accents in the name
  // of the centre are decoded properly when the copy is compared below.
  image.set(0x0008, 0x0018, uid)
      .set(0x0008, 0x0005, "ISO_IR 192")
      .set(0x0008, 0x0080, "Centre hospitalier régional universitaire de Saint-Étienne-du-Rouvray")
      .set(0x0008, 0x0070, "GE MEDICAL SYSTEMS")
      .set(0x0018, 0x1000, "1234567")
      .set(0x0018, 0x0060, "28")
      .set(0x0018, 0x1191, "TUNGSTEN")
      .set(0x0018, 0x7050, "MOLYBDENUM");
  window.addFiles({QString::fromStdString(fixture.writeImage("long.dcm", image))}, false);
  // Lets the pending layout and paint events run before anything is measured or grabbed.
  QApplication::processEvents();

  HeaderPanel* panel = window.form()->headerInfos;
  QVERIFY(!panel->horizontalScrollBar()->isVisible());
  QCOMPARE(panel->item(0, 0)->toolTip(), QString::fromStdString(uid));
  // The viewport is grabbed rather than the whole panel, because visualItemRect() gives its
  // rectangles in the viewport's coordinates.
  const QImage shot = panel->viewport()->grab().toImage();
  for (int row = 0; row < panel->rowCount(); ++row) {
    const QRect cell = panel->visualItemRect(panel->item(row, 0));
    // Every row in sight, and its value's first characters drawn at the left of its cell.
    QVERIFY2(panel->viewport()->rect().contains(cell), qPrintable(QStringLiteral("row %1 hidden").arg(row)));
    // Counts the dark pixels in the first 40 columns of the cell, leaving out 4 lines at the top
    // and bottom where a border could pass for text. For a row of 21 pixels that is 12 lines of
    // 40, or 480 pixels, of which more than 10 must be darker than mid-grey.
    int ink = 0;
    for (int y = cell.top() + 4; y < cell.bottom() - 4; ++y)
      for (int x = cell.left(); x < cell.left() + 40; ++x)
        ink += qGray(shot.pixel(x, y)) < 128;
    QVERIFY2(ink > 10, qPrintable(QStringLiteral("row %1: nothing drawn at the start of its value").arg(row)));
  }

  // The whole value is copied, however it is cut on the screen.
  panel->setCurrentCell(0, 0);
  panel->copyValue();
  QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(uid));
  // The first copy called the method directly; this one goes through the Copy shortcut, on another
  // row, to show that the current cell is the one copied.
  panel->setCurrentCell(2, 0);
  QTest::keySequence(panel, QKeySequence::Copy);
  QCOMPARE(QApplication::clipboard()->text(),
           QStringLiteral("Centre hospitalier régional universitaire de Saint-Étienne-du-Rouvray"));
}

// The change comes at a height of 900 pixels: 899 and 900 are the two sides of that edge, the
// other rows are heights met on common screens.
void TestMainWindow::shortWindowCompactsThePanel_data() {
  QTest::addColumn<int>("height");
  QTest::addColumn<bool>("compact");
  QTest::newRow("1024 x 768 less a title bar") << 743 << true;
  QTest::newRow("1366 x 768 less a panel") << 698 << true;
  QTest::newRow("just short") << 899 << true;
  QTest::newRow("just tall enough") << 900 << false;
  QTest::newRow("1920 x 1080 maximised") << 1010 << false;
}

void TestMainWindow::shortWindowCompactsThePanel() {
  QFETCH(int, height);
  QFETCH(bool, compact);
  QMainWindow window;
  WindowForm ui;
  ui.build(&window);
  // Made short, then given its height: the rows come back to 26 pixels in a tall window.
  ui.fitToHeight(600);
  ui.fitToHeight(height);
  HeaderPanel* panel = ui.headerInfos;
  // The taller of the two fonts of a row, as its label is bold and its value is not. A row must
  // hold both.
  const int font = std::max(QFontMetrics(panel->font()).height(), QFontMetrics(panel->verticalHeaderItem(0)->font()).height());
  if (compact) {
    // Compact means 20 to 22 pixels, but never less than the font and 2 pixels more: with a font
    // of 19 pixels, only 21 and 22 would do.
    QVERIFY2(panel->rowHeight() >= 20 && panel->rowHeight() <= 22 && panel->rowHeight() >= font + 2,
             qPrintable(QStringLiteral("%1 px for a font of %2").arg(panel->rowHeight()).arg(font)));
  } else {
    QCOMPARE(panel->rowHeight(), 26);
  }
  // Checked because rows added later take the default section size, which must not stay at the
  // height of the other form.
  QCOMPARE(panel->verticalHeader()->defaultSectionSize(), panel->rowHeight());
  // Every row in sight still.
  QCOMPARE(panel->minimumHeight(), 12 * panel->rowHeight() + 5);
  // The file list three rows high in a short window, four otherwise.
  FileList* list = ui.tableFiles;
  // The minimum height is that of three rows, so the preferred one equals it in a short window and
  // exceeds it by one row in a tall one.
  QCOMPARE(list->sizeHint().height() - list->minimumHeight(), compact ? 0 : list->verticalHeader()->defaultSectionSize());
}

void TestMainWindow::layoutKeepsStillAcrossTabs_data() {
  QTest::addColumn<QSize>("screen");
  QTest::newRow("1024 x 768") << QSize(1024, 768);
  QTest::newRow("1920 x 1080") << QSize(1920, 1080);
}

// The picture and the tabs must keep their sizes whichever tab is open, otherwise the image would
// jump at each change. The sizes are taken once, before the first change, and compared after each.
void TestMainWindow::layoutKeepsStillAcrossTabs() {
  QFETCH(QSize, screen);
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n2,0.5,1.5,0.3\n");
  FalvaneUI& window = fixture.window();
  // Sized before the first show, so that the first layout is already made for this screen.
  window.resize(screen);
  fixture.show();
  // Four files for a list that promises three rows in sight: the selected row is in view only if
  // the list has scrolled to it.
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm", "d.dcm"})
    window.addFiles({QString::fromStdString(fixture.writeImage(name, smallImage()))}, false);
  QApplication::processEvents();
  const WindowForm* ui = window.form();
  const QSize picture = ui->vtkWidget->size();
  const QSize tabs = ui->roiTabs->size();
  // The pictures go beside the test program, for a person to look at. Whether they could be saved
  // is not checked.
  const QString screenshots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(screenshots);
  for (int tab = 0; tab < ui->roiTabs->count(); ++tab) {
    ui->roiTabs->setCurrentIndex(tab);
    // The new tab takes its place when the events are handled; measured earlier, the sizes would
    // be those of the tab before.
    QApplication::processEvents();
    window.grab().save(screenshots + QStringLiteral("/window-%1x%2-tab%3.png").arg(screen.width()).arg(screen.height()).arg(tab));
    const QString where = ui->roiTabs->tabText(tab);
    QVERIFY2(ui->vtkWidget->size() == picture, qPrintable(where));
    QVERIFY2(ui->roiTabs->size() == tabs, qPrintable(where));
    // Every header row stays in sight, above the tabs.
    QCOMPARE(ui->headerInfos->height(), ui->headerInfos->minimumHeight());
    // The file list keeps three rows in sight, and the selected one.
    QVERIFY2(ui->tableFiles->viewport()->height() >= 3 * ui->tableFiles->verticalHeader()->defaultSectionSize(),
             qPrintable(where + QStringLiteral(": %1").arg(ui->tableFiles->viewport()->height())));
    // The selected row is looked up through its fourth cell, the one with the path of the file.
    QVERIFY2(ui->tableFiles->viewport()->rect().contains(
                 ui->tableFiles->visualItemRect(ui->tableFiles->item(ui->tableFiles->currentRow(), 3))),
             qPrintable(where));
  }
}

namespace {

// The smaller of the screen's free area and a 1024 x 768 screen at its corner: the window must fit
// such a screen whatever the one it runs on.
QRect smallScreenArea(const QWidget& window) {
  // The free area leaves out panels and docks. With 1920 x 1040 free the result is 1024 x 768;
  // with 1024 x 743 free it is that area itself.
  const QRect available = window.screen()->availableGeometry();
  return available.intersected(QRect(available.topLeft(), QSize(1024, 768)));
}

// Whatever of `widget` is left in sight by its parents (a scroll area, a splitter, the window).
QRect visiblePart(const QWidget* widget) {
  // Works in the coordinates of the window: the rectangle of the widget is cut by that of each
  // parent in turn, the window last. The result has the size of the widget when nothing hides it,
  // and is empty when it is wholly out of sight.
  QRect part(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
    part &= QRect(parent->mapTo(widget->window(), QPoint(0, 0)), parent->size());
  return part;
}

// Scrolls the page that holds `widget`, if one does, to show it, or as much of it as it can.
void bringIntoSight(QWidget* widget) {
  // Stops at the nearest scroll area, and does nothing for a widget that has none around it. The
  // events are handled before returning, so that the caller measures the new position.
  for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(parent)) {
      // Its top at the top of the page when it is taller than the page.
      if (widget->height() > area->viewport()->height())
        area->verticalScrollBar()->setValue(widget->mapTo(area->widget(), QPoint(0, 0)).y());
      else
        area->ensureWidgetVisible(widget, 0, 0);
      QApplication::processEvents();
      return;
    }
}

// Names a widget in a failure message: the tab, its object name, then its class in brackets. The
// same checks run for every tab, so a message without the tab would not say where to look.
QString named(const QWidget* widget, const QString& tab) {
  return tab + QStringLiteral(" / ") + widget->objectName() + QStringLiteral(" (") +
         QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(')');
}

// The horizontal room an item view's delegate takes around a cell's text.
int cellTextMargins(const QAbstractItemView* view) {
  // Qt's delegate leaves the focus margin and one pixel on either side of the text: with a margin
  // of 2 that makes 2 * (2 + 1) = 6 pixels.
  return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
}

// Each visible button of `tab` shows its whole text: as wide as it asks, and wholly in sight.
void checkButtons(const QWidget* page, const QString& tab) {
  for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
    // findChildren() goes through the whole tree, hidden tabs included. Those are passed over, as
    // are buttons without a text and kinds other than push and tool buttons, such as check boxes.
    if (!button->isVisibleTo(page->window()) || button->text().isEmpty() ||
        !(qobject_cast<const QPushButton*>(button) || qobject_cast<const QToolButton*>(button)))
      continue;
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    // Two conditions, since a size hint could itself be too small: the button has the width it
    // asks for, and it is wider than its text.
    QVERIFY2(button->width() >= button->sizeHint().width() && button->width() > text,
             qPrintable(named(button, tab) + QStringLiteral(" \"%1\": %2 px for %3").arg(button->text())
                            .arg(button->width()).arg(button->sizeHint().width())));
    // A button further down a page that scrolls is acceptable as long as scrolling can show all of
    // it.
    bringIntoSight(button);
    QVERIFY2(visiblePart(button).size() == button->size(), qPrintable(named(button, tab) + QStringLiteral(" cut")));
  }
}

// Each visible label shows its whole text: neither cut across nor, once wrapped, at the bottom.
void checkLabels(const QWidget* page, const QString& tab) {
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(page->window()) || label->text().isEmpty())
      continue;
    // A wrapped label grows in height as it gets narrower, so the height needed is asked for the
    // width it really has. The size hint would answer for another width.
    const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    QVERIFY2(needed <= label->height(), qPrintable(named(label, tab) + QStringLiteral(" \"%1\": %2 px high for %3")
                                                                          .arg(label->text()).arg(label->height()).arg(needed)));
    // A wrapped label adapts to any width, so only the others can be too narrow.
    if (!label->wordWrap())
      QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(named(label, tab) + QStringLiteral(" too narrow")));
    bringIntoSight(label);
    QVERIFY2(visiblePart(label).size() == label->size(), qPrintable(named(label, tab) + QStringLiteral(" cut")));
  }
}

// Each visible table shows its header and at least three rows, once its page is scrolled to it:
// the twelve of the header panel all.
void checkTables(const QWidget* page, const QString& tab) {
  for (QAbstractItemView* view : page->findChildren<QAbstractItemView*>()) {
    // The headers of a table are item views too, and findChildren() returns them: they are
    // skipped, as three rows mean nothing for them.
    if (!view->isVisibleTo(page->window()) || qobject_cast<const QHeaderView*>(view))
      continue;
    // The height of a row, from the best source at hand: the section size for a table, the first
    // row for a list that has one, and the height of the font for an empty list.
    int row = view->fontMetrics().height();
    if (const auto* table = qobject_cast<const QTableView*>(view))
      row = table->verticalHeader()->defaultSectionSize();
    else if (view->model() && view->model()->rowCount() > 0)
      row = view->sizeHintForRow(0);
    const int rows = qobject_cast<const HeaderPanel*>(view) ? 12 : 3;
    bringIntoSight(view);
    // The viewport rather than the view: header, frame and scroll bars must not count as room for
    // rows.
    const QRect seen = visiblePart(view->viewport());
    QVERIFY2(seen.height() >= rows * row,
             qPrintable(named(view, tab) + QStringLiteral(": %1 px in sight for rows of %2").arg(seen.height()).arg(row)));
    QVERIFY2(seen.width() == view->viewport()->width(), qPrintable(named(view, tab) + QStringLiteral(" cut across")));
    if (auto* table = qobject_cast<QTableView*>(view); table && !table->horizontalHeader()->isHidden())
      QVERIFY2(visiblePart(table->horizontalHeader()).size() == table->horizontalHeader()->size(),
               qPrintable(named(view, tab) + QStringLiteral(": header out of sight")));
  }
}

// What of result tab `index` is seen as it stands: its scroll area's viewport, or the page.
QWidget* tabViewport(const ResultTabs* tabs, int index) {
  QWidget* shown = tabs->widget(index);
  if (auto* area = qobject_cast<QScrollArea*>(shown))
    return area->viewport();
  return shown;
}

// `part` of `widget`, in its own coordinates, lies inside `viewport` as it stands: no scrolling.
bool inSight(const QWidget* widget, const QRect& part, const QWidget* viewport) {
  return viewport->rect().contains(QRect(widget->mapTo(viewport, part.topLeft()), part.size()));
}

// Gives the rectangle that inSight() judged, such as "10,190 80 x 30 in a viewport of 300 x 200",
// from which one sees that the bottom is 20 pixels too low.
QString rectText(const QWidget* widget, const QRect& part, const QWidget* viewport) {
  const QRect mapped(widget->mapTo(viewport, part.topLeft()), part.size());
  return QStringLiteral("%1,%2 %3 x %4 in a viewport of %5 x %6").arg(mapped.x()).arg(mapped.y()).arg(mapped.width())
      .arg(mapped.height()).arg(viewport->width()).arg(viewport->height());
}

// The height of `view`'s first three rows: those it has, rows of its usual height beyond.
int threeRows(const QAbstractItemView* view) {
  int height = 0;
  for (int row = 0; row < 3; ++row) {
    const QRect shown = view->model() && row < view->model()->rowCount() ? view->visualRect(view->model()->index(row, 0))
                                                                         : QRect();
    if (!shown.isEmpty())
      height += shown.height();
    else if (const auto* table = qobject_cast<const QTableView*>(view))
      height += table->verticalHeader()->defaultSectionSize();
    else
      height += view->fontMetrics().height() + 4;
  }
  return height;
}

// The tab, unscrolled, shows every visible button of its page and, if given, `view`'s header and
// first three rows.
void checkTabInSight(const ResultTabs* tabs, int index, const QAbstractItemView* view) {
  const QString where = tabs->tabText(index);
  const QWidget* viewport = tabViewport(tabs, index);
  // Checked first because the later checks are relative to this viewport: if the window cut it, a
  // button inside it could still be out of sight.
  QVERIFY2(visiblePart(viewport).size() == viewport->size(), qPrintable(where + QStringLiteral(": tab cut by the window")));
  if (const auto* area = qobject_cast<const QScrollArea*>(tabs->widget(index)))
    QVERIFY2(area->verticalScrollBar()->maximum() == 0,
             qPrintable(where + QStringLiteral(": the tab scrolls by %1 px").arg(area->verticalScrollBar()->maximum())));
  // Searches the page itself, so the buttons elsewhere in the window are left to checkButtons().
  for (const QPushButton* button : tabs->pageOf(index)->findChildren<QPushButton*>())
    if (button->isVisibleTo(tabs->window()))
      QVERIFY2(inSight(button, button->rect(), viewport),
               qPrintable(named(button, where) + QStringLiteral(" at ") + rectText(button, button->rect(), viewport)));
  if (!view)
    return;
  if (const auto* table = qobject_cast<const QTableView*>(view); table && !table->horizontalHeader()->isHidden())
    QVERIFY2(inSight(table->horizontalHeader(), table->horizontalHeader()->rect(), viewport),
             qPrintable(named(view, where) + QStringLiteral(": header at ") +
                        rectText(table->horizontalHeader(), table->horizontalHeader()->rect(), viewport)));
  // The rectangle starts at the top of the view's viewport and spans its width, so the view must
  // still stand at its first row.
  const QRect rows(0, 0, view->viewport()->width(), threeRows(view));
  // Two conditions: the view is tall enough for the three rows, and that part of it is itself
  // inside the tab.
  QVERIFY2(view->viewport()->rect().contains(rows) && inSight(view->viewport(), rows, viewport),
           qPrintable(named(view, where) + QStringLiteral(": three rows at ") + rectText(view->viewport(), rows, viewport)));
}

// The twelve values of the header panel in sight, their font whole, the UID cut in its middle
// with its tooltip and copied whole.
void checkHeaderValues(HeaderPanel* panel, const QString& uid) {
  QVERIFY2(visiblePart(panel->viewport()).size() == panel->viewport()->size(), "header panel cut by the window");
  for (int row = 0; row < panel->rowCount(); ++row) {
    const QTableWidgetItem* value = panel->item(row, 0);
    // Tested before use: a value that is absent has no item, and the lines below would follow a
    // null pointer.
    QVERIFY2(value, qPrintable(QStringLiteral("row %1 empty").arg(row)));
    const QRect cell = panel->visualItemRect(value);
    QVERIFY2(panel->viewport()->rect().contains(cell), qPrintable(QStringLiteral("row %1 out of sight").arg(row)));
    // Value and label have different fonts, and the row must hold either with 2 pixels to spare,
    // even when compact.
    QVERIFY2(cell.height() >= QFontMetrics(value->font()).height() + 2 &&
                 cell.height() >= QFontMetrics(panel->verticalHeaderItem(row)->font()).height() + 2,
             qPrintable(QStringLiteral("row %1: %2 px").arg(row).arg(cell.height())));
  }
  const QTableWidgetItem* first = panel->item(0, 0);
  QCOMPARE(first->toolTip(), uid);
  QCOMPARE(panel->textElideMode(), Qt::ElideMiddle);
  // Works out the text as the delegate draws it, for the width of the cell less its margins. The
  // middle is the part to lose: the start tells the root of the UID and the end is often all that
  // tells two images apart.
  const QString shown = QFontMetrics(first->font()).elidedText(uid, Qt::ElideMiddle,
                                                              panel->visualItemRect(first).width() - cellTextMargins(panel));
  QVERIFY2(shown.contains(QChar(0x2026)) && shown.startsWith(uid.left(5)) && shown.endsWith(uid.right(3)),
           qPrintable(shown));
  // The copy must come from the stored value and not from the text with its ellipsis.
  panel->setCurrentCell(0, 0);
  panel->copyValue();
  QCOMPARE(QApplication::clipboard()->text(), uid);
}

// A date cell shows its whole text with its year.
void checkDateCell(const QTableWidget* table, int row, int column, const QString& year, const QString& where) {
  const QTableWidgetItem* cell = table->item(row, column);
  QVERIFY2(cell, qPrintable(where));
  QVERIFY2(cell->text().contains(year), qPrintable(where + QStringLiteral(": ") + cell->text()));
  const QFontMetrics metrics(cell->font());
  // The width of the cell as laid out now, after the columns have been shared out, and not the
  // width that the column would like.
  const int width = table->visualItemRect(cell).width();
  QVERIFY2(metrics.horizontalAdvance(cell->text()) + cellTextMargins(table) <= width,
           qPrintable(where + QStringLiteral(": \"%1\" in %2 px").arg(cell->text()).arg(width)));
}

}  // namespace

// The longest of the layout tests: it puts the window in the area of a small screen, fills every
// table with realistic data, then goes through the tabs, first judging each as it opens and then
// with its page scrolled.
void TestMainWindow::everyTabReadsOnA1024x768Screen() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n7,0,1,0.5\n8,-1,1,0.5\n");
  FalvaneUI& window = fixture.window();
  fixture.show();
  const QRect screenArea = smallScreenArea(window);
  // The frame counts, with its title bar, because that is what has to fit on the screen. A window
  // that already has the right size is left alone.
  if (window.frameGeometry().size() != screenArea.size()) {
    // On a larger screen: the window as it would be on a small one.
    window.setGeometry(QRect(screenArea.topLeft(), fittedWindowSize(window.size(), screenArea.size(),
                                                                    window.frameGeometry().size() - window.size())));
  }
  // Two weeks of a unit, with a calibration date and a long UID: the second is compared with the
  // first, its reference.
  const auto week = [](const char* date, const char* uid, double gain) {
    DicomFixture image = smallImage(0);
    image.set(0x0008, 0x0080, "Centre hospitalier régional universitaire de Saint-Étienne-du-Rouvray")
        .set(0x0008, 0x0005, "ISO_IR 192").set(0x0008, 0x0021, date).set(0x0008, 0x0031, "093512")
        .set(0x0008, 0x0018, uid).set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01")
        .set(0x0018, 0x1153, "50000").set(0x0018, 0x7050, "RH").set(0x0018, 0x700C, "20261115")
        .set(0x0018, 0x700E, "080000").set(0x0008, 0x0070, "GE MEDICAL SYSTEMS");
    // Neighbouring pixels alternate, so the noise is not zero: 1000 and 1020 for a gain of 1, a
    // mean of 1010. With the gain of 1.15 they are 1150 and 1173, a mean of 1161.5, which is 15 %
    // above the reference.
    image.pixel = [gain](unsigned x, unsigned y) { return gain * (1000.0 + 20 * ((x + y) % 2)); };
    return image;
  };
  window.addFiles({QString::fromStdString(fixture.writeImage("semaine 1.dcm", week("20261201", "1.2.840.113619.2.401.1234567890.1234567890.20161107093512.1", 1.0)))}, false);
  // Kept in a variable because the header checks compare with it later: it is the UID of the
  // second image, the one on display. It differs from the first in its last digit, which the cut
  // text must still show.
  const QString uid = QStringLiteral("1.2.840.113619.2.401.1234567890.1234567890.20161107093512.2");
  window.addFiles({QString::fromStdString(fixture.writeImage("semaine 2.dcm", week("20261208", uid.toLatin1().constData(), 1.15)))}, false);
  QApplication::processEvents();
  const WindowForm* ui = window.form();
  // A condition of the test rather than its subject: with fewer rows, the check of three rows in
  // sight would measure estimated heights instead of real ones.
  QVERIFY(ui->roiTabs->baselineTable()->rowCount() >= 3);
  QVERIFY(ui->roiTabs->commentBtn()->isEnabled());
  // Three zones left out, as a detector with its markers would have.
  ui->roiTabs->zonePanel()->showZones(QStringLiteral("SN42/PL01"), {{-20, -10, 5, 15}, {0, 10, 20, 30}, {30, 40, -5, 5}});
  QApplication::processEvents();
  // A short window: the header panel's rows compact, yet just taller than their font.
  QVERIFY(isShortWindow(window.height()));
  QVERIFY2(ui->headerInfos->rowHeight() <= 22, qPrintable(QString::number(ui->headerInfos->rowHeight())));
  QCOMPARE(ui->tableFiles->sizeHint().height(), ui->tableFiles->minimumHeight());

  const QString screenshots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(screenshots);
  // Every tab's picture first, to be looked at whatever the checks find.
  for (int tab = 0; tab < ui->roiTabs->count(); ++tab) {
    ui->roiTabs->setCurrentIndex(tab);
    QApplication::processEvents();
    // The locale is part of the name, so runs under different locales do not overwrite each
    // other's pictures.
    window.grab().save(screenshots + QStringLiteral("/small-screen-%1-tab%2.png").arg(QLocale().name()).arg(tab));
  }
  for (int tab = 0; tab < ui->roiTabs->count(); ++tab) {
    ui->roiTabs->setCurrentIndex(tab);
    QApplication::processEvents();
    const QString where = ui->roiTabs->tabText(tab);
    // First as the tab opens, unscrolled: its table's header and three rows, and its buttons.
    const QWidget* page = ui->roiTabs->pageOf(tab);
    // Which table each page must show as it opens. In the first tab the page is the table itself,
    // so it stands on both sides.
    const std::pair<const QWidget*, const QAbstractItemView*> tables[] = {
        {ui->roiTabs->infoROI(), ui->roiTabs->infoROI()},
        {ui->roiTabs->uniformityPage(), ui->roiTabs->uniformityTable()},
        {ui->roiTabs->baselinePage(), ui->roiTabs->baselineTable()},
        {ui->roiTabs->zonePanel(), ui->roiTabs->zonePanel()->zoneList()}};
    const auto known = std::find_if(std::begin(tables), std::end(tables), [page](const auto& t) { return t.first == page; });
    // A tab without a table of these: unscrolled still, its buttons in sight.
    checkTabInSight(ui->roiTabs, tab, known == std::end(tables) ? nullptr : known->second);
    // The reference tab has two more things to show unscrolled: the title that says which image is
    // the reference, and the judgment under it.
    if (page == ui->roiTabs->baselinePage()) {
      const QWidget* viewport = tabViewport(ui->roiTabs, tab);
      const QLabel* title = ui->roiTabs->baselineTitle();
      QVERIFY2(inSight(title, title->rect(), viewport), qPrintable(rectText(title, title->rect(), viewport)));
      const QPlainTextEdit* judgment = ui->roiTabs->baselineJudgment();
      QVERIFY(judgment->isVisible());
      // Two lines of text must fit in the judgment's own viewport, and that viewport must lie
      // wholly inside the tab.
      QVERIFY2(judgment->viewport()->height() >= 2 * judgment->fontMetrics().lineSpacing() &&
                   inSight(judgment->viewport(), judgment->viewport()->rect(), viewport),
               qPrintable(QStringLiteral("judgment: ") + rectText(judgment->viewport(), judgment->viewport()->rect(), viewport)));
    }
    // Repeated for each tab, because a tab that asks for more height could squeeze the panel above
    // it.
    checkHeaderValues(ui->headerInfos, uid);
    QVERIFY2(screenArea.contains(window.frameGeometry()),
             qPrintable(where + QStringLiteral(": frame %1,%2 %3 x %4").arg(window.frameGeometry().x())
                                    .arg(window.frameGeometry().y()).arg(window.frameGeometry().width())
                                    .arg(window.frameGeometry().height())));
    // These checks scroll the page to reach what they measure, so they come after
    // checkTabInSight(), which needs the tab as it opened. The widgets of the other tabs are
    // hidden at that moment and are passed over.
    checkButtons(ui->centralWidget, where);
    checkLabels(ui->roiTabs->currentWidget(), where);
    checkTables(ui->centralWidget, where);
    // Row 7 is the date of the last calibration, 15 November 2026 in both images.
    checkDateCell(ui->headerInfos, 7, 0, QStringLiteral("2026"), where + QStringLiteral(" / calibration"));
    for (int row = 0; row < ui->tableFiles->rowCount(); ++row)
      checkDateCell(ui->tableFiles, row, 1, QStringLiteral("2026"), where + QStringLiteral(" / liste"));
  }
}

// While an error box is open the window behind it is still drawn. It must not show the values of
// the image before, which could be taken for those of the file that failed.
void TestMainWindow::nothingStaleWhileAnErrorBoxIsUp() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  fixture.show();
  FalvaneUI& window = fixture.window();
  DicomFixture good = smallImage();
  good.set(0x0008, 0x0080, "Centre A");
  window.addFiles({QString::fromStdString(fixture.writeImage("good.dcm", good))}, false);
  HeaderPanel* panel = window.form()->headerInfos;
  // Makes sure that there is something to become stale: without a value here, the empty list
  // expected at the end would prove nothing.
  QCOMPARE(panel->item(2, 0)->text(), QStringLiteral("Centre A"));

  const std::string damaged = fixture.path("damaged.dcm");
  writeDamagedImage(damaged, 300, 240, "0.1");
  ModalAnswerer answerer;
  QStringList shownWhileAsked;
  QString boxTitle;
  // Set before addFiles(), which does not return until its box is closed. The handler therefore
  // runs at the one moment that matters, with the box up, and reads the panel then.
  answerer.handleDialog([&](QWidget* dialog) {
    boxTitle = dialog->windowTitle();
    // A cleared panel has no items at all, so any text gathered here, even an empty one, makes the
    // final comparison fail.
    for (int row = 0; row < panel->rowCount(); ++row)
      if (panel->item(row, 0))
        shownWhileAsked << panel->item(row, 0)->text();
    // Closes the box as its OK button would, which lets addFiles() go on and return.
    static_cast<QDialog*>(dialog)->done(QMessageBox::Ok);
  });
  window.addFiles({QString::fromStdString(damaged)}, false);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(boxTitle, QStringLiteral("Erreur"));
  QCOMPARE(shownWhileAsked, QStringList());
}

void TestMainWindow::highlightedListItemsAreReadable_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("Qt's default style") << false;
  QTest::newRow("a dark theme") << true;
}

// Run under two palettes, because a style sheet that sets one colour and leaves the other to the
// theme reads well under one and not under the other.
void TestMainWindow::highlightedListItemsAreReadable() {
  QFETCH(bool, dark);
  // The palette belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const QPalette before = QApplication::palette();
  if (dark) {
    // Set before the window is built, so that its widgets take their colours from this palette
    // from the start.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(45, 45, 45));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(45, 45, 45));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    QApplication::setPalette(palette);
  }
  WindowFixture fixture;
  fixture.show();
  // The darkest and lightest grey of a picture, as WCAG contrast: 1 is unreadable, 21 black on white.
  const auto contrast = [](const QImage& image) {
    // The bounds start the wrong way round, so that the first pixel sets both.
    double low = 1, high = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor colour = image.pixelColor(x, y);
        const double l = 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
        low = std::min(low, l);
        high = std::max(high, l);
      }
    // The threshold below is 3. For white text, of lightness 1, that means a background under
    // 0.30: (1 + 0.05) / (0.30 + 0.05) = 3.
    return (high + 0.05) / (low + 0.05);
  };
  for (QComboBox* box : {fixture.window().form()->roiCB, fixture.window().form()->mapCB}) {
    // The box itself, and the highlighted item of its open list.
    QVERIFY2(contrast(box->grab().toImage()) > 3, qPrintable(box->objectName()));
    box->showPopup();
    QAbstractItemView* list = box->view();
    // The list opens as a window of its own, so the test waits for it instead of taking it as
    // shown at once.
    QTRY_VERIFY(list->isVisible());
    list->setCurrentIndex(list->model()->index(0, 0));
    const QRect item = list->visualRect(list->currentIndex());
    // Only the rectangle of the highlighted item is grabbed: with its neighbours in the picture,
    // their colours would raise the contrast and hide an unreadable item.
    const QImage shot = list->viewport()->grab(item).toImage();
    QVERIFY2(contrast(shot) > 3, qPrintable(box->objectName() + QStringLiteral(": %1").arg(contrast(shot))));
    // Closed before the next box is opened, since an open list keeps the mouse and keyboard to
    // itself.
    box->hidePopup();
  }
  QApplication::setPalette(before);
}

// The list is empty here, so quitting asks nothing; quittingAListAsksFirst() covers the case with
// images.
void TestMainWindow::quittingFromTheMenuEndsTheLoop() {
  WindowFixture fixture;
  fixture.show();
  // Queued before the loop starts and run once it turns. Triggered directly, the action would ask
  // a loop that is not running yet to end, and exec() would then never return.
  QTimer::singleShot(0, fixture.window().form()->actionQuitter, &QAction::trigger);
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!fixture.window().isVisible());
}

// The title bar takes 30 pixels of the free height. With 1040 free, 1010 are left and 768 fits
// unchanged; with 728 free the window must come down to 698, while its width of 1024 still fits.
void TestMainWindow::windowFitsSmallScreens_data() {
  QTest::addColumn<QSize>("available");  // the screen less its desktop panel
  QTest::addColumn<QSize>("expected");
  QTest::newRow("1920 x 1080") << QSize(1920, 1040) << QSize(1024, 768);
  QTest::newRow("1366 x 768 with a panel") << QSize(1366, 728) << QSize(1024, 728 - 30);
  // At scale 2 Qt counts in logical pixels: 2732 x 1536 becomes 1366 x 768, less 20 for the panel.
  QTest::newRow("2732 x 1536 at scale 2, with a panel") << QSize(1366, 748) << QSize(1024, 748 - 30);
}

void TestMainWindow::windowFitsSmallScreens() {
  QFETCH(QSize, available);
  QFETCH(QSize, expected);
  // A title bar of 30 pixels.
  QCOMPARE(fittedWindowSize(QSize(1024, 768), available, QSize(0, 30)), expected);
  // Even its smallest size fits.
  WindowFixture fixture;
  // fittedWindowSize() only computes a size. The window can take it only if its layout does not
  // insist on more, which is what its smallest size tells.
  const QSize smallest = fixture.window().minimumSizeHint();
  QVERIFY2(smallest.width() <= expected.width() && smallest.height() <= expected.height(),
           qPrintable(QStringLiteral("%1 x %2").arg(smallest.width()).arg(smallest.height())));
}

// Quits twice with an image in the list: a "no" must leave the window open and usable, a "yes"
// must end the program.
void TestMainWindow::quittingAListAsksFirst() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  fixture.show();
  fixture.window().addFiles({QString::fromStdString(fixture.writeImage("a.dcm", smallImage()))}, false);
  ModalAnswerer answerer;
  // The answer is given in advance, because the key press below does not return while the question
  // is open.
  answerer.answerBox(QMessageBox::No);
  // The window's own idea of being active is what its shortcuts need; the test's display has no
  // window manager to confirm it.
  QApplication::setActiveWindow(&fixture.window());
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&fixture.window()));
  QTest::keySequence(&fixture.window(), QKeySequence(QStringLiteral("Ctrl+Q")));
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  // Exactly one box: the shortcut must not ask twice.
  QCOMPARE(int(answerer.boxes.size()), 1);
  QCOMPARE(answerer.boxes[0].text, QStringLiteral("Voulez-vous vraiment quitter Falvane\u00a0? La liste d'images sera perdue."));
  QVERIFY(fixture.window().isVisible());
  answerer.answerBox(QMessageBox::Yes);
  // For the "yes" the event loop is really run, as in quittingFromTheMenuEndsTheLoop(), so that
  // its end can be observed.
  QTimer::singleShot(0, fixture.window().form()->actionQuitter, &QAction::trigger);
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QVERIFY(!fixture.window().isVisible());
}

void TestMainWindow::deleteKeyRemovesAfterAsking_data() {
  QTest::addColumn<int>("answer");
  QTest::addColumn<QStringList>("left");
  QTest::newRow("yes") << int(QMessageBox::Yes) << QStringList{"a.dcm", "c.dcm"};
  QTest::newRow("no") << int(QMessageBox::No) << QStringList{"a.dcm", "b.dcm", "c.dcm"};
}

// The key asks before it removes, unlike the button in the row, which removingARow() shows to act
// at once.
void TestMainWindow::deleteKeyRemovesAfterAsking() {
  QFETCH(int, answer);
  QFETCH(QStringList, left);
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  fixture.show();
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"})
    fixture.window().addFiles({QString::fromStdString(fixture.writeImage(name, smallImage()))}, false);
  QTableWidget* list = fixture.window().form()->tableFiles;
  list->setFocus();
  // Down the list with the keyboard, then Suppr.
  list->setCurrentCell(0, 3);
  QTest::keyClick(list, Qt::Key_Down);
  QCOMPARE(list->currentRow(), 1);
  ModalAnswerer answerer;
  answerer.answerBox(static_cast<QMessageBox::StandardButton>(answer));
  QTest::keyClick(list, Qt::Key_Delete);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  // The question names the file by its whole path, so the user can see which image would go.
  QCOMPARE(answerer.boxes.at(0).text,
           QStringLiteral("Voulez-vous vraiment retirer cette image de la liste\u00a0?\n") +
               QString::fromStdString(fixture.path("b.dcm")));
  // The names are taken from the files held by the window and the count from the table. The two
  // are separate and must stay in step, whatever the answer.
  QStringList names;
  for (const auto& file : fixture.window().getFiles())
    names << QString::fromStdString(std::filesystem::path(file->getPath()).filename().string());
  QCOMPARE(names, left);
  QCOMPARE(list->rowCount(), left.size());
}

// Row 1 is the one on display in each case. Removing it must empty the display, while removing row
// 0 or row 2 must leave it as it is.
void TestMainWindow::removingARow_data() {
  QTest::addColumn<int>("removed");
  QTest::addColumn<bool>("displayKept");
  QTest::newRow("the row shown") << 1 << false;
  QTest::newRow("a row above it") << 0 << true;
  QTest::newRow("a row below it") << 2 << true;
}

// Uses the button in the row. The danger is the selection that Qt moves by itself when a row goes:
// it could load a neighbour that nobody asked for.
void TestMainWindow::removingARow() {
  QFETCH(int, removed);
  QFETCH(bool, displayKept);
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  fixture.show();
  std::vector<std::string> paths;
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) {
    paths.push_back(fixture.writeImage(name, smallImage()));
    fixture.window().addFiles({QString::fromStdString(paths.back())}, false);
  }
  QTableWidget* list = fixture.window().form()->tableFiles;
  // Three images were added one after the other; the middle one is selected so that it has a
  // neighbour on each side.
  list->selectRow(1);
  QVERIFY(fixture.window().getViewer()->isDisplayed(paths[1]));
  // The row after the one shown can no longer be read: shown unasked, it would open its box.
  std::filesystem::remove(paths[2]);
  ModalAnswerer answerer;
  // The button sits inside the widget of the first column, so it is looked for among that widget's
  // children.
  auto* button = list->cellWidget(removed, 0)->findChild<QPushButton*>();
  QVERIFY(button);
  button->click();
  // Leaves time for anything the click may have queued: a load started a moment later would
  // otherwise go unseen.
  QTest::qWait(50);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QVERIFY(answerer.boxes.empty());
  QCOMPARE(list->rowCount(), 2);
  if (displayKept) {
    QVERIFY(fixture.window().getViewer()->isDisplayed(paths[1]));
    QVERIFY(fixture.window().getExamination().has_value());
    // Still one row selected, and the same image: when row 0 goes, the image shown moves from row
    // 1 to row 0 and the selection has to move with it.
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(list->item(list->selectionModel()->selectedRows().front().row(), 3)->text(),
             QString::fromStdString(paths[1]));
    QVERIFY(!fixture.window().form()->uniformityVerdict->text().isEmpty());
  } else {
    // With the image shown removed, each place that speaks of it must be emptied: selection,
    // viewer, examination, current file, badge and ROI table.
    QVERIFY(list->selectionModel()->selectedRows().isEmpty());
    for (const std::string& path : paths)
      QVERIFY(!fixture.window().getViewer()->isDisplayed(path));
    QVERIFY(!fixture.window().getExamination().has_value());
    QVERIFY(!fixture.window().getCurrentFile());
    QVERIFY(fixture.window().form()->uniformityVerdict->text().isEmpty());
    QCOMPARE(fixture.window().form()->roiTabs->infoROI()->rowCount(), 0);
  }
}

// ".pdf" is added unless the name already ends in it, in capitals or not. Another ending is part
// of the name and is kept: "rapport.2026" gives "rapport.2026.pdf".
void TestMainWindow::reportNameEndsInPdf_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("written");
  QTest::newRow("no extension") << "rapport décembre" << "rapport décembre.pdf";
  QTest::newRow("another extension") << "rapport.2026" << "rapport.2026.pdf";
  QTest::newRow(".pdf") << "rapport.pdf" << "rapport.pdf";
  QTest::newRow(".PDF") << "RAPPORT.PDF" << "RAPPORT.PDF";
}

void TestMainWindow::reportNameEndsInPdf() {
  QFETCH(QString, typed);
  QFETCH(QString, written);
  WindowFixture fixture;
  fixture.show();
  const QString folder = QString::fromStdString(fixture.folder) + QStringLiteral("/");
  ModalAnswerer answerer;
  // Two dialogs come one after the other: the first is accepted as it stands, the second asks for
  // the name of the file. The handlers are used in the order they are given.
  answerer.handleDialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
  answerer.handleDialog([&](QWidget* dialog) {
    typeFileName(dialog, folder + typed);
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  fixture.window().form()->actionRapport->trigger();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  // Both handlers have been used, so both dialogs did appear. Without this, a dialog that never
  // came would go unnoticed.
  QCOMPARE(answerer.pending(), 0);
  // The action is disabled while a report is being made, so its return to enabled is the sign that
  // the file can be examined.
  QTRY_VERIFY_WITH_TIMEOUT(fixture.window().form()->actionRapport->isEnabled(), 30000);
  QVERIFY2(QFile(folder + written).size() > 1000, qPrintable(folder + written));
  // The last pattern also finds a file written under the typed name without its ending, so the
  // list shows that exactly one file was written.
  QCOMPARE(QDir(folder).entryList({QStringLiteral("*.pdf"), QStringLiteral("*.PDF"), QStringLiteral("rapport*")},
                                  QDir::Files),
           QStringList{written});
}

// The number picks the exception thrown in failureTexts(), since an exception cannot itself be a
// column of the table.
void TestMainWindow::failureTexts_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::newRow("no ROI file") << 0 << QStringLiteral("Aucun fichier de ROIs n'a été trouvé.");
  QTest::newRow("a refusal") << 5 << QStringLiteral("L'image: /tmp/Contrôle/a.dcm");
  QTest::newRow("malformed ROI file")
      << 1 << QStringLiteral("Impossible de lire fichier .CSV; veuillez vérifier sa structure. \nFichier invalide.");
  QTest::newRow("unreadable image") << 2 << QStringLiteral("Impossible de lire le fichier /tmp/Contrôle/a.dcm");
  QTest::newRow("out of memory") << 3 << QStringLiteral("Mémoire insuffisante pour lire cette image.");
  QTest::newRow("anything else") << 4 << QStringLiteral("Une erreur inconnue est survenue.");
}

// Each failure is thrown and caught for real, because userText() takes an exception_ptr, as the
// code that reports a failed display has it.
void TestMainWindow::failureTexts() {
  QFETCH(int, kind);
  QFETCH(QString, text);
  std::exception_ptr failure;
  try {
    switch (kind) {
      case 0: throw FalvaneError(FalvaneError::Kind::NoRoiSet, kNoRoiFileMessage);
      // The same kind as the case above with another message, and the two expected texts differ:
      // the kind alone does not decide what the user reads.
      case 1: throw FalvaneError(FalvaneError::Kind::NoRoiSet, kInvalidRoiFileMessage);
      case 2: throw FalvaneError(FalvaneError::Kind::Unreadable, "Impossible de lire le fichier /tmp/Contrôle/a.dcm");
      case 3: throw std::bad_alloc();
      case 5: throw FalvaneError(FalvaneError::Kind::Refused, "L'image: /tmp/Contrôle/a.dcm");
      // An exception the program does not expect: its own text, "other", must not reach the user.
      default: throw std::logic_error("other");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  QCOMPARE(userText(failure), text);
}

// The texts of Qt's own buttons come from Qt's catalogue and not from the program. Both a message
// box and a file dialog are tried, as their texts are translated separately.
void TestMainWindow::qtDialogsSpeakFrench() {
  QVERIFY2(installFrenchCatalogue(*qApp), "Qt's French catalogue (qttranslations5-l10n) is missing");
  QMessageBox box(QMessageBox::Question, QStringLiteral("Vider la liste"), QStringLiteral("?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  // The "&" that marks a button's letter is removed, so that the test does not depend on where the
  // translation puts it.
  const auto text = [&box](QMessageBox::StandardButton button) {
    return box.button(button)->text().remove(QLatin1Char('&'));
  };
  QCOMPARE(text(QMessageBox::Yes), QStringLiteral("Oui"));
  QCOMPARE(text(QMessageBox::No), QStringLiteral("Non"));
  QCOMPARE(text(QMessageBox::Cancel), QStringLiteral("Annuler"));
  QFileDialog dialog(nullptr, QStringLiteral("Ajouter"));
  // A native dialog is drawn by the desktop and has no Qt buttons to look through, so Qt's own is
  // asked for.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  QStringList labels;
  for (const QPushButton* button : dialog.findChildren<QPushButton*>())
    labels << button->text().remove(QLatin1Char('&'));
  QVERIFY2(labels.contains(QStringLiteral("Ouvrir")), qPrintable(labels.join(", ")));
  QVERIFY2(labels.contains(QStringLiteral("Annuler")), qPrintable(labels.join(", ")));
}

namespace {

// Gives a text to compare instead of two pointers, so that a failure in the Tab order says which
// widget had the focus. A widget without a name is told by its parent's.
QString focusName(const QWidget* widget) {
  if (!widget)
    return QStringLiteral("(none)");
  QString name = widget->objectName();
  for (const QWidget* up = widget->parentWidget(); name.isEmpty() && up; up = up->parentWidget())
    name = QStringLiteral("in ") + up->objectName();
  return QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" ") + name;
}

}  // namespace

namespace {

// One plate's image of a given day, with a little texture so that every figure has a value.
DicomFixture datedImage(const char* date, const char* uid) {
  DicomFixture image = smallImage();
  image.set(0x0008, 0x0021, date).set(0x0008, 0x0031, "090000").set(0x0008, 0x0018, uid)
      .set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01").set(0x0018, 0x1153, "50000");
  image.pixel = [](unsigned x, unsigned y) { return 1000.0 + 20 * ((x + y) % 2); };
  return image;
}

// Presses a key where the keyboard's focus is, as a user does.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // An open menu takes the keys without being the focus widget, so it is asked first.
  QWidget* target = QApplication::activePopupWidget();
  if (!target)
    target = QApplication::focusWidget();
  QVERIFY2(target, "nothing has the keyboard's focus");
  QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

// The file dialog, answered from the keyboard: the name, then Entrée.
void typeIntoFileDialog(ModalAnswerer& answerer, const std::string& path) {
  // The path is copied into the handler, which runs later, when the dialog opens and this function
  // has long returned.
  answerer.handleDialog([path](QWidget* dialog) {
    // This is the name Qt gives to the field in its own file dialog; a native dialog would have no
    // such child.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    // Set at once rather than typed key by key: the dialog's completion list, filled while the
    // folder is read, would otherwise take the Entrée.
    edit->setFocus();
    edit->setText(QString::fromStdString(path));
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

// A closed dialog gives the activation back to the window under a window manager; the test's
// display has none.
void backToTheWindow(QWidget& window) {
  QApplication::setActiveWindow(&window);
  QTRY_COMPARE(QApplication::activeWindow(), &window);
}

}  // namespace

// One session from start to end without the mouse. Each step starts from the state left by the one
// before: three images added, the middle one removed, the Tab order, a map, the reference and the
// export.
void TestMainWindow::keyboardAlone() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  fixture.show();
  FalvaneUI& window = fixture.window();
  const WindowForm* ui = window.form();
  // A week apart and on the same unit, so that they form a history in which one can be marked as
  // the reference.
  const std::string a = fixture.writeImage("a.dcm", datedImage("20261201", "1.1"));
  const std::string b = fixture.writeImage("b.dcm", datedImage("20261208", "1.2"));
  const std::string c = fixture.writeImage("c.dcm", datedImage("20261215", "1.3"));
  backToTheWindow(window);
  ModalAnswerer answerer;

  // Add: Alt+F, then "Ajouter" by its letter; then its shortcut, twice.
  typeIntoFileDialog(answerer, a);
  QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY(QApplication::activePopupWidget() == ui->menuFichier);
  press(Qt::Key_A);
  QTRY_COMPARE(ui->tableFiles->rowCount(), 1);
  for (const std::string& path : {b, c}) {
    typeIntoFileDialog(answerer, path);
    // Each dialog takes the activation with it, and the shortcut below works only in the active
    // window.
    backToTheWindow(window);
    press(Qt::Key_A, Qt::ControlModifier);
  }
  backToTheWindow(window);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(ui->tableFiles->rowCount(), 3);
  QVERIFY(window.getViewer()->isDisplayed(c));
  // Adding images leaves the focus on the list, which is why the arrow keys below need no Tab
  // before them.
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ui->tableFiles));

  // Through the list with the arrows: the image follows the selection.
  press(Qt::Key_Up);
  QVERIFY(window.getViewer()->isDisplayed(b));
  press(Qt::Key_Up);
  QVERIFY(window.getViewer()->isDisplayed(a));
  press(Qt::Key_Down);
  QVERIFY(window.getViewer()->isDisplayed(b));

  // Remove it with Suppr, after saying yes.
  answerer.answerBox(QMessageBox::Yes);
  press(Qt::Key_Delete);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  backToTheWindow(window);
  QCOMPARE(ui->tableFiles->rowCount(), 2);
  // With b gone, c has moved up from row 2 to row 1.
  QCOMPARE(ui->tableFiles->item(1, 3)->text(), QString::fromStdString(c));

  // Tab leaves the list and reads the window in order, every stop showing that it has the focus;
  // the picture and the rows' buttons are no stops.
  ui->tableFiles->selectRow(1);
  // The circle is closed: it starts from the list and the ninth Tab comes back to it, so no stop
  // is left out and none is added.
  const QList<QWidget*> order = {ui->headerInfos, ui->roiTabs->tabBar(), ui->roiTabs->infoROI(), ui->addBtn,
                                 ui->roiCB,       ui->exportBtn,         ui->clearBtn,            ui->mapCB,
                                 ui->tableFiles};
  for (QWidget* expected : order) {
    QWidget* leaving = QApplication::focusWidget();
    // A picture of the widget with the focus, compared with one taken after Tab has left it. If
    // they are the same, nothing on the screen told the user where the focus was.
    const QImage focused = leaving->grab().toImage();
    press(Qt::Key_Tab);
    QCOMPARE(focusName(QApplication::focusWidget()), focusName(expected));
    QVERIFY2(leaving->grab().toImage() != focused, qPrintable(focusName(leaving) + " shows no focus"));
  }

  // Back to the map box, and a map chosen with the arrows.
  press(Qt::Key_Tab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ui->mapCB));
  // Checked before the key is pressed, so that the map seen afterwards is known to come from it.
  QVERIFY(!window.getViewer()->getUniformityOverlay().isShown());
  press(Qt::Key_Down);
  QCOMPARE(ui->mapCB->currentIndex(), 1);
  QVERIFY(window.getViewer()->getUniformityOverlay().isShown());

  // The tabs, then the reference marked from its button.
  ui->roiTabs->tabBar()->setFocus(Qt::TabFocusReason);
  // From the first tab, two steps to the right reach the third, the reference.
  press(Qt::Key_Right);
  press(Qt::Key_Right);
  QCOMPARE(ui->roiTabs->currentWidget(), ui->roiTabs->baselinePage());
  // Tab is pressed at most five times, so that a button that cannot be reached makes the test fail
  // instead of running for ever.
  for (int i = 0; i < 5 && QApplication::focusWidget() != ui->roiTabs->markBaselineBtn(); ++i)
    press(Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ui->roiTabs->markBaselineBtn()));
  answerer.handleDialog([](QWidget* dialog) {
    QWidget* field = dialog->focusWidget();
    QVERIFY(field);
    // The accented letter is sent as a key event that carries its own text; the plain letters that
    // follow can be typed by keyClicks().
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_Eacute, QStringLiteral("é"), Qt::NoModifier);
    QTest::keyClicks(field, QStringLiteral("talonnage"));
    QTest::keyClick(field, Qt::Key_Return);
  });
  // Space presses the button that has the focus. The dialog opens inside this call, which returns
  // once Entrée has closed it.
  press(Qt::Key_Space);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  backToTheWindow(window);
  QVERIFY2(ui->roiTabs->baselineTitle()->text().startsWith(QStringLiteral("Cette image est la référence")),
           qPrintable(ui->roiTabs->baselineTitle()->text()));
  // The comment typed in the dialog must come back whole in the title, accent included, after a
  // no-break space and a colon.
  QVERIFY(ui->roiTabs->baselineTitle()->text().endsWith(QStringLiteral("\u00a0: étalonnage).")));

  // Export: Alt+F, then "Exporter" by its letter; the success box closes with Entrée.
  const std::string out = fixture.path("semaine 50.csv");
  typeIntoFileDialog(answerer, out);
  // Two answers are waiting, in order: the name of the file, then the box that reports the
  // success.
  answerer.answerBox(QMessageBox::Ok);
  QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY(QApplication::activePopupWidget() == ui->menuFichier);
  press(Qt::Key_E);
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(answerer.pending(), 0);
  QCOMPARE(answerer.boxes.back().text, QStringLiteral("Exportation effectuée avec succès\n") + QString::fromStdString(out));
  // Read back from the disk: the export starts with the section of the first image, has one for c,
  // and nowhere names b, which was removed from the list.
  const std::string written = readFileBytes(out);
  QVERIFY(written.find("Nom du fichier;" + a) == 0);
  QVERIFY(written.find("Nom du fichier;" + c) != std::string::npos);
  QVERIFY(written.find(b) == std::string::npos);
}

FALVANE_GUI_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
