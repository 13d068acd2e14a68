#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class NodeJournal;

// What the command line adds to the settings.
struct NodeOptions {
  std::vector<std::string> watchedFolders;  // --watch, beside [reception] dossiers
  std::string roiFolder;                    // --rois; empty: found as falvane-export finds it
  std::string option = "CR et DR";          // --option
  std::string settingsFile;                 // empty: $XDG_CONFIG_HOME/falvane/falvane.ini
  std::string clockFile;                    // $FALVANE_CLOCK (see NodeClock); empty: the system clock
};

// The node: the DICOM receiver, the watched folders, the analysis of each image as it comes
// (one at a time, in order, on the examining road of falvane-export), the regular look for the
// missed QC periods of the units it answers for, and the alerts, each claimed in the department's
// history first so that one node alone sends it. run() returns when stop() is asked, once the association in
// progress is over and every image received is analysed.
class ReceptionNode {
public:
  ReceptionNode(NodeOptions options, NodeJournal& journal);
  // 0 after a clean stop; 1 when the node cannot start (the port is taken, the storage cannot be
  // made).
  int run();
  // Safe from any thread.
  void stop();

private:
  NodeOptions options;
  NodeJournal& journal;
  std::mutex guard;
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
};
