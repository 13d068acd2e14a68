#pragma once

#include "history_database.h"

#include <QDate>

#include <optional>
#include <string>
#include <vector>

// When a unit's QC is due. A periodicity is a number of days: 7 is once per ISO week (Monday to
// Sunday), 30 or 31 once per calendar month, any other N a rolling window of N whole days after
// each image. Days are local calendar days: the hour of an image never matters.

constexpr int kWeekly = 7;
constexpr int kMonthly = 30;

// One due period, both days included.
struct DuePeriod {
  QDate first;
  QDate last;
  bool operator==(const DuePeriod& other) const { return first == other.first && last == other.last; }
};

// "hebdomadaire", "mensuelle", "tous les 10 jours".
std::string periodicityText(int days);
// The periodicity a user types: "hebdomadaire" (or "semaine", "7"), "mensuelle" (or "mois",
// "30", "31"), or a number of days from 1 to 366; nothing otherwise.
std::optional<int> periodicityValue(const std::string& text);
bool isCalendarMonth(int days);

// "semaine du 03/08/2026 au 09/08/2026", "mois du 01/08/2026 au 31/08/2026", "période du … au …".
std::string duePeriodText(const DuePeriod& period, int periodicity);

// The due periods of a unit, in order, from the one holding `firstDay` (the day of its first
// image) to the one holding `lastDay`, given the days of its judged images. A rolling window met
// by an image ends with the last image in it, and the next window starts the day after: periods
// follow each other without gap nor overlap. Each comes with whether an image falls in it.
struct DueStatus {
  DuePeriod period;
  bool done = false;
};
std::vector<DueStatus> duePeriods(int periodicity, const std::vector<QDate>& imageDays, const QDate& firstDay,
                                  const QDate& lastDay);

// The periods among those that are missed: ended before `today` with no image in them.
std::vector<DuePeriod> missedPeriods(const std::vector<DueStatus>& periods, const QDate& today);

// Days a unit was out of service, both ends included; `last` invalid while it still is.
struct ServiceGap {
  QDate first;
  QDate last;
};
// From the register's changes of the unit's "en_service" (UTC moments, taken as local days).
std::vector<ServiceGap> outOfServiceGaps(const std::vector<UnitChange>& changes);
// A period in which the unit was out of service, be it a day, is not due.
bool outOfServiceDuring(const std::vector<ServiceGap>& gaps, const DuePeriod& period);
