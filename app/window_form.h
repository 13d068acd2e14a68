#pragma once

// The full types, so that whoever holds the form can use its widgets.
#include "file_list.h"
#include "header_panel.h"
#include "plane_slider.h"
#include "result_tabs.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVTKOpenGLNativeWidget.h>

// A window shorter than this (that of a 1024 x 768 or 1366 x 768 screen) has its header panel's
// rows and its file list made compact, so that every result tab reads without scrolling.
constexpr int kShortWindowHeight = 900;
inline bool isShortWindow(int height) { return height < kShortWindowHeight; }

// The widgets of the main window, built area by area into a window: the tool bar, the file
// list, the image with the information panel and the result tabs beside it, and the menus.
// It holds no behaviour; the widgets belong to the window.
struct WindowForm {
  // Builds every widget into `window`, which is named "FalvaneUI" unless it has a name.
  void build(QMainWindow* window);
  // The header panel's rows and the file list as the window's height allows: compact in a short
  // window, as built otherwise.
  void fitToHeight(int windowHeight);

  QWidget* centralWidget = nullptr;
  QVBoxLayout* verticalLayout = nullptr;

  // The tool bar
  QFrame* menu = nullptr;
  QHBoxLayout* menuLayout = nullptr;
  QPushButton* addBtn = nullptr;
  QComboBox* roiCB = nullptr;
  QPushButton* exportBtn = nullptr;
  QProgressBar* exportProgressBar = nullptr;
  QPushButton* clearBtn = nullptr;
  QSpacerItem* menuSpacer = nullptr;
  QLabel* uniformityVerdict = nullptr;  // the image's uniformity verdict, in colour
  QComboBox* mapCB = nullptr;           // the uniformity map shown over the image

  FileList* tableFiles = nullptr;

  // The image and, beside it, the panel of its header values over the result tabs
  QFrame* dcmContainer = nullptr;
  QHBoxLayout* dcmContainerLayout = nullptr;
  QWidget* imageColumn = nullptr;  // the picture over the plane slider and its note
  QVBoxLayout* imageColumnLayout = nullptr;
  QVTKOpenGLNativeWidget* vtkWidget = nullptr;
  // A volume's plane shown, and which plane the results are of when another is shown; hidden
  // for a 2D image.
  PlaneSlider* planeSlider = nullptr;
  QLabel* planeNote = nullptr;
  QFrame* dcmInfos = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  HeaderPanel* headerInfos = nullptr;
  ResultTabs* roiTabs = nullptr;

  // The menus
  QMenuBar* menuBar = nullptr;
  QMenu* menuFichier = nullptr;
  QMenu* menuHistorique = nullptr;
  QMenu* menuReception = nullptr;
  QMenu* menuAide = nullptr;
  QAction* actionAjouter = nullptr;
  QAction* actionExporter = nullptr;
  QAction* actionVider_la_liste = nullptr;
  QAction* actionReglages = nullptr;
  QAction* actionQuitter = nullptr;
  QAction* actionSuivi = nullptr;    // the trends of the history
  QAction* actionReception = nullptr;  // what falvane-node received
  QAction* actionRapport = nullptr;  // the PDF report of a period
  QAction* actionAppareils = nullptr;  // the register of units, plates and detectors
  QAction* actionRejuger = nullptr;    // a period's images judged again with today's settings
  QAction* actionMise_jour = nullptr;
  QAction* actionSupport_ou_commentaire = nullptr;
  QAction* action_propos = nullptr;

private:
  bool compactPanel = false;
  void buildToolBar();
  void buildImage();
  void buildPanel();
  void buildMenus(QMainWindow* window);
  void setTabOrder();
};
