// The export of the statistics of every listed image into one CSV file.
#include "falvane_window.h"

#include "busy_pointer.h"
#include "dicom_file.h"
#include "export_run.h"
#include "export_target.h"
#include "roi_files.h"
#include "roi_folder.h"
#include "ui_falvane.h"
#include "window_history.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

void informExport(QWidget* parent, const QString& title, const QString& text) {
  const ArrowWhileAsking arrow;
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

}  // namespace

void FalvaneUI::onExportBtnClick() {
  if (files.empty()) {
    informExport(this, QStringLiteral("Exporter"),
                 QStringLiteral("Il n'y a rien à exporter car aucune statistique n'a été calculée."));
    return;
  }
  QString filter = QStringLiteral("CSV Files (*.csv)");
  const QString chosen = QFileDialog::getSaveFileName(this, tr("Exporter les statistiques"), QString(),
                                                      filter, &filter);
  // The platform's file-name encoding, so that the file lands where the user chose.
  const std::string fileName = QFile::encodeName(chosen).toStdString();
  if (fileName.empty()) {
    informExport(this, QStringLiteral("Exporter"),
                 QStringLiteral("Vous devez choisir un emplacement et un nom de fichier valide pour "
                                "exporter les statistiques."));
    return;
  }

  std::vector<std::string> images;
  for (const DicomFile* file : files)
    images.push_back(file->getPath());
  const std::string overwritten = inputAmongImages(fileName, images);
  if (!overwritten.empty()) {
    informExport(this, QStringLiteral("Erreur d'exportation"),
                 QStringLiteral("Le fichier choisi est l'une des images de la liste :\n") +
                     QFile::decodeName(overwritten.c_str()) +
                     QStringLiteral("\nVeuillez choisir un autre nom de fichier."));
    return;
  }
  const QString writeFailure =
      QStringLiteral("Une erreur est survenue lors de l'exportation des statistiques.\n"
                     "Veuillez réessayer vers une nouvelle destination.");
  // Written beside the chosen file and put in its place once complete: an export that stops
  // leaves the file that was there before.
  ExportTarget target(fileName);
  if (!target.open()) {
    informExport(this, QStringLiteral("Erreur d'exportation"), writeFailure);
    return;
  }

  showWaitPointer();
  ui->exportProgressBar->setValue(0);
  ui->exportProgressBar->setMaximum(ui->tableFiles->rowCount());
  ui->exportProgressBar->show();

  const std::string option = ui->roiCB->currentText().toStdString();
  const std::string roiFolder = findRoiFolder();
  const std::vector<std::string> roiFiles = listFiles(roiFolder);
  for (DicomFile* file : files) {
    bool written = false;
    QString failure;
    try {
      // Recorded in the history as it is measured, with its uniformity figures.
      const bool recording = history->database() != nullptr;
      const ExportedImage image = measureForExport(file, roiFiles, option, recording ? &uniformitySettings : nullptr);
      written = appendToFile(target.writingPath(), image.block);
      if (recording)
        history->record(imageRecord(*file, image.circles, image.uniformity ? &*image.uniformity : nullptr));
    } catch (...) {
      failure = failureText(std::current_exception(), roiFolder);
    }
    ui->exportProgressBar->setValue(ui->exportProgressBar->value() + 1);
    if (!failure.isEmpty()) {
      showArrowPointer();
      informExport(this, QStringLiteral("Erreur d'exportation"),
                   QStringLiteral("L'image suivante n'a pas pu être exportée :\n") +
                       QFile::decodeName(file->getPath().c_str()) + QStringLiteral("\n") + failure);
      return;
    }
    if (!written) {
      showArrowPointer();
      informExport(this, QStringLiteral("Erreur d'exportation"), writeFailure);
      return;
    }
  }
  if (!target.commit()) {
    showArrowPointer();
    informExport(this, QStringLiteral("Erreur d'exportation"), writeFailure);
    return;
  }

  QMessageBox done(QMessageBox::Information, QStringLiteral("Exporter"),
                   QStringLiteral("Exportation effectuée avec succès"), QMessageBox::Ok, nullptr,
                   Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  showArrowPointer();
  if (done.exec() == QMessageBox::Ok)
    ui->exportProgressBar->hide();
}
