#pragma once

#include "baseline.h"

#include <optional>
#include <string>
#include <vector>

// The section [historique] of the user's settings file (see uniformitySettingsPath()).
struct HistorySettings {
  bool record = true;            // enregistrer: the window records what it measures
  std::string database;          // fichier: the database; empty for HistoryDatabase::defaultPath()
  // tolerance: the relative change from the reference allowed, in %; tolerance_points: the change
  // of a largest uniformity deviation allowed, in points of %.
  BaselineCriteria criteria;
};

// A tolerance typed by a user ("5", "7,5" or "7.5"): a finite number of 0 or more; nothing
// otherwise.
std::optional<double> toleranceValue(const std::string& text);

// A missing file gives the defaults; a value that cannot be taken keeps its default and is
// named in `problems` (UTF-8).
HistorySettings readHistorySettings(const std::string& path, std::vector<std::string>& problems);
