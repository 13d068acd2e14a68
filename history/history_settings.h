#pragma once

#include <string>
#include <vector>

// The section [historique] of the user's settings file (see uniformitySettingsPath()).
struct HistorySettings {
  bool record = true;            // enregistrer: the window records what it measures
  std::string database;          // fichier: the database; empty for HistoryDatabase::defaultPath()
  double tolerancePct = 10.0;    // tolerance: deviation from the reference allowed, in %
};

// A missing file gives the defaults; a value that cannot be taken keeps its default and is
// named in `problems` (UTF-8).
HistorySettings readHistorySettings(const std::string& path, std::vector<std::string>& problems);
