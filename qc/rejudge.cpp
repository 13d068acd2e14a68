/*
 * Puts the history's images of a period one by one through a single ExportRun, which measures them
 * again and records the new judgments. The file must first exist and still be the one recorded. A
 * file that fails a check or its run is listed with a reason, and the loop goes on to the next.
 * The run is opened once, before the first image.
 */
#include "rejudge.h"

#include "dicom_file.h"
#include "export_run.h"
#include "history_database.h"

#include <filesystem>

RejudgeOutcome rejudgePeriod(HistoryDatabase& history, const QDate& from, const QDate& to,
                             const ExaminationSettings& settings, const BaselineCriteria& reproducibility,
                             const std::string& by, const std::function<bool(int, int)>& progress) {
  const auto iso = [](const QDate& day) { return day.isValid() ? day.toString(Qt::ISODate).toStdString() : std::string(); };
  const std::vector<ImageRecord> images = history.recordsAcquired(iso(from), iso(to));
  RejudgeOutcome outcome;
  ExportRequest request;
  request.examination = settings;
  request.history = &history;
  request.historyFile = history.location();
  request.criteria = reproducibility;
  request.rejudgeBy = by;
  // No export file: the run only measures, judges and records.
  ExportRun run(std::move(request));
  run.open();
  const int total = static_cast<int>(images.size());
  for (int done = 0; done < total; ++done) {
    // Asked before each image: a false answer at done = 3 stops with images 0 to 2 already
    // handled.
    if (progress && !progress(done, total))
      break;
    const ImageRecord& image = images[static_cast<std::size_t>(done)];
    const auto unread = [&](const std::string& reason) { outcome.unread.push_back(image.path + " : " + reason); };
    std::error_code error;
    // The error_code overload answers false instead of throwing when the path cannot be examined.
    if (!std::filesystem::is_regular_file(image.path, error)) {
      unread("fichier introuvable");
      continue;
    }
    // Judged again only as the same bytes: a file replaced since is another image.
    if (!image.sha256.empty() ? fileSha256(image.path) != image.sha256
                              : DicomFile(image.path).getTrimmed(HeaderField::SopInstanceUid) != image.sopInstanceUid) {
      // Reached on a different digest or, for a record that holds none, on a different SOP
      // Instance UID.
      unread("le fichier a changé depuis son enregistrement");
      continue;
    }
    const ImageOutcome made = run.add(image.path);
    if (made.kind != ImageOutcome::Block)
      unread(oneLine(QString::fromStdString(made.text)));
    else if (!made.historyFailure.empty())
      unread(made.historyFailure);
    else
      ++outcome.rejudged;
  }
  if (progress)
    progress(total, total);
  return outcome;
}
