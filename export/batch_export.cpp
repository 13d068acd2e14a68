#include "batch_export.h"

#include "admission.h"
#include "dicom_file.h"
#include "dicom_layout.h"
#include "export_target.h"
#include "measurement.h"
#include "roi_files.h"
#include "roi_folder.h"
#include "stored_pixels.h"
#include "uniformity.h"
#include "uniformity_file.h"
#include "uniformity_png.h"
#include "baseline.h"
#include "history_database.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

namespace {

std::string oneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString(); }

QString shown(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Why the window would refuse the file, or an empty text (duplicates are found by the caller).
QString refusal(DicomFile& file) {
  const QFileInfo info(shown(file.getPath()));
  if (!hasAcceptedFileName(info))
    return fileNameRefusalText(info.fileName());
  const std::string failure = file.getReadFailure();
  if (!failure.empty())
    return unreadableText(shown(file.getPath()), failure);
  if (!file.isForProcessing())
    return forPresentationRefusalText(shown(file.getPath()));
  if (file.isCompressed())
    return compressedRefusalText(shown(file.getPath()));
  return QString();
}

// What became of one image: its block and its uniformity line, or the line that says why there
// is none.
struct Outcome {
  enum Kind : char { Block = 'B', Refused = 'R', Failed = 'F' } kind = Failed;
  std::string text;            // the export block, or why there is none
  std::string uniformity;      // the image's line of the uniformity file
  std::string baseline;        // the image's lines of the baseline report
  std::string warning;         // what went wrong beside a block (a map that could not be written)
  std::string historyFailure;  // why the image could not be recorded in the history
  std::string acquired;        // the recorded image's acquisition date and time (ISO 8601)

  static Outcome of(Kind kind, std::string text) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.text = std::move(text);
    return outcome;
  }
};

std::string Outcome::* const kOutcomeTexts[] = {&Outcome::text,    &Outcome::uniformity,     &Outcome::baseline,
                                                &Outcome::warning, &Outcome::historyFailure, &Outcome::acquired};

// An outcome as bytes, to come back from a child process: the kind, the length of each text on a
// line of its own, then the texts.
std::string serialized(const Outcome& outcome) {
  std::string bytes(1, outcome.kind);
  for (auto text : kOutcomeTexts)
    bytes += std::to_string((outcome.*text).size()) + "\n";
  for (auto text : kOutcomeTexts)
    bytes += outcome.*text;
  return bytes;
}

bool deserialize(const std::string& bytes, Outcome& outcome) {
  if (bytes.empty())
    return false;
  std::size_t at = 1;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < std::size(kOutcomeTexts); ++i) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos)
      return false;
    lengths.push_back(std::stoul(bytes.substr(at, end - at)));
    at = end + 1;
  }
  outcome.kind = static_cast<Outcome::Kind>(bytes[0]);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (bytes.size() < at + lengths[i])
      return false;
    outcome.*kOutcomeTexts[i] = bytes.substr(at, lengths[i]);
    at += lengths[i];
  }
  return true;
}

// What every image of the run is measured with.
struct Measuring {
  std::vector<std::string> roiFiles;
  std::string option;
  std::string roiFolder;
  const BatchRequest& request;
  StoredPixels pixels;  // one buffer for every image
  std::string mapName;  // the image's maps are mapName-ecart-pv.png and mapName-ecart-rsb.png
  HistoryDatabase* history = nullptr;  // the run's database, when it records and could open it
};

// Records the image and compares it with its reference; fills the outcome's baseline lines, or
// why it could not be recorded.
void recordInHistory(HistoryDatabase& history, const ImageRecord& image, const BatchRequest& request, Outcome& outcome) {
  if (!history.record(image)) {
    outcome.historyFailure = history.error();
    return;
  }
  outcome.acquired = image.acquired;
  if (request.baselineReport.empty())
    return;
  if (const std::optional<ImageRecord> reference = history.baselineOf(image))
    outcome.baseline = baselineReportLines(image, *reference, compareWithBaseline(image, *reference, request.baselineTolerance),
                                           request.baselineTolerance);
}

// Writes the image's two maps into the maps folder; the problems, if any, as one line.
std::string writeMaps(const UniformityResult& result, const Measuring& with) {
  std::string problems;
  for (const auto& [kind, suffix] : {std::pair{UniformityMap::Pv, "-ecart-pv.png"}, {UniformityMap::Snr, "-ecart-rsb.png"}}) {
    const std::string path = with.request.mapsFolder + "/" + with.mapName + suffix;
    std::string problem;
    if (!writeUniformityMapPng(path, result, kind, problem))
      problems += (problems.empty() ? "" : " ; ") + std::string("impossible d'\xC3\xA9" "crire ") + path + " : " + problem;
  }
  return problems;
}

// Measures one image. In a child process (`apart`), the history is written through a connection
// of the child's own: one made before the process was split must not be used on both sides.
Outcome measure(DicomFile& file, Measuring& with, bool apart) {
  try {
    const std::vector<MeasuredRoi> circles = measureImage(file, with.roiFiles, with.option, with.pixels);
    std::ostringstream block;
    writeBlock(file, circles, block);
    Outcome outcome = Outcome::of(Outcome::Block, block.str());
    const BatchRequest& request = with.request;
    if (!request.uniformityOutput.empty() || !request.mapsFolder.empty() || with.history) {
      const QuarterTurn turn = quarterTurnOf(file);
      const UniformityResult result =
          analyseUniformity(with.pixels.view(turn), turnedSpacing(file, turn), request.uniformity, circles);
      if (!request.uniformityOutput.empty())
        outcome.uniformity = uniformityLine(file, result);
      if (!request.mapsFolder.empty())
        outcome.warning = writeMaps(result, with);
      if (with.history) {
        const ImageRecord image = imageRecord(file, circles, &result);
        if (!apart) {
          recordInHistory(*with.history, image, request, outcome);
        } else {
          HistoryDatabase own;
          if (own.open(request.historyFile))
            recordInHistory(own, image, request, outcome);
          else
            outcome.historyFailure = own.error();
        }
      }
    }
    return outcome;
  } catch (...) {
    return Outcome::of(Outcome::Failed, oneLine(failureText(std::current_exception(), with.roiFolder)));
  }
}

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0)
      return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// The work in a child process: the decoders of compressed images are other people's code, and a
// damaged code stream must not take the whole run down with it.
Outcome apart(const std::string& path, const std::function<Outcome()>& work) {
  int channel[2];
  if (::pipe(channel) != 0)
    return work();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return work();
  }
  if (child == 0) {
    ::close(channel[0]);
    const Outcome outcome = work();
    const bool sent = writeAll(channel[1], serialized(outcome));
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[1 << 16];
  for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      break;
    message.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && deserialize(message, outcome))
    return outcome;
  const std::string how = WIFSIGNALED(status)
                              ? std::string("le d\xC3\xA9" "codage s'est arr\xC3\xAAt\xC3\xA9 (") + ::strsignal(WTERMSIG(status)) + ")"
                              : std::string("le d\xC3\xA9" "codage a \xC3\xA9" "chou\xC3\xA9");
  return Outcome::of(Outcome::Failed, "Impossible de lire le fichier " + path + " : " + how);
}

Outcome examine(const std::string& path, Measuring& with) {
  DicomFile file(path);
  const QString refused = refusal(file);
  if (!refused.isEmpty())
    return Outcome::of(Outcome::Refused, oneLine(refused));
  // Native pixels are read by the program's own code, behind the checks of the file's layout;
  // only compressed ones go to a decoder.
  if (isNativeTransferSyntax(file.getValue(HeaderField::TransferSyntaxUid)))
    return measure(file, with, false);
  return apart(path, [&] { return measure(file, with, true); });
}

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
    problems.push_back(folder.string() + " : dossier illisible (" + error.message() + "), ignor\xC3\xA9");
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

namespace {

// "1 image exportée", "2 images exportées", "0 image exportée": French counts 0 and 1 as singular.
std::string counted(std::size_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count > 1 ? plural : singular);
}

}  // namespace

// The PDF report of the days from..to, by falvane-report, the program installed beside this one
// (drawing needs fonts, which this command does not load). False, with a line on the report.
bool writeReport(const BatchRequest& request, const std::string& from, const std::string& to, std::ostream& report) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  // Installed, both are in bin/; in a build folder, each program is in its own folder.
  std::filesystem::path found = folder / "falvane-report";
  if (!std::filesystem::exists(found, error))
    found = folder.parent_path() / "report" / "falvane-report";
  const QString program = QFile::decodeName(found.c_str());
  QProcess writer;
  writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  writer.start(program, {QStringLiteral("--history"), QFile::decodeName(request.historyFile.c_str()), QStringLiteral("--from"),
                         QString::fromStdString(from), QStringLiteral("--to"), QString::fromStdString(to), QStringLiteral("-o"),
                         QFile::decodeName(request.pdfReport.c_str())});
  if (!writer.waitForFinished(600000) || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0) {
    report << "falvane-export : le rapport " << request.pdfReport << " n'a pas pu \xC3\xAAtre \xC3\xA9" "crit";
    if (writer.error() == QProcess::FailedToStart)
      report << " (" << program.toStdString() << " introuvable)";
    report << "\n";
    return false;
  }
  return true;
}

// One file the run writes: the export file, the uniformity file or the baseline report; each
// takes one text of every outcome, after its header line.
struct Output {
  std::string path;  // "-": standard output
  std::string Outcome::*text;
  std::string header;
  std::unique_ptr<ExportTarget> target;

  Output(const std::string& path, std::string Outcome::*text, std::string header)
      : path(path),
        text(text),
        header(std::move(header)),
        target(path == "-" ? std::make_unique<ExportTarget>(ExportTarget::StandardOutput())
                           : std::make_unique<ExportTarget>(path)) {}
  std::string name() const { return path == "-" ? "la sortie standard" : path; }
};

BatchStatus runBatchExport(const BatchRequest& request, std::ostream& report) {
  // On a terminal the progress line is rewritten in place, and report lines clear it first.
  const char* const clear = request.showProgress ? "\r\033[K" : "";
  std::vector<std::string> problems;
  const std::vector<std::string> images = collectImages(request.paths, problems);
  std::vector<Output> outputs;
  outputs.emplace_back(request.output, &Outcome::text, std::string());
  if (!request.uniformityOutput.empty())
    outputs.emplace_back(request.uniformityOutput, &Outcome::uniformity, uniformityHeaderLine());
  if (!request.baselineReport.empty())
    outputs.emplace_back(request.baselineReport, &Outcome::baseline, baselineReportHeader());
  for (const Output& output : outputs) {
    const std::string overwritten = output.path == "-" ? std::string() : inputAmongImages(output.path, images);
    if (!overwritten.empty()) {
      report << "falvane-export : " << output.path << " est l'une des images \xC3\xA0 exporter ("
             << overwritten << ") : rien n'a \xC3\xA9t\xC3\xA9 \xC3\xA9" "crit\n";
      return kBatchFailed;
    }
  }
  const auto cannotWrite = [&](const Output& output) {
    report << clear << "falvane-export : impossible d'\xC3\xA9" "crire " << output.name() << " : "
           << output.target->reason() << "\n";
    return kBatchFailed;
  };
  for (const Output& output : outputs)
    if (!output.target->open() || !output.target->append(output.header))
      return cannotWrite(output);
  if (!request.mapsFolder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(request.mapsFolder, error);
    if (error) {
      report << "falvane-export : impossible de cr\xC3\xA9" "er le dossier " << request.mapsFolder << " : "
             << error.message() << "\n";
      return kBatchFailed;
    }
  }
  std::map<std::string, int> mapNames;  // the maps of two images with the same name must not meet

  std::string roiFolder = request.roiFolder.empty() ? findRoiFolder() : request.roiFolder;
  if (!roiFolder.empty() && roiFolder.back() != '/')
    roiFolder += '/';
  if (request.verbose)
    report << "Dossier des ROIs : " << shownRoiFolder(roiFolder) << "\n";
  Measuring with{listFiles(roiFolder, request.verbose ? &report : nullptr), request.option, roiFolder, request, {}};

  // A history that cannot be used is said once; the export goes on without it.
  HistoryDatabase history;
  std::size_t notRecorded = 0;
  BatchStatus status = problems.empty() ? kBatchDone : kBatchIncomplete;
  if (!request.historyFile.empty()) {
    if (history.open(request.historyFile)) {
      with.history = &history;
    } else {
      report << "falvane-export : historique inutilisable, les images ne sont pas enregistr\xC3\xA9" "es : "
             << history.error() << "\n";
      status = kBatchIncomplete;
    }
  }

  for (const std::string& problem : problems)
    report << problem << "\n";
  if (images.empty()) {
    report << "falvane-export : aucune image \xC3\xA0 exporter\n";
    status = kBatchIncomplete;
  }
  std::vector<std::string> admitted;
  std::size_t exported = 0, refused = 0, failed = 0;
  std::string firstDay, lastDay;  // of the images recorded, for the report
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string& path = images[i];
    if (request.showProgress)
      report << clear << "[" << i + 1 << "/" << images.size() << "] " << path << std::flush;
    // An image listed twice is refused without being read again.
    if (std::find(admitted.begin(), admitted.end(), path) != admitted.end()) {
      report << clear << path << ": " << oneLine(duplicateRefusalText()) << "\n";
      ++refused;
      status = kBatchIncomplete;
      continue;
    }
    const std::string stem = std::filesystem::path(path).stem().string();
    const int seen = mapNames[stem]++;
    with.mapName = seen ? stem + "-" + std::to_string(seen + 1) : stem;
    const Outcome outcome = examine(path, with);
    if (outcome.kind != Outcome::Refused)
      admitted.push_back(path);
    if (outcome.kind != Outcome::Block) {
      report << clear << path << ": " << outcome.text << "\n";
      ++(outcome.kind == Outcome::Refused ? refused : failed);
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
    for (const Output& output : outputs)
      if (!output.target->append(outcome.*output.text))
        return cannotWrite(output);
    ++exported;
    const std::string day = outcome.acquired.substr(0, 10);
    if (!day.empty()) {
      firstDay = firstDay.empty() ? day : std::min(firstDay, day);
      lastDay = std::max(lastDay, day);
    }
  }
  report << clear << std::flush;
  for (const Output& output : outputs)
    if (!output.target->commit())
      return cannotWrite(output);
  if (notRecorded > 1)
    report << "falvane-export : historique : " << notRecorded << " images non enregistr\xC3\xA9" "es\n";
  if (!request.pdfReport.empty() && with.history && !writeReport(request, firstDay, lastDay, report))
    status = kBatchIncomplete;
  report << "falvane-export : " << counted(exported, "image export\xC3\xA9" "e", "images export\xC3\xA9" "es")
         << ", " << counted(refused, "refus\xC3\xA9" "e", "refus\xC3\xA9" "es") << ", " << failed
         << " en \xC3\xA9" "chec ; fichier : " << (request.output == "-" ? "sortie standard" : request.output) << "\n";
  return status;
}
