#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// The folders the node watches for images that units export to a share. A file is taken once it
// is complete: its size and time unchanged for `stableSeconds`, and open for writing by no
// process of this machine. Hidden files (a writer's temporary name) are left alone. Each file is
// given once by scan(); which images were already analysed, across restarts, is kept by RememberedKeys.
class WatchedFolders {
public:
  WatchedFolders(std::vector<std::string> folders, double stableSeconds);
  // The files that became complete since the last scan, in name order.
  std::vector<std::string> scan(double now);
  const std::vector<std::string>& folders() const { return watched; }

private:
  struct Seen {
    long long size = -1;
    long long modified = 0;
    double since = 0.0;  // when it was first seen with that size and time
    bool taken = false;
  };
  std::vector<std::string> watched;
  double stable;
  std::map<std::string, Seen> files;
};

// True while a process of this machine holds the file open for writing.
bool openForWriting(const std::string& path);

// What identifies a file of the watched folders once analysed: its SOP Instance UID, or for a
// file whose header cannot be read, its path, size and time.
std::string watchedFileKey(const std::string& file);

// Keys kept one a line in a file, across restarts: the watched files already analysed
// ($XDG_STATE_HOME/falvane/dossiers-vus.txt), the missing checks already told.
class RememberedKeys {
public:
  explicit RememberedKeys(std::string path);
  bool contains(const std::string& key) const { return keys.count(key) > 0; }
  void add(const std::string& key);

private:
  std::string file;
  std::set<std::string> keys;
};
