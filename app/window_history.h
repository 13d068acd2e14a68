#pragma once

#include "baseline.h"
#include "history_database.h"
#include "history_settings.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

// A recorded image against its reference, as the "Référence" tab shows it: the reference and the
// comparison, or a note that says why there is none.
struct BaselineView {
  std::optional<ImageRecord> reference;
  std::optional<BaselineComparison> comparison;
  QString note;
  bool canMark = false;  // the image is not its reference and may become it
};

// The window's use of the results database: every image it measures is recorded (unless the
// settings say not to), and compared with its reference. A database that cannot be used is said
// once, through `warn`, and the measuring goes on without it.
class WindowHistory {
public:
  explicit WindowHistory(HistorySettings settings, std::function<void(const QString&)> warning);

  // Records the image; false when it could not be.
  bool record(const ImageRecord& image);
  // Makes the image of that UID the reference of its unit, plate and size class.
  bool markBaseline(const std::string& sopInstanceUid);
  // The reference of a recorded image.
  std::optional<ImageRecord> baselineOf(const ImageRecord& image);
  // The image against its reference, within the tolerance of the settings.
  BaselineView baselineView(const ImageRecord& image);
  const HistorySettings& settings() const { return options; }
  // The database, opened on first use; nothing when the history is off or cannot be opened.
  HistoryDatabase* openedDatabase();
  // Says, once for the window's life, that an image could not be recorded and why.
  void warnOnce(const std::string& reason);

private:
  HistorySettings options;
  std::function<void(const QString&)> warn;
  HistoryDatabase history;
  bool tried = false;
  bool warned = false;
};
