#pragma once

#include "baseline.h"
#include "due_periods.h"
#include "tomosynthesis.h"
#include "uniformity.h"
#include "uniformity_view.h"

#include <QString>

#include <optional>
#include <vector>

// The badge beside the buttons: the image's whole judgment, not its uniformity alone. It names
// each part that does not pass — the uniformity ("Homogénéité : Non conforme"), the comparison
// with the reference ("Hors tolérance : ROI 1 moyenne +13,0 %"), a missed period of its unit
// ("Contrôle manquant : semaine du … au …") — and reads "Conforme" only when the image passes
// both its uniformity and its reference. Red when a part fails, grey when the uniformity could not
// be judged, amber for artefacts to look at, green otherwise. Texts in French typography.
struct JudgmentBadge {
  QString text;
  QString tooltip;
  VerdictTone tone = VerdictTone::NotEvaluable;
  QString colour;  // "#rrggbb", the background of that tone
};

// What the badge is made from: the image's uniformity; its comparison with the reference valid
// at its date (nothing when there is none yet, or no history), with why there is none; and the
// missed periods of its unit, with the unit's periodicity.
struct JudgmentParts {
  const UniformityResult* uniformity = nullptr;
  // A tomosynthesis object: the plane (or projection) analysed, named beside the uniformity.
  const StackExamination* stack = nullptr;
  std::optional<BaselineComparison> comparison;
  QString noComparison;  // why there is no comparison: "Aucune référence.", "Date inconnue : …"
  std::vector<DuePeriod> missedPeriods;
  int periodicity = kWeekly;
};

JudgmentBadge judgmentBadge(const JudgmentParts& parts);

// The background of a tone, as "#rrggbb".
QString toneColour(VerdictTone tone);

// A deviation from the reference with its sign and unit: "ROI 1 moyenne +13,0 %", "Écart PV max
// -6,0 points".
QString signedDeviation(const BaselineDeviation& deviation);
