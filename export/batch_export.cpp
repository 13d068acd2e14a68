#include "batch_export.h"

#include "admission.h"
#include "export_run.h"
#include "history_database.h"
#include "history_settings.h"
#include "roi_files.h"
#include "roi_folder.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

namespace {

void walkFolder(const std::filesystem::path& folder, std::vector<std::string>& found,
                std::vector<std::string>& problems) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code kindError;
    // Links to folders are not followed: a loop of links would never end.
    if (entries->is_directory(kindError) && !entries->is_symlink(kindError))
      walkFolder(entries->path(), found, problems);
    else
      found.push_back(entries->path().string());
  }
  if (error)
    problems.push_back(folder.string() + " : dossier illisible (" + error.message() + "), ignoré");
}


// "1 image exportée", "2 images exportées", "0 image exportée": French counts 0 and 1 as singular.
std::string counted(std::size_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count > 1 ? plural : singular);
}


// What the batch's PDF report covers: the units and plates of the images recorded, over the days
// of their acquisition.
struct ReportScope {
  std::set<std::string> units, plates;
  std::string firstDay, lastDay;  // ISO; empty when no image recorded has a date
};

ReportScope scopeOf(HistoryDatabase& history, const std::vector<std::string>& uids) {
  ReportScope scope;
  for (const std::string& uid : uids)
    if (const std::optional<ImageRecord> image = history.find(uid)) {
      scope.units.insert(image->serialNumber);
      scope.plates.insert(image->detectorId);
      const std::string day = image->acquired.substr(0, 10);
      if (!day.empty()) {
        scope.firstDay = scope.firstDay.empty() ? day : std::min(scope.firstDay, day);
        scope.lastDay = std::max(scope.lastDay, day);
      }
    }
  return scope;
}

QString decimal(double value) { return QString::number(value, 'g', 17); }

// The PDF report of the scope, by falvane-report, the program installed beside this one (drawing
// needs fonts, which this command does not load), with the settings of this run. The status it
// leaves the run with: a report that could not be written fails the run, as any other output;
// one that had nothing to cover leaves it incomplete. Each failure with a line on the report.
BatchStatus writeReport(const BatchRequest& request, const ReportScope& scope, std::ostream& report) {
  // Without an image recorded, no filter would hold: the report would cover the whole history.
  if (scope.units.empty()) {
    report << "falvane-export : le rapport " << request.pdfReport
           << " n'a pas pu être écrit (aucune image enregistrée dans l'historique)\n";
    return kBatchIncomplete;
  }
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  // Installed, both are in bin/; in a build folder, each program is in its own folder.
  std::filesystem::path found = folder / "falvane-report";
  if (!std::filesystem::exists(found, error))
    found = folder.parent_path() / "report" / "falvane-report";
  const QString program = QFile::decodeName(found.c_str());
  QStringList arguments = {QStringLiteral("--history"), QFile::decodeName(request.historyFile.c_str()),
                           QStringLiteral("--baseline-tolerance"), decimal(request.criteria.relativePct),
                           QStringLiteral("--baseline-tolerance-points"), decimal(request.criteria.points),
                           QStringLiteral("-o"), QFile::decodeName(request.pdfReport.c_str())};
  if (!scope.firstDay.empty())
    arguments << QStringLiteral("--from") << QString::fromStdString(scope.firstDay) << QStringLiteral("--to")
              << QString::fromStdString(scope.lastDay);
  for (const std::string& unit : scope.units)
    arguments << QStringLiteral("--unit") << QString::fromStdString(unit);
  for (const std::string& plate : scope.plates)
    arguments << QStringLiteral("--plate") << QString::fromStdString(plate);
  for (const auto& [key, value] : request.uniformityOptions)
    arguments << QStringLiteral("--") + QString::fromStdString(key).replace(QLatin1Char('_'), QLatin1Char('-'))
              << QString::fromStdString(value);
  QProcess writer;
  writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  writer.start(program, arguments);
  if (!writer.waitForFinished(600000) || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0) {
    report << "falvane-export : le rapport " << request.pdfReport << " n'a pas pu être écrit";
    if (writer.error() == QProcess::FailedToStart)
      report << " (" << program.toStdString() << " introuvable)";
    report << "\n";
    return kBatchFailed;
  }
  return kBatchDone;
}

// True when `path` is one of the files that SQLite keeps beside the history while it writes it:
// replaced, it would take the history's last changes with it.
bool isHistorySideFile(const std::string& path, const std::string& history) {
  for (const char* side : {"-wal", "-shm", "-journal"})
    if (sameFile(path, history + side))
      return true;
  return false;
}

// Why an output of the run would destroy one of its inputs (an image, a ROI set, the history) or
// another output; empty when none would. Files are compared by identity, not by name.
std::string collisionOf(const BatchRequest& request, const std::vector<std::string>& images,
                        const std::vector<std::string>& roiFiles) {
  const std::pair<const char*, std::string> outputs[] = {{"-o", request.output},
                                                         {"--uniformity", request.uniformityOutput},
                                                         {"--tomo-profile", request.tomoProfileOutput},
                                                         {"--baseline-report", request.baselineReport},
                                                         {"--report", request.pdfReport}};
  // The history is written too (and made when it is new): never into an image or a ROI file.
  if (!request.historyFile.empty()) {
    if (const std::string image = inputAmongImages(request.historyFile, images); !image.empty())
      return shownLocation(request.historyFile) + " est l'une des images à exporter (" + image + ")";
    if (const std::string set = inputAmongImages(request.historyFile, roiFiles); !set.empty())
      return shownLocation(request.historyFile) + " est un fichier de ROIs (" + set + ")";
  }
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    const std::string& path = outputs[i].second;
    if (path.empty() || path == "-")
      continue;
    if (const std::string image = inputAmongImages(path, images); !image.empty())
      return path + " est l'une des images à exporter (" + image + ")";
    if (const std::string set = inputAmongImages(path, roiFiles); !set.empty())
      return path + " est un fichier de ROIs (" + set + ")";
    if (!request.historyFile.empty() && sameFile(path, request.historyFile))
      return path + " est l'historique (" + shownLocation(request.historyFile) + ")";
    if (!request.historyFile.empty() && isHistorySideFile(path, request.historyFile))
      return path + " est un fichier de l'historique (" + shownLocation(request.historyFile) + ")";
    for (std::size_t j = 0; j < i; ++j)
      if (!outputs[j].second.empty() && outputs[j].second != "-" && sameFile(path, outputs[j].second))
        return path + " est demandé deux fois (" + outputs[j].first + " et " + outputs[i].first + ")";
  }
  return std::string();
}

}  // namespace

std::vector<std::string> collectImages(const std::vector<std::string>& paths, std::vector<std::string>& problems) {
  namespace fs = std::filesystem;
  std::vector<std::string> images;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      images.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    walkFolder(path, found, problems);
    std::sort(found.begin(), found.end());
    images.insert(images.end(), found.begin(), found.end());
  }
  return images;
}

BatchStatus runBatchExport(const BatchRequest& request, std::ostream& report) {
  // On a terminal the progress line is rewritten in place, and report lines clear it first.
  const char* const clear = request.showProgress ? "\r\033[K" : "";
  std::vector<std::string> problems;
  const std::vector<std::string> images = collectImages(request.paths, problems);

  std::string roiFolder = request.roiFolder.empty() ? findRoiFolder() : request.roiFolder;
  if (!roiFolder.empty() && roiFolder.back() != '/')
    roiFolder += '/';
  if (request.verbose)
    report << "Dossier des ROIs : " << shownRoiFolder(roiFolder) << "\n";
  ExportRequest exportRequest;
  exportRequest.examination = {roiSetIn(roiFolder, request.option, request.verbose ? &report : nullptr),
                               request.uniformity, request.zones, request.admission, {},
                               request.tomosynthesis};
  exportRequest.output = request.output;
  exportRequest.uniformityOutput = request.uniformityOutput;
  exportRequest.tomoProfileOutput = request.tomoProfileOutput;
  exportRequest.baselineOutput = request.baselineReport;
  exportRequest.mapsFolder = request.mapsFolder;
  exportRequest.historyFile = request.historyFile;
  exportRequest.criteria = request.criteria;
  exportRequest.decodeLimitSeconds = request.decodeLimitSeconds;

  // A history that cannot be used is said once; the export goes on without it.
  HistoryDatabase history;
  BatchStatus status = problems.empty() ? kBatchDone : kBatchIncomplete;
  std::string historyProblem;
  if (!request.historyFile.empty()) {
    if (history.open(request.historyFile)) {
      exportRequest.history = &history;
    } else {
      historyProblem = history.error();
      status = kBatchIncomplete;
    }
  }
  const bool recording = exportRequest.history != nullptr;
  const std::string collision = collisionOf(request, images, exportRequest.examination.rois.files);
  if (!collision.empty()) {
    report << "falvane-export : " << collision << " : rien n'a été écrit\n";
    return kBatchFailed;
  }
  ExportRun run(std::move(exportRequest));
  // Each output that cannot be written is said once, as soon as it fails; the others go on.
  std::size_t failuresSaid = 0;
  const auto sayFailures = [&] {
    for (; failuresSaid < run.writeFailures().size(); ++failuresSaid)
      report << clear << "falvane-export : " << run.writeFailures()[failuresSaid] << "\n";
  };
  if (!run.open()) {
    sayFailures();
    return kBatchFailed;
  }
  if (!request.mapsFolder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(request.mapsFolder, error);
    if (error) {
      report << "falvane-export : impossible de créer le dossier " << request.mapsFolder << " : " << error.message()
             << "\n";
      return kBatchFailed;
    }
  }
  if (!historyProblem.empty())
    report << "falvane-export : historique inutilisable, les images ne sont pas enregistrées : " << historyProblem
           << "\n";
  for (const std::string& problem : problems)
    report << problem << "\n";
  for (const std::string& problem : run.responseProblems())
    report << "falvane-export : registre des appareils : " << problem << "\n";
  if (images.empty()) {
    report << "falvane-export : aucune image à exporter\n";
    status = kBatchIncomplete;
  }

  // An image's maps are written while the next one is examined: their problems come after it.
  const auto sayMapProblems = [&] {
    for (const auto& [image, problem] : run.takeMapProblems()) {
      report << clear << image << ": " << problem << "\n";
      status = kBatchIncomplete;
    }
  };
  std::map<std::string, int> mapNames;  // the maps of two images with the same name must not meet
  std::vector<std::string> admitted;
  std::size_t refused = 0, failed = 0, notRecorded = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string& path = images[i];
    if (request.showProgress)
      report << clear << "[" << i + 1 << "/" << images.size() << "] " << path << std::flush;
    // An image listed twice is refused without being read again.
    if (std::find(admitted.begin(), admitted.end(), path) != admitted.end()) {
      report << clear << path << ": " << oneLine(duplicateRefusal().text) << "\n";
      ++refused;
      status = kBatchIncomplete;
      continue;
    }
    const std::string stem = std::filesystem::path(path).stem().string();
    const int seen = mapNames[stem]++;
    const ImageOutcome outcome = run.add(path, seen ? stem + "-" + std::to_string(seen + 1) : stem);
    sayFailures();
    sayMapProblems();
    if (!run.writing()) {
      run.finishMaps();
      sayMapProblems();
      return kBatchFailed;
    }
    if (outcome.kind != ImageOutcome::Refused)
      admitted.push_back(path);
    if (outcome.kind != ImageOutcome::Block) {
      report << clear << path << ": " << oneLine(QString::fromStdString(outcome.text)) << "\n";
      ++(outcome.kind == ImageOutcome::Refused ? refused : failed);
      status = kBatchIncomplete;
      continue;
    }
    if (!outcome.warning.empty()) {
      report << clear << path << ": " << outcome.warning << "\n";
      status = kBatchIncomplete;
    }
    if (!outcome.historyFailure.empty()) {
      if (notRecorded++ == 0)
        report << clear << path << ": historique : " << outcome.historyFailure << "\n";
      status = kBatchIncomplete;
    }
  }
  run.finishMaps();
  sayMapProblems();
  report << clear << std::flush;
  const std::string shownOutput = request.output == "-" ? "sortie standard" : request.output;
  // A run that exported nothing (a mistyped folder) leaves the files that were there before.
  if (run.exported() == 0) {
    report << "falvane-export : 0 image exportée, " << counted(refused, "refusée", "refusées") << ", " << failed
           << " en échec ; fichier inchangé : " << shownOutput << "\n";
    return kBatchIncomplete;
  }
  if (!run.commit()) {
    sayFailures();
    status = kBatchFailed;
  }
  if (notRecorded > 1)
    report << "falvane-export : historique : " << notRecorded << " images non enregistrées\n";
  if (!request.pdfReport.empty() && recording)
    status = std::max(status, writeReport(request, scopeOf(history, run.recordedUids()), report));
  report << "falvane-export : " << counted(run.exported(), "image exportée", "images exportées") << ", "
         << counted(refused, "refusée", "refusées") << ", " << failed << " en échec ; "
         << (run.exportWritten() ? "fichier : " : "fichier non écrit : ") << shownOutput << "\n";
  return status;
}
