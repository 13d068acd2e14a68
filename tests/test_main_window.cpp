// The main window: its form, construction, first show, column fitting, quitting and the
// texts of display failures.
#include "dicom_viewer.h"
#include "falvane_window.h"
#include "french_catalogue.h"
#include "falvane_error.h"
#include "roi_files.h"
#include "roi_placement.h"
#include "window_form.h"
#include "zone_panel.h"
#include "window_fixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTest>
#include <QTimer>
#include <QVTKOpenGLNativeWidget.h>

#include <algorithm>
#include <stdexcept>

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
  void quittingFromTheMenuEndsTheLoop();
  void failureTexts_data();
  void failureTexts();
  void qtDialogsSpeakFrench();
};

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
      {ui.vtkWidget, "vtkWidget", ui.dcmContainer, ui.dcmContainerLayout, 0},
      {ui.dcmInfos, "dcmInfos", ui.dcmContainer, ui.dcmContainerLayout, 1},
      {ui.headerInfos, "headerInfos", ui.dcmInfos, ui.verticalLayout_2, 0},
      {ui.roiTabs, "roiTabs", ui.dcmInfos, ui.verticalLayout_2, 1},
      {ui.uniformityVerdict, "uniformityVerdict", ui.menu, ui.menuLayout, 6},
      {ui.mapCB, "mapCB", ui.menu, ui.menuLayout, 7},
  };
  for (const Placement& p : placements) {
    QCOMPARE(p.widget->objectName(), QString::fromLatin1(p.name));
    QCOMPARE(p.widget->parentWidget(), p.parent);
    QCOMPARE(p.layout->indexOf(p.widget), p.index);
  }
  QCOMPARE(ui.menuLayout->itemAt(5)->spacerItem(), ui.menuSpacer);
  QCOMPARE(ui.menuLayout->count(), 8);
  // The ROI statistics and the uniformity figures are two tabs, side by side under the header.
  QCOMPARE(ui.roiTabs->count(), 4);
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->infoROI()), 0);
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->uniformityTable()), 1);
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->baselinePage()), 2);
  QCOMPARE(ui.roiTabs->tabText(0), QStringLiteral("ROIs"));
  QCOMPARE(ui.roiTabs->tabText(1), QStringLiteral("Homogénéité"));
  QCOMPARE(ui.roiTabs->tabText(2), QStringLiteral("Référence"));
  // The zones left out of the uniformity come last.
  QCOMPARE(ui.roiTabs->indexOf(ui.roiTabs->zonePanel()), 3);
  QCOMPARE(ui.roiTabs->tabText(3), QStringLiteral("Zones exclues"));
  QCOMPARE(ui.roiTabs->currentIndex(), 0);
  QCOMPARE(ui.mapCB->count(), 3);
  QCOMPARE(ui.verticalLayout->objectName(), QStringLiteral("verticalLayout"));
  QCOMPARE(ui.menuLayout->spacing(), 3);
  QCOMPARE(ui.verticalLayout_2->objectName(), QStringLiteral("verticalLayout_2"));
  QCOMPARE(ui.dcmContainerLayout->spacing(), 0);
  QCOMPARE(ui.menu->maximumHeight(), 48);
  QCOMPARE(ui.roiCB->minimumSize(), QSize(75, 30));
  QCOMPARE(ui.roiCB->styleSheet(), QStringLiteral("background-color:white;"));
  QCOMPARE(ui.vtkWidget->minimumWidth(), 600);
  QCOMPARE(ui.dcmInfos->minimumWidth(), 300);
  QCOMPARE(ui.dcmInfos->styleSheet(), QStringLiteral("border:0px; "));
  QCOMPARE(ui.dcmContainer->styleSheet(), QStringLiteral("background-color:white; border:1px solid black;"));
  QCOMPARE(ui.dcmContainer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  QCOMPARE(ui.menuBar->geometry(), QRect(0, 0, 1024, 21));

  // Menus and actions, in order, with their shortcuts (quitting is Ctrl+S).
  const QList<QAction*> menus = ui.menuBar->actions();
  QCOMPARE(menus.size(), 3);
  QCOMPARE(menus[0]->menu(), ui.menuFichier);
  QCOMPARE(menus[1]->menu(), ui.menuHistorique);
  QCOMPARE(menus[2]->menu(), ui.menuAide);
  QCOMPARE(ui.menuHistorique->actions(), (QList<QAction*>{ui.actionSuivi, ui.actionRapport}));
  const QList<QAction*> fichier = {ui.actionAjouter, ui.actionExporter, ui.actionVider_la_liste,
                                   ui.actionQuitter};
  const QList<QAction*> aide = {ui.actionMise_jour, ui.actionSupport_ou_commentaire, ui.action_propos};
  QCOMPARE(ui.menuFichier->actions(), fichier);
  QCOMPARE(ui.menuAide->actions(), aide);
  QCOMPARE(ui.actionQuitter->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
  QCOMPARE(ui.actionAjouter->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
  QCOMPARE(ui.actionExporter->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
  QCOMPARE(ui.actionVider_la_liste->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
  QVERIFY(ui.actionMise_jour->shortcut().isEmpty());
  for (QAction* action : fichier + aide) {
    QCOMPARE(action->parent(), &window);
    QVERIFY(action->icon().isNull());
  }
  QCOMPARE(ui.actionVider_la_liste->objectName(), QStringLiteral("actionVider_la_liste"));
}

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
  QCOMPARE(ui.menuFichier->title(), QStringLiteral("Fichier"));
  QCOMPARE(ui.menuAide->title(), QStringLiteral("Aide"));
  QCOMPARE(ui.actionMise_jour->text(), QStringLiteral("Vérifier la mise à jour"));
  QCOMPARE(ui.actionSupport_ou_commentaire->text(), QStringLiteral("Support ou commentaires"));
  QCOMPARE(ui.action_propos->text(), QStringLiteral("À propos"));
  QCOMPARE(ui.actionQuitter->text(), QStringLiteral("Quitter"));
}

void TestMainWindow::formTables() {
  QMainWindow window;
  WindowForm ui;
  ui.build(&window);

  QCOMPARE(ui.tableFiles->columnCount(), 4);
  QCOMPARE(ui.tableFiles->rowCount(), 0);
  QVERIFY(ui.tableFiles->horizontalHeaderItem(0)->text().isEmpty());
  QVERIFY(!ui.tableFiles->horizontalHeaderItem(0)->font().bold());
  const QStringList fileHeaders = {"Date de création", "Dimension (Ko)", "Fichiers"};
  for (int column = 1; column < 4; ++column) {
    QCOMPARE(ui.tableFiles->horizontalHeaderItem(column)->text(), fileHeaders[column - 1]);
    QVERIFY(ui.tableFiles->horizontalHeaderItem(column)->font().bold());
  }
  QVERIFY(!ui.tableFiles->dragEnabled());
  QCOMPARE(ui.tableFiles->dragDropMode(), QAbstractItemView::DropOnly);
  QCOMPARE(ui.tableFiles->selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(ui.tableFiles->maximumHeight(), 230);
  QCOMPARE(ui.tableFiles->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(ui.tableFiles->horizontalHeader()->minimumSectionSize(), 30);
  QVERIFY(ui.tableFiles->horizontalHeader()->stretchLastSection());

  QCOMPARE(ui.headerInfos->columnCount(), 1);
  QCOMPARE(ui.headerInfos->rowCount(), 12);
  QVERIFY(ui.headerInfos->horizontalHeader()->isHidden());
  const QStringList labels = {"UID", "Dimension (mm)", "Nom du centre", "Fabriquant", "Modèle",
                              "Numéro de série", "Numéro de plaque ou détecteur",
                              "Date dernière calibration", "Kv", "mAs", "Anode", "Filtre"};
  for (int row = 0; row < 12; ++row) {
    QCOMPARE(ui.headerInfos->verticalHeaderItem(row)->text(), labels[row]);
    QVERIFY(ui.headerInfos->verticalHeaderItem(row)->font().bold());
  }
  // Twelve rows of 30 pixels, and room for the scroll bar that long values bring.
  QCOMPARE(ui.headerInfos->minimumHeight(), 365 + ui.headerInfos->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  QCOMPARE(ui.headerInfos->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  QCOMPARE(ui.headerInfos->sizePolicy().verticalStretch(), 9);
  QCOMPARE(ui.headerInfos->verticalHeader()->defaultSectionSize(), 30);

  QCOMPARE(ui.roiTabs->infoROI()->columnCount(), 4);
  QCOMPARE(ui.roiTabs->infoROI()->rowCount(), 0);
  QVERIFY(ui.roiTabs->infoROI()->verticalHeader()->isHidden());
  const QStringList roiHeaders = {"ROI", "Moy", "Écart-type", "RSB"};
  for (int column = 0; column < 4; ++column) {
    QCOMPARE(ui.roiTabs->infoROI()->horizontalHeaderItem(column)->text(), roiHeaders[column]);
    QVERIFY(ui.roiTabs->infoROI()->horizontalHeaderItem(column)->font().bold());
  }
  QCOMPARE(ui.roiTabs->infoROI()->horizontalHeader()->defaultSectionSize(), 94);
  for (QTableWidget* table : std::initializer_list<QTableWidget*>{ui.tableFiles, ui.headerInfos, ui.roiTabs->infoROI()}) {
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(table->alternatingRowColors());
  }
}

void TestMainWindow::formKeepsAnExistingObjectName() {
  QMainWindow window;
  window.setObjectName(QStringLiteral("other"));
  WindowForm ui;
  ui.build(&window);
  QCOMPARE(window.objectName(), QStringLiteral("other"));
}

void TestMainWindow::constructionSetsIconsWidthsAndHidesProgress() {
  WindowFixture fixture;
  const WindowForm* ui = fixture.window().form();
  QVERIFY(ui->exportProgressBar->isHidden());
  const std::pair<QPushButton*, const char*> icons[] = {
      {ui->addBtn, ":/Falvane/open.png"}, {ui->exportBtn, ":/Falvane/export.png"}, {ui->clearBtn, ":/Falvane/empty.png"}};
  for (const auto& [button, resource] : icons) {
    const QImage expected = QPixmap(QString::fromLatin1(resource)).toImage();
    QVERIFY(!expected.isNull());
    QCOMPARE(button->icon().pixmap(32, 32).toImage().convertToFormat(expected.format()), expected);
  }
  QCOMPARE(ui->tableFiles->columnWidth(0), 40);
  QCOMPARE(ui->tableFiles->columnWidth(1), 200);
  // 100 pixels, or the width of the size header if wider, so that it reads in full.
  QCOMPARE(ui->tableFiles->columnWidth(2), std::max(100, ui->tableFiles->horizontalHeader()->sectionSizeHint(2)));
  QCOMPARE(QPixmap(QStringLiteral(":/Falvane/Falvane_icon.png")).size(), QSize(114, 114));
  QCOMPARE(QPixmap(QStringLiteral(":/Falvane/orvanel_logo.png")).size(), QSize(300, 92));
  for (const char* name : {"remove", "about", "stats", "see"})
    QCOMPARE(QPixmap(QStringLiteral(":/Falvane/%1.png").arg(QLatin1String(name))).size(), QSize(32, 32));
}

void TestMainWindow::firstShowListsRoiFolderOnce() {
  WindowFixture fixture;
  fixture.writeRoiFile("a CR et DR(18x24).csv", "ROI,x,y,radius\n");
  fixture.show();
  const auto chosen = [&fixture](int widthCm, int heightCm) {
    const RoiSet& set = fixture.window().getExaminationSettings().rois;
    return chooseRoiFile(set.files, set.option, widthCm, heightCm);
  };
  QCOMPARE(chosen(18, 24), std::string("ROIs/a CR et DR(18x24).csv"));
  QCOMPARE(chosen(24, 30), std::string());

  // A file added later is not seen by a second show: the folder is listed only once.
  fixture.writeRoiFile("b CR et DR(24x30).csv", "ROI,x,y,radius\n");
  fixture.window().hide();
  fixture.show();
  QCOMPARE(chosen(24, 30), std::string());
}

void TestMainWindow::fitRoiColumnsQuartersTheWidth() {
  WindowFixture fixture;
  fixture.show();
  const WindowForm* ui = fixture.window().form();
  ui->roiTabs->infoROI()->resize(301, ui->roiTabs->infoROI()->height());
  fixture.window().fitRoiColumns();
  for (int column = 0; column < 4; ++column)
    QCOMPARE(ui->roiTabs->infoROI()->columnWidth(column), 75);
}

void TestMainWindow::quittingFromTheMenuEndsTheLoop() {
  WindowFixture fixture;
  fixture.show();
  QTimer::singleShot(0, fixture.window().form()->actionQuitter, &QAction::trigger);
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!fixture.window().isVisible());
}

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

void TestMainWindow::failureTexts() {
  QFETCH(int, kind);
  QFETCH(QString, text);
  std::exception_ptr failure;
  try {
    switch (kind) {
      case 0: throw FalvaneError(FalvaneError::Kind::NoRoiSet, kNoRoiFileMessage);
      case 1: throw FalvaneError(FalvaneError::Kind::NoRoiSet, kInvalidRoiFileMessage);
      case 2: throw FalvaneError(FalvaneError::Kind::Unreadable, "Impossible de lire le fichier /tmp/Contrôle/a.dcm");
      case 3: throw std::bad_alloc();
      case 5: throw FalvaneError(FalvaneError::Kind::Refused, "L'image: /tmp/Contrôle/a.dcm");
      default: throw std::logic_error("other");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  QCOMPARE(userText(failure), text);
}

void TestMainWindow::qtDialogsSpeakFrench() {
  QVERIFY2(installFrenchCatalogue(*qApp), "Qt's French catalogue (qttranslations5-l10n) is missing");
  QMessageBox box(QMessageBox::Question, QStringLiteral("Vider la liste"), QStringLiteral("?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  const auto text = [&box](QMessageBox::StandardButton button) {
    return box.button(button)->text().remove(QLatin1Char('&'));
  };
  QCOMPARE(text(QMessageBox::Yes), QStringLiteral("Oui"));
  QCOMPARE(text(QMessageBox::No), QStringLiteral("Non"));
  QCOMPARE(text(QMessageBox::Cancel), QStringLiteral("Annuler"));
  QFileDialog dialog(nullptr, QStringLiteral("Ajouter"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  QStringList labels;
  for (const QPushButton* button : dialog.findChildren<QPushButton*>())
    labels << button->text().remove(QLatin1Char('&'));
  QVERIFY2(labels.contains(QStringLiteral("Ouvrir")), qPrintable(labels.join(", ")));
  QVERIFY2(labels.contains(QStringLiteral("Annuler")), qPrintable(labels.join(", ")));
}

FALVANE_GUI_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
