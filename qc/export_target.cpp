#include "export_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace {

// The temporary files being written, where a signal handler can reach them: fixed buffers, no
// allocation. Outputs are written on several threads at once (the maps of an image): a slot is
// taken by one of them before it copies its path in, and a path is removed only once complete.
constexpr int kTemporarySlots = 16;
enum SlotState : int { kFree, kFilling, kKept };
char temporaries[kTemporarySlots][4096];
std::atomic<int> slotState[kTemporarySlots];
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

int keepTemporary(const std::string& path) {
  if (path.size() >= sizeof temporaries[0])
    return -1;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    int free = kFree;
    if (slotState[slot].compare_exchange_strong(free, kFilling)) {
      std::memcpy(temporaries[slot], path.c_str(), path.size() + 1);
      slotState[slot] = kKept;
      return slot;
    }
  }
  return -1;
}

void forgetTemporary(int slot) {
  if (slot >= 0)
    slotState[slot] = kFree;
}

void removeTemporaries(int signal) {
  for (int slot = 0; slot < kTemporarySlots; ++slot)
    if (slotState[slot] == kKept)
      ::unlink(temporaries[slot]);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The permissions a new file does not get, read once: reading them means setting them, and a
// file another thread created meanwhile (the maps are written side by side) would get none
// withheld.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t set = ::umask(0);
    ::umask(set);
    return set;
  }();
  return mask;
}

}  // namespace

ExportTarget::ExportTarget(std::string targetPath) : target(std::move(targetPath)) {}

ExportTarget::ExportTarget(StandardOutput) : target("-"), fd(STDOUT_FILENO), standardOutput(true) {}

ExportTarget::~ExportTarget() {
  if (fd >= 0 && !standardOutput)
    ::close(fd);
  if (temporary)
    std::remove(writing.c_str());
  forgetTemporary(slot);
}

bool ExportTarget::fail() {
  failure = std::strerror(errno);
  return false;
}

bool ExportTarget::open() {
  if (standardOutput)
    return true;
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    writing = target;
    fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd >= 0 || fail();
  }
  // A file its owner made read-only is not replaced behind their back.
  if (exists && ::access(target.c_str(), W_OK) != 0)
    return fail();
  const std::filesystem::path path(target);
  std::string pattern =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  fd = ::mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0)
    return fail();
  // The file keeps the permissions of the one it replaces, or gets those of a new file.
  const mode_t mode = exists ? existing.st_mode & 07777 : 0666 & ~processUmask();
  ::fchmod(fd, mode);
  writing = pattern;
  temporary = true;
  slot = keepTemporary(writing);
  return true;
}

bool ExportTarget::append(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return fail();
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool ExportTarget::commit() {
  if (standardOutput)
    return true;
  const int file = std::exchange(fd, -1);
  // On disk before it takes the target's name, so that a crash cannot leave an empty file; a
  // full disk or a lost network share may only show at this point.
  if (temporary && ::fsync(file) != 0) {
    fail();
    ::close(file);
    return false;
  }
  if (::close(file) != 0)
    return fail();
  if (!temporary)
    return true;
  if (std::rename(writing.c_str(), target.c_str()) != 0)
    return fail();
  temporary = false;
  forgetTemporary(std::exchange(slot, -1));
  return true;
}

bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error))
    return fs::equivalent(a, b, error);
  const fs::path first = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path second = fs::weakly_canonical(fs::absolute(b, error), error);
  return !error && first == second;
}

std::string inputAmongImages(const std::string& output, const std::vector<std::string>& files) {
  for (const std::string& file : files)
    if (sameFile(output, file))
      return file;
  return std::string();
}



void removeTemporariesOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = removeTemporaries;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}
