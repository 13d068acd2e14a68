#pragma once

#include <QDateTime>
#include <QString>

// How the axes of the "Suivi" charts are labelled, apart from the charts.

// A time axis: from noon of the day before the first moment to noon of a day after the last,
// with a tick every whole number of days. Ticks at noon fall on distinct days even across a
// change of clock, so that no day is written twice.
struct DateAxisLayout {
  QDateTime from;
  QDateTime to;
  int tickCount = 2;
  int stepDays = 1;
  QString format;  // "dd/MM/yyyy"
};

// The layout for moments from `first` to `last` (ms since the epoch, local time), with at most
// `maxIntervals` intervals between ticks.
DateAxisLayout dateAxisLayout(qint64 first, qint64 last, int maxIntervals);

// The printf format of a value axis whose ticks are `step` apart: fixed decimals, as many as the
// step needs, so that 11630 is never written "1,163e+04".
QString valueLabelFormat(double step);
