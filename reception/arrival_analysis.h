#pragma once

#include "examination.h"
#include "baseline.h"
#include "history_database.h"
#include "image_findings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What became of one image taken by the node.
struct Arrival {
  enum class Kind { Recorded, Refused, Failed } kind = Kind::Failed;
  std::string uid;                  // the image's SOP Instance UID, when valid
  std::string reason;               // why it was refused or failed (UTF-8, one line)
  std::optional<ImageRecord> image; // as recorded in the history
  std::string historyFailure;       // why it could not be recorded, when it was measured
  std::vector<std::string> failures;  // imageFindings() of the recorded image
  // Why a result file (UID.csv, UID-homogeneite.csv, UID-reference.csv) could not be written,
  // one line each: the image must be analysed again.
  std::vector<std::string> outputFailures;
};

// How the node examines what it takes: the same road as falvane-export, with the history.
struct ArrivalSettings {
  ExaminationSettings examination;
  std::string historyFile;
  BaselineCriteria criteria;  // the history's tolerances, as the batch judges
  double decodeLimitSeconds = 120.0;
  std::string receivedBy;  // the node's name: the register's node for a unit it is the first to receive
};

// Admits, measures, analyses, records and compares each image through qc's ExportRun, as
// falvane-export does with --history, --uniformity and --baseline-report; the image's export
// file, uniformity line and comparison are written as UID.csv, UID-homogeneite.csv and
// UID-reference.csv into the results folder. Lives on one thread (the history's connection).
class ArrivalAnalyser {
public:
  explicit ArrivalAnalyser(ArrivalSettings settings);
  ~ArrivalAnalyser();
  ArrivalAnalyser(const ArrivalAnalyser&) = delete;
  ArrivalAnalyser& operator=(const ArrivalAnalyser&) = delete;

  // Why the history cannot be used; empty when it can.
  const std::string& historyProblem() const { return historyFailure; }
  // `expectedUid`: the UID the sender announced, which the file must hold; empty for any.
  Arrival analyse(const std::string& path, const std::string& expectedUid, const std::string& resultsFolder);
  HistoryDatabase* history() { return historyFailure.empty() ? &database : nullptr; }

private:
  ArrivalSettings settings;
  HistoryDatabase database;
  std::string historyFailure;
};
