#pragma once

#include "baseline.h"
#include "due_periods.h"
#include "exclusion_zones.h"
#include "history_database.h"
#include "image_findings.h"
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

// The reported verdict of a plate over the period: "Conforme", "Non-conformités : 2",
// "Contrôles manquants : 3", or both of the last two.
std::string periodVerdict(int nonConforming, int missedPeriods);

// The due periods of a unit of the register that a report from `from` to `to` answers for and
// that no judged image covers: those whose last day falls within the report's days (an open end:
// the unit's first image, or `today`), so that each period belongs to one report; none before the
// unit's first image, none not yet ended by `today`, none the unit did not end in service.
// `judgedDays` are the days of its judged images, anywhere in time.
std::vector<DuePeriod> missedInReport(const UnitEntry& unit, const std::vector<QDate>& judgedDays, const QDate& from,
                                      const QDate& to, const QDate& today);

// "Période : du 01/11/2026 au 30/11/2026": the days asked; an end not asked is the first or last
// day of the images found, said as such.
std::string reportPeriodText(const QDate& from, const QDate& to, const QDate& firstImage, const QDate& lastImage);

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
