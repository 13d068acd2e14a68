/*
 * Lays out and paints one profile plot, from top to bottom: title, framed plot with its two axes,
 * the position's name, then a legend that wraps onto as many lines as it needs. The caller asks
 * height() for the room, then gives draw() an area of the same width with the same unit. Both
 * build their legend with entriesOf(), so the lines counted by legendLines() are the lines
 * painted. draw() finds the ranges from the finite values, turns positions and values into device
 * coordinates, and hands axes and series to the shared drawing helpers.
 */
#include "profile_plot.h"

#include "french_typography.h"
#include "trend_plot.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// A legend entry: a swatch and a name.
struct Entry {
  QColor colour;
  Qt::PenStyle style;
  bool ring;
  QString text;
};

// The frame analysed has its entry in every plot, but the ring is explained only when some series
// has a flagged frame. The number of entries, and so the height of the plot, therefore depends on
// the data.
std::vector<Entry> entriesOf(const std::vector<ProfileSeries>& series, const QString& analysedName,
                             const QString& flaggedName) {
  std::vector<Entry> entries;
  for (const ProfileSeries& one : series)
    entries.push_back({one.colour, one.dashed ? Qt::DashLine : Qt::SolidLine, false, one.name});
  entries.push_back({Qt::darkGray, Qt::DotLine, false, analysedName});
  const bool anyFlagged = std::any_of(series.begin(), series.end(), [](const ProfileSeries& one) {
    return std::find(one.flagged.begin(), one.flagged.end(), true) != one.flagged.end();
  });
  if (anyFlagged)
    entries.push_back({flaggedColour(), Qt::SolidLine, true, flaggedName});
  return entries;
}

// The lines the legend wraps onto at that width.
int legendLines(const std::vector<Entry>& entries, const QFontMetricsF& metrics, double width, double unit) {
  // These measures and the wrapping test below are repeated in draw(); change both together, or
  // the height reserved no longer fits the legend painted.
  const double swatch = 16 * unit, gap = 8 * unit;
  double x = 0;
  int lines = 1;
  for (const Entry& entry : entries) {
    const double w = swatch + 3 * unit + metrics.horizontalAdvance(entry.text) + gap;
    // An entry wider than the whole line stays on the line it starts, since x is 0 there. At a
    // width of 130, entries of 60, 60 and 50 reach 120, then 170 would overflow: two lines.
    if (x > 0 && x + w > width) {
      ++lines;
      x = 0;
    }
    x += w;
  }
  return lines;
}

}  // namespace

ProfilePlot::ProfilePlot(QString name, QString position, std::vector<ProfileSeries> plotted, double analysedAt,
                         QString analysedLabel, QString flaggedLabel)
    : title(frenchTypography(name)), positionName(frenchTypography(position)), series(std::move(plotted)),
      analysed(analysedAt), analysedName(frenchTypography(analysedLabel)), flaggedName(frenchTypography(flaggedLabel)) {
  for (ProfileSeries& one : series)
    one.name = frenchTypography(one.name);
}

double ProfilePlot::height(QPainter& painter, double width, double unit) const {
  painter.setFont(reportFont(7));
  const double titleHeight = QFontMetricsF(painter.font(), painter.device()).height() * 1.4;
  painter.setFont(reportFont(6));
  const QFontMetricsF metrics(painter.font(), painter.device());
  // The plot, the position's name under it, and the legend.
  return titleHeight + 116 * unit +
         metrics.height() * 1.3 * (1 + legendLines(entriesOf(series, analysedName, flaggedName), metrics, width, unit));
}

void ProfilePlot::draw(QPainter& painter, const QRectF& area, double unit) const {
  painter.save();
  const QFont titleFont = reportFont(7, true);
  painter.setFont(titleFont);
  const double titleHeight = QFontMetricsF(titleFont, painter.device()).height() * 1.4;
  painter.setPen(Qt::black);
  painter.drawText(QRectF(area.left(), area.top(), area.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, title);
  painter.setFont(reportFont(6));
  const QFontMetricsF metrics(painter.font(), painter.device());
  // The 40 units on the left are for the value labels. The heights fit those of height(): the plot
  // ends two text heights short of title + 110 units, and the name and the legend follow below.
  const QRectF plot(area.left() + 40 * unit, area.top() + titleHeight + metrics.height() * 0.6, area.width() - 48 * unit,
                    110 * unit - metrics.height() * 2.6);

  double low = HUGE_VAL, high = -HUGE_VAL, first = HUGE_VAL, last = -HUGE_VAL;
  for (const ProfileSeries& one : series)
    for (const auto& [at, value] : one.points)
      if (std::isfinite(value)) {
        // Positions count only where the value is finite, so a frame without a value does not
        // stretch the axis.
        low = std::min(low, value), high = std::max(high, value);
        first = std::min(first, at), last = std::max(last, at);
      }
  painter.setPen(QPen(Qt::black, 0.6 * unit));
  painter.drawRect(plot);
  // Without any finite value low is still +infinity and high -infinity. A single value gives high
  // equal to low and is drawn.
  if (!(high >= low)) {
    painter.drawText(plot, Qt::AlignCenter, QStringLiteral("aucune valeur"));
    painter.restore();
    return;
  }
  // The frame analysed may lie outside the points; the axis is widened to it so that its line is
  // not clipped away.
  first = std::min(first, analysed), last = std::max(last, analysed);
  // Equal values must still give a range, or yOf would divide by zero: with every value at 50 the
  // margin is 0.5 and the axis runs from 49.5 to 50.5. The 1e-6 serves when all are 0.
  const double margin = std::max((high - low) * 0.08, std::max(std::abs(high) * 0.01, 1e-6));
  low -= margin, high += margin;
  // Positions from 0 to 60 get 2 on each side; a single position gets 0.5, which keeps the divisor
  // of xOf above zero.
  const double pad = std::max((last - first) / 30, 0.5);
  first -= pad, last += pad;
  const auto xOf = [&](double at) { return plot.left() + (at - first) / (last - first) * plot.width(); };
  const auto yOf = [&](double value) { return plot.bottom() - (value - low) / (high - low) * plot.height(); };

  std::vector<std::pair<double, QString>> values, positions;
  for (const auto& [v, label] : valueAxis(low, high))
    values.emplace_back(yOf(v), label);
  drawValueAxis(painter, area, plot, metrics, unit, values);
  for (const auto& [at, label] : valueAxis(first, last))
    positions.emplace_back(xOf(at), label);
  drawBottomAxis(painter, plot, metrics, unit, positions);
  const double nameTop = plot.bottom() + 3 * unit + metrics.height();
  painter.drawText(QRectF(plot.left(), nameTop, plot.width(), metrics.height() * 1.3), Qt::AlignHCenter | Qt::AlignVCenter,
                   positionName);

  painter.setClipRect(plot);
  // The frame analysed, under the points.
  painter.setPen(QPen(Qt::darkGray, 0.8 * unit, Qt::DotLine));
  painter.drawLine(QPointF(xOf(analysed), plot.top()), QPointF(xOf(analysed), plot.bottom()));
  painter.setRenderHint(QPainter::Antialiasing);
  for (const ProfileSeries& one : series) {
    DrawnSeries drawn{one.colour, one.dashed, {}, one.flagged};
    // A value that is not finite is passed on as it is, not dropped, so that the points keep the
    // same indices as their flags.
    for (const auto& [at, value] : one.points)
      drawn.points.emplace_back(xOf(at), std::isfinite(value) ? yOf(value) : value);
    drawSeries(painter, drawn, 1.0 * unit, 1.5 * unit, unit);
  }
  // The legend lies below the plot and would be cut off by its clip.
  painter.setClipping(false);

  // The legend: the series, the frame analysed, the flagged frames.
  const std::vector<Entry> entries = entriesOf(series, analysedName, flaggedName);
  const double swatch = 16 * unit, gap = 8 * unit, line = metrics.height() * 1.3;
  double x = 0, y = nameTop + line;
  for (const Entry& entry : entries) {
    const double w = swatch + 3 * unit + metrics.horizontalAdvance(entry.text) + gap;
    if (x > 0 && x + w > area.width()) {
      y += line;
      x = 0;
    }
    const double middle = y + line / 2;
    if (entry.ring) {
      painter.setPen(QPen(entry.colour, 1.0 * unit));
      painter.drawEllipse(QPointF(area.left() + x + swatch / 2, middle), 4.0 * unit, 4.0 * unit);
    } else {
      painter.setPen(QPen(entry.colour, 1.0 * unit, entry.style));
      painter.drawLine(QPointF(area.left() + x, middle), QPointF(area.left() + x + swatch, middle));
    }
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left() + x + swatch + 3 * unit, y, w, line), Qt::AlignLeft | Qt::AlignVCenter, entry.text);
    x += w;
  }
  painter.restore();
}
