/*
 * Draws a trend chart of values over time with a QPainter: title, axes, tolerance bands, series
 * and a legend. The plot first gathers the bounds of its points and references, pads them, then
 * maps times and values to painter positions. The axis and series helpers receive those positions,
 * not the raw data. Tick choice and number formatting are separate functions that need no painter.
 * A caller asks for the height at a given width first, then draws in an area of that size, with
 * the same unit.
 */
#include "trend_plot.h"

#include "french_typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// A legend entry: a swatch and a name.
struct Entry {
  QColor colour;
  bool dashed;
  bool ring;
  QString text;
};

// Both the measuring and the drawing of the legend take their entries from here, so they wrap the
// same list. The ring is explained once, however many series hold a flagged point.
std::vector<Entry> entriesOf(const std::vector<PlotSeries>& series, const QString& note) {
  std::vector<Entry> entries;
  bool flagged = false;
  for (const PlotSeries& one : series) {
    entries.push_back({one.colour, one.dashed, false, one.name});
    flagged = flagged || std::find(one.flagged.begin(), one.flagged.end(), true) != one.flagged.end();
  }
  if (!note.isEmpty())
    entries.push_back({Qt::gray, true, false, note});
  if (flagged)
    entries.push_back({flaggedColour(), false, true, QStringLiteral("image signalée (non conforme ou hors tolérance)")});
  return entries;
}

}  // namespace

QFont reportFont(int points, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"), points);
  font.setBold(bold);
  // No ligatures: the words of the report are found by a search, "filtre" as typed.
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

QColor plateColour(int index) {
  // Well told apart on paper and on screen; past them, hues a golden angle apart.
  static const QColor colours[] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),
                                   QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194),
                                   QColor(23, 190, 207),  QColor(188, 189, 34)};
  // The index must not be negative: only the upper end is checked before the table is read.
  constexpr int known = sizeof(colours) / sizeof(colours[0]);
  if (index < known)
    return colours[index];
  // Index 8 gives hue 200, index 9 gives 337 and index 10 wraps round to 115. A hue within 20
  // degrees of red is moved on by 40, so 350 becomes 30 and 10 becomes 50.
  const int hue = static_cast<int>(std::fmod(200.0 + 137.508 * (index - known), 360.0));
  // Away from the flagged red.
  return QColor::fromHsv(hue < 20 || hue > 340 ? (hue + 40) % 360 : hue, 200, 170);
}

QColor flaggedColour() { return QColor(214, 0, 0); }

QLocale frenchLocale() {
  QLocale locale(QLocale::French, QLocale::France);
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

// Picks days, Mondays or firsts of months by the length of the range, in local time. Each tick
// stands at midnight, so the first one can fall before the given start; the bottom axis skips what
// lies outside the plot.
std::vector<std::pair<qint64, QString>> dateTicks(qint64 first, qint64 last) {
  const QLocale french = frenchLocale();
  const QDate start = QDateTime::fromMSecsSinceEpoch(first).date();
  const QDate end = QDateTime::fromMSecsSinceEpoch(last).date();
  const qint64 days = start.daysTo(end);
  std::vector<QDate> dates;
  bool monthly = false;
  if (days <= 14) {
    for (QDate d = start; d <= end; d = d.addDays(1))
      dates.push_back(d);
  } else if (days <= 120) {
    // Mondays, the weekly QC's rhythm.
    for (QDate d = start.addDays((8 - start.dayOfWeek()) % 7); d <= end; d = d.addDays(7))
      dates.push_back(d);
  } else {
    monthly = true;
    const int step = days <= 800 ? 1 : 3;
    QDate d(start.year(), start.month(), 1);
    if (d < start)
      d = d.addMonths(1);
    // With a step of 3 this moves on to January, April, July or October, so the quarters fall on
    // the same months whatever the start. With a step of 1 it does nothing.
    while ((d.month() - 1) % step != 0)
      d = d.addMonths(1);
    for (; d <= end; d = d.addMonths(step))
      dates.push_back(d);
  }
  std::vector<std::pair<qint64, QString>> ticks;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const QDate& d = dates[i];
    // The year is written on the first tick and on each January only, which keeps the other labels
    // short.
    QString label = monthly ? french.toString(d, i == 0 || d.month() == 1 ? QStringLiteral("MMM yyyy") : QStringLiteral("MMM"))
                            : french.toString(d, QStringLiteral("dd/MM"));
    ticks.emplace_back(QDateTime(d, QTime(0, 0)).toMSecsSinceEpoch(), label);
  }
  return ticks;
}

// Rounds the ideal step up to 1, 2, 5 or 10 times a power of ten. From 0 to 23 with 5 wanted, the
// raw step 4.6 becomes 5 and the ticks are 0, 5, 10, 15 and 20.
std::vector<double> valueTicks(double low, double high, int wanted) {
  std::vector<double> ticks;
  // Written as a negation so that a NaN bound also ends here, with no ticks.
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high))
    return ticks;
  const double raw = (high - low) / std::max(1, wanted);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  for (const double factor : {1.0, 2.0, 5.0, 10.0})
    if (factor * magnitude >= raw) {
      step = factor * magnitude;
      break;
    }
  // Repeated addition drifts a little. The tolerance of a billionth of a step keeps a last tick
  // that lands just above the high bound, and the same tolerance turns a near-zero remainder into
  // a plain 0.
  for (double v = std::ceil(low / step) * step; v <= high + step * 1e-9; v += step)
    ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
  return ticks;
}

QString axisNumber(double value, int decimals) {
  // Written in C first, then given the French marks: no exponent, whatever the magnitude.
  QString digits = QString::number(std::abs(value), 'f', decimals);
  const int point = digits.indexOf(QLatin1Char('.'));
  QString whole = point < 0 ? digits : digits.left(point);
  // Going from right to left leaves the positions still to come unchanged: 1234567 is split at 4,
  // then at 1, giving 1 234 567. The space is a non-breaking one.
  for (int at = whole.size() - 3; at > 0; at -= 3)
    whole.insert(at, QChar(0x00A0));
  // True when the rounded text holds only zeros and the point. So -0.004 at two decimals reads
  // "0,00", without a minus sign.
  const bool zero = digits.count(QLatin1Char('0')) + (point < 0 ? 0 : 1) == digits.size();
  return (value < 0 && !zero ? QStringLiteral("-") : QString()) + whole +
         (point < 0 ? QString() : QLatin1Char(',') + digits.mid(point + 1));
}

std::vector<std::pair<double, QString>> valueAxis(double low, double high) {
  if (!(high > low)) {
    // Equal bounds are spread so that ticks exist: 100 becomes 99 to 101, and 0 becomes -0.5 to
    // 0.5.
    const double pad = std::max(std::abs(high) * 0.01, 0.5);
    low -= pad, high += pad;
  }
  const std::vector<double> values = valueTicks(low, high);
  // A step of 0.5 gives one decimal and a step of 20 gives none. The small term added to the
  // logarithm keeps a step a hair under 0.1, as a subtraction can leave it, from asking for two
  // decimals. With fewer than two ticks, 1.0 stands in and gives none.
  const double step = values.size() > 1 ? values[1] - values[0] : 1.0;
  // As many decimals as the step has, so that no two labels read the same.
  const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 15);
  std::vector<std::pair<double, QString>> axis;
  for (const double v : values)
    axis.emplace_back(v, axisNumber(v, decimals));
  return axis;
}

// The typography is applied once here, so the legend is measured and drawn with the same text.
TrendPlot::TrendPlot(QString name, std::vector<PlotSeries> plotted, QString bandNote)
    : title(frenchTypography(name)), series(std::move(plotted)), note(frenchTypography(bandNote)) {
  for (PlotSeries& one : series)
    one.name = frenchTypography(one.name);
}

// Repeats the wrapping done by draw(): font, swatch, gaps and line height must be changed in both
// places together. It leaves the painter's font changed.
double TrendPlot::legendHeight(QPainter& painter, double width, double unit) const {
  painter.setFont(reportFont(6));
  const QFontMetricsF metrics(painter.font(), painter.device());
  const double swatch = 16 * unit, gap = 8 * unit, line = metrics.height() * 1.3;
  double x = 0, lines = 1;
  for (const Entry& entry : entriesOf(series, note)) {
    const double w = swatch + 3 * unit + metrics.horizontalAdvance(entry.text) + gap;
    // An entry wider than the whole line stays on the line it starts, instead of leaving an empty
    // one before it.
    if (x > 0 && x + w > width) {
      ++lines;
      x = 0;
    }
    x += w;
  }
  return lines * line;
}

double TrendPlot::height(QPainter& painter, double width, double unit) const {
  painter.setFont(reportFont(7));
  const double titleHeight = QFontMetricsF(painter.font(), painter.device()).height() * 1.4;
  // In draw(), the legend starts 113 units less 0.6 of a text line below the title, so 116 units
  // leave a little room under it. The width must be the one of the area drawn in later, or the
  // legend may wrap differently.
  return titleHeight + 116 * unit + legendHeight(painter, width, unit);
}

// The ticks come as painter positions. Labels end 37 units from the left of the area and the plot
// starts at 40, which leaves a gap of 3.
void drawValueAxis(QPainter& painter, const QRectF& area, const QRectF& plot, const QFontMetricsF& metrics, double unit,
                   const std::vector<std::pair<double, QString>>& ticksAtY) {
  for (const auto& [y, label] : ticksAtY) {
    painter.setPen(QPen(QColor(225, 225, 225), 0.4 * unit));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), y - metrics.height() / 2, 37 * unit, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, label);
  }
}

// Points without a finite position are skipped and the line joins their neighbours directly. Line,
// dots and rings are drawn in three passes, so that no dot or line of this series covers a ring.
void drawSeries(QPainter& painter, const DrawnSeries& series, double lineWidth, double dotRadius, double unit) {
  const auto shown = [&series](std::size_t i) { return std::isfinite(series.points[i].second); };
  QPainterPath path;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    if (!shown(i))
      continue;
    const QPointF point(series.points[i].first, series.points[i].second);
    // The first finite point opens the path, wherever it stands in the list. A lone point gives no
    // line, only its dot.
    if (path.elementCount() == 0)
      path.moveTo(point);
    else
      path.lineTo(point);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(series.colour, lineWidth, series.dashed ? Qt::DashLine : Qt::SolidLine));
  painter.drawPath(path);
  painter.setPen(Qt::NoPen);
  painter.setBrush(series.colour);
  for (std::size_t i = 0; i < series.points.size(); ++i)
    if (shown(i))
      painter.drawEllipse(QPointF(series.points[i].first, series.points[i].second), dotRadius, dotRadius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(flaggedColour(), 1.0 * unit));
  // Flags match points by index, so skipped points must keep their place in the list. A flag list
  // shorter than the points leaves the rest unflagged.
  for (std::size_t i = 0; i < series.points.size(); ++i)
    if (i < series.flagged.size() && series.flagged[i] && shown(i))
      painter.drawEllipse(QPointF(series.points[i].first, series.points[i].second), 4.0 * unit, 4.0 * unit);
}

void drawBottomAxis(QPainter& painter, const QRectF& plot, const QFontMetricsF& metrics, double unit,
                    const std::vector<std::pair<double, QString>>& ticksAtX) {
  double widest = 0;
  for (const auto& tick : ticksAtX)
    widest = std::max(widest, metrics.horizontalAdvance(tick.second));
  const double spacing = ticksAtX.size() > 1 ? ticksAtX[1].first - ticksAtX[0].first : plot.width();
  // Writes only one label in so many when they would touch. With labels 20 wide, a unit of 1 and
  // ticks 10 apart, 26 / 10 rounds up to 3, so every third is written. The tick marks are all
  // kept.
  const int every = std::max(1, static_cast<int>(std::ceil((widest + 6 * unit) / std::max(spacing, 1.0))));
  for (std::size_t i = 0; i < ticksAtX.size(); ++i) {
    const double x = ticksAtX[i].first;
    if (x < plot.left() || x > plot.right())
      continue;
    painter.setPen(QPen(Qt::black, 0.6 * unit));
    painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 3 * unit));
    if (i % every == 0)
      painter.drawText(QRectF(x - widest, plot.bottom() + 3 * unit, 2 * widest, metrics.height()), Qt::AlignHCenter,
                       ticksAtX[i].second);
  }
}

void TrendPlot::draw(QPainter& painter, const QRectF& area, double unit) const {
  painter.save();
  const QFont titleFont = reportFont(7, true);
  painter.setFont(titleFont);
  const double titleHeight = QFontMetricsF(titleFont, painter.device()).height() * 1.4;
  painter.setPen(Qt::black);
  painter.drawText(QRectF(area.left(), area.top(), area.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, title);
  painter.setFont(reportFont(6));
  const QFontMetricsF metrics(painter.font(), painter.device());
  // The plot area leaves room for the value labels on the left and the dates under it.
  const QRectF plot(area.left() + 40 * unit, area.top() + titleHeight + metrics.height() * 0.6, area.width() - 48 * unit,
                    110 * unit - metrics.height() * 2.6);

  double low = HUGE_VAL, high = -HUGE_VAL;
  qint64 first = 0, last = 0;
  bool any = false;
  for (const PlotSeries& one : series)
    for (const auto& [at, value] : one.points) {
      // A NaN value changes neither bound, because both comparisons with it are false.
      low = std::min(low, value), high = std::max(high, value);
      first = any ? std::min(first, at) : at, last = any ? std::max(last, at) : at;
      any = true;
    }
  painter.setPen(QPen(Qt::black, 0.6 * unit));
  painter.drawRect(plot);
  // Without points there is no range to scale by, so only the title, the frame and this message
  // are drawn. The painter's state must be restored on this path too.
  if (!any) {
    painter.drawText(plot, Qt::AlignCenter, QStringLiteral("aucune valeur sur la période"));
    painter.restore();
    return;
  }
  // The scale also takes in the references with their bands, so a band far from the measured
  // values still shows in full height.
  for (const PlotSeries& one : series)
    for (const PlotSeries::Reference& reference : one.references) {
      low = std::min(low, reference.value - reference.band), high = std::max(high, reference.value + reference.band);
    }
  // Values all at 100 would give a zero height to divide by. They are spread to 99 and 101, and
  // the margin below then makes it 98.84 to 101.16.
  if (high - low < std::max(std::abs(high) * 0.01, 1e-6)) {
    const double pad = std::max(std::abs(high) * 0.01, 0.5);
    low -= pad, high += pad;
  }
  const double margin = (high - low) * 0.08;
  low -= margin, high += margin;
  // Under one day of data, a day is added on each side, which centres a single point and keeps the
  // divisor in xOf above zero. Longer ranges get a thirtieth on each side: one day for 30 days.
  if (last - first < 86400000) {
    first -= 86400000, last += 86400000;
  } else {
    const qint64 pad = (last - first) / 30;
    first -= pad, last += pad;
  }
  // Both functions read the bounds by reference, so the bounds must have their final values before
  // the first call. Painter positions grow downwards, hence the subtraction from the bottom for
  // values.
  const auto xOf = [&](qint64 at) { return plot.left() + double(at - first) / double(last - first) * plot.width(); };
  const auto yOf = [&](double value) { return plot.bottom() - (value - low) / (high - low) * plot.height(); };

  std::vector<std::pair<double, QString>> values;
  for (const auto& [v, label] : valueAxis(low, high))
    values.emplace_back(yOf(v), label);
  drawValueAxis(painter, area, plot, metrics, unit, values);
  std::vector<std::pair<double, QString>> dates;
  for (const auto& [at, label] : dateTicks(first, last))
    dates.emplace_back(xOf(at), label);
  drawBottomAxis(painter, plot, metrics, unit, dates);

  // The clip starts after the axes, whose labels lie outside the plot, and ends before the legend
  // for the same reason. It cuts references whose dates run past the time range, as only the
  // points set that range.
  painter.setClipRect(plot);
  // The tolerance bands, then the references, then the points: each plate in its colour.
  for (const PlotSeries& one : series)
    for (const PlotSeries::Reference& reference : one.references) {
      QColor light = one.colour;
      light.setAlpha(40);
      painter.fillRect(QRectF(QPointF(xOf(reference.from), yOf(reference.value + reference.band)),
                              QPointF(xOf(reference.to), yOf(reference.value - reference.band)))
                           .normalized(),
                       light);
      painter.setPen(QPen(one.colour, 0.8 * unit, Qt::DashLine));
      painter.drawLine(QPointF(xOf(reference.from), yOf(reference.value)), QPointF(xOf(reference.to), yOf(reference.value)));
    }
  painter.setRenderHint(QPainter::Antialiasing);
  for (const PlotSeries& one : series) {
    // Every point is converted, one for one, so that the flags copied here still match by index.
    DrawnSeries drawn{one.colour, one.dashed, {}, one.flagged};
    for (const auto& [at, value] : one.points)
      drawn.points.emplace_back(xOf(at), yOf(value));
    drawSeries(painter, drawn, 1.2 * unit, 2.0 * unit, unit);
  }
  painter.setClipping(false);

  // The legend under the dates, wrapped: never cut.
  const double swatch = 16 * unit, gap = 8 * unit, line = metrics.height() * 1.3;
  // Starts under the row of date labels: 3 units for the tick marks, then 1.4 text lines.
  double x = 0, y = plot.bottom() + 3 * unit + metrics.height() * 1.4;
  for (const Entry& entry : entriesOf(series, note)) {
    const double w = swatch + 3 * unit + metrics.horizontalAdvance(entry.text) + gap;
    // The same test as in legendHeight(), which is how the height reserved fits the lines drawn.
    if (x > 0 && x + w > area.width()) {
      y += line;
      x = 0;
    }
    const double middle = y + line / 2;
    if (entry.ring) {
      painter.setPen(QPen(entry.colour, 1.0 * unit));
      painter.drawEllipse(QPointF(area.left() + x + swatch / 2, middle), 4.0 * unit, 4.0 * unit);
    } else {
      painter.setPen(QPen(entry.colour, 1.2 * unit, entry.dashed ? Qt::DashLine : Qt::SolidLine));
      painter.drawLine(QPointF(area.left() + x, middle), QPointF(area.left() + x + swatch, middle));
    }
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left() + x + swatch + 3 * unit, y, w, line), Qt::AlignLeft | Qt::AlignVCenter, entry.text);
    x += w;
  }
  painter.restore();
}
