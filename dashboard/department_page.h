#pragma once

#include "baseline.h"
#include "due_periods.h"
#include "history_database.h"

#include <QDate>
#include <QDateTime>

#include <optional>
#include <string>
#include <vector>

// The department on one web page: for each site and unit of the register, its last image, its
// status in colour and in words, its last values against the reference and its trend over the
// last twelve weeks. One self-contained HTML file (inline SVG and CSS, no script) that opens from
// a shared folder in any browser. No display library: falvane-report and the node write it.

// The page's name in its folder.
extern const char* const kDashboardFileName;  // "index.html"
// How far back the trend looks.
constexpr int kTrendDays = 12 * 7;

struct DashboardRequest {
  std::string folder;          // where the page is written (created when missing)
  QDate today = QDate::currentDate();
  QDateTime writtenAt = QDateTime::currentDateTime();
  BaselineCriteria criteria;   // for a judgment that did not keep its tolerances
  std::string lastReport;      // the last PDF report, linked when the file exists; empty: none
  std::string version;         // the program's, said at the page's foot
};

// What the page says of one test of one unit (the 2D receptor test: test ""). Everything is the
// history's own judgment: the findings of the last image against the reference it is judged with
// (imageFindings()), the due periods missed since the last judged image (missedInReport()).
struct DashboardRow {
  enum class State { Conforming, NonConforming, Missed, OutOfService, NoImage };
  UnitEntry unit;
  std::string test;
  State state = State::NoImage;
  std::optional<ImageRecord> last;        // the last dated image of the test
  int daysAgo = 0;                        // from its day to today
  std::vector<std::string> findings;      // what is wrong with it; empty when conforming
  std::vector<DuePeriod> missed;          // since the last judged image, in order
  std::optional<Reference> reference;     // the one it is judged against; none for a first reference
  BaselineCriteria tolerances;            // the ones its judgment was made with
  std::vector<BaselineDeviation> values;  // ROI 1 moyenne, ROI 1 RSB, mAs against the reference
  struct Point {
    QDate day;
    double mean = 0.0;
    double snr = 0.0;
  };
  std::vector<Point> trend;                           // the last kTrendDays, in order
  std::optional<Reference> current;                   // the reference valid at the last image (bands)
  std::vector<std::pair<std::string, std::string>> maps;  // label and path of its existing maps
};

// "Conforme", "Non conforme", "Contrôle manquant", "Hors service", "Aucune image datée".
std::string stateWords(DashboardRow::State state);
// The CSS class and data-etat value of a state: "conforme", "non-conforme", "manquant",
// "hors-service", "sans-image".
std::string stateKey(DashboardRow::State state);

// The row of one test of a unit: the one place that reads what the page shows of it, so that a
// second test of a unit (tomosynthesis planes) is one more call.
DashboardRow dashboardRow(HistoryDatabase& history, const UnitEntry& unit, const std::string& test,
                          const DashboardRequest& request);
// Every unit of the register, by site; throws FalvaneError when the history cannot be read.
std::vector<DashboardRow> dashboardRows(HistoryDatabase& history, const DashboardRequest& request);

// The page's HTML (UTF-8).
std::string dashboardPage(const std::vector<DashboardRow>& rows, const DashboardRequest& request);

// Writes the page into the request's folder, aside then renamed over the previous one; returns
// its path. Throws FalvaneError when the history cannot be read or the page cannot be written.
std::string writeDashboard(HistoryDatabase& history, const DashboardRequest& request);

// A link from a page of `folder` to `target`: relative when the target is inside the folder,
// otherwise a file:// URL; percent-encoded either way (accents, spaces, "#").
std::string pageLink(const std::string& folder, const std::string& target);
