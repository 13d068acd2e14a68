#include "export_run.h"

#include "admission.h"
#include "analysis_threads.h"
#include "baseline.h"
#include "bytes_in_flight.h"
#include "dicom_file.h"
#include "dicom_layout.h"
#include "falvane_error.h"
#include "header_text.h"
#include "history_database.h"
#include "stored_pixels.h"
#include "uniformity_file.h"
#include "uniformity_png.h"

#include <QFile>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

ImageOutcome ImageOutcome::of(Kind kind, std::string text) {
  ImageOutcome outcome;
  outcome.kind = kind;
  outcome.text = std::move(text);
  return outcome;
}

std::string oneLine(const QString& text) { return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString(); }

namespace {

std::string ImageOutcome::* const kOutcomeTexts[] = {&ImageOutcome::text, &ImageOutcome::uniformity,
                                                     &ImageOutcome::warning, &ImageOutcome::historyFailure,
                                                     &ImageOutcome::recordedUid, &ImageOutcome::profile};

// An outcome as bytes, to come back from a child process: the kind, the length of each text on a
// line of its own, then the texts.
std::string serialized(const ImageOutcome& outcome) {
  std::string bytes(1, outcome.kind);
  for (auto text : kOutcomeTexts)
    bytes += std::to_string((outcome.*text).size()) + "\n";
  for (auto text : kOutcomeTexts)
    bytes += outcome.*text;
  return bytes;
}

bool deserialize(const std::string& bytes, ImageOutcome& outcome) {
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
  outcome.kind = static_cast<ImageOutcome::Kind>(bytes[0]);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (bytes.size() < at + lengths[i])
      return false;
    outcome.*kOutcomeTexts[i] = bytes.substr(at, lengths[i]);
    at += lengths[i];
  }
  return true;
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

// The exit status of a decoding process that ran out of the memory it was allowed.
constexpr int kOutOfMemoryStatus = 4;

[[noreturn]] void endOutOfMemory() { ::_exit(kOutOfMemoryStatus); }

// The process's address space now, in bytes (the first field of /proc/self/statm, in pages).
std::uint64_t addressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Lets the address space grow by `bytes` only. An allocation in C++ past it ends the process with
// kOutOfMemoryStatus; one in C (the codecs' malloc) fails with ENOMEM, and the decoder gives up.
void limitMemory(std::uint64_t bytes) {
  const rlim_t most = addressSpaceBytes() + bytes;
  const rlimit limit{most, most};
  if (::setrlimit(RLIMIT_AS, &limit) != 0)
    ::_exit(1);
  std::set_new_handler(endOutOfMemory);
}

}  // namespace

ImageOutcome workApart(const std::string& path, const std::function<ImageOutcome()>& work, double limitSeconds,
                       std::uint64_t memoryBytes) {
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
    if (memoryBytes > 0)
      limitMemory(memoryBytes);
    errno = 0;
    const ImageOutcome outcome = work();
    // A decoder that gave up for want of memory left its ENOMEM behind.
    if (memoryBytes > 0 && outcome.kind == ImageOutcome::Failed && errno == ENOMEM)
      endOutOfMemory();
    const bool sent = writeAll(channel[1], serialized(outcome));
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  // A child that stalls (a decoder looping, a process stopped) is ended at the time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  bool late = false;
  std::string message;
  char buffer[1 << 16];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{channel[0], POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      late = true;
      ::kill(child, SIGKILL);
      break;
    }
    const ssize_t count = ::read(channel[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    message.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ImageOutcome outcome;
  if (!late && WIFEXITED(status) && WEXITSTATUS(status) == 0 && deserialize(message, outcome))
    return outcome;
  const std::string how = late ? "le décodage a dépassé " + frenchNumber(limitSeconds, 0) + " s"
                          : WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus
                              ? std::string("image trop grande pour être décodée")
                          : WIFSIGNALED(status)
                              ? std::string("le décodage s'est arrêté (") + ::strsignal(WTERMSIG(status)) + ")"
                              : std::string("le décodage a échoué");
  return ImageOutcome::of(ImageOutcome::Failed, "Impossible de lire le fichier " + path + " : " + how);
}

namespace {

// Records the image; notes its UID in the outcome, or why it could not be recorded. It is compared
// with its reference once the whole run is recorded.
void recordInHistory(HistoryDatabase& history, const ImageRecord& image, const std::string& rejudgeBy,
                     ImageOutcome& outcome) {
  const bool recorded = rejudgeBy.empty() ? history.record(image)
                        : image.uniformity && history.rejudge(image.sopInstanceUid, *image.uniformity, image.circles, rejudgeBy);
  if (recorded)
    outcome.recordedUid = image.sopInstanceUid;
  else
    outcome.historyFailure = history.error();
}

// Draws one map and puts its file in place; why it could not be written, or an empty text.
// Written aside and put in place like every output: a full disk leaves the previous map, and a
// link named like the map is replaced, not followed. The file is made before the map is drawn,
// and a map that has nowhere to go is not drawn.
std::string drawAndWriteMap(const UniformityResult& result, UniformityMap kind, const std::string& path,
                            const std::string& fileName) {
  ExportTarget map(path);
  if (!map.open() || !map.append(uniformityMapPng(result, kind, fileName)) || !map.commit())
    return "impossible d'écrire " + path + " : " + map.reason();
  return std::string();
}

// Writes the image's three maps into the maps folder; the problems, if any, as one line.
std::string writeMaps(const UniformityResult& result, const std::string& folder, const std::string& mapName,
                      const std::string& fileName) {
  const std::pair<UniformityMap, const char*> maps[] = {
      {UniformityMap::Pv, "-ecart-pv.png"}, {UniformityMap::Snr, "-ecart-rsb.png"}, {UniformityMap::Artefacts, "-artefacts.png"}};
  // Each map drawn, encoded and written on a core of its own, the three files' waits for the disk
  // side by side. The artefacts' map, the last and the longest to encode, on this thread: it does
  // not wait for a thread to start.
  const auto drawAndWrite = [&](std::size_t k) {
    return drawAndWriteMap(result, maps[k].first, folder + "/" + mapName + maps[k].second, fileName);
  };
  // A future of std::async waits for its work when destroyed: none outlives the result it reads,
  // even when one throws.
  std::future<std::string> others[std::size(maps) - 1];
  for (std::size_t k = 0; k < std::size(others); ++k)
    others[k] = std::async(std::launch::async | std::launch::deferred, drawAndWrite, k);
  const std::string last = drawAndWrite(std::size(maps) - 1);
  std::string problems;
  const auto note = [&problems](const std::string& problem) {
    if (!problem.empty())
      problems += (problems.empty() ? "" : " ; ") + problem;
  };
  for (std::future<std::string>& map : others)
    note(map.get());
  note(last);
  return problems;
}

}  // namespace

// One file the run writes: the export file, the uniformity file or the baseline report; each
// takes one text of every outcome (the baseline report none: it is written whole at the end),
// after its header line.
struct ExportRun::Output {
  std::string path;  // "-": standard output
  std::string ImageOutcome::*text;  // null: nothing of each outcome
  std::string header;
  std::unique_ptr<ExportTarget> target;
  bool failed = false;

  Output(const std::string& outputPath, std::string ImageOutcome::*outcomeText, std::string headerLine)
      : path(outputPath),
        text(outcomeText),
        header(std::move(headerLine)),
        target(path == "-" ? std::make_unique<ExportTarget>(ExportTarget::StandardOutput())
                           : std::make_unique<ExportTarget>(path)) {}
  std::string name() const { return path == "-" ? "la sortie standard" : path; }
};

ExportRun::ExportRun(ExportRequest exportRequest)
    : request(std::move(exportRequest)), pixels(std::make_unique<StoredPixels>()) {
  // Each unit of the register is judged on its own dark level and response.
  if (request.history && request.examination.responses.byDetector.empty())
    request.examination.responses = responsesOfUnits(request.history->units(), unreadResponses);
  if (!request.output.empty())
    outputs.emplace_back(request.output, &ImageOutcome::text, std::string());
  if (!request.uniformityOutput.empty())
    outputs.emplace_back(request.uniformityOutput, &ImageOutcome::uniformity, uniformityHeaderLine());
  if (!request.tomoProfileOutput.empty())
    outputs.emplace_back(request.tomoProfileOutput, &ImageOutcome::profile, stackProfileHeaderLine());
  if (!request.baselineOutput.empty())
    outputs.emplace_back(request.baselineOutput, nullptr, baselineReportHeader());
}

ExportRun::~ExportRun() = default;

std::pair<std::string, std::string> ExportRun::outputAmong(const std::vector<std::string>& images) const {
  for (const Output& output : outputs) {
    const std::string image = output.path == "-" ? std::string() : inputAmongImages(output.path, images);
    if (!image.empty())
      return {output.path, image};
  }
  return {};
}

bool ExportRun::cannotWrite(Output& output) {
  output.failed = true;
  failures.push_back("impossible d'écrire " + output.name() + " : " + output.target->reason());
  // Its temporary file goes: the file that was there before stays as it was.
  output.target.reset();
  return false;
}

bool ExportRun::writing() const {
  return std::any_of(outputs.begin(), outputs.end(), [](const Output& output) { return !output.failed; });
}

bool ExportRun::exportWritten() const { return request.output.empty() || !outputs.front().failed; }

bool ExportRun::open() {
  // Each output is tried: one that cannot be made says why, and says nothing of the others.
  bool all = true;
  for (Output& output : outputs)
    if (!output.target->open() || !output.target->append(output.header))
      all = cannotWrite(output);
  return all;
}

ImageOutcome ExportRun::add(const std::string& path, const std::string& mapName) {
  ImageOutcome outcome = examine(path, mapName);
  if (outcome.kind != ImageOutcome::Block)
    return outcome;
  for (Output& output : outputs)
    if (!output.failed && output.text && !output.target->append(outcome.*output.text))
      cannotWrite(output);
  if (!outcome.recordedUid.empty())
    recorded.push_back(outcome.recordedUid);
  ++exportedCount;
  return outcome;
}

void ExportRun::startMaps(const std::string& image, std::shared_ptr<const UniformityResult> result,
                          const std::string& mapName, const std::string& fileName) {
  // One image's maps at a time: they are written while the next image is examined.
  finishMaps();
  mapsInFlight = MapsInFlight{
      image, std::async(std::launch::async | std::launch::deferred,
                        [result = std::move(result), folder = request.mapsFolder, mapName, fileName] {
        try {
          return writeMaps(*result, folder, mapName, fileName);
        } catch (...) {
          return userText(std::current_exception()).toStdString();
        }
      })};
}

void ExportRun::finishMaps() {
  if (!mapsInFlight)
    return;
  const std::string problems = mapsInFlight->problems.get();
  if (!problems.empty())
    mapProblems.emplace_back(mapsInFlight->image, problems);
  mapsInFlight.reset();
}

std::vector<std::pair<std::string, std::string>> ExportRun::takeMapProblems() { return std::exchange(mapProblems, {}); }

bool ExportRun::commit() {
  finishMaps();
  // Every image of the run is recorded: each is compared with the reference valid at its date,
  // whatever the order the files came in.
  if (!request.baselineOutput.empty() && request.history)
    for (Output& output : outputs)
      if (!output.failed && !output.text &&
          !output.target->append(baselineReport(*request.history, recorded, request.criteria)))
        cannotWrite(output);
  bool all = true;
  for (Output& output : outputs)
    if (!output.failed && !output.target->commit())
      all = cannotWrite(output);
  return all && failures.empty();
}

// The memory a decoding process may take: the setting, or by default a few times the image the
// header describes and the libraries' working space.
std::uint64_t ExportRun::decodeMemoryFor(const DicomFile& file) const {
  if (request.decodeMemoryBytes > 0)
    return request.decodeMemoryBytes;
  DicomLayout layout;
  file.getImageDefect(&layout);
  const std::uint64_t image = std::uint64_t(std::max(layout.rows, 0L)) * std::uint64_t(std::max(layout.columns, 0L)) *
                              std::uint64_t(std::max(layout.bitsAllocated, 8L) / 8);
  return kDecodeMemoryFactor * image + kDecodeMemoryAllowance;
}

ImageOutcome ExportRun::examine(const std::string& path, const std::string& mapName) {
  std::variant<DicomFile, Refusal> admitted = admit(path, request.examination.admission);
  if (const Refusal* refusal = std::get_if<Refusal>(&admitted))
    return ImageOutcome::of(ImageOutcome::Refused, refusal->text.toStdString());
  const DicomFile& file = std::get<DicomFile>(admitted);
  // Native pixels are read by the program's own code, behind the checks of the file's layout;
  // only compressed ones go to a decoder.
  if (!request.decodeApart || isNativeTransferSyntax(file.getValue(HeaderField::TransferSyntaxUid)))
    return measure(file, mapName, false);
  // No thread may run when the process is split: a lock it holds (the maps' font) would stay held
  // in the child for ever.
  finishMaps();
  return workApart(path, [&] { return measure(file, mapName, true); }, request.decodeLimitSeconds,
                   decodeMemoryFor(file));
}

namespace {

// Once an image is examined (or its examination threw), the bytes of its read stop coming,
// whether it read or not, and no later read tells of them.
struct FlightEnd {
  StoredPixels& pixels;
  BytesInFlight& flight;
  FlightEnd(const FlightEnd&) = delete;
  FlightEnd& operator=(const FlightEnd&) = delete;
  void now() const {
    pixels.shareNextRead(nullptr);
    flight.stop();
  }
  ~FlightEnd() { now(); }
};

}  // namespace

// In a child process (`inChild`), the history is written through a connection of the child's
// own: one made before the process was split must not be used on both sides.
ImageOutcome ExportRun::measure(const DicomFile& file, const std::string& mapName, bool inChild) {
  try {
    const bool analysed = !request.uniformityOutput.empty() || !request.mapsFolder.empty() || request.history ||
                          !request.tomoProfileOutput.empty();
    // The file's hash, for its record, on the other core while the pixels are read and their
    // uniformity analysed: the pixel data from memory as the read brings it in, while the bytes
    // are still as the file holds them, the rest of the file read again. A volume reads its
    // frames one after the other into the same pixels, so its file is hashed whole, from the
    // file. The pixels stay untouched until the hash is done: its future waits for it, even
    // when the examination throws, once the flight has stopped.
    BytesInFlight flight;
    std::future<std::string> hash;
    const FlightEnd flightEnd{*pixels, flight};
    // The second core is the hash's: the reading and analysis keep to this one.
    std::optional<OneAnalysisThread> besideTheHash;
    if (request.history) {
      besideTheHash.emplace();
      if (!file.getFrameGeometry())
        pixels->shareNextRead(&flight);
      else
        flight.stop();
      hash = std::async(std::launch::async | std::launch::deferred,
                        [&flight, path = file.getPath()] { return fileSha256(path, flight); });
    }
    Examination examination =
        examineImage(file, request.examination, *pixels, analysed ? WithUniformity::Yes : WithUniformity::No);
    flightEnd.now();
    ImageOutcome outcome = ImageOutcome::of(ImageOutcome::Block, exportBlock(file, examination));
    if (!analysed)
      return outcome;
    const UniformityResult& result = *examination.uniformity;
    const std::optional<StackExamination>& stack = examination.stack;
    if (!request.uniformityOutput.empty())
      outcome.uniformity = stack ? uniformityLine(file, result, stack->chosenName(), stackVerdict(stack->stack, result))
                                 : uniformityLine(file, result);
    if (stack)
      outcome.profile = stackProfileLines(file, *stack);
    const std::string fileName = QFile::decodeName(file.getPath().c_str()).section(QLatin1Char('/'), -1).toStdString();
    // A child process ends with its image: its maps are written before.
    if (!request.mapsFolder.empty() && inChild)
      outcome.warning = writeMaps(result, request.mapsFolder, mapName, fileName);
    if (request.history) {
      ImageRecord image = historyRecord(file, examination, request.examination, request.criteria, false);
      image.sha256 = hash.get();
      image.receivedBy = request.receivedBy;
      if (!inChild) {
        recordInHistory(*request.history, image, request.rejudgeBy, outcome);
      } else {
        HistoryDatabase own;
        if (own.open(request.historyFile))
          recordInHistory(own, image, request.rejudgeBy, outcome);
        else
          outcome.historyFailure = own.error();
      }
    }
    if (!request.mapsFolder.empty() && !inChild)
      startMaps(file.getPath(), std::make_shared<const UniformityResult>(std::move(*examination.uniformity)), mapName,
                fileName);
    return outcome;
  } catch (...) {
    return ImageOutcome::of(ImageOutcome::Failed, userText(std::current_exception()).toStdString());
  }
}
