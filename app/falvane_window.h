#pragma once

#include "examination.h"
#include "history_database.h"
#include "judgment_badge.h"
#include "report_settings.h"
#include "window_form.h"

#include <QDate>
#include <QItemSelection>
#include <QMainWindow>
#include <QPointer>

#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The window's size on a screen whose free area (less its desktop panels) is `available`, with a
// window frame of `frame`: the size wanted, less what does not fit.
QSize fittedWindowSize(const QSize& wanted, const QSize& available, const QSize& frame);

class DicomFile;
class DicomViewer;
class QShortcut;
class StoredPixels;
class VersionDownloadManager;
class WindowHistory;
class ZoneDrawing;
struct ExclusionZone;

// The main window: it puts its areas together (the file list, the image, the information panel
// and the result tabs), examines the image chosen in the list and hands the result to each area
// to draw; its menus and buttons run the commands.
class FalvaneUI : public QMainWindow {
  Q_OBJECT

public:
  explicit FalvaneUI(QWidget* parent = nullptr);
  ~FalvaneUI() override;

  const WindowForm* form() const { return &ui; }
  DicomViewer* getViewer() const { return viewer.get(); }
  const std::vector<std::unique_ptr<DicomFile>>& getFiles() const;
  const DicomFile* getCurrentFile() const { return currentFile; }
  // The shown image as it was examined; nothing while none is shown.
  const std::optional<Examination>& getExamination() const { return shown; }
  const ExaminationSettings& getExaminationSettings() const { return settings; }

  // Names the ROI folder and its files on `listing` each time the folder is searched.
  void listRoiSetsOn(std::ostream* listing) { roiListing = listing; }
  void fitRoiColumns();
  void addFiles(const QStringList& paths, bool fromUrls);
  // Empties the result tabs and the verdict.
  void clearRoiTable();
  // A new, blank viewer in place of the one that drew the last image.
  void resetViewer();
  // Writes the PDF report of the history for the days from..to into `path`; false, after saying
  // why in a box, when it cannot.
  bool writeReport(const QDate& from, const QDate& to, const QString& path);
  // The same, signed by the names given instead of those of the settings.
  bool writeReport(const QDate& from, const QDate& to, const QString& path, const ReportSettings& signOff);
  // Judges the history's images of the days from..to again with the window's settings, then says
  // what it made in a box; false, after saying why, when it cannot.
  bool rejudge(const QDate& from, const QDate& to);
  QWidget* trendWindow() const { return trends; }
  QWidget* receptionWindow() const { return reception; }

public slots:
  void onAddBtnClick();
  void onExportBtnClick();
  void onEmptyBtnClick();
  void onHelpBtnClick();
  void onShowImage(int row, int column);
  void onCsvOptionChanged(int);
  void onMapChanged(int index);
  void onMarkBaseline();
  void onComment();
  void onTrends();
  void onReception();
  void onReport();
  void onUnits();
  void onSettings();
  void onRejudge();
  void onCloseWindow();
  void onCheckVersion();
  void onSendEmail();
  void fileSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

private:
  void connectCommands();
  // The window, frame included, within the screen's free area: smaller, and moved, if need be.
  void fitIntoScreen();
  // Finds the ROI definition files and gives the viewer the map chosen.
  void prepareViewer();
  // The shown image's results in the tabs and the verdict, in place of any before.
  void fillRoiTable();
  // Each unit's dark level and response from the history's register, as an export takes them.
  void readResponses();
  // Before a file leaves the list: nothing of it stays on display.
  void forget(const DicomFile& file);
  // Records the displayed image and shows it against its reference.
  void recordShownImage();
  void showBaseline();
  // The badge beside the buttons from the parts of the judgment known so far.
  void showJudgment();
  // The day a period asked for ends by default: the shown image's, or today.
  QDate shownDay() const;
  // The shown image's zones in their tab.
  void showZones();
  // The shown image's detector's zones replaced by these, kept in the settings file, and the
  // image examined again with them.
  void changeZones(const std::vector<ExclusionZone>& zones);
  void onZoneDrawn(double p0, double q0, double p1, double q1);
  // The shown volume's planes on the slider, the plane analysed first; hidden for a 2D image.
  void showPlanes();
  // That frame of the shown volume in the picture, read alone; the results stay the analysed
  // plane's.
  void showPlane(int index, int frame);
  // The box that says why the current file cannot be shown, naming it.
  void showFileError(std::exception_ptr error);

  WindowForm ui;
  std::unique_ptr<VersionDownloadManager> versionManager;
  std::unique_ptr<DicomViewer> viewer;
  const DicomFile* currentFile = nullptr;
  bool firstShowDone = false;
  bool frameFitted = false;  // fitted again once its frame was known
  ExaminationSettings settings;            // the ROI set and the uniformity settings
  std::unique_ptr<StoredPixels> pixels;    // the shown image's pixels, which its picture wraps
  std::optional<Examination> shown;
  std::ostream* roiListing = nullptr;
  std::vector<std::string> refusedSettings;  // settings of the file that could not be taken
  std::vector<std::string> responseProblems;  // responses of the register that could not be read
  std::unique_ptr<WindowHistory> history;
  std::optional<ImageRecord> shownRecord;    // the displayed image, as recorded
  JudgmentParts judgment;                    // what the badge beside the buttons says
  QPointer<QWidget> trends;                  // the "Suivi" window, while it is open
  QPointer<QWidget> reception;               // the "Réception" window, while it is open
  ZoneDrawing* zoneDrawing = nullptr;        // a zone drawn on the image with the mouse
  // Page Up and Page Down move through a volume's planes wherever the focus is, while one is shown.
  QShortcut* planeUp = nullptr;
  QShortcut* planeDown = nullptr;
};
