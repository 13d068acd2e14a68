#pragma once

#include <QColor>
#include <QFont>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <utility>
#include <vector>

class QFontMetricsF;
class QPainter;
class QRectF;

// The colour of the n-th plate or detector of a unit, the same in the report and in the "Suivi"
// window: distinct from each other and from the red that marks a flagged point, however many.
QColor plateColour(int index);
// The red of a flagged point.
QColor flaggedColour();

// The report's type, DejaVu Sans, in points.
QFont reportFont(int points, bool bold = false);

// French numbers and dates: decimal comma, no group separator.
QLocale frenchLocale();

// The ticks of a time axis from `first` to `last` (ms since the epoch, local time): days, weeks,
// months or quarters by the span, with their French labels ("06/01", "janv. 2025").
std::vector<std::pair<qint64, QString>> dateTicks(qint64 first, qint64 last);
// Round values from low to high for a value axis (a step of 1, 2 or 5 times a power of ten).
std::vector<double> valueTicks(double low, double high, int wanted = 5);
// A number as a French axis shows it: decimal comma, thousands apart by a non-breaking space,
// never an exponent ("1 000", "0,5", "-2 500,25").
QString axisNumber(double value, int decimals);
// The ticks of a value axis from low to high (a single value: a little around it), each with its
// label, with as many decimals as their step needs.
std::vector<std::pair<double, QString>> valueAxis(double low, double high);

// The value axis of a plot drawn in `area`: a light grid line across `plot` at each tick's height
// (its y on the page), its label right-aligned in the margin at the left of the plot.
void drawValueAxis(QPainter& painter, const QRectF& area, const QRectF& plot, const QFontMetricsF& metrics, double unit,
                   const std::vector<std::pair<double, QString>>& ticksAtY);
// One series drawn on a plot: its points (on the page; a point with a NaN y is left out) joined
// by a line `lineWidth` wide, dashed or not, each a dot of `dotRadius` in the colour, and the
// flagged ones ringed in red.
struct DrawnSeries {
  QColor colour;
  bool dashed = false;
  std::vector<std::pair<double, double>> points;
  std::vector<bool> flagged;
};
void drawSeries(QPainter& painter, const DrawnSeries& series, double lineWidth, double dotRadius, double unit);
// The axis under a plot: a tick at each x on the page, and the labels that do not overlap (every
// second or third one when they would).
void drawBottomAxis(QPainter& painter, const QRectF& plot, const QFontMetricsF& metrics, double unit,
                    const std::vector<std::pair<double, QString>>& ticksAtX);

// One plate's series on a trend plot: its points in time (ms since the epoch), each flagged or
// not, and each reference over the period it applies to with its tolerance band.
struct PlotSeries {
  QString name;
  QColor colour;
  bool dashed = false;  // a second quantity of the same plate
  std::vector<std::pair<qint64, double>> points;
  std::vector<bool> flagged;
  struct Reference {
    qint64 from = 0, to = 0;
    double value = 0.0, band = 0.0;
  };
  std::vector<Reference> references;
};

// A trend plot drawn with a painter: its title above, a value axis with French numbers, a date
// axis with French dates, each series a connected line of points in its colour with its
// reference as a dashed line and its tolerance band as a light area of the same colour, the
// flagged points ringed in red, and under it a legend that wraps onto as many lines as it needs.
class TrendPlot {
public:
  TrendPlot(QString title, std::vector<PlotSeries> series, QString bandNote);
  // The height the plot takes at that width, with `unit` device pixels per point.
  double height(QPainter& painter, double width, double unit) const;
  void draw(QPainter& painter, const QRectF& area, double unit) const;

private:
  double legendHeight(QPainter& painter, double width, double unit) const;

  QString title;
  std::vector<PlotSeries> series;
  QString note;
};
