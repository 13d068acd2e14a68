// The file list of the main window: admission, adding, removing, clearing, selection and the
// information panel of the image on display.
#include "falvane_window.h"

#include "admission.h"
#include "busy_pointer.h"
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "ui_falvane.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <memory>
#include <variant>

namespace {

std::string pathOf(const QString& text) { return QFile::encodeName(text).toStdString(); }

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons = QMessageBox::NoButton) {
  QMessageBox box(icon, title, text, buttons);
  const ArrowWhileAsking arrow;
  box.exec();
}

// Each refusal in its own box, as the user knows them.
void showRefusal(const Refusal& refusal) {
  switch (refusal.reason) {
    case Refusal::Reason::FileName:
    case Refusal::Reason::MissingFolder:
      showBox(QMessageBox::Information, QStringLiteral("Erreur lors de l'ajout du fichier"), refusal.text,
              QMessageBox::Ok);
      break;
    case Refusal::Reason::Duplicate:
      showBox(QMessageBox::Information, QStringLiteral("Fichier existant"), refusal.text);
      break;
    case Refusal::Reason::Unreadable:
    case Refusal::Reason::ForPresentation:
    case Refusal::Reason::Compressed:
      showBox(QMessageBox::Warning, QStringLiteral("Attention"), refusal.text, QMessageBox::Ok);
      break;
  }
}

}  // namespace

bool FalvaneUI::isListed(const std::string& path) const {
  for (const auto& file : files)
    if (!path.empty() && file->getPath() == path)
      return true;
  return false;
}

void FalvaneUI::onAddBtnClick() {
  const QStringList paths =
      QFileDialog::getOpenFileNames(this, tr("Ajouter le(s) fichier(s) DICOM..."),
                                    lastDir.absolutePath(), tr("Fichiers (*)"));
  addFiles(paths, false);
}

void FalvaneUI::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
    event->acceptProposedAction();
}

void FalvaneUI::dropEvent(QDropEvent* event) {
  addFiles(QUrl::toStringList(event->mimeData()->urls()), true);
}

void FalvaneUI::addFiles(QStringList paths, bool fromUrls) {
  if (paths.isEmpty())
    return;
  showWaitPointer();
  const int before = ui->tableFiles->rowCount();
  for (const QString& text : paths) {
    // A dropped URL names its file through its local path.
    const QFileInfo info(fromUrls ? QUrl(text).toLocalFile() : text);
    lastDir = info.absoluteDir();
    if (!lastDir.isRoot())
      lastDir.cdUp();
    addFile((fromUrls ? QFile::encodeName(info.filePath()) : info.filePath().toUtf8()).toStdString());
  }
  if (ui->tableFiles->rowCount() >= before) {
    ui->tableFiles->setFocus(Qt::OtherFocusReason);
    ui->tableFiles->selectRow(before);
  }
  showArrowPointer();
}

void FalvaneUI::addFile(const std::string& path) {
  std::variant<DicomFile, Refusal> admitted = admit(path);
  if (const Refusal* refusal = std::get_if<Refusal>(&admitted)) {
    showRefusal(*refusal);
    return;
  }
  if (isListed(path)) {
    showRefusal(duplicateRefusal());
    return;
  }
  auto file = std::make_unique<DicomFile>(std::move(std::get<DicomFile>(admitted)));
  const int row = ui->tableFiles->rowCount();
  ui->tableFiles->insertRow(row);
  ui->tableFiles->setCellWidget(row, 0, createRemoveButton());
  setCenteredItem(ui->tableFiles, row, 1, QString::fromStdString(file->getCreationDate()));
  setCenteredItem(ui->tableFiles, row, 2, QString::number(getFileSizeKb(path)));
  setCenteredItem(ui->tableFiles, row, 3, shownPath(path));
  files.push_back(std::move(file));
}

void FalvaneUI::setCenteredItem(QTableWidget* table, int row, int column, QString text) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  table->setItem(row, column, item);
}

QWidget* FalvaneUI::createRemoveButton() {
  auto* cell = new QWidget;
  auto* layout = new QHBoxLayout(cell);
  auto* button = new QPushButton;
  button->setIcon(QIcon(QStringLiteral(":/Falvane/remove.png")));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  connect(button, SIGNAL(clicked()), this, SLOT(onRemoveBtnClick()));
  layout->addWidget(button);
  layout->setAlignment(Qt::AlignCenter);
  layout->setContentsMargins(0, 0, 0, 0);
  return cell;
}

void FalvaneUI::onRemoveBtnClick() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (!button)
    return;
  const int row = ui->tableFiles->indexAt(button->parentWidget()->pos()).row();
  const QTableWidgetItem* item = ui->tableFiles->item(row, 3);
  if (!item)
    return;
  removeFile(row, pathOf(item->text()));
}

void FalvaneUI::removeFile(int row, const std::string& path) {
  if (!isListed(path))
    return;
  if (viewer->isDisplayed(path)) {
    clearRoiTable();
    resetViewer();
  }
  if (currentFile && currentFile->getPath() == path)
    ui->headerInfos->clearContents();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if ((*it)->getPath() == path) {
      if (it->get() == currentFile)
        currentFile = nullptr;
      files.erase(it);
      break;
    }
  }
  ui->tableFiles->removeRow(row);
}

void FalvaneUI::onEmptyBtnClick() {
  if (ui->tableFiles->rowCount() == 0) {
    showBox(QMessageBox::Information, QStringLiteral("Vide"),
            QStringLiteral("La liste d'image DICOM est déjà vide."), QMessageBox::Ok);
    return;
  }
  QMessageBox question(QMessageBox::Information, QStringLiteral("Vider la liste"),
                       QStringLiteral("Voulez-vous vraiment vider votre liste d'images DICOM ?"),
                       QMessageBox::Yes | QMessageBox::No);
  if (question.exec() != QMessageBox::Yes)
    return;
  files.clear();
  currentFile = nullptr;
  ui->tableFiles->setRowCount(0);
  ui->headerInfos->clearContents();
  clearRoiTable();
  resetViewer();
}

void FalvaneUI::fileSelectionChanged(const QItemSelection& selectionA, const QItemSelection&) {
  const QModelIndexList selected = selectionA.indexes();
  if (!selected.isEmpty())
    onShowImage(selected.first().row(), 3);
}

void FalvaneUI::showImageInfo(const DicomFile* file) {
  const std::string mas = file->getMas();
  const std::string values[12] = {file->getSopInstanceUid(),    file->getDimensions(),
                                  file->getInstitutionName(),   file->getManufacturer(),
                                  file->getModelName(),         file->getSerialNumber(),
                                  file->getPlateOrDetectorId(), file->getLastCalibrationDate(),
                                  file->getKvp(),               mas == "0" ? "Aucune valeur" : mas,
                                  file->getAnode(),             file->getFilter()};
  for (int row = 0; row < 12; ++row)
    setInfoRow(row, values[row]);
  fitValueColumn();
}

void FalvaneUI::setInfoRow(int row, std::string value) {
  QFont font = QApplication::font();
  if (isBlankValue(value)) {
    value = "Aucune valeur";
    font.setItalic(true);
  }
  auto* item = new QTableWidgetItem(QString::fromUtf8(value.c_str()));
  item->setTextAlignment(Qt::AlignCenter);
  item->setFont(font);
  // A long value (a UID, a centre's name) also reads in full in its tooltip.
  item->setToolTip(item->text());
  ui->headerInfos->setItem(row, 0, item);
}
