/*
 * Turns one plate's results into the French wording of a report. The three functions share no
 * state and can be called in any order. Two of them only assemble text from counts and dates; the
 * one in the middle filters the due periods by report range and service life, then keeps the
 * missed ones.
 */
#include "report_periods.h"

#include "history_dates.h"

#include <QDateTime>

std::string periodVerdict(int nonConforming, int missedPeriods) {
  std::vector<std::string> said;
  if (nonConforming > 0)
    said.push_back("Non-conformités : " + std::to_string(nonConforming));
  if (missedPeriods > 0)
    said.push_back("Contrôles manquants : " + std::to_string(missedPeriods));
  if (said.empty())
    return "Conforme";
  std::string joined = said.front();
  for (std::size_t i = 1; i < said.size(); ++i)
    joined += " ; " + said[i];
  return joined;
}

std::vector<DuePeriod> missedInReport(const UnitEntry& unit, const std::vector<QDate>& judgedDays, const QDate& from,
                                      const QDate& to, const QDate& today) {
  const QDate first = dayOf(unit.firstAcquired);
  // With no end asked, the periods are laid out up to today.
  const QDate last = to.isValid() ? to : today;
  if (!first.isValid() || !last.isValid())
    return {};
  // Out of service: due only the periods it ended in service.
  const QDate retired =
      unit.inService ? QDate() : QDateTime::fromString(QString::fromStdString(unit.retiredAt), Qt::ISODate).toLocalTime().date();
  if (!unit.inService && !retired.isValid())
    return {};
  std::vector<DueStatus> answered;
  for (const DueStatus& status : duePeriods(unit.periodicity, judgedDays, first, last)) {
    // The last day alone decides. A period from 29/06 to 05/07 is left out of a June report and
    // counted in the July one.
    const bool inReport = status.period.last <= last && (!from.isValid() || status.period.last >= from);
    // Strictly before: a period ending on the very day of retirement is not due.
    if (inReport && (!retired.isValid() || status.period.last < retired))
      answered.push_back(status);
  }
  return missedPeriods(answered, today);
}

std::string reportPeriodText(const QDate& from, const QDate& to, const QDate& firstImage, const QDate& lastImage) {
  const auto shown = [](const QDate& date) { return date.toString(QStringLiteral("dd/MM/yyyy")).toStdString(); };
  if (from.isValid() && to.isValid())
    return "Période : du " + shown(from) + " au " + shown(to);
  // Only the first image is tested, so callers must pass a valid last image whenever the first is
  // valid.
  if (!firstImage.isValid()) {
    if (from.isValid())
      return "Période : à partir du " + shown(from) + " (aucune image datée trouvée)";
    if (to.isValid())
      return "Période : jusqu'au " + shown(to) + " (aucune image datée trouvée)";
    return "Période : dates inconnues (aucune image datée trouvée)";
  }
  if (from.isValid())
    return "Période : du " + shown(from) + " au " + shown(lastImage) + " (fin : date de la dernière image trouvée)";
  if (to.isValid())
    return "Période : du " + shown(firstImage) + " au " + shown(to) + " (début : date de la première image trouvée)";
  return "Période : du " + shown(firstImage) + " au " + shown(lastImage) + " (dates des images trouvées)";
}

