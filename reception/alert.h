#pragma once

#include "due_periods.h"
#include "history_database.h"

#include <string>
#include <vector>

// An alert as the node tells it, by e-mail and on the desktop (UTF-8).
struct Alert {
  std::string subject;
  std::string body;
};

// The unit, plate or detector, site and date of an image, then what failed, with the values.
Alert failingImageAlert(const ImageRecord& image, const std::vector<std::string>& failures);

// An image analysed whose result files could not all be written: the image is analysed again
// at the next start. The file, its UID and why each file failed.
Alert unrecordedResultAlert(const std::string& path, const std::string& uid, const std::vector<std::string>& failures);

// A missed due period of a unit of the register: its site, unit, register name, plate or
// detector, the period (duePeriodText()) and its last image; the tomosynthesis test's says
// that it is the missed test ("contrôle hebdomadaire de tomosynthèse manquant").
Alert missedPeriodAlert(const UnitEntry& unit, const DuePeriod& period, const std::string& test = std::string());

// A header value on one line: every line break (CR, LF, CR LF, and the other Unicode ones) is a
// space, so that a value never adds a line to an alert.
std::string oneLineValue(const std::string& value);

// "01/12/2026 09:30:00" from ISO 8601; the text as it is when it is not a date.
std::string shownDate(const std::string& iso);
