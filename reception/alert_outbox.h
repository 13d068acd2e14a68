#pragma once

#include "alert.h"
#include "reception_settings.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class NodeJournal;

// An alert kept on disk, as the window lists it.
struct StoredAlert {
  std::string file;
  std::string date;     // "2026-12-01 09:30:00"
  std::string state;    // "attente": the e-mail is still to be sent; "envoyee"; "locale": no relay set
  std::string subject;
  std::string body;
};

// Every alert is written to $XDG_STATE_HOME/falvane/alertes/ before anything else is tried, so
// that none is lost: one file each, whose name ends with its state. A courier thread sends the
// ones waiting by e-mail, and tries again those it could not send, at the settings' interval and
// when the node starts again; each failure is journalled. A desktop notification is shown when
// the alert is raised, when a session bus is there.
class AlertOutbox {
public:
  AlertOutbox(std::string folder, AlertSettings settings, NodeJournal& journal);
  ~AlertOutbox();
  AlertOutbox(const AlertOutbox&) = delete;
  AlertOutbox& operator=(const AlertOutbox&) = delete;

  // Starts the courier (it sends what an earlier run left waiting).
  void start();
  void stop();
  void raise(const Alert& alert);

  static std::vector<StoredAlert> read(const std::string& folder);
  // $XDG_STATE_HOME/falvane/alertes
  static std::string defaultFolder();

private:
  void deliver();
  void sendWaiting();

  std::string folder;
  AlertSettings settings;
  NodeJournal& journal;
  std::mutex guard;
  std::condition_variable wake;
  bool stopping = false;
  bool news = false;
  unsigned counter = 0;
  std::thread courier;
};
