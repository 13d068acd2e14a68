#pragma once

#include "tomosynthesis.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The "Profil" tab as a model without any widget: the z profile of a tomosynthesis volume (the
// reference ROI's or the field's mean and SNR at each plane's height) or the projections' field by
// angle, with the frame analysed and the frames beyond the tolerance marked and listed.

// Whose figures the curves follow. A projection has no reference ROI: its field is followed.
enum class ProfileQuantity { Reference, Field };

struct ProfilePoint {
  double position = 0.0;  // mm or degrees
  double mean = 0.0;
  double snr = 0.0;       // NaN when the frame is flat
};

struct StackProfileView {
  // Why there is no profile, when there is none (a 2D image, a volume not analysed).
  QString emptyText;
  bool planes = true;
  QString positionTitle;  // "Hauteur (mm)", "Angle (°)"
  QString meanTitle;      // "Moyenne (ROI de référence)", "Moyenne (champ)"
  QString snrTitle;
  std::vector<ProfilePoint> points;  // one per frame, lowest first
  std::optional<ProfilePoint> analysed;
  QString analysedText;  // "Plan analysé : plan 23 (22,5 mm)"
  QString departingTitle;  // "Artefacts de plan", "Projections anormales": the marks' name
  std::vector<ProfilePoint> departing;
  // What is listed under the chart: the tolerance, then each departing frame with its deviation.
  QStringList findings;

  bool empty() const { return points.empty(); }
};

// The profile of the examination's stack; a 2D image (no stack) gives the sentence saying why.
StackProfileView stackProfileView(const std::optional<StackExamination>& stack, ProfileQuantity quantity);
