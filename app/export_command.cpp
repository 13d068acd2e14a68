#include "export_command.h"

#include "admission.h"
#include "busy_pointer.h"
#include "export_run.h"
#include "window_history.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>

namespace {

void informExport(QWidget* parent, const QString& title, const QString& text) {
  const ArrowWhileAsking arrow;
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

}  // namespace

void exportStatistics(QWidget* parent, QProgressBar* progress, const std::vector<std::string>& images,
                      const ExaminationSettings& settings, WindowHistory& history) {
  if (images.empty()) {
    informExport(parent, QStringLiteral("Exporter"),
                 QStringLiteral("Il n'y a rien à exporter car aucune statistique n'a été calculée."));
    return;
  }
  QString filter = QStringLiteral("Fichiers CSV (*.csv)");
  QString chosen = QFileDialog::getSaveFileName(
      parent, QCoreApplication::translate("FalvaneUI", "Exporter les statistiques"), QString(), filter, &filter);
  // A new name typed without a suffix is a CSV file all the same; an existing file chosen is meant.
  if (!chosen.isEmpty() && QFileInfo(chosen).suffix().isEmpty() && !QFileInfo::exists(chosen))
    chosen += QStringLiteral(".csv");
  // The platform's file-name encoding, so that the file lands where the user chose.
  const std::string fileName = QFile::encodeName(chosen).toStdString();
  if (fileName.empty()) {
    informExport(parent, QStringLiteral("Exporter"),
                 QStringLiteral("Vous devez choisir un emplacement et un nom de fichier valide pour "
                                "exporter les statistiques."));
    return;
  }

  ExportRequest request;
  request.output = fileName;
  request.examination = settings;
  // Recorded in the history as they are measured, with their uniformity figures.
  request.history = history.openedDatabase();
  // The window decodes compressed images in its own process, as it does to show them.
  request.decodeApart = false;
  ExportRun run(std::move(request));
  const std::string overwritten = run.outputAmong(images).second;
  if (!overwritten.empty()) {
    informExport(parent, QStringLiteral("Erreur d'exportation"),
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
    informExport(parent, QStringLiteral("Erreur d'exportation"), writeFailure);
    return;
  }

  const WaitPointer wait;
  // A long export can be stopped: the dialog keeps the window still meanwhile, and an export
  // stopped leaves the file that was there before, as a failed one does.
  QProgressDialog stopper(QStringLiteral("Exportation des statistiques…"), QStringLiteral("&Annuler"), 0,
                          static_cast<int>(images.size()), parent);
  stopper.setWindowTitle(QStringLiteral("Exporter"));
  stopper.setWindowModality(Qt::WindowModal);
  stopper.setMinimumDuration(500);
  stopper.setAutoReset(false);
  stopper.setValue(0);
  // A failed export leaves no bar that reads as a finished one.
  const auto fail = [&](const QString& text) {
    stopper.reset();
    progress->hide();
    informExport(parent, QStringLiteral("Erreur d'exportation"), text);
  };
  progress->setValue(0);
  progress->setMaximum(static_cast<int>(images.size()));
  progress->show();
  for (const std::string& path : images) {
    const ImageOutcome outcome = run.add(path);
    progress->setValue(progress->value() + 1);
    stopper.setValue(progress->value());
    if (!run.writeFailures().empty()) {
      fail(writeFailure);
      return;
    }
    // An image measured but not recorded is said once; the export goes on.
    if (!outcome.historyFailure.empty())
      history.warnOnce(outcome.historyFailure);
    if (outcome.kind != ImageOutcome::Block) {
      fail(QStringLiteral("L'image suivante n'a pas pu être exportée :\n") + shownPath(path) + QStringLiteral("\n") +
           QString::fromStdString(outcome.text));
      return;
    }
    if (stopper.wasCanceled()) {
      progress->hide();
      return;
    }
  }
  stopper.reset();
  if (!run.commit()) {
    fail(writeFailure);
    return;
  }

  QMessageBox done(QMessageBox::Information, QStringLiteral("Exporter"),
                   QStringLiteral("Exportation effectuée avec succès\n") + QDir::toNativeSeparators(chosen),
                   QMessageBox::Ok, nullptr,
                   Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  const ArrowWhileAsking arrow;
  if (done.exec() == QMessageBox::Ok)
    progress->hide();
}
