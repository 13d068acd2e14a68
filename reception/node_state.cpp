/*
 * Saves the node's state as key=value lines and loads it back, believing the two flags only when
 * the process with the recorded pid still exists.
 */
#include "node_state.h"

#include "received_storage.h"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

std::string statePath(const std::string& folder) { return (std::filesystem::path(folder) / "noeud.etat").string(); }

}  // namespace

void writeNodeState(const std::string& folder, const NodeState& state) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // writeFileWhole() renames a finished file into place, so a reader meets the old state or the
  // new one, not a mixture.
  writeFileWhole(statePath(folder), "ecoute=" + std::string(state.listening ? "oui" : "non") +
                                        "\nactif=" + (state.running ? "oui" : "non") + "\naet=" + state.aeTitle +
                                        "\nport=" + std::to_string(state.port) + "\npid=" + std::to_string(state.pid) +
                                        "\ndepuis=" + state.since + "\n");
}

NodeState readNodeState(const std::string& folder) {
  std::map<std::string, std::string> values;
  std::ifstream in(statePath(folder));
  for (std::string line; std::getline(in, line);)
    if (const std::size_t equal = line.find('='); equal != std::string::npos)
      values[line.substr(0, equal)] = line.substr(equal + 1);
  NodeState state;
  state.aeTitle = values["aet"];
  // A key absent from the file gives an empty string here, hence port 0 and pid 0. The test below
  // needs a pid above zero, since kill(0, 0) would probe the caller's own process group and
  // succeed.
  state.port = std::atoi(values["port"].c_str());
  state.pid = std::atol(values["pid"].c_str());
  state.since = values["depuis"];
  // A node killed without a word leaves its state behind: its process says whether it runs.
  const bool alive = state.pid > 0 && (::kill(static_cast<pid_t>(state.pid), 0) == 0 || errno == EPERM);
  state.running = alive && values["actif"] == "oui";
  state.listening = state.running && values["ecoute"] == "oui";
  return state;
}
