#pragma once

#include "due_periods.h"
#include "history_database.h"

#include <QDate>

#include <string>
#include <vector>

// What the report says of a period, without drawing anything.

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
