#include "export_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>

ExportTarget::ExportTarget(std::string target) : target(std::move(target)) {}

ExportTarget::~ExportTarget() {
  if (temporary)
    std::remove(writing.c_str());
}

bool ExportTarget::open() {
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    writing = target;
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) {
      failure = std::strerror(errno);
      return false;
    }
    ::close(fd);
    return true;
  }
  // A file its owner made read-only is not replaced behind their back.
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    failure = std::strerror(errno);
    return false;
  }
  const std::filesystem::path path(target);
  std::string pattern =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(&pattern[0]);
  if (fd < 0) {
    failure = std::strerror(errno);
    return false;
  }
  // The file keeps the permissions of the one it replaces, or gets those of a new file.
  mode_t mode = existing.st_mode & 07777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  ::close(fd);
  writing = pattern;
  temporary = true;
  return true;
}

bool ExportTarget::commit() {
  if (!temporary)
    return true;
  // On disk before it takes the target's name, so that a crash cannot leave an empty file.
  const int fd = ::open(writing.c_str(), O_RDONLY);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0)
    ::close(fd);
  if (!synced || std::rename(writing.c_str(), target.c_str()) != 0) {
    failure = std::strerror(errno);
    return false;
  }
  temporary = false;
  return true;
}

std::string inputAmongImages(const std::string& output, const std::vector<std::string>& images) {
  std::error_code error;
  if (!std::filesystem::exists(output, error))
    return std::string();
  for (const std::string& image : images)
    if (std::filesystem::equivalent(output, image, error))
      return image;
  return std::string();
}
