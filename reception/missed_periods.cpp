#include "missed_periods.h"

#include "history_dates.h"

#include <QDateTime>

#include <algorithm>

namespace {

QDate localDayOfUtc(const std::string& utc) {
  const QDateTime moment = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
  return moment.isValid() ? moment.toLocalTime().date() : QDate();
}

bool overlaps(const ServiceGap& gap, const DuePeriod& period) {
  return gap.first <= period.last && (!gap.last.isValid() || gap.last >= period.first);
}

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

std::vector<ServiceGap> outOfServiceGaps(const std::vector<UnitChange>& changes) {
  std::vector<const UnitChange*> ordered;
  for (const UnitChange& change : changes)
    if (change.field == "en_service")
      ordered.push_back(&change);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const UnitChange* a, const UnitChange* b) { return a->changedAt < b->changedAt; });
  std::vector<ServiceGap> gaps;
  for (const UnitChange* change : ordered) {
    const QDate day = localDayOfUtc(change->changedAt);
    const bool open = !gaps.empty() && !gaps.back().last.isValid();
    if (change->newValue == "non" && !open)
      gaps.push_back({day, QDate()});
    else if (change->newValue == "oui" && open)
      gaps.back().last = day;
  }
  return gaps;
}

std::vector<DuePeriod> periodsToAlert(const UnitEntry& unit, const std::vector<QDate>& judgedDays,
                                      const std::vector<ServiceGap>& gaps, const QDate& today,
                                      const std::string& node) {
  std::vector<DuePeriod> alerted;
  if (!unit.inService || !unit.answersFor(node))
    return alerted;
  const QDate firstDay = dayOf(unit.firstAcquired);
  const QDate registered = localDayOfUtc(unit.registered);
  for (const DuePeriod& period : missedPeriods(duePeriods(unit.periodicity, judgedDays, firstDay, today), today)) {
    if (registered.isValid() && period.last < registered)
      continue;
    if (std::any_of(gaps.begin(), gaps.end(), [&](const ServiceGap& gap) { return overlaps(gap, period); }))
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

std::string missedPeriodKey(const UnitEntry& unit, const DuePeriod& period) {
  return "manquant|" + keyPart(unit.manufacturer) + "|" + keyPart(unit.model) + "|" + keyPart(unit.serialNumber) +
         "|" + keyPart(unit.detectorId) + "|" + period.first.toString(Qt::ISODate).toStdString();
}

std::string imageAlertKey(const std::string& sopInstanceUid) { return "image|" + sopInstanceUid; }
