#pragma once

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QItemSelection>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "examination.h"
#include "history_database.h"
#include "uniformity.h"

#include <memory>
#include <optional>

class DicomFile;
class DicomViewer;
class StoredPixels;
class QTableWidget;
class Ui_FalvaneUI;
class VersionDownloadManager;
class WindowHistory;

// The main window: the file list, the image view with its ROI statistics and header values,
// and the commands of the menus and buttons.
class FalvaneUI : public QMainWindow {
  Q_OBJECT

public:
  explicit FalvaneUI(QWidget* parent = nullptr);
  ~FalvaneUI() override;

  Ui_FalvaneUI* form() const { return ui; }
  DicomViewer* getViewer() const { return viewer; }
  const std::vector<std::unique_ptr<DicomFile>>& getFiles() const { return files; }
  const DicomFile* getCurrentFile() const { return currentFile; }
  // The shown image as it was examined; nothing while none is shown.
  const std::optional<Examination>& getExamination() const { return shown; }
  const ExaminationSettings& getExaminationSettings() const { return settings; }
  const QDir& getLastDir() const { return lastDir; }

  // Names the ROI folder and its files on `listing` each time the folder is searched.
  void listRoiSetsOn(std::ostream* listing) { roiListing = listing; }
  void fitRoiColumns();
  void fitValueColumn();
  void addFiles(QStringList paths, bool fromUrls);
  void addFile(const std::string& path);
  void removeFile(int row, const std::string& path);
  void clearRoiTable();
  void resetViewer();
  void fillRoiTable();
  void showImageInfo(const DicomFile* file);
  void setInfoRow(int row, std::string value);
  bool isListed(const std::string& path) const;
  // Writes the PDF report of the history for the days from..to into `path`; false, after saying
  // why in a box, when it cannot.
  bool writeReport(const QDate& from, const QDate& to, const QString& path);
  QWidget* trendWindow() const { return trends; }
  QWidget* createRemoveButton();
  static void setCenteredItem(QTableWidget* table, int row, int column, QString text);

public slots:
  void onAddBtnClick();
  void onRemoveBtnClick();
  void onExportBtnClick();
  void onEmptyBtnClick();
  void onHelpBtnClick();
  void onShowImage(int, int);
  void onCsvOptionChanged(int);
  void onMapChanged(int);
  void onMarkBaseline();
  void onTrends();
  void onReport();
  void onCloseWindow();
  void onCheckVersion();
  void onSendEmail();
  void fileSelectionChanged(const QItemSelection& selectionA, const QItemSelection& selectionB);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  // Finds the ROI definition files and gives the viewer the map chosen.
  void prepareViewer(DicomViewer* target);

  Ui_FalvaneUI* ui;
  QDir lastDir;
  VersionDownloadManager* versionManager;
  DicomViewer* viewer;
  std::vector<std::unique_ptr<DicomFile>> files;
  const DicomFile* currentFile;
  bool firstShowDone;
  ExaminationSettings settings;            // the ROI set and the uniformity settings
  std::unique_ptr<StoredPixels> pixels;    // the shown image's pixels, which its picture wraps
  std::optional<Examination> shown;
  std::ostream* roiListing = nullptr;
  std::vector<std::string> refusedSettings;  // settings of the file that could not be taken
  std::unique_ptr<WindowHistory> history;
  std::optional<ImageRecord> shownRecord;    // the displayed image, as recorded
  QPointer<QWidget> trends;                  // the "Suivi" window, while it is open

  // Records the displayed image and shows it against its reference.
  void recordShownImage();
  void showBaseline();
};
