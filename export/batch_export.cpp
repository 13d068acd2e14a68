#include "batch_export.h"

#include "admission.h"
#include "dicom_file.h"
#include "dicom_layout.h"
#include "export_target.h"
#include "measurement.h"
#include "roi_files.h"
#include "roi_folder.h"
#include "stored_pixels.h"

#include <QFile>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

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

// What became of one image: its block, or the line that says why there is none.
struct Outcome {
  enum Kind : char { Block = 'B', Refused = 'R', Failed = 'F' } kind;
  std::string text;
};

Outcome measure(DicomFile& file, const std::vector<std::string>& roiFiles, const std::string& option,
               StoredPixels& pixels, const std::string& roiFolder) {
  try {
    return {Outcome::Block, measureBlock(file, roiFiles, option, pixels)};
  } catch (...) {
    return {Outcome::Failed, oneLine(failureText(std::current_exception(), roiFolder))};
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
    const bool sent = writeAll(channel[1], std::string(1, outcome.kind) + outcome.text);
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
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !message.empty())
    return {static_cast<Outcome::Kind>(message[0]), message.substr(1)};
  const std::string how = WIFSIGNALED(status)
                              ? std::string("le d\xC3\xA9" "codage s'est arr\xC3\xAAt\xC3\xA9 (") + ::strsignal(WTERMSIG(status)) + ")"
                              : std::string("le d\xC3\xA9" "codage a \xC3\xA9" "chou\xC3\xA9");
  return {Outcome::Failed, "Impossible de lire le fichier " + path + " : " + how};
}

Outcome examine(const std::string& path, const std::vector<std::string>& roiFiles, const std::string& option,
               StoredPixels& pixels, const std::string& roiFolder) {
  DicomFile file(path);
  const QString refused = refusal(file);
  if (!refused.isEmpty())
    return {Outcome::Refused, oneLine(refused)};
  // Native pixels are read by the program's own code, behind the checks of the file's layout;
  // only compressed ones go to a decoder.
  if (isNativeTransferSyntax(file.getValue(HeaderField::TransferSyntaxUid)))
    return measure(file, roiFiles, option, pixels, roiFolder);
  return apart(path, [&] { return measure(file, roiFiles, option, pixels, roiFolder); });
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

BatchStatus runBatchExport(const BatchRequest& request, std::ostream& report) {
  // On a terminal the progress line is rewritten in place, and report lines clear it first.
  const char* const clear = request.showProgress ? "\r\033[K" : "";
  const bool toStandardOutput = request.output == "-";
  const std::string outputName = toStandardOutput ? "la sortie standard" : request.output;
  std::vector<std::string> problems;
  const std::vector<std::string> images = collectImages(request.paths, problems);
  const std::string overwritten = toStandardOutput ? std::string() : inputAmongImages(request.output, images);
  if (!overwritten.empty()) {
    report << "falvane-export : " << request.output << " est l'une des images \xC3\xA0 exporter ("
           << overwritten << ") : rien n'a \xC3\xA9t\xC3\xA9 \xC3\xA9" "crit\n";
    return kBatchFailed;
  }
  std::unique_ptr<ExportTarget> target =
      toStandardOutput ? std::make_unique<ExportTarget>(ExportTarget::StandardOutput())
                       : std::make_unique<ExportTarget>(request.output);
  const auto cannotWrite = [&] {
    report << clear << "falvane-export : impossible d'\xC3\xA9" "crire " << outputName << " : "
           << target->reason() << "\n";
    return kBatchFailed;
  };
  if (!target->open())
    return cannotWrite();
  std::string roiFolder = request.roiFolder.empty() ? findRoiFolder() : request.roiFolder;
  if (!roiFolder.empty() && roiFolder.back() != '/')
    roiFolder += '/';
  if (request.verbose)
    report << "Dossier des ROIs : " << shownRoiFolder(roiFolder) << "\n";
  const std::vector<std::string> roiFiles = listFiles(roiFolder, request.verbose ? &report : nullptr);

  BatchStatus status = problems.empty() ? kBatchDone : kBatchIncomplete;
  for (const std::string& problem : problems)
    report << problem << "\n";
  if (images.empty()) {
    report << "falvane-export : aucune image \xC3\xA0 exporter\n";
    status = kBatchIncomplete;
  }
  std::vector<std::string> admitted;
  std::size_t exported = 0, refused = 0, failed = 0;
  StoredPixels pixels;  // one buffer for every image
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
    const Outcome outcome = examine(path, roiFiles, request.option, pixels, roiFolder);
    if (outcome.kind != Outcome::Refused)
      admitted.push_back(path);
    if (outcome.kind != Outcome::Block) {
      report << clear << path << ": " << outcome.text << "\n";
      ++(outcome.kind == Outcome::Refused ? refused : failed);
      status = kBatchIncomplete;
      continue;
    }
    if (!target->append(outcome.text))
      return cannotWrite();
    ++exported;
  }
  report << clear << std::flush;
  if (!target->commit())
    return cannotWrite();
  report << "falvane-export : " << counted(exported, "image export\xC3\xA9" "e", "images export\xC3\xA9" "es")
         << ", " << counted(refused, "refus\xC3\xA9" "e", "refus\xC3\xA9" "es") << ", " << failed
         << " en \xC3\xA9" "chec ; fichier : " << (toStandardOutput ? "sortie standard" : request.output) << "\n";
  return status;
}
