#pragma once

#include <mutex>
#include <string>

// The node's journal: one line per event, in French and its typography, each with its local date
// and time as a French reader writes them ("01/12/2026 09:30:00"). Written to
// $XDG_STATE_HOME/falvane/node.log, and to standard error as well, so that a terminal shows it and
// systemd's journal keeps it when the node runs as a service. Safe to write from any thread. Never
// given a secret: the settings' password is not one of the texts the node writes.
class NodeJournal {
public:
  explicit NodeJournal(std::string path, bool toStandardError = true);
  NodeJournal(const NodeJournal&) = delete;
  NodeJournal& operator=(const NodeJournal&) = delete;

  void write(const std::string& event);
  const std::string& path() const { return file; }
  // True when the last line could not be appended to the file (a full disk, say).
  bool failing() const;

private:
  std::string file;
  bool echo;
  bool lastFailed = false;
  mutable std::mutex guard;
};

// "2026-12-01 09:30:00", local time: the date of a record the program reads back.
std::string journalDate();
// "01/12/2026 09:30:00", local time: the date of a journal line.
std::string journalLineDate();
