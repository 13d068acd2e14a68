#pragma once

#include <string>
#include <vector>

// The protocol and test the report says it applies, as a physicist files it.
extern const char* const kDefaultProtocol;

// The section [rapport] of the user's settings file (see uniformitySettingsPath()): what the
// report names and who signs it, and the department's status page.
struct ReportSettings {
  std::string protocol = kDefaultProtocol;  // protocole
  int periodicityDays = 7;                  // periodicite: days allowed between two images of a plate
  std::string operatorName;                 // operateur
  std::string physicistName;                // physicien
  // tableau_de_bord: the folder of the department's status page, which the node rewrites after
  // each image and each check of the due periods; empty: no page.
  std::string dashboardFolder;
  // dernier_rapport: the PDF report the page links to (the file a scheduled falvane-report
  // writes); empty: none.
  std::string lastReport;
};

// A missing file gives the defaults; a value that cannot be taken keeps its default and is named
// in `problems` (UTF-8).
ReportSettings readReportSettings(const std::string& path, std::vector<std::string>& problems);
