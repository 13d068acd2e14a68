/*
 * Cuts the time between two days into periods in which a unit should have an image, and tells
 * which were missed. duePeriods builds them by one of three rules chosen from the periodicity and
 * marks those holding an image; missedPeriods keeps the unmet ones that are over. Separately,
 * outOfServiceGaps turns register changes into date ranges and outOfServiceDuring tests a period
 * against them; combining the two results is left to the caller.
 */
#include "due_periods.h"

#include <QDateTime>

#include <algorithm>

namespace {

std::string day(const QDate& date) { return date.toString(QStringLiteral("dd/MM/yyyy")).toStdString(); }

// The last image day in [first, last], or an invalid date when there is none.
QDate lastImageIn(const std::vector<QDate>& days, const QDate& first, const QDate& last) {
  // A binary search, so the days must be sorted; duePeriods sorts its own copy first. The day just
  // before the one found is the candidate, and it may still fall before the period.
  const auto end = std::upper_bound(days.begin(), days.end(), last);
  if (end == days.begin() || *(end - 1) < first)
    return QDate();
  return *(end - 1);
}

QDate localDayOfUtc(const std::string& utc) {
  const QDateTime moment = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
  return moment.isValid() ? moment.toLocalTime().date() : QDate();
}

}  // namespace

bool isCalendarMonth(int days) { return days == 30 || days == 31; }

std::string periodicityText(int days) {
  if (days == kWeekly)
    return "hebdomadaire";
  if (isCalendarMonth(days))
    return "mensuelle";
  return days == 1 ? "quotidienne" : "tous les " + std::to_string(days) + " jours";
}

std::optional<int> periodicityValue(const std::string& typed) {
  const QString text = QString::fromStdString(typed).trimmed().toLower();
  if (text == QLatin1String("hebdomadaire") || text == QLatin1String("semaine"))
    return kWeekly;
  if (text == QLatin1String("mensuelle") || text == QLatin1String("mois"))
    return kMonthly;
  if (text == QLatin1String("quotidienne") || text == QLatin1String("jour"))
    return 1;
  bool isNumber = false;
  const int days = text.toInt(&isNumber);
  if (!isNumber || days < 1 || days > 366)
    return std::nullopt;
  return days;
}

std::string duePeriodText(const DuePeriod& period, int periodicity) {
  const char* what = periodicity == kWeekly ? "semaine" : isCalendarMonth(periodicity) ? "mois" : "période";
  return std::string(what) + " du " + day(period.first) + " au " + day(period.last);
}

std::vector<DueStatus> duePeriods(int periodicity, const std::vector<QDate>& imageDays, const QDate& firstDay,
                                  const QDate& lastDay) {
  std::vector<DueStatus> periods;
  // A periodicity of 0 must stop here: the rolling loop below would add 0 days and never end.
  if (!firstDay.isValid() || !lastDay.isValid() || lastDay < firstDay || periodicity < 1)
    return periods;
  std::vector<QDate> days = imageDays;
  std::sort(days.begin(), days.end());
  const auto add = [&](const QDate& first, const QDate& last) {
    const QDate seen = lastImageIn(days, first, last);
    periods.push_back({{first, last}, seen.isValid()});
    return seen;
  };
  if (periodicity == kWeekly) {
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday: a first day on a Wednesday moves back by
    // 3 - 1 = 2 days.
    for (QDate monday = firstDay.addDays(1 - firstDay.dayOfWeek()); monday <= lastDay; monday = monday.addDays(7))
      add(monday, monday.addDays(6));
  } else if (isCalendarMonth(periodicity)) {
    for (QDate start(firstDay.year(), firstDay.month(), 1); start <= lastDay; start = start.addMonths(1))
      add(start, start.addMonths(1).addDays(-1));
  } else {
    // Rolling: the next image is due within N days of the last one; a window without one is
    // missed, and the next window follows it.
    for (QDate start = firstDay; start <= lastDay;) {
      // With 10 days from the 1st and images on the 1st and 8th, the window 1 to 10 is cut to 1 to
      // 8 and the next starts on the 9th. With no image it stays 1 to 10 and the next starts on
      // the 11th.
      const QDate seen = add(start, start.addDays(periodicity - 1));
      // A window that was met ends with its last image, where the next one begins.
      if (seen.isValid())
        periods.back().period.last = seen;
      start = seen.isValid() ? seen.addDays(1) : start.addDays(periodicity);
    }
  }
  return periods;
}

std::vector<DuePeriod> missedPeriods(const std::vector<DueStatus>& periods, const QDate& today) {
  std::vector<DuePeriod> missed;
  // Strictly before: a period that ends today can still receive its image.
  for (const DueStatus& status : periods)
    if (!status.done && status.period.last < today)
      missed.push_back(status.period);
  return missed;
}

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
    // An invalid last day marks a gap still open. Thanks to this test, a repeated "non", or a
    // "oui" with no open gap, changes nothing.
    const bool open = !gaps.empty() && !gaps.back().last.isValid();
    if (change->newValue == "non" && !open)
      gaps.push_back({day, QDate()});
    else if (change->newValue == "oui" && open)
      gaps.back().last = day;
  }
  return gaps;
}

bool outOfServiceDuring(const std::vector<ServiceGap>& gaps, const DuePeriod& period) {
  // Two ranges overlap when each starts no later than the other ends; an open gap counts as having
  // no end.
  return std::any_of(gaps.begin(), gaps.end(), [&](const ServiceGap& gap) {
    return gap.first <= period.last && (!gap.last.isValid() || gap.last >= period.first);
  });
}
