/*
 * Turns one received file into result files, a history record and a list of what fails in it.
 * analyse() checks the instance UID before using it in file names, passes the file through
 * ExportRun, then reads the recorded image back from the database and compares it with its
 * reference in imageFailures(). The database is opened once, in the constructor; if that fails the
 * reason is remembered and images are still measured, without history or comparison.
 */
#include "arrival_analysis.h"

#include "baseline.h"
#include "dicom_file.h"
#include "export_run.h"
#include "header_text.h"
#include "received_storage.h"

#include <cmath>
#include <filesystem>

namespace {

std::string percent(double value) { return frenchNumber(value, 2) + " %"; }

}  // namespace

std::vector<std::string> imageFailures(const ImageRecord& image, const Reference* reference,
                                       const BaselineCriteria& criteria) {
  std::vector<std::string> failures;
  // An image with no uniformity result counts as failing, so a missing analysis cannot pass for a
  // good one.
  if (!image.uniformity) {
    failures.push_back("homogénéité non analysée");
  } else if (const ImageRecord::Uniformity& u = *image.uniformity; u.verdict != "Conforme") {
    failures.push_back("homogénéité : " + u.verdict + (u.failedCriteria.empty() ? "" : " (" + u.failedCriteria + ")") +
                       " ; PV moyenne " + frenchNumber(u.pvMean, 2) + ", RSB moyen " + frenchNumber(u.snrMean, 2) +
                       ", écart PV max " + percent(u.maxDPv) + ", écart RSB max " + percent(u.maxDSnr) + ", " +
                       std::to_string(u.deviatingPixels) + " pixel(s) déviant(s)");
  }
  // The image that serves as the reference is not compared with itself.
  if (reference && reference->image.sopInstanceUid != image.sopInstanceUid) {
    // Only what is beyond the tolerance: an absent value or one that cannot be computed is
    // neither within nor beyond it.
    for (const BaselineDeviation& d : compareWithBaseline(image, reference->image, criteria).deviations) {
      if (!d.exceeds())
        continue;
      // The deviation and its tolerance share the criterion's unit: a relative one is shown in
      // percent, another in points.
      const auto amount = [&d](double value) {
        return d.criterion == Criterion::Relative ? percent(value) : frenchNumber(value, 2) + " points";
      };
      failures.push_back(d.quantity + " hors tolérance : " + frenchNumber(d.value, 2) + " pour " +
                         frenchNumber(d.reference, 2) + " à la référence du " + reference->image.acquired +
                         " (écart " + amount(d.deviation) + ", tolérance " + amount(d.tolerance) + ")");
    }
  }
  return failures;
}

ArrivalAnalyser::ArrivalAnalyser(ArrivalSettings arrivalSettings) : settings(std::move(arrivalSettings)) {
  if (!database.open(settings.historyFile))
    historyFailure = database.error();
}

ArrivalAnalyser::~ArrivalAnalyser() = default;

Arrival ArrivalAnalyser::analyse(const std::string& path, const std::string& expectedUid,
                                 const std::string& resultsFolder) {
  Arrival arrival;
  // The UID names the results: read from the header first, and checked before it names anything.
  const DicomFile header(path);
  const std::string uid = header.getTrimmed(HeaderField::SopInstanceUid);
  // A file without a header skips the UID checks and still goes to ExportRun, which decides its
  // outcome; its uid stays empty.
  if (header.hasHeader()) {
    if (!expectedUid.empty() && uid != expectedUid) {
      arrival.kind = Arrival::Kind::Refused;
      arrival.reason = "l'UID de l'instance du fichier n'est pas celui annoncé par l'envoi";
      return arrival;
    }
    if (!isValidUid(uid)) {
      arrival.kind = Arrival::Kind::Refused;
      arrival.reason = "UID d'instance invalide";
      return arrival;
    }
    // Set only once both checks have passed, so a non-empty uid is valid and fits the announced
    // one, if any.
    arrival.uid = uid;
  }
  std::error_code error;
  std::filesystem::create_directories(resultsFolder, error);
  // Suffixes are appended to the text because a UID contains dots: replacing the extension of
  // "1.2.3" would cut off ".3".
  const std::string stem = (std::filesystem::path(resultsFolder) / (arrival.uid.empty() ? "refus" : arrival.uid)).string();
  ExportRequest request;
  request.examination = settings.examination;
  request.output = stem + ".csv";
  request.uniformityOutput = stem + "-homogeneite.csv";
  // The comparison needs the history, so its output is requested only when the database opened.
  if (historyFailure.empty()) {
    request.history = &database;
    request.historyFile = settings.historyFile;
    request.baselineOutput = stem + "-reference.csv";
  }
  request.criteria = settings.criteria;
  request.decodeLimitSeconds = settings.decodeLimitSeconds;
  ExportRun run(std::move(request));
  run.open();
  const ImageOutcome outcome = run.add(path);
  // An image that yields no block returns before the commit; outcomes other than a refusal count
  // as failures of the node's work.
  if (outcome.kind != ImageOutcome::Block) {
    arrival.kind = outcome.kind == ImageOutcome::Refused ? Arrival::Kind::Refused : Arrival::Kind::Failed;
    arrival.reason = oneLine(QString::fromStdString(outcome.text));
    return arrival;
  }
  run.commit();
  arrival.kind = Arrival::Kind::Recorded;
  // The image was measured, so it stays Recorded, but `image` and `failures` remain empty. An
  // opening failure takes precedence over the image's own.
  if (!historyFailure.empty() || !outcome.historyFailure.empty()) {
    arrival.historyFailure = historyFailure.empty() ? outcome.historyFailure : historyFailure;
    return arrival;
  }
  // Read back so that the comparison judges the values as stored; `arrival.uid` must be the key
  // they were recorded under.
  arrival.image = database.find(arrival.uid);
  if (!arrival.image) {
    arrival.historyFailure = "image introuvable dans l'historique après son enregistrement";
    return arrival;
  }
  const std::optional<Reference> reference = database.baselineOf(*arrival.image);
  // A null pointer tells imageFailures() there is no reference, leaving uniformity as the one
  // thing judged.
  arrival.failures = imageFailures(*arrival.image, reference ? &*reference : nullptr, settings.criteria);
  return arrival;
}
