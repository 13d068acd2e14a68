/*
 * Finds files that have finished arriving in the watched folders, and remembers keys across
 * restarts. scan() is meant to be called again and again: it compares each regular file with what
 * it saw last time and returns a path once the file has stayed still and openForWriting() sees no
 * writer. watchedFileKey() gives a file an identity, and RememberedKeys keeps its keys in a text
 * file, one per line.
 */
#include "watched_folders.h"

#include "dicom_file.h"
#include "received_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

bool openForWriting(const std::string& path) {
  // A read lease is refused while any process holds the file open for writing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  // Only EAGAIN means a writer. Where the lease fails for another reason, the file counts as not
  // busy and the stable delay alone decides.
  const bool busy = ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  if (!busy)
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return busy;
}

WatchedFolders::WatchedFolders(std::vector<std::string> folders, double stableSeconds)
    : watched(std::move(folders)), stable(stableSeconds) {}

// now is in seconds and must come from one clock across calls. With 2 seconds of stability, a file
// first seen at 10 and found changed at 11 is returned from 13 on, not 12.
std::vector<std::string> WatchedFolders::scan(double now) {
  std::vector<std::string> complete;
  for (const std::string& folder : watched) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end; entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (!name.empty() && name[0] == '.') {
        if (entry->is_directory(error))
          entry.disable_recursion_pending();
        continue;
      }
      struct stat status {};
      if (::lstat(entry->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        continue;
      Seen& seen = files[entry->path().string()];
      const long long modified = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
      if (seen.size != static_cast<long long>(status.st_size) || seen.modified != modified) {
        // New, or written to since: taken again once it is still, if it is another image.
        seen = Seen{static_cast<long long>(status.st_size), modified, now, false};
        continue;
      }
      if (seen.taken || now - seen.since < stable || openForWriting(entry->path().string()))
        continue;
      seen.taken = true;
      complete.push_back(entry->path().string());
    }
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(complete.begin(), complete.end());
  return complete;
}

RememberedKeys::RememberedKeys(std::string path) : file(std::move(path)) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      keys.insert(line);
}

// The UID comes first so that one image under two paths has one key. Without a valid one, path,
// size and modification time make the key, so a file that changes in either gets a new one.
std::string watchedFileKey(const std::string& path) {
  const DicomFile header(path);
  const std::string uid = header.getTrimmed(HeaderField::SopInstanceUid);
  if (header.hasHeader() && isValidUid(uid))
    return uid;
  std::error_code error;
  const auto size = fs::file_size(path, error);
  struct stat status {};
  ::stat(path.c_str(), &status);
  std::string key = "fichier " + path + " " + std::to_string(size) + " " + std::to_string(status.st_mtim.tv_sec);
  // A line break in a path would be read back as two keys.
  std::replace(key.begin(), key.end(), '\n', ' ');
  return key;
}

void RememberedKeys::add(const std::string& key) {
  // A key already known is not written twice. A new one stays in memory even if the file cannot be
  // written.
  if (!keys.insert(key).second)
    return;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  const std::string line = key + "\n";
  if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
    ::fsync(fd);
  ::close(fd);
}
