#pragma once

#include "exclusion_zones.h"
#include "history_database.h"
#include "uniformity.h"

#include <string>

// What a report covers: the images acquired from one day to another, both included
// ("2026-12-01"); an empty bound is open.
struct ReportRequest {
  std::string from;
  std::string to;
  double tolerancePct = 10.0;  // deviation from the reference allowed, in %
  std::string version;         // the program's, printed in the report
  UniformitySettings uniformity;  // for the maps of the images whose files are still there
  ExclusionZones zones;           // and the zones left out of them
};

// Writes the French PDF report of the history for the period, on A4: the sites, then for each
// unit its plates or detectors, a table of its images (date, plate, size, kV, mAs, ROI 1 mean
// and SNR, uniformity figures and verdict, largest deviation from the reference) and the trend of
// ROI 1's mean with the reference and its tolerance band; the date it was made and the version.
// False, with the reason (UTF-8), when it cannot be written or the period has no image.
bool writePdfReport(HistoryDatabase& history, const ReportRequest& request, const std::string& path,
                    std::string& problem);
