#pragma once

#include "baseline.h"
#include "exclusion_zones.h"
#include "history_database.h"
#include "uniformity.h"

#include <QDate>

#include <string>
#include <vector>

// What a report covers: the images acquired from one day to another, both included (an invalid
// day leaves that end open), of the sites, units (serial numbers) and plates or detectors named
// (none named: all). An image without a date belongs to no period: it is reported only when
// neither end is given.
struct ReportRequest {
  QDate from;
  QDate to;
  std::vector<std::string> sites;
  std::vector<std::string> units;
  std::vector<std::string> plates;
  BaselineCriteria criteria;      // how far from its reference an image may be
  std::string version;            // the program's, printed in the report
  UniformitySettings uniformity;  // for the maps of the images whose files are still there

  bool covers(const ImageRecord& image) const;
  ExclusionZones zones;           // and the zones left out of them
};

// Writes the French PDF report of the history for the period, on A4: the sites, then for each
// unit its plates or detectors and their references (when, by whom, why), a table of its images
// (date, plate, size, kV, mAs, ROI 1 mean and SNR, uniformity figures and verdict, the reference
// each was compared with and the result) and the trend of ROI 1's mean for each plate and size
// class with each reference over its period and its tolerance band; the date it was made and
// the version. False, with the reason (UTF-8), when it cannot be written or the period has no
// image.
bool writePdfReport(HistoryDatabase& history, const ReportRequest& request, const std::string& path,
                    std::string& problem);
