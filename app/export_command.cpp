// The export of the statistics of every listed image into one CSV file.
#include "falvane_window.h"

#include "admission.h"
#include "busy_pointer.h"
#include "dicom_file.h"
#include "export_run.h"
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
  for (const auto& file : files)
    images.push_back(file->getPath());
  ExportRequest request;
  request.output = fileName;
  request.examination = settings;
  // Recorded in the history as they are measured, with their uniformity figures.
  request.history = history->database();
  // The window decodes compressed images in its own process, as it does to show them.
  request.decodeApart = false;
  ExportRun run(std::move(request));
  const std::string overwritten = run.outputAmong(images).second;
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
  if (!run.open()) {
    informExport(this, QStringLiteral("Erreur d'exportation"), writeFailure);
    return;
  }

  const WaitPointer wait;
  ui->exportProgressBar->setValue(0);
  ui->exportProgressBar->setMaximum(ui->tableFiles->rowCount());
  ui->exportProgressBar->show();
  for (const std::string& path : images) {
    const ImageOutcome outcome = run.add(path);
    ui->exportProgressBar->setValue(ui->exportProgressBar->value() + 1);
    if (!run.writeFailures().empty()) {
      informExport(this, QStringLiteral("Erreur d'exportation"), writeFailure);
      return;
    }
    if (outcome.kind != ImageOutcome::Block) {
      informExport(this, QStringLiteral("Erreur d'exportation"),
                   QStringLiteral("L'image suivante n'a pas pu être exportée :\n") + shownPath(path) +
                       QStringLiteral("\n") + QString::fromStdString(outcome.text));
      return;
    }
  }
  if (!run.commit()) {
    informExport(this, QStringLiteral("Erreur d'exportation"), writeFailure);
    return;
  }

  QMessageBox done(QMessageBox::Information, QStringLiteral("Exporter"),
                   QStringLiteral("Exportation effectuée avec succès"), QMessageBox::Ok, nullptr,
                   Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  const ArrowWhileAsking arrow;
  if (done.exec() == QMessageBox::Ok)
    ui->exportProgressBar->hide();
}
