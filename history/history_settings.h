#pragma once

#include "baseline.h"
#include "uniformity_settings.h"

#include <optional>
#include <string>
#include <vector>

// The section [historique] of the user's settings file (see uniformitySettingsPath()).
struct HistorySettings {
  bool record = true;            // enregistrer: the window records what it measures
  // fichier: an SQLite file; base: a PostgreSQL database, "postgresql://user@host:port/dbname",
  // which several workstations and nodes share. Empty for HistoryDatabase::defaultPath().
  std::string database;
  // mot_de_passe: the PostgreSQL password, taken only from a settings file that no one else may
  // read; never written anywhere else. Without it, libpq's ~/.pgpass (or $PGPASSFILE) is read.
  std::string password;
  // tolerance: the relative change from the reference allowed, in %; tolerance_points: the change
  // of a largest uniformity deviation allowed, in points of %.
  BaselineCriteria criteria;
};

// A PostgreSQL database's address rather than a file's path.
bool isServerLocation(const std::string& location);
// A location as it may be shown: an address (any "scheme://", valid or not) without any password
// it holds, after "user:" or as its "password=" parameter. Every message naming a location
// shows it so.
std::string shownLocation(const std::string& location);

// What tolerance and tolerance_points take: a finite number of 0 or more.
const NumberRange& toleranceRange();
// A tolerance typed by a user ("5", "7,5" or "7.5") in that range; nothing otherwise.
std::optional<double> toleranceValue(const std::string& text);

// A missing file gives the defaults; a value that cannot be taken keeps its default and is
// named in `problems` (UTF-8).
HistorySettings readHistorySettings(const std::string& path, std::vector<std::string>& problems);

// The password of [historique] in the user's settings file, when that file is the user's own;
// empty otherwise.
std::string historyPassword();
