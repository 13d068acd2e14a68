#include "reception_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace {

std::string cell(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  return text;
}

}  // namespace

ReceptionList::ReceptionList(std::string path) : file(std::move(path)) {}

bool ReceptionList::append(const ReceptionEntry& entry) const {
  const std::string line = cell(entry.date) + "\t" + cell(entry.source) + "\t" + cell(entry.uid) + "\t" +
                           cell(entry.path) + "\t" + cell(entry.verdict) + "\t" + cell(entry.detail) + "\t" +
                           (entry.alert ? "alerte" : "") + "\n";
  // One write in append mode: a line is never interleaved with another writer's, nor half there
  // unless the disk is full, and a reader skips a line that has not all its cells.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::fsync(fd);
  ::close(fd);
  return written;
}

std::vector<ReceptionEntry> ReceptionList::read() const {
  std::vector<ReceptionEntry> entries;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    if (cells.size() != 7)
      continue;
    entries.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6] == "alerte"});
  }
  return entries;
}
