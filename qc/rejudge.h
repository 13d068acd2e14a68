#pragma once

#include "baseline.h"
#include "examination.h"

#include <QDate>

#include <functional>
#include <string>
#include <vector>

class HistoryDatabase;

// What judging a period's images again made.
struct RejudgeOutcome {
  int rejudged = 0;                  // images judged again and recorded with their new judgment
  std::vector<std::string> unread;   // "path : reason" of each file that could not be read again;
                                     // its image keeps its judgment
};

// Judges again, from their files, the images of the history acquired from `from` to `to` (both
// included; an invalid day leaves that end open), with today's settings: each new judgment is
// recorded beside the earlier ones, with its date, its criteria and who asked (`by`). `progress`,
// when given, is told the images done out of the total and stops the work when it answers false.
RejudgeOutcome rejudgePeriod(HistoryDatabase& history, const QDate& from, const QDate& to,
                             const ExaminationSettings& settings, const BaselineCriteria& reproducibility,
                             const std::string& by, const std::function<bool(int, int)>& progress = {});
