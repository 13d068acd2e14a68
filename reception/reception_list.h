#pragma once

#include <string>
#include <vector>

// One image the node took, as the window's "Réception" view lists it.
struct ReceptionEntry {
  std::string date;     // "2026-12-01 09:30:00", when it was analysed
  std::string source;   // "réseau AE_TITLE" or "dossier DIR"
  std::string uid;      // its SOP Instance UID, when it has a valid one
  std::string path;     // the file analysed (or kept in refuses/)
  std::string verdict;  // the uniformity verdict, or "Refusée", "Échec"
  std::string detail;   // what failed, or why it was refused
  bool alert = false;   // an alert was raised for it
};

// $XDG_STATE_HOME/falvane/recus.tsv: one line per image analysed, appended by the node; the node
// reads it when it starts, to analyse what a stop left stored and not analysed, and the window
// reads it.
class ReceptionList {
public:
  explicit ReceptionList(std::string path);
  bool append(const ReceptionEntry& entry) const;
  std::vector<ReceptionEntry> read() const;
  const std::string& path() const { return file; }

private:
  std::string file;
};
