#pragma once

#include <QTabWidget>

#include <string>
#include <vector>

class ArtefactTableModel;
class ProfileTab;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTableWidget;
class ZonePanel;
struct BaselineView;
struct Examination;

// The tabs under the information panel: the ROI statistics ("ROIs"), the uniformity figures over
// the list of the image's artefacts ("Homogénéité"), the image against its reference
// ("Référence"), the zones left out of the uniformity ("Zones exclues") and, for a tomosynthesis
// volume, its z profile ("Profil").
class ResultTabs : public QTabWidget {
  Q_OBJECT

public:
  explicit ResultTabs(QWidget* parent);

  // The tabs take the room they are given: a page whose text wraps would otherwise ask the panel
  // for more height than it has, and push the header's rows out of sight.
  bool hasHeightForWidth() const override { return false; }

  // The statistics of each circle and the uniformity figures, with the settings that were
  // refused, in place of those shown before; the reference tab is left as it is.
  void showExamination(const Examination& examination, const std::vector<std::string>& refusedSettings);
  // Empties every tab; the reference tab says nothing and its button is off.
  void clearResults();
  // The reference and each quantity against it; without a comparison, the view's note says why.
  void showBaseline(const BaselineView& view);
  // The four ROI columns share the table's width.
  void fitRoiColumns();
  // Each page sits in an area that scrolls it on a small screen: these take and give the pages
  // themselves, as QTabWidget's do the tabs' widgets.
  QWidget* pageOf(int index) const;
  int indexOf(const QWidget* page) const;
  QWidget* currentWidget() const { return pageOf(currentIndex()); }
  void setCurrentWidget(const QWidget* page) { setCurrentIndex(indexOf(page)); }

  QTableWidget* infoROI() const { return rois; }
  // The "Homogénéité" tab: the figures over the artefacts, a splitter between them.
  QSplitter* uniformityPage() const { return uniformitySplit; }
  QTableWidget* uniformityTable() const { return uniformity; }
  QTableView* artefactTable() const { return artefactView; }
  const ArtefactTableModel* artefactList() const { return artefacts; }
  QWidget* baselinePage() const { return baselineTab; }
  QLabel* baselineTitle() const { return title; }
  // The image's recorded verdict and the criteria it was judged with.
  QPlainTextEdit* baselineJudgment() const { return judgment; }
  QPushButton* markBaselineBtn() const { return markBaseline; }
  // "Commentaire / action corrective" on the shown image's record, and what was written.
  QPushButton* commentBtn() const { return comment; }
  void showComment(const QString& text);
  QTableWidget* baselineTable() const { return baseline; }
  ZonePanel* zonePanel() const { return zones; }
  ProfileTab* profileTab() const { return profile; }

private:
  void addScrollingTab(QWidget* page, const QString& text);
  void buildUniformityPage();
  void clearRois();

  QTableWidget* rois;
  QSplitter* uniformitySplit;
  QTableWidget* uniformity;
  QTableView* artefactView;
  ArtefactTableModel* artefacts;
  QWidget* baselineTab;
  QLabel* title;
  QPlainTextEdit* judgment;
  QPushButton* markBaseline;
  QPushButton* comment;
  QLabel* commentText;
  QTableWidget* baseline;
  ZonePanel* zones;
  ProfileTab* profile;
};
