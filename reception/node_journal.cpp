#include "node_journal.h"

#include "french_typography.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

std::string journalDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string journalLineDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

NodeJournal::NodeJournal(std::string path, bool toStandardError) : file(std::move(path)), echo(toStandardError) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
}

void NodeJournal::write(const std::string& event) {
  // A line is one event: a received value with a line break in it must not forge another.
  std::string line = journalLineDate() + " " + frenchTypography(event);
  for (char& c : line)
    if (c == '\n' || c == '\r')
      c = ' ';
  line += '\n';
  const std::lock_guard<std::mutex> lock(guard);
  // Opened for each line, in append mode: a journal moved away by logrotate is made again.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  lastFailed = fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size());
  if (fd >= 0)
    ::close(fd);
  if (echo) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

bool NodeJournal::failing() const {
  const std::lock_guard<std::mutex> lock(guard);
  return lastFailed;
}
