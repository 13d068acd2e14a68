#pragma once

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

// A unit's plate or detector with no QC image for longer than its period.
struct MissingCheck {
  std::string site;
  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string detectorId;
  std::string lastAcquired;  // ISO 8601
  double daysSince = 0.0;
  long long period = 0;      // how many periods have gone by since: 1 for the first
};

// The units, plates and detectors of the history whose last image was acquired more than
// `periodDays` before `now` (seconds since the epoch, local dates), in the history's order.
std::vector<MissingCheck> missingChecks(const std::vector<ImageRecord>& images, double now, double periodDays);
// What identifies one missing check: the unit, its plate or detector, its last image and the
// period; the node alerts once for each.
std::string missingCheckKey(const MissingCheck& check);
Alert missingCheckAlert(const MissingCheck& check, double periodDays);

// "01/12/2026 09:30:00" from ISO 8601; the text as it is when it is not a date.
std::string shownDate(const std::string& iso);
