/*
 * Picks the periods without a judged image that deserve an alert, and builds the text keys of the
 * alerts. periodsToAlert() takes the missed periods of a unit and drops those that ended before
 * its registration or that meet a gap in its service; missedPeriodKey() then identifies a period
 * by its unit and first day.
 */
#include "missed_periods.h"

#include "history_dates.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The day depends on the zone: "2026-08-02T23:30:00Z" is 3 August at UTC+2. A text that does not
// parse gives a null date, which periodsToAlert() takes as no lower bound.
QDate localDayOfUtc(const std::string& utc) {
  const QDateTime moment = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
  return moment.isValid() ? moment.toLocalTime().date() : QDate();
}

// Without the escapes, "A|B" then "C" would give the same key as "A" then "B|C".
std::string keyPart(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '|' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::vector<DuePeriod> periodsToAlert(const UnitEntry& unit, const std::vector<QDate>& judgedDays,
                                      const std::vector<ServiceGap>& gaps, const QDate& today,
                                      const std::string& node, const std::string& test) {
  std::vector<DuePeriod> alerted;
  if (!unit.inService || !unit.answersFor(node))
    return alerted;
  const QDate firstDay = dayOf(unit.firstAcquiredFor(test));
  const QDate registered = localDayOfUtc(unit.registered);
  for (const DuePeriod& period : missedPeriods(duePeriods(unit.periodicity, judgedDays, firstDay, today), today)) {
    if (registered.isValid() && period.last < registered)
      continue;
    if (outOfServiceDuring(gaps, period))
      continue;
    alerted.push_back(period);
  }
  return alerted;
}

std::vector<QDate> daysOf(const std::vector<std::string>& isoDays) {
  std::vector<QDate> days;
  for (const std::string& text : isoDays) {
    const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    if (day.isValid())
      days.push_back(day);
  }
  return days;
}

std::string missedPeriodKey(const UnitEntry& unit, const DuePeriod& period, const std::string& test) {
  return "manquant|" + keyPart(unit.manufacturer) + "|" + keyPart(unit.model) + "|" + keyPart(unit.serialNumber) +
         "|" + keyPart(unit.detectorId) + "|" + period.first.toString(Qt::ISODate).toStdString() +
         (test.empty() ? std::string() : "|" + keyPart(test));
}

std::string imageAlertKey(const std::string& sopInstanceUid) { return "image|" + sopInstanceUid; }
