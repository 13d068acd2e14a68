#pragma once

#include "due_periods.h"
#include "history_database.h"

#include <QDate>

#include <string>
#include <vector>

// Which missed QC periods a node alerts, and under which key the department's history keeps each
// alert (see HistoryDatabase::claimAlert()): text keys, which keep their meaning in a copied
// history.

// The missed periods of a unit that the node named `node` alerts on `today`: none when the unit
// is out of service or the node does not answer for it; otherwise each due period from the one of
// its first image (see duePeriods()) that ended before `today` without a judged image, that ends
// on or after the day the unit entered the register (an old history's gaps are not news), and in
// which the unit was never out of service.
// `test` is the weekly test the periods are of (see UnitEntry::testsDue()), `judgedDays` the days
// of its judged images; the tomosynthesis test is due from the period of the unit's first plane.
std::vector<DuePeriod> periodsToAlert(const UnitEntry& unit, const std::vector<QDate>& judgedDays,
                                      const std::vector<ServiceGap>& gaps, const QDate& today,
                                      const std::string& node, const std::string& test = std::string());

// "2026-08-03" days as dates; a text that is no day is left out.
std::vector<QDate> daysOf(const std::vector<std::string>& isoDays);

// "manquant|Acme|Mammo 3000|SN42|PL01|2026-08-03": the unit, its plate or detector and the first
// day of the period ("|" and "\" in a value are escaped with "\"), then "|tomosynthèse" for the
// tomosynthesis test (the 2D test keeps the key it always had).
std::string missedPeriodKey(const UnitEntry& unit, const DuePeriod& period, const std::string& test = std::string());
// "image|<SOP Instance UID>".
std::string imageAlertKey(const std::string& sopInstanceUid);
