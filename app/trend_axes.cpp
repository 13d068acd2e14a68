#include "trend_axes.h"

#include <algorithm>
#include <cmath>

DateAxisLayout dateAxisLayout(qint64 first, qint64 last, int maxIntervals) {
  const QDate firstDay = QDateTime::fromMSecsSinceEpoch(std::min(first, last)).date();
  const QDate lastDay = QDateTime::fromMSecsSinceEpoch(std::max(first, last)).date();
  // From the day before the first to the day after the last: a point is never on the edge.
  const int days = static_cast<int>(firstDay.daysTo(lastDay)) + 2;
  const int mostIntervals = std::max(maxIntervals, 1);
  DateAxisLayout layout;
  layout.stepDays = std::max(1, (days + mostIntervals - 1) / mostIntervals);
  const int intervals = (days + layout.stepDays - 1) / layout.stepDays;
  layout.tickCount = intervals + 1;
  layout.from = QDateTime(firstDay.addDays(-1), QTime(12, 0));
  layout.to = layout.from.addDays(static_cast<qint64>(intervals) * layout.stepDays);
  layout.format = QStringLiteral("dd/MM/yyyy");
  return layout;
}

QString valueLabelFormat(double step) {
  // The fewest decimals that write the step exactly: 0,5 needs one, 0,25 two, 1 and 20 none.
  int decimals = 0;
  if (step > 0 && std::isfinite(step))
    while (decimals < 6) {
      const double scaled = step * std::pow(10.0, decimals);
      if (std::abs(scaled - std::round(scaled)) <= 1e-6 * scaled)
        break;
      ++decimals;
    }
  return QStringLiteral("%.") + QString::number(decimals) + QLatin1Char('f');
}
