/*
 * Drives the main window: list selections, menu commands and zones drawn with the mouse become
 * work on one current file. Selecting a row runs onShowImage, which releases the old picture,
 * rereads the detector responses, examines and displays the image, fills the tables, then records
 * the result and reads back its comparison with the reference. currentFile, shown, judgment and
 * shownRecord are the state shared by these steps. judgment points into shown, so it is cleared
 * before shown is reset. An exception on this path empties the tables and rebuilds the viewer
 * before the error box opens.
 */
#include "falvane_window.h"

#include "app_version.h"
#include "busy_pointer.h"
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "export_command.h"
#include "falvane_error.h"
#include "french_dialogs.h"
#include "french_typography.h"
#include "history_dates.h"
#include "history_settings.h"
#include "reception_settings.h"
#include "reception_view.h"
#include "rejudge_command.h"
#include "settings_dialog.h"
#include "report_command.h"
#include "roi_placement.h"
#include "roi_folder.h"
#include "stored_pixels.h"
#include "trend_window.h"
#include "unit_register_dialog.h"
#include "uniformity_panel.h"
#include "tomosynthesis_settings.h"
#include "uniformity_settings.h"
#include "version_download_manager.h"
#include "window_history.h"
#include "zone_panel.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QMimeData>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

// The order matters: build() makes the widgets that later lines use, and the settings are read
// before the list receives its admission rules. The ROI set is not read here but at the first
// showEvent, through prepareViewer.
FalvaneUI::FalvaneUI(QWidget* parent)
    : QMainWindow(parent),
      versionManager(std::make_unique<VersionDownloadManager>()),
      viewer(std::make_unique<DicomViewer>()),
      pixels(std::make_unique<StoredPixels>()) {
  ui.build(this);
  new FrenchDialogs(this);
  // The readers share one list of problems, refusedSettings, which fillRoiTable later shows beside
  // the results of an examination.
  settings.uniformity = readUniformitySettings(uniformitySettingsPath(), refusedSettings);
  settings.zones = readExclusionZones(uniformitySettingsPath(), refusedSettings);
  settings.admission = readAdmissionSettings(uniformitySettingsPath(), refusedSettings);
  settings.tomosynthesis = readTomosynthesisSettings(uniformitySettingsPath(), refusedSettings);
  ui.tableFiles->setAdmission(settings.admission);
  // The callback captures the window, which owns the history. Warnings can come up in the middle
  // of an examination, under the wait pointer, hence the arrow while the box is open.
  history = std::make_unique<WindowHistory>(readHistorySettings(uniformitySettingsPath(), refusedSettings),
                                            [this](const QString& text) {
                                              const ArrowWhileAsking arrow;
                                              QMessageBox::warning(this, QStringLiteral("Historique"), text);
                                            });
  ui.vtkWidget->setRenderWindow(viewer->getBlankRenderWindow());
  ui.tableFiles->fitColumns();
  connectCommands();
}

// Defaulted here, where the types held by the unique_ptr members are complete and can be deleted.
FalvaneUI::~FalvaneUI() = default;

// Called once, from the constructor, after ui.build(). A second call would double the connections,
// and a click would then run its command twice.
void FalvaneUI::connectCommands() {
  connect(ui.addBtn, &QPushButton::clicked, this, &FalvaneUI::onAddBtnClick);
  connect(ui.exportBtn, &QPushButton::clicked, this, &FalvaneUI::onExportBtnClick);
  connect(ui.clearBtn, &QPushButton::clicked, this, &FalvaneUI::onEmptyBtnClick);
  connect(ui.tableFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FalvaneUI::fileSelectionChanged);
  // forget() reads the file's path and compares its address, so this signal has to come while the
  // DicomFile still exists.
  connect(ui.tableFiles, &FileList::removing, this, &FalvaneUI::forget);
  connect(ui.roiCB, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FalvaneUI::onCsvOptionChanged);
  connect(ui.mapCB, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FalvaneUI::onMapChanged);
  connect(ui.roiTabs->markBaselineBtn(), &QPushButton::clicked, this, &FalvaneUI::onMarkBaseline);
  connect(ui.roiTabs->commentBtn(), &QPushButton::clicked, this, &FalvaneUI::onComment);
  // A zone is drawn over the image with the mouse while "Tracer une zone" is down.
  zoneDrawing = new ZoneDrawing(
      ui.vtkWidget,
      [this](const QPoint& point, double& p, double& q) {
        const double ratio = ui.vtkWidget->devicePixelRatioF();
        // Qt gives logical pixels counted from the top, while sampleAt is given device pixels
        // counted from the bottom. In a widget 400 high at ratio 2, y = 0 becomes (400 - 1 - 0) *
        // 2 = 798 and y = 399 becomes 0.
        return viewer->sampleAt(point.x() * ratio, (ui.vtkWidget->height() - 1 - point.y()) * ratio, p, q);
      },
      this);
  ZonePanel* zones = ui.roiTabs->zonePanel();
  connect(zones->drawButton(), &QPushButton::toggled, zoneDrawing, &ZoneDrawing::setActive);
  connect(zoneDrawing, &ZoneDrawing::drawn, this, &FalvaneUI::onZoneDrawn);
  connect(zones, &ZonePanel::excludeRequested, this, [this](const ExclusionZone& zone) {
    if (!currentFile)
      return;
    // A copy, so changeZones can replace or erase the map's entry while reading its argument. The
    // subscript adds an empty entry for a new detector, which changeZones then overwrites.
    std::vector<ExclusionZone> kept = settings.zones.byDetector[detectorKey(*currentFile)];
    kept.push_back(zone);
    changeZones(kept);
  });
  connect(zones, &ZonePanel::removeRequested, this, [this](int index) {
    if (!currentFile)
      return;
    std::vector<ExclusionZone> kept = settings.zones.byDetector[detectorKey(*currentFile)];
    // An index out of range removes nothing; the unchanged zones are still saved and the image
    // examined again.
    if (index >= 0 && index < static_cast<int>(kept.size()))
      kept.erase(kept.begin() + index);
    changeZones(kept);
  });
  connect(ui.planeSlider, &PlaneSlider::planeChosen, this, &FalvaneUI::showPlane);
  planeUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
  planeDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
  for (QShortcut* shortcut : {planeUp, planeDown}) {
    // Off for a 2D image: the keys then scroll the list as usual.
    shortcut->setEnabled(false);
    // The shortcut is captured by value: the loop variable is gone by the time a key is pressed.
    connect(shortcut, &QShortcut::activated, this, [this, shortcut] {
      ui.planeSlider->stepByKey(shortcut == planeUp ? Qt::Key_PageUp : Qt::Key_PageDown);
    });
  }
  // Pairs of menu action and command, so that a new entry takes one line here. The commands take
  // no argument; Qt drops the checked flag that triggered() carries.
  const std::pair<QAction*, void (FalvaneUI::*)()> commands[] = {
      {ui.actionSuivi, &FalvaneUI::onTrends},          {ui.actionRapport, &FalvaneUI::onReport},
      {ui.actionReception, &FalvaneUI::onReception},   {ui.actionAppareils, &FalvaneUI::onUnits},
      {ui.actionRejuger, &FalvaneUI::onRejudge},       {ui.actionReglages, &FalvaneUI::onSettings},
      {ui.actionAjouter, &FalvaneUI::onAddBtnClick},   {ui.actionExporter, &FalvaneUI::onExportBtnClick},
      {ui.actionVider_la_liste, &FalvaneUI::onEmptyBtnClick}, {ui.actionQuitter, &FalvaneUI::onCloseWindow},
      {ui.actionMise_jour, &FalvaneUI::onCheckVersion}, {ui.actionSupport_ou_commentaire, &FalvaneUI::onSendEmail},
      {ui.action_propos, &FalvaneUI::onHelpBtnClick}};
  for (const auto& [action, command] : commands)
    connect(action, &QAction::triggered, this, command);
}

const std::vector<std::unique_ptr<DicomFile>>& FalvaneUI::getFiles() const { return ui.tableFiles->files(); }

// Gives the viewer and the settings what the two combo boxes say. Run at the first show and again
// by resetViewer, since a new viewer knows nothing of the chosen map. The index is cast directly,
// so the order of mapCB's items must match the UniformityMap values.
void FalvaneUI::prepareViewer() {
  const std::string folder = findRoiFolder();
  if (roiListing)
    *roiListing << "Dossier des ROIs : " << shownRoiFolder(folder) << "\n";
  settings.rois = roiSetIn(folder, ui.roiCB->currentText().toStdString(), roiListing);
  viewer->showUniformityMap(static_cast<UniformityMap>(ui.mapCB->currentIndex()));
}

// The smaller of the two sizes in each direction, once the frame is taken off the screen. Wanting
// 1400 x 900 on 1366 x 728 with a 30-pixel title bar gives 1366 x 698; a window that already fits
// keeps its size.
QSize fittedWindowSize(const QSize& wanted, const QSize& available, const QSize& frame) {
  return wanted.boundedTo(available - frame);
}

// Show events come back when a hidden window is shown again; the flag keeps the size and the ROI
// set from being redone. It is set last, so moveEvent ignores moves made while this first fitting
// runs.
void FalvaneUI::showEvent(QShowEvent*) {
  if (firstShowDone)
    return;
  fitIntoScreen();
  prepareViewer();
  fitRoiColumns();
  firstShowDone = true;
}

void FalvaneUI::fitIntoScreen() {
  const QScreen* display = screen();
  if (!display)
    return;
  // A laptop's 1366 x 768 less its panel, a 1024 x 768 screen, or a high-density screen at twice
  // the scale. Until the window manager has framed the window its frame is unknown: a title bar
  // is allowed for.
  QSize frame = frameGeometry().size() - size();
  if (frame.isNull())
    frame = QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const QRect available = display->availableGeometry();
  // The minimum size has the last word: on a very small screen the window may stay larger than the
  // room available.
  const QSize fitted = fittedWindowSize(size(), available.size(), frame).expandedTo(minimumSizeHint());
  if (fitted != size())
    resize(fitted);
  // Its title bar and its bottom on the screen, wherever the window was placed.
  const QPoint corner = frameGeometry().topLeft();
  // QRect::right() is left + width - 1, hence the + 1. On a screen 1366 wide starting at 0, a
  // window of 1200 with a 10-pixel frame may start at 156 at most. The inner max keeps the upper
  // bound from falling below the lower one, for which std::clamp is undefined.
  const int x = std::clamp(corner.x(), available.left(), std::max(available.left(), available.right() + 1 - fitted.width() - frame.width()));
  const int y = std::clamp(corner.y(), available.top(), std::max(available.top(), available.bottom() + 1 - fitted.height() - frame.height()));
  if (QPoint(x, y) != corner)
    move(x, y);
}

void FalvaneUI::moveEvent(QMoveEvent*) {
  // The frame is known once the window manager has put the window on the screen: fitted again
  // then, once, so that a window the user moves later goes where it is put.
  if (!firstShowDone || frameFitted || frameGeometry().size() == size())
    return;
  // Set before fitting, because the move() inside fitIntoScreen can bring another moveEvent here.
  frameFitted = true;
  fitIntoScreen();
}

void FalvaneUI::resizeEvent(QResizeEvent*) {
  ui.fitToHeight(height());
  fitRoiColumns();
}

void FalvaneUI::fitRoiColumns() { ui.roiTabs->fitRoiColumns(); }

// The add button, a drop and the reception window all come through here. fromUrls is true for a
// drop, whose entries are URL strings and not local paths.
void FalvaneUI::addFiles(const QStringList& paths, bool fromUrls) { ui.tableFiles->add(paths, fromUrls); }

void FalvaneUI::onAddBtnClick() {
  const QStringList paths =
      QFileDialog::getOpenFileNames(this, tr("Ajouter le(s) fichier(s) DICOM..."),
                                    ui.tableFiles->lastFolder().absolutePath(), tr("Fichiers (*)"));
  addFiles(paths, false);
}

void FalvaneUI::dragEnterEvent(QDragEnterEvent* event) {
  // Without this acceptance Qt sends no drop event; a drag that carries no list of URLs is left
  // alone.
  if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
    event->acceptProposedAction();
}

void FalvaneUI::dropEvent(QDropEvent* event) { addFiles(QUrl::toStringList(event->mimeData()->urls()), true); }

void FalvaneUI::fileSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
  const QModelIndexList indexes = selected.indexes();
  // An empty set comes when rows are merely deselected: the picture then stays. Of several rows
  // selected at once, the first in the set is shown.
  if (!indexes.isEmpty())
    onShowImage(indexes.first().row(), 3);
}

// When fileIn finds nothing, currentFile is kept and examined again; changeZones relies on this by
// passing -1, -1.
void FalvaneUI::onShowImage(int row, int column) {
  if (const DicomFile* file = ui.tableFiles->fileIn(row, column))
    currentFile = file;
  if (!currentFile)
    return;
  const WaitPointer wait;
  try {
    // The picture wraps the pixels that are about to be read again.
    viewer->release();
    judgment = JudgmentParts();  // it points into the examination about to go
    shown.reset();
    // Must precede examineImage, which measures with settings.responses.
    readResponses();
    shown = examineImage(*currentFile, settings, *pixels, WithUniformity::Yes, true);
    viewer->display(*currentFile, *pixels, *shown, ui.vtkWidget);
    showPlanes();
    // Must come before recordShownImage: filling the table goes through clearRoiTable, which drops
    // shownRecord and would undo the record and the compared verdict.
    fillRoiTable();
    showZones();
    recordShownImage();
  } catch (...) {
    // Nothing of the image shown before may stay beside the failed row while the box is up.
    clearRoiTable();
    resetViewer();
    ui.headerInfos->clearValues();
    showFileError(std::current_exception());
  }
  // Reached after a failure too, so the failed file's header values come back once the error box
  // is closed.
  ui.headerInfos->showValues(*currentFile);
}

// Shared by the two catch blocks, which pass the exception on as a pointer. currentFile must be
// set, since its path is read. The path is added when the message does not already contain it, so
// it is not said twice.
void FalvaneUI::showFileError(std::exception_ptr error) {
  // Every box names the file it speaks of.
  QString text = userText(error);
  const QString path = shownPath(currentFile->getPath());
  if (!text.contains(path))
    text += QStringLiteral("\nFichier : ") + path;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur"), text, QMessageBox::Ok);
  const ArrowWhileAsking arrow;
  box.exec();
}

void FalvaneUI::showPlanes() {
  // Non-null just for a shown image with a stack. Otherwise the slider receives an empty geometry
  // and the Page Up and Page Down shortcuts are turned off; resetViewer uses this by clearing
  // shown first.
  const FrameGeometry* geometry = shown && shown->stack && currentFile ? currentFile->getFrameGeometry() : nullptr;
  ui.planeSlider->setStack(geometry ? *geometry : FrameGeometry(), geometry ? shown->stack->chosen : 0);
  planeUp->setEnabled(geometry != nullptr);
  planeDown->setEnabled(geometry != nullptr);
  ui.planeNote->clear();
  ui.planeNote->hide();
}

// Changes the picture alone: nothing is examined again, so the tables and the verdict keep the
// figures of the analysis, and the note under the slider is there to tell the planes apart. The
// first test ignores the slider when the current file is not the one displayed.
void FalvaneUI::showPlane(int, int frame) {
  if (!currentFile || !shown || !viewer->isDisplayed(currentFile->getPath()))
    return;
  const WaitPointer wait;
  try {
    // Only that frame is read, into the pixels the picture wraps: the picture lets go first.
    viewer->letGoOfFrame();
    pixels->read(*currentFile, false, frame);
    viewer->showFrame(*pixels);
  } catch (...) {
    // The pixels may be half replaced, so the results and the viewer are dropped as after a failed
    // examination.
    clearRoiTable();
    resetViewer();
    showFileError(std::current_exception());
    return;
  }
  const QString note = ui.planeSlider->position().analysedNote();
  ui.planeNote->setText(note);
  ui.planeNote->setVisible(!note.isEmpty());
  ui.vtkWidget->update();
}

void FalvaneUI::readResponses() {
  // Read for each image, as an export reads them for its run: the register may have been changed
  // since, in the "Appareils" dialog or by falvane-report --set-unit.
  responseProblems.clear();
  HistoryDatabase* database = history->openedDatabase();
  if (!database) {
    // Without a history there is no register: default responses replace those of an earlier image.
    settings.responses = DetectorResponses();
    return;
  }
  // Cleared first, so that an error found after units() belongs to this reading and not to an
  // earlier call.
  database->clearError();
  const std::vector<UnitEntry> units = database->units();
  if (!database->error().empty())
    history->warnOnce(database->error());
  settings.responses = responsesOfUnits(units, responseProblems);
}

void FalvaneUI::onCsvOptionChanged(int) {
  const WaitPointer wait;
  // The next images are measured with the set of that option.
  settings.rois.option = ui.roiCB->currentText().toStdString();
  fillRoiTable();
  ui.vtkWidget->update();
}

void FalvaneUI::onMapChanged(int index) {
  viewer->showUniformityMap(static_cast<UniformityMap>(index));
  ui.vtkWidget->update();
}

// Callers clear judgment beforehand, since it points into shown. With shown empty, showPlanes
// turns the plane controls off. The new viewer then needs the map choice again and its blank
// window put in the widget, which still had the old viewer's.
void FalvaneUI::resetViewer() {
  shown.reset();
  showPlanes();
  viewer.reset();  // the old viewer goes before the new one is made
  viewer = std::make_unique<DicomViewer>();
  prepareViewer();
  ui.vtkWidget->setRenderWindow(viewer->getBlankRenderWindow());
  ui.vtkWidget->update();
}

void FalvaneUI::fillRoiTable() {
  if (!shown)
    return;
  clearRoiTable();
  // A copy of the settings' problems, to which those of the detector responses are added, so
  // refusedSettings itself does not grow from one image to the next.
  std::vector<std::string> problems = refusedSettings;
  problems.insert(problems.end(), responseProblems.begin(), responseProblems.end());
  ui.roiTabs->showExamination(*shown, problems);
  // The uniformity first; the reference and the unit's programme once the image is recorded.
  judgment = JudgmentParts();
  // Addresses inside shown, valid until shown is reset or assigned again.
  judgment.uniformity = &*shown->uniformity;
  judgment.stack = shown->stack ? &*shown->stack : nullptr;
  judgment.noComparison = QStringLiteral("pas encore comparée");
  showJudgment();
}

// Dropping shownRecord also disarms onMarkBaseline and onComment, which return at once without it.
// shown itself is left, so fillRoiTable can call this and refill from it.
void FalvaneUI::clearRoiTable() {
  ui.roiTabs->clearResults();
  judgment = JudgmentParts();
  showJudgment();
  shownRecord.reset();
}

// The badge is worked out afresh from the whole of judgment, so this has to be called after a
// change to any of its parts.
void FalvaneUI::showJudgment() {
  const JudgmentBadge badge = judgmentBadge(judgment);
  showJudgmentBadge(ui.uniformityVerdict, &badge);
}

void FalvaneUI::forget(const DicomFile& file) {
  if (viewer->isDisplayed(file.getPath())) {
    clearRoiTable();
    resetViewer();
  }
  // Tested apart from the display, and by address: a file whose reading failed is current without
  // being displayed, and its pointer must not outlive it.
  if (currentFile == &file) {
    ui.headerInfos->clearValues();
    currentFile = nullptr;
  }
}

void FalvaneUI::onEmptyBtnClick() {
  if (ui.tableFiles->rowCount() == 0) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Vide"),
                    QStringLiteral("La liste d'image DICOM est déjà vide."), QMessageBox::Ok);
    const ArrowWhileAsking arrow;
    box.exec();
    return;
  }
  QMessageBox question(QMessageBox::Information, QStringLiteral("Vider la liste"),
                       QStringLiteral("Voulez-vous vraiment vider votre liste d'images DICOM ?"),
                       QMessageBox::Yes | QMessageBox::No);
  if (question.exec() != QMessageBox::Yes)
    return;
  // Cleared before the list destroys its files, so the pointer never refers to a deleted one.
  currentFile = nullptr;
  ui.tableFiles->removeAll();
  ui.headerInfos->clearValues();
  clearRoiTable();
  resetViewer();
}

void FalvaneUI::onExportBtnClick() {
  std::vector<std::string> images;
  for (const auto& file : getFiles())
    images.push_back(file->getPath());
  exportStatistics(this, ui.exportProgressBar, images, settings, *history);
}

void FalvaneUI::recordShownImage() {
  // Built even when no database is open: shownDay takes from it the date proposed for a report.
  shownRecord = historyRecord(*currentFile, *shown, settings, history->settings().criteria, false);
  if (!history->openedDatabase()) {
    BaselineView none;
    none.note = QStringLiteral("L'historique n'est pas enregistré.");
    ui.roiTabs->showBaseline(none);
    judgment.noComparison = none.note;
    showJudgment();
    return;
  }
  if (history->record(*shownRecord)) {
    // The file's hash takes longer than showing the image: it is computed aside and recorded
    // when ready.
    const std::string uid = shownRecord->sopInstanceUid, path = shownRecord->path;
    // The identifier and the path are copied, because another image may be shown by the time the
    // hash is ready.
    auto* watcher = new QFutureWatcher<std::string>(this);
    // Connected before setFuture, so that a quick end is not missed. The slot runs in the window's
    // thread, where the database is asked for again since it may no longer be open. deleteLater is
    // used because the watcher is still emitting.
    connect(watcher, &QFutureWatcher<std::string>::finished, this, [this, watcher, uid] {
      if (HistoryDatabase* database = history->openedDatabase())
        database->setFileHash(uid, watcher->result());
      watcher->deleteLater();
    });
    // The worker thread gets its own copy of the path and touches nothing of the window.
    watcher->setFuture(QtConcurrent::run([path] { return fileSha256(path); }));
  }
  showBaseline();
}

// Needs shownRecord. Reads the comparison and the comment back from the history, so it is called
// again after a new reference, a comment or a rejudgement to bring the panel and the badge up to
// date.
void FalvaneUI::showBaseline() {
  const BaselineView view = history->baselineView(*shownRecord);
  ui.roiTabs->markBaselineBtn()->setEnabled(view.canMark);
  ui.roiTabs->showBaseline(view);
  judgment.comparison = view.comparison;
  judgment.noComparison = view.note;
  // Counted up to today, not to the day the image was acquired.
  judgment.missedPeriods = history->missedPeriodsOf(*shownRecord, QDate::currentDate(), judgment.periodicity);
  showJudgment();
  // The comment or corrective action written on the image's record.
  HistoryDatabase* database = history->openedDatabase();
  const std::optional<ImageComment> comment =
      database ? database->comment(shownRecord->sopInstanceUid) : std::optional<ImageComment>();
  ui.roiTabs->commentBtn()->setEnabled(database != nullptr);
  ui.roiTabs->showComment(comment ? QStringLiteral("Commentaire / action corrective : ") + QString::fromStdString(comment->comment) +
                                        QStringLiteral(" (") + QString::fromStdString(comment->setBy) + QStringLiteral(", ") +
                                        QString::fromStdString(frenchLocalTime(comment->setAt)) + QLatin1Char(')')
                                  : QString());
}

void FalvaneUI::onMarkBaseline() {
  if (!shownRecord)
    return;
  // Why this image becomes the reference: a new plate, a repair, a new calibration...
  bool accepted = false;
  QString reason;
  {
    const ArrowWhileAsking arrow;
    reason = QInputDialog::getText(this, QStringLiteral("Définir comme référence"),
                                   QStringLiteral("Motif (facultatif) :"), QLineEdit::Normal, QString(), &accepted);
  }
  // accepted tells a cancelled box from an empty reason, which is allowed. simplified() brings the
  // reason to one line with single spaces. If marking fails the panel stays as it was.
  if (!accepted || !history->markBaseline(shownRecord->sopInstanceUid, reason.simplified().toStdString()))
    return;
  showBaseline();
}

void FalvaneUI::onTrends() {
  HistoryDatabase* database = history->openedDatabase();
  if (!database) {
    const ArrowWhileAsking arrow;
    QMessageBox::information(this, QStringLiteral("Suivi"), QStringLiteral("L'historique n'est pas enregistré."));
    return;
  }
  delete trends;  // the one open before (Qt clears the pointer when it goes)
  // The window works on the history's own database, by reference, and takes the relative criterion
  // as it stands at opening.
  auto* window = new TrendWindow(*database, history->settings().criteria.relativePct, this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  trends = window;
  window->show();
}

void FalvaneUI::onReception() {
  // One window: asked again, the open one comes to the front.
  if (!reception) {
    auto* window = new ReceptionView(nodeStateFolder(), this);
    // Closing deletes the window; the test above relies on reception being null again afterwards,
    // so that the next call builds a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &ReceptionView::openImage, this, [this](const QString& path) { addFiles({path}, false); });
    reception = window;
  }
  reception->show();
  reception->raise();
  reception->activateWindow();
}

// The day proposed for a period: that of the shown image, or today when there is no record or its
// date cannot be read.
QDate FalvaneUI::shownDay() const {
  return shownRecord && dayOf(shownRecord->acquired).isValid() ? dayOf(shownRecord->acquired) : QDate::currentDate();
}

// Reached from the menu and from the settings dialog. Responses changed here count from the next
// examination, when readResponses reads the register again.
void FalvaneUI::onUnits() {
  HistoryDatabase* database = history->openedDatabase();
  if (!database) {
    const ArrowWhileAsking arrow;
    QMessageBox::information(this, QStringLiteral("Appareils"), QStringLiteral("L'historique n'est pas enregistré."));
    return;
  }
  UnitRegisterDialog units(*database, currentUserName(), this);
  const ArrowWhileAsking arrow;
  units.exec();
}

void FalvaneUI::onSettings() {
  SettingsDialog dialog(uniformitySettingsPath(), [this] { onUnits(); }, this);
  // What the window measures with from now on; the history's place and the node's settings are
  // read when the window or the node starts.
  connect(&dialog, &SettingsDialog::saved, this, [this] {
    std::vector<std::string> refused;  // the dialog saves only what the readers take
    // The zones are not reread: changeZones already keeps the ones in memory current. The image on
    // screen keeps its figures until it is examined again.
    settings.uniformity = readUniformitySettings(uniformitySettingsPath(), refused);
    settings.admission = readAdmissionSettings(uniformitySettingsPath(), refused);
    settings.tomosynthesis = readTomosynthesisSettings(uniformitySettingsPath(), refused);
    ui.tableFiles->setAdmission(settings.admission);
  });
  const ArrowWhileAsking arrow;
  dialog.exec();
}

void FalvaneUI::onRejudge() {
  // The period: from a month before the shown image (or today) to that day.
  if (const std::optional<std::pair<QDate, QDate>> period =
          askPeriod(this, QStringLiteral("Rejuger avec les réglages actuels"), shownDay()))
    rejudge(period->first, period->second);
}

bool FalvaneUI::rejudge(const QDate& from, const QDate& to) {
  // One run at a time; the window stays usable meanwhile.
  ui.actionRejuger->setEnabled(false);
  const bool done = rejudgeHistory(this, *history, settings, history->settings().criteria, from, to, currentUserName());
  ui.actionRejuger->setEnabled(true);
  // The shown image may have been judged again.
  if (done && shownRecord && history->openedDatabase())
    showBaseline();
  return done;
}

void FalvaneUI::onReport() {
  // The period: from a month before the shown image (or today) to that day.
  std::vector<std::string> unread;  // said by the report's own run when it matters
  // Gives the dialog its starting names.
  ReportSettings signOff = readReportSettings(uniformitySettingsPath(), unread);
  const std::optional<ReportChoice> choice = askReportPeriod(this, shownDay(), signOff);
  if (!choice)
    return;
  // The names typed in the dialog replace those of the settings for this report; nothing here
  // writes them back.
  signOff.operatorName = choice->operatorName;
  signOff.physicistName = choice->physicistName;
  QString filter = QStringLiteral("PDF (*.pdf)");
  QString path;
  {
    const ArrowWhileAsking arrow;
    path = QFileDialog::getSaveFileName(this, QStringLiteral("Rapport PDF"), QString(), filter, &filter);
  }
  if (path.isEmpty())
    return;
  // The desktop's dialog keeps the name as typed: a report is a PDF file all the same.
  if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
    path += QStringLiteral(".pdf");
  writeReport(choice->from, choice->to, path, signOff);
}

// For a caller without a dialog: the sign-off comes straight from the settings file.
bool FalvaneUI::writeReport(const QDate& from, const QDate& to, const QString& path) {
  std::vector<std::string> unread;
  return writeReport(from, to, path, readReportSettings(uniformitySettingsPath(), unread));
}

bool FalvaneUI::writeReport(const QDate& from, const QDate& to, const QString& path, const ReportSettings& signOff) {
  // One report at a time; the window stays usable while it is written.
  ui.actionRapport->setEnabled(false);
  const bool written = writeHistoryReport(this, *history, settings.uniformity, signOff, from, to, path);
  ui.actionRapport->setEnabled(true);
  return written;
}

void FalvaneUI::onComment() {
  HistoryDatabase* database = history->openedDatabase();
  if (!shownRecord || !database)
    return;
  const std::optional<ImageComment> before = database->comment(shownRecord->sopInstanceUid);
  bool accepted = false;
  QString comment;
  {
    const ArrowWhileAsking arrow;
    comment = QInputDialog::getMultiLineText(this, QStringLiteral("Commentaire / action corrective"),
                                             QStringLiteral("Commentaire ou action corrective pour cette image :"),
                                             before ? QString::fromStdString(before->comment) : QString(), &accepted);
  }
  if (!accepted)
    return;
  // The text is trimmed, and an emptied one is passed on like any other. After a failure the panel
  // is still refreshed, so it shows what the history really holds and not what was typed.
  if (!database->setComment(shownRecord->sopInstanceUid, comment.trimmed().toStdString())) {
    const ArrowWhileAsking arrow;
    QMessageBox::warning(this, QStringLiteral("Commentaire / action corrective"),
                         QStringLiteral("Le commentaire n'a pas pu être enregistré : ") +
                             QString::fromStdString(database->error()));
  }
  showBaseline();
}

void FalvaneUI::showZones() {
  if (!currentFile)
    return;
  const std::string key = detectorKey(*currentFile);
  // find() and not the subscript, which would add an empty entry for each detector merely looked
  // at.
  const auto found = settings.zones.byDetector.find(key);
  ui.roiTabs->zonePanel()->showZones(QString::fromStdString(key), found == settings.zones.byDetector.end()
                                                                     ? std::vector<ExclusionZone>()
                                                                     : found->second);
}

// p0, q0 and p1, q1 are two opposite corners in samples, in whatever direction the mouse was
// dragged; min and max put them in order.
void FalvaneUI::onZoneDrawn(double p0, double q0, double p1, double q1) {
  if (!shown || !shown->uniformity)
    return;
  // From the samples' centres to their edges, then mm on the ROI files' axes.
  const UniformityResult& result = *shown->uniformity;
  // The origin is the middle of the image's width. With 100 columns of 0.1 mm, p = 49.5 gives (50
  // - 50) * 0.1 = 0 mm and p = 0 gives -4.95 mm.
  const auto x = [&result](double p) { return (p + 0.5 - result.storedWidth * 0.5) * result.spacing.p; };
  // Counted from the edge of the first row, with no centring: at 0.1 mm, q = 9.5 gives 1 mm.
  const auto y = [&result](double q) { return (q + 0.5) * result.spacing.q; };
  const ExclusionZone zone{std::min(x(p0), x(p1)), std::min(y(q0), y(q1)), std::max(x(p0), x(p1)),
                           std::max(y(q0), y(q1))};
  ui.roiTabs->zonePanel()->setDrawnZone(zone);
}

// Replaces all the zones of the current detector. Memory is changed before the file, so a failed
// write is reported but the new zones still apply in this window. An empty list removes the
// detector's entry.
void FalvaneUI::changeZones(const std::vector<ExclusionZone>& zones) {
  if (!currentFile)
    return;
  const std::string key = detectorKey(*currentFile);
  if (zones.empty())
    settings.zones.byDetector.erase(key);
  else
    settings.zones.byDetector[key] = zones;
  if (!writeDetectorZones(uniformitySettingsPath(), key, zones)) {
    const ArrowWhileAsking arrow;
    QMessageBox::warning(this, QStringLiteral("Zones exclues"),
                         QStringLiteral("Les zones n'ont pas pu être enregistrées dans ") +
                             QFile::decodeName(uniformitySettingsPath().c_str()) +
                             QStringLiteral(" ; elles valent jusqu'à la fermeture de la fenêtre."));
  }
  // Releasing the button also stops the drawing, through its toggled signal.
  ui.roiTabs->zonePanel()->drawButton()->setChecked(false);
  // The image examined again, with its zones: its figures, its verdict and its map.
  onShowImage(-1, -1);
}

void FalvaneUI::onCloseWindow() {
  if (ui.tableFiles->rowCount() > 0) {
    QMessageBox question(QMessageBox::Question, QStringLiteral("Quitter"),
                         QStringLiteral("Voulez-vous vraiment quitter Falvane ? La liste d'images sera perdue."),
                         QMessageBox::Yes | QMessageBox::No);
    const ArrowWhileAsking arrow;
    // Anything but Yes, closing the box included, keeps the window open. With an empty list
    // nothing would be lost, so no question is asked.
    if (question.exec() != QMessageBox::Yes)
      return;
  }
  close();
}

void FalvaneUI::onCheckVersion() { versionManager->checkVersion(); }

void FalvaneUI::onHelpBtnClick() {
  QMessageBox about;
  about.setWindowTitle(QStringLiteral("À propos"));
  about.setText(QStringLiteral("Falvane \nVersion: ") + QString::fromLatin1(kAppVersion) +
                QStringLiteral("\n16/05/2017\nDéveloppé par Orvanel"));
  about.setIcon(QMessageBox::Information);
  about.setIconPixmap(QPixmap(QStringLiteral(":/Falvane/orvanel_logo.png")));
  about.setDefaultButton(QMessageBox::Ok);
  about.exec();
}

void FalvaneUI::onSendEmail() {
  const QString url = QStringLiteral("mailto:") + QStringLiteral(FALVANE_SUPPORT_EMAIL) +
                      QStringLiteral("?subject=Falvane : Support ou commentaires&body=");
  // The subject holds plain spaces, which the tolerant mode accepts and encodes.
  QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}
