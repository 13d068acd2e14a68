#pragma once

#include <string>
#include <vector>

// The protocol and test the report says it applies, as a physicist files it.
extern const char* const kDefaultProtocol;

// The section [rapport] of the user's settings file (see uniformitySettingsPath()): what the
// report names and who signs it.
struct ReportSettings {
  std::string protocol = kDefaultProtocol;  // protocole
  int periodicityDays = 7;                  // periodicite: days allowed between two images of a plate
  std::string operatorName;                 // operateur
  std::string physicistName;                // physicien
};

// A missing file gives the defaults; a value that cannot be taken keeps its default and is named
// in `problems` (UTF-8).
ReportSettings readReportSettings(const std::string& path, std::vector<std::string>& problems);
