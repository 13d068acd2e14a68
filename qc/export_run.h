#pragma once

#include "baseline.h"
#include "examination.h"
#include "export_target.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HistoryDatabase;
class StoredPixels;

// What became of one image on its way to the export: its block and its lines of the other files,
// or why there is none.
struct ImageOutcome {
  enum Kind : char { Block = 'B', Refused = 'R', Failed = 'F' } kind = Failed;
  std::string text;            // the export block, or why there is none (UTF-8, may hold line breaks)
  std::string uniformity;      // the image's line of the uniformity file
  std::string warning;         // what went wrong beside a block (a map that could not be written)
  std::string historyFailure;  // why the image could not be recorded in the history
  std::string recordedUid;     // the SOP Instance UID of the image recorded in the history
  std::string profile;         // a tomosynthesis object's lines of the profile file

  static ImageOutcome of(Kind kind, std::string text);
};

// What an export makes of each image, and where it writes.
struct ExportRequest {
  ExaminationSettings examination;
  std::string output;              // the export file; "-": standard output; empty: none
  std::string uniformityOutput;    // the uniformity file, one line per image; empty: none
  std::string tomoProfileOutput;   // the profile of each tomosynthesis object, one line per frame; empty: none
  // Each image against the reference valid at its date (needs the history), written once every
  // image is recorded, so that the order of the files changes nothing; empty: none.
  std::string baselineOutput;
  std::string mapsFolder;          // each image's d_PV and d_SNR maps as PNG files; empty: none
  HistoryDatabase* history = nullptr;  // where each image is recorded; null: nowhere
  std::string historyFile;         // its file, for a child process's own connection
  BaselineCriteria criteria;       // how far from the reference an image may be
  std::string receivedBy;          // the node that received the images; empty for a workstation
  // Judges recorded images again, as that user asked: each new judgment is recorded beside the
  // earlier ones instead of the image's record. Empty: images are recorded.
  std::string rejudgeBy;
  // Compressed images are decoded in a process of their own, so that a decoder that fails on a
  // damaged code stream ends that image's line and not the run.
  bool decodeApart = true;
  double decodeLimitSeconds = 120.0;  // past it, the decoding process is ended and the image reported
  // The memory the decoding process may take beyond what it starts with, in bytes: 0 for
  // kDecodeMemoryFactor times the decoded image plus kDecodeMemoryAllowance. A small file may
  // declare a huge image; the decoder is stopped rather than let take the machine's memory.
  std::uint64_t decodeMemoryBytes = 0;
};

constexpr std::uint64_t kDecodeMemoryFactor = 4;
// The decoders' working space: a JPEG 2000 tile of 6000 x 6000 samples takes more than 800 MB.
constexpr std::uint64_t kDecodeMemoryAllowance = std::uint64_t(1536) << 20;

// One export: the images admitted, measured and written one after the other, through the same
// road whether the window or falvane-export runs it. Every file is written beside its target and
// put in place by commit(): an export that stops leaves the files that were there before.
class ExportRun {
public:
  explicit ExportRun(ExportRequest request);
  ~ExportRun();
  ExportRun(const ExportRun&) = delete;
  ExportRun& operator=(const ExportRun&) = delete;

  // The first output that is one of the images, and that image (by device and inode); nothing
  // when there is none: writing over an image would destroy it before it is read.
  std::pair<std::string, std::string> outputAmong(const std::vector<std::string>& images) const;
  // Creates every output with its header line; false, with writeFailure(), when one cannot be.
  bool open();
  // Admits, measures and writes one image; `mapName` names its maps. An output that cannot be
  // written is left (writeFailures() says why) and the others go on.
  ImageOutcome add(const std::string& path, const std::string& mapName = std::string());
  // Writes the baseline report of the images recorded, then puts every output that could be
  // written in place; false when one could not (writeFailures()). The maps still being written
  // are waited for first.
  bool commit();
  // An image's maps are written while the next image is examined: the images whose maps were
  // written since the last call and could not all be, each with its problems, as one line
  // (`add` gives them in its outcome's warning only for an image examined in a child process).
  std::vector<std::pair<std::string, std::string>> takeMapProblems();
  // Waits for the maps still being written.
  void finishMaps();
  // The UIDs of the images recorded in the history, in the order they were added.
  const std::vector<std::string>& recordedUids() const { return recorded; }
  // "impossible d'écrire NAME : reason" for each output that failed, in the order they failed.
  const std::vector<std::string>& writeFailures() const { return failures; }
  // The responses of the register that could not be read ("SN42/PL01 : réponse refusée ..."):
  // those units are judged as linear detectors.
  const std::vector<std::string>& responseProblems() const { return unreadResponses; }
  // True while at least one output can still be written.
  bool writing() const;
  std::size_t exported() const { return exportedCount; }
  // False once the export file itself could not be written.
  bool exportWritten() const;

private:
  struct Output;
  std::uint64_t decodeMemoryFor(const DicomFile& file) const;
  ImageOutcome examine(const std::string& path, const std::string& mapName);
  ImageOutcome measure(const DicomFile& file, const std::string& mapName, bool apart);
  // Writes the image's maps on another thread, once the previous image's are written.
  void startMaps(const std::string& image, std::shared_ptr<const UniformityResult> result, const std::string& mapName,
                 const std::string& fileName);
  bool cannotWrite(Output& output);

  ExportRequest request;
  std::vector<Output> outputs;
  std::unique_ptr<StoredPixels> pixels;  // one buffer for every image
  std::vector<std::string> failures;
  std::vector<std::string> unreadResponses;
  std::vector<std::string> recorded;
  std::size_t exportedCount = 0;
  // The maps of the last image, being written: its path, and their problems to come.
  struct MapsInFlight {
    std::string image;
    std::future<std::string> problems;
  };
  std::optional<MapsInFlight> mapsInFlight;
  std::vector<std::pair<std::string, std::string>> mapProblems;
};

// Runs `work` in a child process and gives back its outcome: the decoders of compressed images are
// other people's code, and a damaged code stream must not take the whole run down with it, nor
// hold it up. A child that crashes, fails or runs past `limitSeconds` (it is then killed) gives a
// Failed outcome that says so for the file at `path`. Given `memoryBytes`, the child's address
// space may grow by that much only: a child that runs out of it says the image is too large.
ImageOutcome workApart(const std::string& path, const std::function<ImageOutcome()>& work, double limitSeconds,
                       std::uint64_t memoryBytes = 0);

// The text of a line on the batch's report: line breaks become spaces.
std::string oneLine(const QString& text);
