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

#include <stdexcept>

namespace {

// Paths are shown in the platform's file-name encoding and read back the same way, so the
// text of column 3 always gives back the bytes of its record's path.
QString shownPath(const std::string& path) { return QFile::decodeName(path.c_str()); }
std::string pathOf(const QString& text) { return QFile::encodeName(text).toStdString(); }

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons = QMessageBox::NoButton) {
  QMessageBox box(icon, title, text, buttons);
  const ArrowWhileAsking arrow;
  box.exec();
}

}  // namespace

void FalvaneUI::checkFileName(const QFileInfo& file) {
  if (hasAcceptedFileName(file))
    return;
  showBox(QMessageBox::Information, QStringLiteral("Erreur lors de l'ajout du fichier"),
          fileNameRefusalText(file.fileName()),
          QMessageBox::Ok);
  throw std::runtime_error("Impossible d'ouvrir le fichier");
}

void FalvaneUI::checkReadable(DicomFile* file) {
  const std::string failure = file->getReadFailure();
  if (failure.empty())
    return;
  showBox(QMessageBox::Warning, QStringLiteral("Attention"), unreadableText(shownPath(file->getPath()), failure),
          QMessageBox::Ok);
  throw std::runtime_error("Unreadable file");
}

void FalvaneUI::checkForProcessing(DicomFile* file) {
  if (file->isForProcessing())
    return;
  showBox(QMessageBox::Warning, QStringLiteral("Attention"),
          forPresentationRefusalText(shownPath(file->getPath())), QMessageBox::Ok);
  throw std::runtime_error("Image not type digital mammography for processing");
}

void FalvaneUI::checkNotCompressed(DicomFile* file) {
  if (!file->isCompressed())
    return;
  showBox(QMessageBox::Warning, QStringLiteral("Attention"),
          compressedRefusalText(shownPath(file->getPath())), QMessageBox::Ok);
  throw std::runtime_error("Image compressed");
}

void FalvaneUI::checkNotDuplicate(const std::string& path) {
  if (!isListed(path))
    return;
  showBox(QMessageBox::Information, QStringLiteral("Fichier existant"), duplicateRefusalText());
  throw std::runtime_error("Not reloading image");
}

bool FalvaneUI::isListed(const std::string& path) const {
  for (const DicomFile* file : files)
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
    try {
      checkFileName(info);
    } catch (const std::runtime_error&) {
      continue;
    }
    std::string path = (fromUrls ? QFile::encodeName(info.filePath()) : info.filePath().toUtf8()).toStdString();
    for (unsigned char c : path)
      if (c < 1 || c > 127) {
        toNarrowPath(path);
        break;
      }
    addFile(path);
  }
  if (ui->tableFiles->rowCount() >= before) {
    ui->tableFiles->setFocus(Qt::OtherFocusReason);
    ui->tableFiles->selectRow(before);
  }
  showArrowPointer();
}

void FalvaneUI::addFile(const std::string& path) {
  auto* file = new DicomFile(path);
  try {
    checkReadable(file);
    checkForProcessing(file);
    checkNotCompressed(file);
    checkNotDuplicate(path);
  } catch (const std::runtime_error&) {
    delete file;
    return;
  }
  const int row = ui->tableFiles->rowCount();
  ui->tableFiles->insertRow(row);
  ui->tableFiles->setCellWidget(row, 0, createRemoveButton());
  setCenteredItem(ui->tableFiles, row, 1, QString::fromStdString(file->getCreationDate()));
  setCenteredItem(ui->tableFiles, row, 2, QString::number(getFileSizeKb(path)));
  setCenteredItem(ui->tableFiles, row, 3, shownPath(path));
  files.push_back(file);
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
      if (*it == currentFile)
        currentFile = nullptr;
      delete *it;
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
  for (DicomFile* file : files)
    delete file;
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

void FalvaneUI::showImageInfo(DicomFile* file) {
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
