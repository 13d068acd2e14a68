#pragma once

#include <string>

// What the node says of itself, for the window: $XDG_STATE_HOME/falvane/noeud.etat.
struct NodeState {
  bool listening = false;  // the node runs and its DICOM port is open
  bool running = false;    // the node runs (watching folders, say)
  std::string aeTitle;
  int port = 0;
  long pid = 0;
  std::string since;       // when it started, "2026-12-01 09:30:00"
};

void writeNodeState(const std::string& folder, const NodeState& state);
// The state written by the node; a node whose process is gone is neither running nor listening.
NodeState readNodeState(const std::string& folder);
