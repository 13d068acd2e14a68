#pragma once

#include <QDateTime>

#include <string>

// The node's "now": the system clock, or the local date and time written in a file (ISO 8601,
// "2027-01-11T09:00:00"), read again at each question, so that a test or a rehearsal moves the
// node through weeks without waiting for them. falvane-node takes the file from $FALVANE_CLOCK.
class NodeClock {
public:
  // `file` empty: the system clock.
  explicit NodeClock(std::string file = std::string());
  static NodeClock fromEnvironment();

  const std::string& file() const { return path; }
  // Local time. When the file cannot be read or holds no date, the system clock, and `problem`
  // says why (UTF-8); otherwise `problem` is emptied.
  QDateTime now(std::string& problem) const;

private:
  std::string path;
};

// The local calendar day of a moment, in the system's zone ($TZ respected).
QDate localDay(const QDateTime& moment);
