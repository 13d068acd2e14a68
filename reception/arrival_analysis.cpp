/*
 * Takes one received file from its header to its findings. The UID is checked first because it
 * names the result files; an ExportRun then measures the image and writes them, and the record is
 * read back from the history to be compared with its reference. Failures of the history and of the
 * result files are kept apart in the Arrival, so that one does not hide the other. The history is
 * opened once, in the constructor, and shared by the calls.
 */
#include "arrival_analysis.h"

#include "baseline.h"
#include "dicom_file.h"
#include "export_run.h"
#include "header_text.h"
#include "received_storage.h"

#include <cmath>
#include <filesystem>

// A history that cannot be opened does not stop the node: the reason is kept, and images are still
// measured, without being recorded or compared.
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
  // A file without a readable header skips both checks and leaves the UID empty; the run below
  // then decides its outcome.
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
    arrival.uid = uid;
  }
  std::error_code error;
  // A failure is noted and the analysis goes on, so the image can still reach the history.
  std::filesystem::create_directories(resultsFolder, error);
  if (error)
    arrival.outputFailures.push_back("impossible de créer le dossier " + resultsFolder + " : " + error.message());
  const std::string stem = (std::filesystem::path(resultsFolder) / (arrival.uid.empty() ? "refus" : arrival.uid)).string();
  ExportRequest request;
  request.examination = settings.examination;
  request.output = stem + ".csv";
  request.uniformityOutput = stem + "-homogeneite.csv";
  // The comparison file is asked for only with a usable history, which holds the references.
  if (historyFailure.empty()) {
    request.history = &database;
    request.historyFile = settings.historyFile;
    request.baselineOutput = stem + "-reference.csv";
  }
  request.criteria = settings.criteria;
  request.decodeLimitSeconds = settings.decodeLimitSeconds;
  request.receivedBy = settings.receivedBy;
  ExportRun run(std::move(request));
  // An output that cannot be opened is told by writeFailures(), read once the run is committed.
  run.open();
  const ImageOutcome outcome = run.add(path);
  // Returns before commit(): a refused or failed image has no results to complete.
  if (outcome.kind != ImageOutcome::Block) {
    arrival.kind = outcome.kind == ImageOutcome::Refused ? Arrival::Kind::Refused : Arrival::Kind::Failed;
    arrival.reason = oneLine(QString::fromStdString(outcome.text));
    return arrival;
  }
  const bool committed = run.commit();
  arrival.outputFailures.insert(arrival.outputFailures.end(), run.writeFailures().begin(), run.writeFailures().end());
  // A failed commit must leave at least one line, since an empty list reads as everything written.
  if (!committed && arrival.outputFailures.empty())
    arrival.outputFailures.push_back("les fichiers de résultat n'ont pas tous été écrits");
  // Set even when the history failed; the caller has to look at historyFailure as well.
  arrival.kind = Arrival::Kind::Recorded;
  if (!historyFailure.empty() || !outcome.historyFailure.empty()) {
    arrival.historyFailure = historyFailure.empty() ? outcome.historyFailure : historyFailure;
    return arrival;
  }
  arrival.image = database.find(arrival.uid);
  if (!arrival.image) {
    arrival.historyFailure = "image introuvable dans l'historique après son enregistrement";
    return arrival;
  }
  // Without a reference, imageFindings() is given a null pointer and the image is still examined.
  const std::optional<Reference> reference = database.judgingReferenceOf(*arrival.image);
  arrival.failures = imageFindings(*arrival.image, reference ? &*reference : nullptr, settings.criteria);
  return arrival;
}
