#include "window_form.h"

#include <QTabBar>

#include <algorithm>

namespace {

// White boxes with black text whatever the desktop's theme; their lists keep the theme's colours,
// so that the highlighted item stays readable.
const char* const kWhiteComboBox = "QComboBox { background-color: white; color: black; }";

// A fresh policy has zero stretch and no height-for-width, so it suits widgets whose height
// doesn't depend on their width.
QSizePolicy expanding() { return QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding); }

// Returns the same pointer with its exact type, so that a widget, layout or action can be created,
// named and stored in one expression.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A tool-bar button or list, 30 pixels high.
template <typename Widget>
Widget* toolBarItem(QHBoxLayout* layout, Widget* widget, const char* name, int minimumWidth = 0) {
  // Sets only a minimum: a width of 0 leaves the width to the widget's size hint. The widget is
  // appended, so the order of the calls is the order from left to right.
  named(widget, name)->setMinimumSize(QSize(minimumWidth, 30));
  layout->addWidget(widget);
  return widget;
}

QFrame* raisedFrame(QWidget* parent, const char* name) {
  auto* frame = named(new QFrame(parent), name);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  return frame;
}

// An action of the window, at the end of that menu.
QAction* menuAction(QMainWindow* window, QMenu* menu, const char* name, const char* text,
                    const char* shortcut = nullptr) {
  // The text is read as UTF-8 because it may hold characters such as "À" or "…", while names and
  // shortcuts are plain Latin-1. The window owns the action; the menu only shows it. Without a
  // shortcut argument, none is set.
  auto* action = named(new QAction(QString::fromUtf8(text), window), name);
  if (shortcut)
    action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
  menu->addAction(action);
  return action;
}

}  // namespace

void WindowForm::build(QMainWindow* window) {
  // A name the caller has already set is respected.
  if (window->objectName().isEmpty())
    window->setObjectName(QStringLiteral("FalvaneUI"));
  window->resize(1024, 768);
  window->setAcceptDrops(true);
  window->setWindowTitle(QStringLiteral("Falvane"));
  window->setWindowIcon(QIcon(QStringLiteral(":/Falvane/Falvane_icon.png")));

  // Must come before the builder steps, which use centralWidget as parent and verticalLayout to
  // place their part.
  centralWidget = named(new QWidget(window), "centralWidget");
  verticalLayout = named(new QVBoxLayout(centralWidget), "verticalLayout");
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(11, 11, 11, 11);
  buildToolBar();
  tableFiles = new FileList(centralWidget);
  verticalLayout->addWidget(tableFiles);
  buildImage();
  buildPanel();
  window->setCentralWidget(centralWidget);
  buildMenus(window);
  setTabOrder();
}

void WindowForm::fitToHeight(int windowHeight) {
  const bool compact = isShortWindow(windowHeight);
  if (compact == compactPanel)
    return;
  compactPanel = compact;
  headerInfos->setCompactRows(compact);
  tableFiles->setCompact(compact);
}

void WindowForm::setTabOrder() {
  // Tab reads the window as the eye does: the commands above, the list, then the panel. The
  // picture answers the mouse only: the keyboard has nothing to do there.
  vtkWidget->setFocusPolicy(Qt::ClickFocus);
  const std::vector<QWidget*> order = {addBtn, roiCB, exportBtn, clearBtn, mapCB, tableFiles, planeSlider, headerInfos, roiTabs};
  for (std::size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1], order[i]);
}

void WindowForm::buildToolBar() {
  menu = raisedFrame(centralWidget, "menu");
  menu->setMaximumSize(QSize(16777215, 48));
  menuLayout = named(new QHBoxLayout(menu), "menuLayout");
  menuLayout->setSpacing(3);
  menuLayout->setContentsMargins(0, 0, 0, 0);
  addBtn = toolBarItem(menuLayout, new QPushButton(QStringLiteral("Ajouter"), menu), "addBtn");
  addBtn->setIcon(QIcon(QStringLiteral(":/Falvane/open.png")));
  roiCB = toolBarItem(menuLayout, new QComboBox(menu), "roiCB", 75);
  // The lists as wide as their longest choice: a cut name could be taken for another.
  roiCB->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  roiCB->setStyleSheet(QString::fromLatin1(kWhiteComboBox));
  roiCB->addItem(QStringLiteral("CR et DR"));
  exportBtn = toolBarItem(menuLayout, new QPushButton(QStringLiteral("Exporter"), menu), "exportBtn");
  exportBtn->setIcon(QIcon(QStringLiteral(":/Falvane/export.png")));
  exportProgressBar = named(new QProgressBar(menu), "exportProgressBar");
  exportProgressBar->hide();
  menuLayout->addWidget(exportProgressBar);
  clearBtn = toolBarItem(menuLayout, new QPushButton(QStringLiteral("Vider la liste"), menu), "clearBtn");
  clearBtn->setIcon(QIcon(QStringLiteral(":/Falvane/empty.png")));
  menuSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  menuLayout->addItem(menuSpacer);
  uniformityVerdict = toolBarItem(menuLayout, new QLabel(menu), "uniformityVerdict");
  uniformityVerdict->setAlignment(Qt::AlignCenter);
  // A judgment of several parts goes on two lines rather than widen the window past a small
  // screen.
  uniformityVerdict->setWordWrap(true);
  uniformityVerdict->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  menuLayout->setStretchFactor(uniformityVerdict, 1);
  mapCB = toolBarItem(menuLayout, new QComboBox(menu), "mapCB", 75);
  mapCB->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  mapCB->setStyleSheet(QString::fromLatin1(kWhiteComboBox));
  // In the order of UniformityMap: the window takes the index for the map.
  mapCB->addItems({QStringLiteral("Sans carte"), QStringLiteral("Carte des écarts de PV"),
                   QStringLiteral("Carte des écarts de RSB"), QStringLiteral("Carte des artefacts")});
  verticalLayout->addWidget(menu);
}

void WindowForm::buildImage() {
  dcmContainer = raisedFrame(centralWidget, "dcmContainer");
  dcmContainer->setSizePolicy(expanding());
  dcmContainer->setStyleSheet(QStringLiteral("background-color:white; border:1px solid black;"));
  dcmContainer->setLineWidth(0);
  dcmContainerLayout = named(new QHBoxLayout(dcmContainer), "dcmContainerLayout");
  dcmContainerLayout->setSpacing(0);
  dcmContainerLayout->setContentsMargins(0, 0, 0, 0);
  imageColumn = named(new QWidget(dcmContainer), "imageColumn");
  imageColumn->setSizePolicy(expanding());
  imageColumn->setStyleSheet(QStringLiteral("border:0;"));
  imageColumnLayout = named(new QVBoxLayout(imageColumn), "imageColumnLayout");
  QVBoxLayout* column = imageColumnLayout;
  column->setSpacing(2);
  column->setContentsMargins(0, 0, 0, 0);
  vtkWidget = named(new QVTKOpenGLNativeWidget(imageColumn), "vtkWidget");
  vtkWidget->setSizePolicy(expanding());
  // The picture gives up its width first: the panel beside it must read in full on a screen of
  // 1024 pixels.
  vtkWidget->setMinimumSize(QSize(320, 0));
  vtkWidget->setStyleSheet(QStringLiteral("border:0;"));
  column->addWidget(vtkWidget, 1);
  // Under the picture, so that the picture keeps its width; hidden for a 2D image.
  planeSlider = named(new PlaneSlider(imageColumn), "planeSlider");
  planeSlider->setContentsMargins(4, 0, 4, 0);
  column->addWidget(planeSlider);
  planeNote = named(new QLabel(imageColumn), "planeNote");
  planeNote->setContentsMargins(4, 0, 4, 2);
  planeNote->setStyleSheet(QStringLiteral("font-weight:bold; color:#8a4b00;"));
  planeNote->hide();
  column->addWidget(planeNote);
  dcmContainerLayout->addWidget(imageColumn, 1);
  // Room beyond what the list needs goes to the picture and the panel.
  verticalLayout->addWidget(dcmContainer, 1);
}

void WindowForm::buildPanel() {
  dcmInfos = raisedFrame(dcmContainer, "dcmInfos");
  dcmInfos->setMinimumSize(QSize(300, 0));
  dcmInfos->setStyleSheet(QStringLiteral("border:0px; "));
  verticalLayout_2 = named(new QVBoxLayout(dcmInfos), "verticalLayout_2");
  verticalLayout_2->setSpacing(6);
  verticalLayout_2->setContentsMargins(11, 11, 11, 11);
  headerInfos = new HeaderPanel(dcmInfos);
  verticalLayout_2->addWidget(headerInfos);
  // The ROI statistics, the uniformity figures and the reference, as tabs under the header.
  roiTabs = new ResultTabs(dcmInfos);
  // The tabs take the room left under the header, whatever the tab shown asks for: the header
  // and the picture keep their size when the tab changes.
  roiTabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  roiTabs->setMinimumHeight(std::max(130, roiTabs->tabBar()->sizeHint().height() + roiTabs->infoROI()->minimumHeight()));
  verticalLayout_2->addWidget(roiTabs);
  dcmContainerLayout->addWidget(dcmInfos);
}

void WindowForm::buildMenus(QMainWindow* window) {
  menuBar = named(new QMenuBar(window), "menuBar");
  menuBar->setGeometry(QRect(0, 0, 1024, 21));
  menuFichier = named(menuBar->addMenu(QStringLiteral("&Fichier")), "menuFichier");
  menuHistorique = named(menuBar->addMenu(QStringLiteral("&Historique")), "menuHistorique");
  menuReception = named(menuBar->addMenu(QStringLiteral("&Réception")), "menuReception");
  menuAide = named(menuBar->addMenu(QStringLiteral("Ai&de")), "menuAide");
  window->setMenuBar(menuBar);
  actionAjouter = menuAction(window, menuFichier, "actionAjouter", "&Ajouter", "Ctrl+A");
  actionExporter = menuAction(window, menuFichier, "actionExporter", "&Exporter", "Ctrl+E");
  actionVider_la_liste = menuAction(window, menuFichier, "actionVider_la_liste", "&Vider la liste", "Ctrl+R");
  actionReglages = menuAction(window, menuFichier, "actionReglages", "Ré&glages…");
  actionQuitter = menuAction(window, menuFichier, "actionQuitter", "&Quitter", "Ctrl+S");
  // Ctrl+S as always, and the desktop's usual Ctrl+Q.
  actionQuitter->setShortcuts({QKeySequence(QStringLiteral("Ctrl+S")), QKeySequence(QStringLiteral("Ctrl+Q"))});
  actionSuivi = menuAction(window, menuHistorique, "actionSuivi", "&Suivi…");
  actionRapport = menuAction(window, menuHistorique, "actionRapport", "&Rapport PDF…");
  actionAppareils = menuAction(window, menuHistorique, "actionAppareils", "&Appareils…");
  actionRejuger = menuAction(window, menuHistorique, "actionRejuger", "Re&juger avec les réglages actuels…");
  actionReception = menuAction(window, menuReception, "actionReception", "&Réception…");
  actionMise_jour = menuAction(window, menuAide, "actionMise_jour", "&Vérifier la mise à jour");
  actionSupport_ou_commentaire = menuAction(window, menuAide, "actionSupport_ou_commentaire", "&Support ou commentaires");
  action_propos = menuAction(window, menuAide, "action_propos", "À &propos");
}
