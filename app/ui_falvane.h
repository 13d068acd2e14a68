#pragma once

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>

// The form of the main window: every widget, action and text. It holds no behaviour.
class Ui_FalvaneUI {
public:
  QAction* actionAjouter = nullptr;
  QAction* actionExporter = nullptr;
  QAction* actionVider_la_liste = nullptr;
  QAction* actionQuitter = nullptr;
  QAction* actionMise_jour = nullptr;
  QAction* actionSupport_ou_commentaire = nullptr;
  QAction* action_propos = nullptr;
  QAction* actionSuivi = nullptr;     // the trends of the history
  QAction* actionRapport = nullptr;   // the PDF report of a period
  QWidget* centralWidget = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* menu = nullptr;
  QHBoxLayout* menuLayout = nullptr;
  QPushButton* addBtn = nullptr;
  QComboBox* roiCB = nullptr;
  QPushButton* exportBtn = nullptr;
  QProgressBar* exportProgressBar = nullptr;
  QPushButton* clearBtn = nullptr;
  QSpacerItem* menuSpacer = nullptr;
  QComboBox* mapCB = nullptr;             // the uniformity map shown over the image
  QLabel* uniformityVerdict = nullptr;    // the image's uniformity verdict, in colour
  QTableWidget* tableFiles = nullptr;
  QFrame* dcmContainer = nullptr;
  QHBoxLayout* dcmContainerLayout = nullptr;
  QVTKOpenGLNativeWidget* vtkWidget = nullptr;
  QFrame* dcmInfos = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QTableWidget* headerInfos = nullptr;
  QTabWidget* roiTabs = nullptr;          // "ROIs" and "Homogénéité", side by side
  QTableWidget* infoROI = nullptr;
  QTableWidget* uniformityTable = nullptr;
  QWidget* baselinePage = nullptr;        // the image against its reference
  QLabel* baselineTitle = nullptr;
  QPushButton* markBaselineBtn = nullptr;
  QTableWidget* baselineTable = nullptr;
  QMenuBar* menuBar = nullptr;
  QMenu* menuFichier = nullptr;
  QMenu* menuAide = nullptr;
  QMenu* menuHistorique = nullptr;

  void setupUi(QMainWindow* window);
  void retranslateUi(QMainWindow* window);
};

namespace Ui {
class FalvaneUI : public Ui_FalvaneUI {};
}  // namespace Ui
