#pragma once

#include "baseline.h"
#include "exclusion_zones.h"
#include "history_database.h"
#include "image_findings.h"
#include "report_periods.h"
#include "report_settings.h"
#include "uniformity.h"

#include <QDate>

#include <functional>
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
  ReportSettings signOff;         // the protocol named and who signs (each unit has its own periodicity)
  // The day the report is made: a due period that has not ended by then is not missed.
  QDate today = QDate::currentDate();
  // Told the images done out of the total as the report is made; the report is given up, and
  // nothing written, when it answers false. Called on the writing thread.
  std::function<bool(int done, int total)> progress;

  bool covers(const ImageRecord& image) const;
  ExclusionZones zones;           // and the zones left out of them
};

// Writes the French PDF report of the history for the period, on A4, every page with the title,
// the period and its number "n / N": a first page that names the sites, the period, the protocol
// and the criteria applied, with one line per unit, plate or detector and size class (images,
// last image, verdict with a colour mark); the list of non-conformities with their figures and
// comments; then for each unit and plate its references (when, by whom, why) and the table of its
// images, the trends of the unit's plates (a colour each, with their references and tolerance
// bands), the d_PV maps of the non-conforming images and of the last image of each plate; and a
// sign-off block. Each image is shown with the criteria its judgment was made with, each set of
// criteria listed once with the images it judged, and the images judged again with when and by
// whom. Every unit of the register that the filters name is reported, even without an image; a
// period without any image gives a report that says so. Reads only the period's records. False,
// with the reason (UTF-8), when it cannot be written or the progress callback cancelled it.
bool writePdfReport(HistoryDatabase& history, const ReportRequest& request, const std::string& path,
                    std::string& problem);

// What writePdfReport says when it was cancelled.
extern const char* const kReportCancelled;
