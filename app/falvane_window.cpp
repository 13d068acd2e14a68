#include "falvane_window.h"

#include "busy_pointer.h"
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "falvane_error.h"
#include "stored_pixels.h"
#include "roi_files.h"
#include "roi_folder.h"
#include "ui_falvane.h"
#include "uniformity_panel.h"
#include "uniformity_settings.h"
#include "window_history.h"
#include "trend_window.h"
#include "pdf_report.h"
#include "app_version.h"
#include "history_settings.h"
#include "version_download_manager.h"

#include <QDateEdit>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QResizeEvent>
#include <QUrl>

#include <algorithm>

FalvaneUI::FalvaneUI(QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui_FalvaneUI),
      lastDir(QString()),
      versionManager(new VersionDownloadManager),
      viewer(new DicomViewer),
      currentFile(nullptr),
      firstShowDone(false),
      pixels(std::make_unique<StoredPixels>()) {
  ui->setupUi(this);
  settings.uniformity = readUniformitySettings(uniformitySettingsPath(), refusedSettings);
  history = std::make_unique<WindowHistory>(readHistorySettings(uniformitySettingsPath(), refusedSettings),
                                            [this](const QString& text) {
                                              const ArrowWhileAsking arrow;
                                              QMessageBox::warning(this, QStringLiteral("Historique"), text);
                                            });
  ui->vtkWidget->setRenderWindow(viewer->getBlankRenderWindow());
  ui->exportProgressBar->hide();
  ui->addBtn->setIcon(QIcon(QStringLiteral(":/Falvane/open.png")));
  ui->exportBtn->setIcon(QIcon(QStringLiteral(":/Falvane/export.png")));
  ui->clearBtn->setIcon(QIcon(QStringLiteral(":/Falvane/empty.png")));
  ui->tableFiles->setColumnWidth(0, 40);
  ui->tableFiles->setColumnWidth(1, 200);
  // At least as wide as its header, which must read in full.
  ui->tableFiles->setColumnWidth(2, std::max(100, ui->tableFiles->horizontalHeader()->sectionSizeHint(2)));

  connect(ui->addBtn, SIGNAL(clicked()), this, SLOT(onAddBtnClick()));
  connect(ui->exportBtn, SIGNAL(clicked()), this, SLOT(onExportBtnClick()));
  connect(ui->clearBtn, SIGNAL(clicked()), this, SLOT(onEmptyBtnClick()));
  connect(ui->tableFiles->selectionModel(),
          SIGNAL(selectionChanged(const QItemSelection&, const QItemSelection&)), this,
          SLOT(fileSelectionChanged(const QItemSelection&, const QItemSelection&)));
  connect(ui->roiCB, SIGNAL(currentIndexChanged(int)), this, SLOT(onCsvOptionChanged(int)));
  connect(ui->mapCB, SIGNAL(currentIndexChanged(int)), this, SLOT(onMapChanged(int)));
  connect(ui->markBaselineBtn, SIGNAL(clicked()), this, SLOT(onMarkBaseline()));
  connect(ui->actionSuivi, SIGNAL(triggered()), this, SLOT(onTrends()));
  connect(ui->actionRapport, SIGNAL(triggered()), this, SLOT(onReport()));
  connect(ui->actionAjouter, SIGNAL(triggered()), this, SLOT(onAddBtnClick()));
  connect(ui->actionExporter, SIGNAL(triggered()), this, SLOT(onExportBtnClick()));
  connect(ui->actionVider_la_liste, SIGNAL(triggered()), this, SLOT(onEmptyBtnClick()));
  connect(ui->actionQuitter, SIGNAL(triggered()), this, SLOT(onCloseWindow()));
  connect(ui->actionMise_jour, SIGNAL(triggered()), this, SLOT(onCheckVersion()));
  connect(ui->actionSupport_ou_commentaire, SIGNAL(triggered()), this, SLOT(onSendEmail()));
  connect(ui->action_propos, SIGNAL(triggered()), this, SLOT(onHelpBtnClick()));
}

FalvaneUI::~FalvaneUI() {
  delete ui;
  delete versionManager;
  delete viewer;
}

void FalvaneUI::prepareViewer(DicomViewer* target) {
  const std::string folder = findRoiFolder();
  if (roiListing)
    *roiListing << "Dossier des ROIs : " << shownRoiFolder(folder) << "\n";
  settings.rois = roiSetIn(folder, ui->roiCB->currentText().toStdString(), roiListing);
  target->showUniformityMap(static_cast<UniformityMap>(ui->mapCB->currentIndex()));
}

void FalvaneUI::showEvent(QShowEvent*) {
  if (firstShowDone)
    return;
  prepareViewer(viewer);
  fitRoiColumns();
  firstShowDone = true;
}

void FalvaneUI::resizeEvent(QResizeEvent*) {
  fitRoiColumns();
  fitValueColumn();
}

void FalvaneUI::fitValueColumn() {
  // As wide as the longest value, and never narrower than the panel.
  QTableWidget* panel = ui->headerInfos;
  panel->resizeColumnToContents(0);
  if (panel->columnWidth(0) < panel->viewport()->width())
    panel->setColumnWidth(0, panel->viewport()->width());
}

void FalvaneUI::fitRoiColumns() {
  const int width = ui->infoROI->width() / 4;
  for (int column = 0; column < 4; ++column)
    ui->infoROI->setColumnWidth(column, width);
}

void FalvaneUI::onShowImage(int row, int column) {
  if (QTableWidgetItem* item = ui->tableFiles->item(row, column)) {
    const QByteArray path = QFile::encodeName(item->text());
    for (const auto& file : files)
      if (file->getPath() == path.toStdString())
        currentFile = file.get();
  }
  if (!currentFile)
    return;
  showWaitPointer();
  try {
    // The picture wraps the pixels that are about to be read again.
    viewer->release();
    shown.reset();
    shown = examineImage(*currentFile, settings, *pixels, WithUniformity::Yes, true);
    viewer->display(*currentFile, *pixels, *shown, ui->vtkWidget);
    fillRoiTable();
    recordShownImage();
  } catch (...) {
    // Nothing of the image shown before may stay beside this one's header.
    clearRoiTable();
    resetViewer();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur"), userText(std::current_exception()),
                    QMessageBox::Ok);
    const ArrowWhileAsking arrow;
    box.exec();
  }
  showImageInfo(currentFile);
  showArrowPointer();
}

void FalvaneUI::onCsvOptionChanged(int) {
  showWaitPointer();
  // The next images are measured with the set of that option.
  settings.rois.option = ui->roiCB->currentText().toStdString();
  fillRoiTable();
  ui->vtkWidget->update();
  showArrowPointer();
}

void FalvaneUI::resetViewer() {
  shown.reset();
  delete viewer;
  viewer = new DicomViewer;
  prepareViewer(viewer);
  ui->vtkWidget->setRenderWindow(viewer->getBlankRenderWindow());
  ui->vtkWidget->update();
}

void FalvaneUI::fillRoiTable() {
  if (!shown)
    return;
  const Examination& examination = *shown;
  clearRoiTable();
  for (const MeasuredRoi& roi : examination.circles) {
    const int row = ui->infoROI->rowCount();
    ui->infoROI->insertRow(row);
    const DiscStatistics& s = roi.statistics;
    const std::string texts[4] = {std::to_string(roi.placement.label), formatStatistic(s.mean()),
                                  formatStatistic(s.stdDev()), formatStatistic(s.snr())};
    for (int column = 0; column < 4; ++column) {
      auto* item = new QTableWidgetItem(QString::fromStdString(texts[column]));
      item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
      ui->infoROI->setItem(row, column, item);
    }
  }
  fillUniformityTable(ui->uniformityTable, *examination.uniformity, refusedSettings);
  showUniformityVerdict(ui->uniformityVerdict, &*examination.uniformity);
}

void FalvaneUI::clearRoiTable() {
  ui->infoROI->clearContents();
  for (int row = ui->infoROI->rowCount() - 1; row >= 0; --row)
    ui->infoROI->removeRow(row);
  clearUniformityTable(ui->uniformityTable);
  showUniformityVerdict(ui->uniformityVerdict, nullptr);
  shownRecord.reset();
  fillBaselineTable(ui->baselineTable, ui->baselineTitle, nullptr, nullptr, QString());
  ui->markBaselineBtn->setEnabled(false);
}

void FalvaneUI::recordShownImage() {
  shownRecord = historyRecord(*currentFile, *shown, false);
  if (!history->database()) {
    fillBaselineTable(ui->baselineTable, ui->baselineTitle, nullptr, nullptr,
                      QStringLiteral("L'historique n'est pas enregistré."));
    return;
  }
  if (history->record(*shownRecord)) {
    // The file's hash takes longer than showing the image: it is computed aside and recorded
    // when ready.
    const std::string uid = shownRecord->sopInstanceUid, path = shownRecord->path;
    auto* watcher = new QFutureWatcher<std::string>(this);
    connect(watcher, &QFutureWatcher<std::string>::finished, this, [this, watcher, uid] {
      if (HistoryDatabase* database = history->database())
        database->setFileHash(uid, watcher->result());
      watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([path] { return fileSha256(path); }));
  }
  showBaseline();
}

void FalvaneUI::showBaseline() {
  const std::optional<ImageRecord> reference = history->baselineOf(*shownRecord);
  ui->markBaselineBtn->setEnabled(reference && reference->sopInstanceUid != shownRecord->sopInstanceUid);
  if (!reference) {
    fillBaselineTable(ui->baselineTable, ui->baselineTitle, nullptr, nullptr, QStringLiteral("Aucune référence."));
    return;
  }
  if (reference->sopInstanceUid == shownRecord->sopInstanceUid) {
    fillBaselineTable(ui->baselineTable, ui->baselineTitle, nullptr, nullptr,
                      QStringLiteral("Cette image est la référence de son appareil, de sa plaque ou de son "
                                     "détecteur et de son format."));
    return;
  }
  const BaselineComparison comparison = compareWithBaseline(*shownRecord, *reference, history->settings().tolerancePct);
  fillBaselineTable(ui->baselineTable, ui->baselineTitle, &*reference, &comparison, QString());
}

void FalvaneUI::onTrends() {
  HistoryDatabase* database = history->database();
  if (!database) {
    const ArrowWhileAsking arrow;
    QMessageBox::information(this, QStringLiteral("Suivi"), QStringLiteral("L'historique n'est pas enregistré."));
    return;
  }
  delete trends;  // a pointer that Qt clears when the window closes
  auto* window = new TrendWindow(*database, history->settings().tolerancePct, this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  trends = window;
  window->show();
}

void FalvaneUI::onReport() {
  // The period: from a month before the shown image (or today) to that day.
  QDialog ask(this);
  ask.setWindowTitle(QStringLiteral("Rapport PDF"));
  auto* form = new QFormLayout(&ask);
  const QDate end = shownRecord ? QDateTime::fromString(QString::fromStdString(shownRecord->acquired), Qt::ISODate).date()
                                : QDate::currentDate();
  auto* from = new QDateEdit(end.isValid() ? end.addMonths(-1) : QDate::currentDate().addMonths(-1), &ask);
  auto* to = new QDateEdit(end.isValid() ? end : QDate::currentDate(), &ask);
  for (QDateEdit* edit : {from, to}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  }
  form->addRow(QStringLiteral("Du"), from);
  form->addRow(QStringLiteral("Au"), to);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  form->addRow(buttons);
  {
    const ArrowWhileAsking arrow;
    if (ask.exec() != QDialog::Accepted)
      return;
  }
  QString filter = QStringLiteral("PDF (*.pdf)");
  QString path;
  {
    const ArrowWhileAsking arrow;
    path = QFileDialog::getSaveFileName(this, QStringLiteral("Rapport PDF"), QString(), filter, &filter);
  }
  if (!path.isEmpty())
    writeReport(from->date(), to->date(), path);
}

bool FalvaneUI::writeReport(const QDate& from, const QDate& to, const QString& path) {
  HistoryDatabase* database = history->database();
  std::string problem = "l'historique n'est pas enregistré";
  bool written = false;
  if (database) {
    ReportRequest request;
    request.from = from.toString(Qt::ISODate).toStdString();
    request.to = to.toString(Qt::ISODate).toStdString();
    request.tolerancePct = history->settings().tolerancePct;
    request.version = kAppVersion;
    request.uniformity = settings.uniformity;
    showWaitPointer();
    written = writePdfReport(*database, request, QFile::encodeName(path).toStdString(), problem);
    showArrowPointer();
  }
  if (!written) {
    const ArrowWhileAsking arrow;
    QMessageBox::warning(this, QStringLiteral("Rapport PDF"),
                         QStringLiteral("Le rapport n'a pas pu être écrit : ") + QString::fromStdString(problem));
  }
  return written;
}

void FalvaneUI::onMarkBaseline() {
  if (!shownRecord || !history->markBaseline(shownRecord->sopInstanceUid))
    return;
  showBaseline();
}

void FalvaneUI::onMapChanged(int index) {
  viewer->showUniformityMap(static_cast<UniformityMap>(index));
  ui->vtkWidget->update();
}

void FalvaneUI::onCloseWindow() { close(); }

void FalvaneUI::onCheckVersion() { versionManager->checkVersion(); }

void FalvaneUI::onHelpBtnClick() {
  QMessageBox about;
  about.setWindowTitle(QString::fromLatin1("\xC0 propos"));
  about.setText(QString::fromLatin1("Falvane \nVersion: ") + QString::fromLatin1(kAppVersion) +
                QString::fromLatin1("\n16/05/2017\nD\xE9velopp\xE9 par Orvanel"));
  about.setIcon(QMessageBox::Information);
  about.setIconPixmap(QPixmap(QStringLiteral(":/Falvane/orvanel_logo.png")));
  about.setDefaultButton(QMessageBox::Ok);
  about.exec();
}

void FalvaneUI::onSendEmail() {
  const QString url = QStringLiteral("mailto:") + QStringLiteral(FALVANE_SUPPORT_EMAIL) +
                      QStringLiteral("?subject=Falvane : Support ou commentaires&body=");
  QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}
