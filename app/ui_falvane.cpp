/*
 * Builds the main window as a tree of Qt widgets and then gives it its French texts. setupUi works
 * from the outside in: actions first, then the central column of tool bar, file table and image
 * area with its side panel, then the menus that show the actions. Visible texts are left to
 * retranslateUi, which setupUi calls near its end and which writes through the header items and
 * tab positions created before, so it can't run on a form that isn't set up. Parents and layouts
 * own the objects; the members are plain pointers into that tree.
 */
#include "ui_falvane.h"

namespace {

// Setting a size policy replaces the old one whole, so the height-for-width flag is read from the
// widget's current policy and carried over. Without that, a widget whose height depends on its
// width would lose the flag. The widget must therefore exist before its policy is made.
QSizePolicy sizePolicy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical, int verticalStretch,
                       const QWidget* widget) {
  QSizePolicy policy(horizontal, vertical);
  policy.setHorizontalStretch(0);
  policy.setVerticalStretch(verticalStretch);
  policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
  return policy;
}

// The window becomes the action's parent and deletes it. The action has no text or shortcut yet
// and appears nowhere until setupUi adds it to a menu and retranslateUi fills it in.
QAction* makeAction(QMainWindow* window, const char* name) {
  auto* action = new QAction(window);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

// Looks the text up in the "FalvaneUI" context, which must match the context in the translation
// files. When no translation is found, Qt returns the source text itself, so the French literals
// double as lookup keys and as the default display.
QString tr(const char* text) { return QCoreApplication::translate("FalvaneUI", text, nullptr); }

}  // namespace

void Ui_FalvaneUI::setupUi(QMainWindow* window) {
  // A name already given by the caller is kept, since style sheets or lookups may depend on it.
  if (window->objectName().isEmpty())
    window->setObjectName(QStringLiteral("FalvaneUI"));
  window->resize(1024, 768);
  window->setAcceptDrops(true);
  QIcon icon;
  icon.addFile(QStringLiteral(":/Falvane/Falvane_icon.png"), QSize(), QIcon::Normal, QIcon::Off);
  window->setWindowIcon(icon);

  // The actions come first because the menus at the end of this method take them as arguments.
  actionAjouter = makeAction(window, "actionAjouter");
  actionExporter = makeAction(window, "actionExporter");
  actionVider_la_liste = makeAction(window, "actionVider_la_liste");
  actionQuitter = makeAction(window, "actionQuitter");
  actionMise_jour = makeAction(window, "actionMise_jour");
  actionSupport_ou_commentaire = makeAction(window, "actionSupport_ou_commentaire");
  action_propos = makeAction(window, "action_propos");
  actionSuivi = makeAction(window, "actionSuivi");
  actionRapport = makeAction(window, "actionRapport");

  centralWidget = new QWidget(window);
  centralWidget->setObjectName(QStringLiteral("centralWidget"));
  centralWidget->setSizePolicy(sizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred, 0, centralWidget));
  // Passing the widget to the layout's constructor installs it there, so what is added to this
  // layout from here on becomes a child of centralWidget. The order of the addWidget calls is the
  // order from top to bottom.
  verticalLayout = new QVBoxLayout(centralWidget);
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(11, 11, 11, 11);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

  menu = new QFrame(centralWidget);
  menu->setObjectName(QStringLiteral("menu"));
  // 16777215 is Qt's own maximum widget size, meaning no limit, so only the height is capped. With
  // no vertical margin, the 30-pixel controls fit inside the 48 pixels.
  menu->setMaximumSize(QSize(16777215, 48));
  menu->setFrameShape(QFrame::StyledPanel);
  menu->setFrameShadow(QFrame::Raised);
  menuLayout = new QHBoxLayout(menu);
  menuLayout->setSpacing(3);
  menuLayout->setContentsMargins(0, 0, 0, 0);
  menuLayout->setObjectName(QStringLiteral("menuLayout"));
  addBtn = new QPushButton(menu);
  addBtn->setObjectName(QStringLiteral("addBtn"));
  addBtn->setMinimumSize(QSize(0, 30));
  menuLayout->addWidget(addBtn);
  roiCB = new QComboBox(menu);
  roiCB->setObjectName(QStringLiteral("roiCB"));
  roiCB->setMinimumSize(QSize(75, 30));
  roiCB->setAutoFillBackground(false);
  roiCB->setStyleSheet(QStringLiteral("background-color:white;"));
  roiCB->setEditable(false);
  menuLayout->addWidget(roiCB);
  exportBtn = new QPushButton(menu);
  exportBtn->setObjectName(QStringLiteral("exportBtn"));
  exportBtn->setMinimumSize(QSize(0, 30));
  menuLayout->addWidget(exportBtn);
  exportProgressBar = new QProgressBar(menu);
  exportProgressBar->setObjectName(QStringLiteral("exportProgressBar"));
  exportProgressBar->setValue(24);
  menuLayout->addWidget(exportProgressBar);
  clearBtn = new QPushButton(menu);
  clearBtn->setObjectName(QStringLiteral("clearBtn"));
  clearBtn->setMinimumSize(QSize(0, 30));
  menuLayout->addWidget(clearBtn);
  // The expanding spacer swallows the free width, which keeps the buttons at the left and pushes
  // the verdict and the map list to the right edge. The layout owns it once added.
  menuSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  menuLayout->addItem(menuSpacer);
  uniformityVerdict = new QLabel(menu);
  uniformityVerdict->setObjectName(QStringLiteral("uniformityVerdict"));
  uniformityVerdict->setMinimumSize(QSize(0, 30));
  uniformityVerdict->setAlignment(Qt::AlignCenter);
  menuLayout->addWidget(uniformityVerdict);
  mapCB = new QComboBox(menu);
  mapCB->setObjectName(QStringLiteral("mapCB"));
  mapCB->setMinimumSize(QSize(75, 30));
  mapCB->setStyleSheet(QStringLiteral("background-color:white;"));
  menuLayout->addWidget(mapCB);
  verticalLayout->addWidget(menu);

  // One font serves the header items of several tables; each item keeps its own copy.
  QFont bold;
  bold.setBold(true);
  bold.setWeight(75);

  tableFiles = new QTableWidget(centralWidget);
  // The column count must be set before the header items, because Qt ignores a header item for a
  // column that doesn't exist.
  tableFiles->setColumnCount(4);
  // Column 0 gets an item without text. With no item at all, Qt would show the column's number,
  // "1", as its heading.
  tableFiles->setHorizontalHeaderItem(0, new QTableWidgetItem());
  for (int column = 1; column < 4; ++column) {
    auto* item = new QTableWidgetItem();
    item->setFont(bold);
    tableFiles->setHorizontalHeaderItem(column, item);
  }
  tableFiles->setObjectName(QStringLiteral("tableFiles"));
  // The cap of 230 pixels leaves the rest of the window's height to the image area; a longer list
  // scrolls vertically.
  tableFiles->setMaximumSize(QSize(16777215, 230));
  tableFiles->setStyleSheet(QString());
  tableFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tableFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tableFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableFiles->setDragEnabled(false);
  // The table accepts drops but starts no drag of its own.
  tableFiles->setDragDropMode(QAbstractItemView::DropOnly);
  tableFiles->setAlternatingRowColors(true);
  tableFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableFiles->setCornerButtonEnabled(true);
  tableFiles->horizontalHeader()->setMinimumSectionSize(30);
  // There is no horizontal scroll bar, so the last column is stretched to take whatever width the
  // others leave.
  tableFiles->horizontalHeader()->setStretchLastSection(true);
  tableFiles->verticalHeader()->setVisible(true);
  verticalLayout->addWidget(tableFiles);

  dcmContainer = new QFrame(centralWidget);
  dcmContainer->setObjectName(QStringLiteral("dcmContainer"));
  dcmContainer->setSizePolicy(sizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding, 0, dcmContainer));
  // This rule has no selector, so it also reaches the widgets inside the frame. That is why
  // vtkWidget and dcmInfos each reset the border in their own style sheet; without it they would
  // be outlined too.
  dcmContainer->setStyleSheet(QStringLiteral("background-color:white; border:1px solid black;"));
  dcmContainer->setFrameShape(QFrame::StyledPanel);
  dcmContainer->setFrameShadow(QFrame::Raised);
  dcmContainer->setLineWidth(0);
  dcmContainerLayout = new QHBoxLayout(dcmContainer);
  dcmContainerLayout->setSpacing(0);
  dcmContainerLayout->setObjectName(QStringLiteral("dcmContainerLayout"));
  dcmContainerLayout->setSizeConstraint(QLayout::SetDefaultConstraint);
  dcmContainerLayout->setContentsMargins(0, 0, 0, 0);
  vtkWidget = new QVTKOpenGLNativeWidget(dcmContainer);
  vtkWidget->setObjectName(QStringLiteral("vtkWidget"));
  vtkWidget->setSizePolicy(sizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding, 0, vtkWidget));
  // Together with the panel's minimum of 300 and the side margins of 11, the content needs about
  // 600 + 300 + 22 = 922 pixels, which fits in the initial width of 1024.
  vtkWidget->setMinimumSize(QSize(600, 0));
  vtkWidget->setStyleSheet(QStringLiteral("border:0;"));
  dcmContainerLayout->addWidget(vtkWidget);

  dcmInfos = new QFrame(dcmContainer);
  dcmInfos->setObjectName(QStringLiteral("dcmInfos"));
  dcmInfos->setSizePolicy(sizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred, 0, dcmInfos));
  dcmInfos->setMinimumSize(QSize(300, 0));
  dcmInfos->setAutoFillBackground(false);
  dcmInfos->setStyleSheet(QStringLiteral("border:0px; "));
  dcmInfos->setFrameShape(QFrame::StyledPanel);
  dcmInfos->setFrameShadow(QFrame::Raised);
  verticalLayout_2 = new QVBoxLayout(dcmInfos);
  verticalLayout_2->setSpacing(6);
  verticalLayout_2->setContentsMargins(11, 11, 11, 11);
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));

  headerInfos = new QTableWidget(dcmInfos);
  headerInfos->setColumnCount(1);
  headerInfos->setHorizontalHeaderItem(0, new QTableWidgetItem());
  // The rows must exist before their header items are set. The count of 12 has to agree with the
  // loop here and with the labels array in retranslateUi, which uses each row's header item
  // without a null check.
  headerInfos->setRowCount(12);
  for (int row = 0; row < 12; ++row) {
    auto* item = new QTableWidgetItem();
    item->setFont(bold);
    headerInfos->setVerticalHeaderItem(row, item);
  }
  headerInfos->setObjectName(QStringLiteral("headerInfos"));
  // The fixed vertical policy keeps the header table from growing with the window, so extra height
  // in the panel goes to the tabs below it.
  headerInfos->setSizePolicy(sizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, 9, headerInfos));
  // The value column is as wide as its longest value (FalvaneUI::fitValueColumn), so that every
  // value reads in full; the panel scrolls sideways for it, and is as much higher as the scroll
  // bar, so that no row hides.
  headerInfos->setMinimumSize(QSize(0, 365 + headerInfos->style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
  headerInfos->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // With a single column, scrolling by whole columns would have no stop inside a long value;
  // scrolling by pixel lets the user reach its end.
  headerInfos->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  headerInfos->setStyleSheet(QStringLiteral("background-color:none;"));
  headerInfos->setAutoScrollMargin(16);
  headerInfos->setEditTriggers(QAbstractItemView::NoEditTriggers);
  headerInfos->setAlternatingRowColors(true);
  headerInfos->horizontalHeader()->setVisible(false);
  headerInfos->horizontalHeader()->setHighlightSections(true);
  // A stretched last section takes the width of the view and overrides a width set for it. It has
  // to stay off for the column to be wider than the panel.
  headerInfos->horizontalHeader()->setStretchLastSection(false);
  // Twelve rows of 30 pixels make 360, which fits in the 365 reserved above beside the scroll
  // bar's own height. The last row stretches over what remains.
  headerInfos->verticalHeader()->setDefaultSectionSize(30);
  headerInfos->verticalHeader()->setStretchLastSection(true);
  verticalLayout_2->addWidget(headerInfos);

  // The ROI statistics and the uniformity figures, as two tabs side by side under the header.
  roiTabs = new QTabWidget(dcmInfos);
  roiTabs->setObjectName(QStringLiteral("roiTabs"));
  roiTabs->setDocumentMode(true);
  infoROI = new QTableWidget(roiTabs);
  infoROI->setColumnCount(4);
  for (int column = 0; column < 4; ++column) {
    auto* item = new QTableWidgetItem();
    item->setFont(bold);
    infoROI->setHorizontalHeaderItem(column, item);
  }
  infoROI->setObjectName(QStringLiteral("infoROI"));
  infoROI->setStyleSheet(QStringLiteral("background-color:none;border-top:1px solid #333;"));
  infoROI->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  infoROI->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
  infoROI->setEditTriggers(QAbstractItemView::NoEditTriggers);
  infoROI->setAlternatingRowColors(true);
  infoROI->horizontalHeader()->setCascadingSectionResizes(true);
  infoROI->horizontalHeader()->setDefaultSectionSize(94);
  infoROI->verticalHeader()->setVisible(false);
  // The label stays empty here because retranslateUi names the tabs by position: 0 for this one, 1
  // for the uniformity table, 2 for the baseline page. Adding the tabs in another order would swap
  // their titles.
  roiTabs->addTab(infoROI, QString());

  uniformityTable = new QTableWidget(roiTabs);
  uniformityTable->setObjectName(QStringLiteral("uniformityTable"));
  // The two columns are the label and the value that fillUniformityTable writes. That function
  // only appends rows and never creates columns, so the count must be set here.
  uniformityTable->setColumnCount(2);
  uniformityTable->horizontalHeader()->setVisible(false);
  uniformityTable->verticalHeader()->setVisible(false);
  uniformityTable->horizontalHeader()->setStretchLastSection(true);
  uniformityTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  uniformityTable->setAlternatingRowColors(true);
  // Wrapping lets long values run over several lines; fillUniformityTable then fits the row
  // heights to them.
  uniformityTable->setWordWrap(true);
  uniformityTable->setStyleSheet(QStringLiteral("background-color:none;"));
  roiTabs->addTab(uniformityTable, QString());

  baselinePage = new QWidget(roiTabs);
  baselinePage->setObjectName(QStringLiteral("baselinePage"));
  // The two layouts of this page are local variables because nothing needs them afterwards; the
  // page owns this one and, through it, the header layout.
  auto* baselineLayout = new QVBoxLayout(baselinePage);
  baselineLayout->setContentsMargins(0, 4, 0, 0);
  auto* baselineHeader = new QHBoxLayout();
  baselineTitle = new QLabel(baselinePage);
  baselineTitle->setObjectName(QStringLiteral("baselineTitle"));
  baselineTitle->setWordWrap(true);
  // The stretch of 1 gives the title all the spare width, so the button keeps its natural size at
  // the right and a long title wraps.
  baselineHeader->addWidget(baselineTitle, 1);
  markBaselineBtn = new QPushButton(baselinePage);
  markBaselineBtn->setObjectName(QStringLiteral("markBaselineBtn"));
  // The button starts disabled and nothing in this form enables it; that is left to the code that
  // uses the form.
  markBaselineBtn->setEnabled(false);
  baselineHeader->addWidget(markBaselineBtn);
  baselineLayout->addLayout(baselineHeader);
  baselineTable = new QTableWidget(baselinePage);
  baselineTable->setObjectName(QStringLiteral("baselineTable"));
  baselineTable->setColumnCount(4);
  // These empty items are needed even without a special font: retranslateUi writes the headings
  // into them and would otherwise dereference null.
  for (int column = 0; column < 4; ++column)
    baselineTable->setHorizontalHeaderItem(column, new QTableWidgetItem());
  baselineTable->verticalHeader()->setVisible(false);
  baselineTable->horizontalHeader()->setStretchLastSection(true);
  baselineTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  baselineTable->setAlternatingRowColors(true);
  baselineTable->setStyleSheet(QStringLiteral("background-color:none;"));
  baselineLayout->addWidget(baselineTable);
  roiTabs->addTab(baselinePage, QString());
  verticalLayout_2->addWidget(roiTabs);

  dcmContainerLayout->addWidget(dcmInfos);
  verticalLayout->addWidget(dcmContainer);
  // The window takes ownership of the central widget, and with it of the whole tree built above.
  window->setCentralWidget(centralWidget);

  menuBar = new QMenuBar(window);
  menuBar->setObjectName(QStringLiteral("menuBar"));
  menuBar->setGeometry(QRect(0, 0, 1024, 21));
  menuFichier = new QMenu(menuBar);
  menuFichier->setObjectName(QStringLiteral("menuFichier"));
  menuAide = new QMenu(menuBar);
  menuAide->setObjectName(QStringLiteral("menuAide"));
  menuHistorique = new QMenu(menuBar);
  menuHistorique->setObjectName(QStringLiteral("menuHistorique"));
  window->setMenuBar(menuBar);
  // Creating a menu with the bar as parent doesn't show it there; adding its menuAction does. The
  // order of these three calls is the order on screen: Fichier, Historique, Aide.
  menuBar->addAction(menuFichier->menuAction());
  menuBar->addAction(menuHistorique->menuAction());
  menuBar->addAction(menuAide->menuAction());
  menuHistorique->addAction(actionSuivi);
  menuHistorique->addAction(actionRapport);
  menuFichier->addAction(actionAjouter);
  menuFichier->addAction(actionExporter);
  menuFichier->addAction(actionVider_la_liste);
  menuFichier->addAction(actionQuitter);
  menuAide->addAction(actionMise_jour);
  menuAide->addAction(actionSupport_ou_commentaire);
  menuAide->addAction(action_propos);

  retranslateUi(window);
  // Qt connects slots of the window named on_<object name>_<signal> to its children by object
  // name. The children must already be named and attached to the window, so this stays at the end.
  QMetaObject::connectSlotsByName(window);
}

// Can be called again to change language, as it creates no widget or action. Doing so also refills
// both lists, which drops their current choice.
void Ui_FalvaneUI::retranslateUi(QMainWindow* window) {
  window->setWindowTitle(tr("Falvane"));
  actionAjouter->setText(tr("Ajouter"));
  // The shortcuts go through tr as well, so a translation can change the keys along with the text.
  actionAjouter->setShortcut(QKeySequence(tr("Ctrl+A")));
  actionExporter->setText(tr("Exporter"));
  actionExporter->setShortcut(QKeySequence(tr("Ctrl+E")));
  actionVider_la_liste->setText(tr("Vider la liste"));
  actionVider_la_liste->setShortcut(QKeySequence(tr("Ctrl+R")));
  actionQuitter->setText(tr("Quitter"));
  actionQuitter->setShortcut(QKeySequence(tr("Ctrl+S")));
  actionMise_jour->setText(tr("Vérifier la mise à jour"));
  actionSupport_ou_commentaire->setText(tr("Support ou commentaires"));
  action_propos->setText(tr("À propos"));
  addBtn->setText(tr("Ajouter"));
  // Clearing first keeps a second call from adding the entry twice. It also removes entries that
  // other code may have added and can emit the list's change signals.
  roiCB->clear();
  roiCB->insertItems(0, QStringList() << tr("CR et DR"));
  roiCB->setCurrentText(tr("CR et DR"));
  exportBtn->setText(tr("Exporter"));
  clearBtn->setText(tr("Vider la liste"));
  // Starts at 1 because column 0 is meant to stay without a heading.
  tableFiles->horizontalHeaderItem(1)->setText(tr("Date de création"));
  tableFiles->horizontalHeaderItem(2)->setText(tr("Dimension (Ko)"));
  tableFiles->horizontalHeaderItem(3)->setText(tr("Fichiers"));
  // The position in this array is the row in headerInfos: index 0 is "UID", index 8 is "Kv". Code
  // that fills the values has to follow the same order.
  const char* const labels[12] = {"UID", "Dimension (mm)", "Nom du centre", "Fabriquant", "Modèle",
                                  "Numéro de série", "Numéro de plaque ou détecteur",
                                  "Date dernière calibration", "Kv", "mAs", "Anode", "Filtre"};
  for (int row = 0; row < 12; ++row)
    headerInfos->verticalHeaderItem(row)->setText(tr(labels[row]));
  const char* const roiHeaders[4] = {"ROI", "Moy", "Écart-type", "RSB"};
  for (int column = 0; column < 4; ++column)
    infoROI->horizontalHeaderItem(column)->setText(tr(roiHeaders[column]));
  roiTabs->setTabText(0, tr("ROIs"));
  roiTabs->setTabText(1, tr("Homogénéité"));
  roiTabs->setTabText(2, tr("Référence"));
  markBaselineBtn->setText(tr("Définir comme référence"));
  const char* const baselineHeaders[4] = {"Grandeur", "Valeur", "Référence", "Écart (%)"};
  for (int column = 0; column < 4; ++column)
    baselineTable->horizontalHeaderItem(column)->setText(tr(baselineHeaders[column]));
  mapCB->clear();
  // The entries sit at indexes 0, 1 and 2, and the first, "Sans carte", is selected after a
  // refill.
  mapCB->insertItems(0, QStringList() << tr("Sans carte") << tr("Carte des écarts de PV") << tr("Carte des écarts de RSB"));
  menuFichier->setTitle(tr("Fichier"));
  menuAide->setTitle(tr("Aide"));
  menuHistorique->setTitle(tr("Historique"));
  actionSuivi->setText(tr("Suivi…"));
  actionRapport->setText(tr("Rapport PDF…"));
}
