#pragma once

#include "reception_settings.h"
#include "storage_scp.h"

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

class NodeJournal;
class ReceivedStorage;

// The node's DICOM port. It listens itself, on the address it is set to (DcmSCP listens on every
// address), and serves each connection on a thread of its own with a StorageScp, up to
// [reception] associations_max at once: a silent or slow sender never holds the others back.
// Beyond the bound, an association is refused as busy, on a thread too (as many again at most;
// past that the connection is closed at once), so that a flood cannot take the node's threads.
class DicomListener {
public:
  DicomListener(const ReceptionSettings& settings, const AdmissionSettings& admission, ReceivedStorage& storage,
                NodeJournal& journal, StorageScp::Stored stored);
  ~DicomListener();
  DicomListener(const DicomListener&) = delete;
  DicomListener& operator=(const DicomListener&) = delete;

  // Opens the port on the address of the settings (all addresses when it is empty); false with
  // the reason.
  bool open(std::string& reason);
  // Takes connections until stop() is asked, then waits for the associations in progress.
  void serve();
  void stop() { stopping = true; }

private:
  struct Association {
    std::thread thread;
    std::atomic<bool> done{false};
    bool busy = false;
  };
  void start(int connection);
  // Joins the associations that ended; the number still in progress, served and refused.
  void reapEnded(int& serving, int& refusing);

  ReceptionSettings settings;
  AdmissionSettings admission;
  ReceivedStorage& storage;
  NodeJournal& journal;
  StorageScp::Stored stored;
  std::atomic<bool> stopping{false};
  int listening = -1;
  std::list<std::unique_ptr<Association>> associations;
};
