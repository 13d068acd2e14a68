#pragma once

#include "baseline.h"
#include "due_periods.h"
#include "history_database.h"
#include "history_settings.h"

#include <QDate>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A recorded image against its reference, as the "Référence" tab shows it: the reference and the
// comparison, or a note that says why there is none.
struct BaselineView {
  std::optional<Reference> reference;
  std::optional<BaselineComparison> comparison;
  BaselineCriteria criteria;  // the reproducibility tolerances the image was judged with
  QString note;
  // The verdict the history holds of the image with the criteria it was judged with, whether it
  // was judged again, and for a reference which reference it follows.
  QString judgment;
  bool canMark = false;  // the image is not its reference and may become it (it has a date)
};

// The judgment recorded of an image in French: its verdict and the criteria it was judged with,
// then when and by whom it was judged again when the history holds more than one judgment.
QString recordedJudgment(const ImageRecord::Uniformity& judgment);

// How a reference came to be: "première image", or "définie le 07/01/2025 10:00 par marie :
// nouvelle plaque".
QString referenceOrigin(const Reference& reference);
// A reference as the tab names it: "01/12/2026 09:00 (week1.dcm), première image".
QString referenceTitle(const Reference& reference);

// The window's use of the results database: every image it measures is recorded (unless the
// settings say not to), and compared with its reference. A database that cannot be used is said
// once, through `warn`, and the measuring goes on without it.
class WindowHistory {
public:
  explicit WindowHistory(HistorySettings settings, std::function<void(const QString&)> warning);

  // Records the image; false when it could not be.
  bool record(const ImageRecord& image);
  // Makes the image of that UID a reference of its unit, plate and size class from its date on,
  // with why (may be empty) and the user's name.
  bool markBaseline(const std::string& sopInstanceUid, const std::string& reason);
  // The reference valid at a recorded image's date.
  std::optional<Reference> baselineOf(const ImageRecord& image);
  // The image as the history holds it (its last judgment), against the reference it is judged
  // with (the one before it for a reference), with the tolerances of its judgment (those of the
  // settings for a judgment that did not keep them).
  BaselineView baselineView(const ImageRecord& image);
  const HistorySettings& settings() const { return options; }
  // The missed QC periods of the image's unit up to `today` (see missedInReport()), from the day
  // the unit entered the register: an old history's gaps are not news. Nothing without history.
  std::vector<DuePeriod> missedPeriodsOf(const ImageRecord& image, const QDate& today, int& periodicity);
  // The database, opened on first use; nothing when the history is off or cannot be opened.
  HistoryDatabase* openedDatabase();
  // The file of the database, for a thread that opens it on its own connection.
  std::string databasePath() const;
  // Says, once for the window's life, that an image could not be recorded and why.
  void warnOnce(const std::string& reason);

private:
  HistorySettings options;
  std::function<void(const QString&)> warn;
  HistoryDatabase history;
  bool tried = false;
  bool warned = false;
};
