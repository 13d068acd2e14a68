/*
 * Stores received files so that an image appears under its final name only once its bytes are
 * synced. A file is written under a name from temporaryPath(), then goes to keep(), which checks
 * the UID and places it in today's folder, or to refuse(), which puts it in refuses/ with its
 * reason. The searches and clean-ups look at the disk each time, with no index in memory, and a
 * walk that meets an error ends early with what it has found so far.
 */
#include "received_storage.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

bool isValidUid(const std::string& uid) {
  if (uid.empty() || uid.size() > 64)
    return false;
  std::size_t start = 0;
  for (;;) {
    // Without a further dot, find() gives npos and min() brings it back to the end of the text:
    // the last part is checked like the others.
    const std::size_t end = std::min(uid.find('.', start), uid.size());
    const std::size_t length = end - start;
    // An empty part comes from a dot at the start, at the end or doubled. A lone zero is allowed:
    // "1.0.3" passes, "1.02" does not.
    if (length == 0 || (length > 1 && uid[start] == '0'))
      return false;
    for (std::size_t i = start; i < end; ++i)
      if (uid[i] < '0' || uid[i] > '9')
        return false;
    if (end == uid.size())
      return true;
    start = end + 1;
  }
}

std::string unpaddedUid(const std::string& value) {
  std::string uid = value;
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
    uid.pop_back();
  return uid;
}

std::string todayFolderName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

namespace {

// Its bytes and what finds them (its size, its blocks); its times need not reach the disk.
bool syncFile(const std::string& path) {
  // Reading rights are enough: fdatasync() flushes the file's data, whichever descriptor wrote it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = ::fdatasync(fd) == 0;
  ::close(fd);
  return synced;
}

// The names in the folder of `path`, so that a name just given to a synced file stays.
void syncFolderOf(const std::string& path) {
  const int dir = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

bool syncFileAndFolder(const std::string& path) {
  // The result tells of the file's bytes alone; the folder is synced in either case.
  const bool synced = syncFile(path);
  syncFolderOf(path);
  return synced;
}

bool writeFileWhole(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool written = true;
  // write() may take fewer bytes than asked: if 6 of 10 go through, the next turn asks for the 4
  // left from offset 6. A count of zero or less ends the loop as a failure.
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    written = count > 0;
    done += written ? static_cast<std::size_t>(count) : 0;
  }
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  // rename() replaces the target in one step: a reader sees the former file or the whole new one.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

ReceivedStorage::ReceivedStorage(std::string root) : folder(std::move(root)) {}

bool ReceivedStorage::prepare(std::string& reason) const {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    reason = folder + " : " + error.message();
  return !error;
}

// The pid keeps processes apart and the atomic counter threads: process 4242 makes
// ".reception-4242-1", then ".reception-4242-2".
std::string ReceivedStorage::temporaryPath() {
  // Hidden, and with a name that no received value makes.
  return (fs::path(folder) / (".reception-" + std::to_string(::getpid()) + "-" + std::to_string(++counter))).string();
}

// Matches the prefix whatever the pid, this run's files included, so it must be called before any
// reception starts.
int ReceivedStorage::removeTemporaries() const {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    if (entry->path().filename().string().rfind(".reception-", 0) == 0 && fs::remove(entry->path(), error))
      ++removed;
  return removed;
}

bool isResultTemporaryName(const std::string& name) {
  // As ExportTarget names them: "." + the result's name + "." + six characters of mkstemp().
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("\\.(.+?)(-homogeneite|-reference)?\\.csv\\.[A-Za-z0-9]{6}")));
  // The first group is lazy, which leaves the suffix to the optional one:
  // ".1.2.3-reference.csv.aB3xY9" gives "1.2.3", a valid UID. A greedy group would take
  // "1.2.3-reference" and the name would be rejected.
  const QRegularExpressionMatch parts = pattern.match(QString::fromStdString(name));
  return parts.hasMatch() && (parts.captured(1) == QLatin1String("refus") || isValidUid(parts.captured(1).toStdString()));
}

int ReceivedStorage::removeResultTemporaries() const {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator day(folder, error), end; !error && day != end; day.increment(error)) {
    if (!day->is_directory(error) || day->path().filename() == "refuses")
      continue;
    // An error of its own, so that a day's folder that cannot be walked does not end the walk over
    // the other days.
    std::error_code inner;
    for (fs::directory_iterator entry(day->path(), inner), last; !inner && entry != last; entry.increment(inner))
      if (isResultTemporaryName(entry->path().filename().string()) && entry->is_regular_file(inner) &&
          fs::remove(entry->path(), inner))
        ++removed;
  }
  return removed;
}

// Goes by the file's name and does not open it. If several days hold the UID, the first met is
// returned, and directory order is unspecified.
std::string ReceivedStorage::storedImage(const std::string& uid) const {
  std::error_code error;
  for (fs::directory_iterator day(folder, error), end; !error && day != end; day.increment(error)) {
    if (!day->is_directory(error) || day->path().filename() == "refuses")
      continue;
    const fs::path image = day->path() / (uid + ".dcm");
    if (fs::exists(image, error))
      return image.string();
  }
  return std::string();
}

std::string ReceivedStorage::keep(const std::string& temporary, const std::string& uid, std::string& reason) const {
  if (!isValidUid(uid)) {
    reason = "UID d'instance invalide";
    return std::string();
  }
  std::error_code error;
  const fs::path day = fs::path(folder) / todayFolderName();
  fs::create_directories(day, error);
  if (error) {
    reason = day.string() + " : " + error.message();
    return std::string();
  }
  // The bytes on the disk before the name: the folder of the temporary name needs no sync, the
  // image's folder is synced once it is named.
  if (!syncFile(temporary)) {
    reason = "impossible d'écrire le fichier reçu sur le disque";
    return std::string();
  }
  // The name is unique within today's folder only; finding the UID under another day is the work
  // of storedImage().
  const fs::path image = day / (uid + ".dcm");
  // link() and not rename(): a file of the same name that came meanwhile is never replaced. A
  // file system without hard links renames, once it has checked that the name is free.
  bool kept = ::link(temporary.c_str(), image.c_str()) == 0;
  // Saved at once, since the calls below may change errno.
  int why = errno;
  if (kept) {
    ::unlink(temporary.c_str());
  } else if ((why == EPERM || why == EOPNOTSUPP) && !fs::exists(image, error)) {
    fs::rename(temporary, image, error);
    kept = !error;
    why = error.value();
  }
  // The temporary file is still in place here, for the caller to refuse or remove. A UID already
  // in today's folder ends here, with EEXIST where hard links work.
  if (!kept) {
    reason = image.string() + " : " + std::error_code(why, std::generic_category()).message();
    return std::string();
  }
  syncFolderOf(image.string());
  return image.string();
}

std::string ReceivedStorage::refuse(const std::string& file, const std::string& name, const std::string& reason,
                                    bool copy) const {
  std::error_code error;
  const fs::path refused = fs::path(folder) / "refuses";
  fs::create_directories(refused, error);
  // A name refused twice keeps both files.
  fs::path kept = refused / (name + ".dcm");
  // Tries NAME, then NAME-2, NAME-3, until neither the image nor its reason exists.
  // replace_extension() changes only what follows the last dot, so "1.2.3.dcm" pairs with
  // "1.2.3.txt".
  for (int n = 2; fs::exists(kept, error) || fs::exists(fs::path(kept).replace_extension(".txt"), error); ++n)
    kept = refused / (name + "-" + std::to_string(n) + ".dcm");
  bool done = false;
  if (copy) {
    done = fs::copy_file(file, kept, error) && !error;
  } else {
    // A rename works only within one file system, which holds for a file named by temporaryPath().
    fs::rename(file, kept, error);
    done = !error;
  }
  if (!done)
    return std::string();
  syncFileAndFolder(kept.string());
  writeFileWhole(fs::path(kept).replace_extension(".txt").string(), reason + "\n");
  return kept.string();
}

std::vector<std::string> ReceivedStorage::storedImages() const {
  std::vector<std::string> images;
  std::error_code error;
  for (fs::directory_iterator day(folder, error), end; !error && day != end; day.increment(error)) {
    if (!day->is_directory(error) || day->path().filename() == "refuses")
      continue;
    std::error_code inner;
    for (fs::directory_iterator image(day->path(), inner), last; !inner && image != last; image.increment(inner))
      if (image->path().extension() == ".dcm" && image->is_regular_file(inner))
        images.push_back(image->path().string());
  }
  // Paths sort by day first, as ISO dates sort in time order, then by UID as text: "1.10" comes
  // before "1.2".
  std::sort(images.begin(), images.end());
  return images;
}

double ReceivedStorage::freeSpaceMb() const {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0)
    return -1.0;
  // f_bavail leaves out the blocks reserved for root. 262144 blocks of 4096 bytes make 1024 MB.
  return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / (1024.0 * 1024.0);
}
