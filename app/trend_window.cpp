#include "trend_window.h"

#include "history_dates.h"
#include "trend_axes.h"
#include "trend_plot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace {

// Indexed by TrendWindow::Quantity, so the order must stay that of the enum.
const char* const kTitles[] = {"ROI 1 : moyenne", "ROI 1 : RSB", "mAs", "Écarts d'homogénéité max (%)"};

// Uses the first circle labelled 1. An image without one gives NaN, which plot leaves out instead
// of drawing a zero.
double roi1(const ImageRecord& image, bool snr) {
  for (const ImageRecord::Circle& circle : image.circles)
    if (circle.label == 1)
      return snr ? circle.snr : circle.mean;
  return std::nan("");
}

// The value of a quantity for an image: for the uniformity chart, the largest d_PV (first) or
// d_SNR (second).
double valueOf(const ImageRecord& image, TrendWindow::Quantity quantity, bool second = false) {
  // The default branch serves UniformityDeviation; `second` has no effect on the other quantities.
  switch (quantity) {
    case TrendWindow::Roi1Mean: return roi1(image, false);
    case TrendWindow::Roi1Snr: return roi1(image, true);
    case TrendWindow::Mas: return image.mas;
    default:
      if (!image.uniformity)
        return std::nan("");
      return second ? image.uniformity->maxDSnr : image.uniformity->maxDPv;
  }
}

// Milliseconds since the epoch, the unit QDateTimeAxis expects for x values. Callers plotting
// images test for an empty date first.
qint64 timeOf(const ImageRecord& image) {
  return QDateTime::fromString(QString::fromStdString(image.acquired), Qt::ISODate).toMSecsSinceEpoch();
}

// French numbers (decimal comma, no group separator) for the axes and the boxes.
QLocale french() {
  QLocale locale(QLocale::French, QLocale::France);
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

// Six significant digits without trailing zeros: 28.0 reads "28" and 12.345678 reads "12,3457".
QString frenchNumber(double value) {
  return std::isnan(value) ? QStringLiteral("absent") : french().toString(value, 'g', 6);
}

// Round ticks over the range, labelled with the decimals their step needs: French numbers
// without an exponent, "11630" and "1,5".
void layOutValueAxis(QValueAxis& axis, double low, double high) {
  axis.setRange(low, high);
  axis.applyNiceNumbers();
  const double step = (axis.max() - axis.min()) / std::max(axis.tickCount() - 1, 1);
  axis.setLabelFormat(valueLabelFormat(step));
}

// Whole days between ticks, as many as the span needs and the chart's width has room for: two
// images of one day give one label of that day, and no label is cut short.
void layOutTimeAxis(QDateTimeAxis& axis, qint64 first, qint64 last, int width) {
  constexpr int kMostIntervals = 4;  // more dates are not read at a glance
  const int label = QFontMetrics(axis.labelsFont()).horizontalAdvance(QStringLiteral("00/00/0000")) + 10;
  const int plotWidth = width - 90;  // less the value axis and the margins
  const int labelsThatFit = plotWidth / std::max(label, 1);
  const DateAxisLayout layout = dateAxisLayout(first, last, std::clamp(labelsThatFit - 1, 1, kMostIntervals));
  axis.setFormat(layout.format);
  axis.setTickCount(layout.tickCount);
  axis.setRange(layout.from, layout.to);
  // Kept to lay the axis out again at another width.
  axis.setProperty("first", first);
  axis.setProperty("last", last);
}

}  // namespace

TrendWindow::TrendWindow(HistoryDatabase& database, double tolerancePct, QWidget* parent)
    : QWidget(parent, Qt::Window), history(database), tolerance(tolerancePct), units(new QComboBox(this)) {
  setObjectName(QStringLiteral("trendWindow"));
  setWindowTitle(QStringLiteral("Suivi"));
  resize(1000, 700);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(units);
  // The plates of the unit shown, each of which may be hidden.
  plates = new QWidget(this);
  plates->setObjectName(QStringLiteral("plateChoice"));
  plateRow = new QHBoxLayout(plates);
  plateRow->setContentsMargins(0, 0, 0, 0);
  plateRow->addStretch(1);
  layout->addWidget(plates);
  charts = new QWidget(this);
  auto* grid = new QGridLayout(charts);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int q = 0; q < kQuantities; ++q) {
    views[q] = new QChartView(charts);
    views[q]->setRenderHint(QPainter::Antialiasing);
    views[q]->installEventFilter(this);
    grid->addWidget(views[q], q / 2, q % 2);
  }
  layout->addWidget(charts, 1);
  // One legend for the four charts, wrapped rather than cut however many plates there are.
  legendText = new QLabel(this);
  legendText->setObjectName(QStringLiteral("trendLegend"));
  legendText->setWordWrap(true);
  legendText->setTextFormat(Qt::RichText);
  layout->addWidget(legendText);
  nothing = new QLabel(QStringLiteral("Aucune image enregistrée dans l'historique : le suivi s'affichera après la "
                                      "première image mesurée."),
                       this);
  nothing->setObjectName(QStringLiteral("trendEmpty"));
  nothing->setAlignment(Qt::AlignCenter);
  nothing->setWordWrap(true);
  layout->addWidget(nothing, 1);

  // One entry per unit and plate, the units keyed as the history and the report key them.
  unitList = trendUnits(history.records());
  choices = trendChoices(unitList, history.units());
  for (const TrendChoice& choice : choices)
    units->addItem(choice.label);
  connect(units, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &TrendWindow::showChoice);
  connect(this, &TrendWindow::recordChosen, this,
          [this](const QString& text) { QMessageBox::information(this, QStringLiteral("Image"), text); });
  // Nothing recorded yet: a word instead of four blank charts.
  const bool any = !choices.empty();
  nothing->setVisible(!any);
  charts->setVisible(any);
  legendText->setVisible(any);
  units->setVisible(any);
  plates->setVisible(false);
  if (any)
    showChoice(0);
}

QList<QCheckBox*> TrendWindow::plateBoxes() const { return plates->findChildren<QCheckBox*>(); }

// Acts on the lines, dots, reference lines and bands of all four charts. A series without the
// "plate" property would read as 0 and follow the first box, so plot must tag whatever it adds to
// a chart. The axes keep their ranges when a plate is hidden.
void TrendWindow::showPlate(int index, bool shown) {
  for (const QChartView* view : views)
    for (QAbstractSeries* series : view->chart()->series())
      if (series->property("plate").toInt() == index)
        series->setVisible(shown);
}

bool TrendWindow::eventFilter(QObject* watched, QEvent* event) {
  // A chart resized, by the window or its layout: its time axis takes as many ticks as fit.
  if (event->type() == QEvent::Resize)
    for (QChartView* view : views)
      if (view == watched)
        for (QAbstractAxis* axis : view->chart()->axes(Qt::Horizontal))
          if (auto* time = qobject_cast<QDateTimeAxis*>(axis); time && time->property("first").isValid())
            layOutTimeAxis(*time, time->property("first").toLongLong(), time->property("last").toLongLong(), view->width());
  return QWidget::eventFilter(watched, event);
}

// Valid only until the next plot, which deletes the chart and puts a new one in its place.
QChart* TrendWindow::chart(Quantity quantity) const { return views[quantity]->chart(); }

void TrendWindow::showChoice(int index) {
  if (index < 0 || index >= static_cast<int>(choices.size()))
    return;
  // One series per plate or detector and size class: two formats of one detector are judged
  // against references of their own.
  std::vector<TrendSeries> series;
  for (const PlateSeries* plate : seriesOf(unitList, choices[static_cast<std::size_t>(index)])) {
    if (plate->images.empty())
      continue;
    TrendSeries one;
    one.name = plate->name;
    one.images = plate->images;
    one.references = history.references(one.images.front());
    series.push_back(std::move(one));
  }
  plot(series);
}

// Optional parts are added only when present: a line per circle, the uniformity verdict with its
// two largest deviations, and the mark of a reference image. A missing kV or mAs reads "absent".
QString TrendWindow::recordText(const ImageRecord& image) const {
  QString text = QFileInfo(QFile::decodeName(image.path.c_str())).fileName() + QStringLiteral("\n") +
                 QStringLiteral("Date : ") + QString::fromStdString(frenchDateTime(image.acquired)) + QStringLiteral("\n") +
                 QStringLiteral("Appareil : ") + QString::fromStdString(image.manufacturer + " " + image.model + ", " +
                                                                        image.serialNumber) +
                 QStringLiteral("\nPlaque ou détecteur : ") + QString::fromStdString(image.detectorId) +
                 QStringLiteral(", format ") + QString::fromStdString(image.sizeClass) + QStringLiteral("\nkV : ") +
                 frenchNumber(image.kvp) + QStringLiteral(", mAs : ") + frenchNumber(image.mas) +
                 QStringLiteral(", anode : ") + QString::fromStdString(image.anode) + QStringLiteral(", filtre : ") +
                 QString::fromStdString(image.filter);
  const QLocale locale = french();
  for (const ImageRecord::Circle& circle : image.circles)
    text += QStringLiteral("\nROI %1 : moyenne %2, écart-type %3, RSB %4")
                .arg(circle.label)
                .arg(locale.toString(circle.mean, 'f', 2))
                .arg(locale.toString(circle.sd, 'f', 2))
                .arg(locale.toString(circle.snr, 'f', 2));
  if (image.uniformity)
    text += QStringLiteral("\nHomogénéité : ") + QString::fromStdString(image.uniformity->verdict) +
            QStringLiteral(" (écart PV max ") + locale.toString(image.uniformity->maxDPv, 'f', 2) +
            QStringLiteral(" %, écart RSB max ") + locale.toString(image.uniformity->maxDSnr, 'f', 2) + QStringLiteral(" %)");
  if (image.baseline)
    text += QStringLiteral("\nImage de référence");
  return text;
}

void TrendWindow::plot(const std::vector<TrendSeries>& series) {
  plotted.clear();
  for (const TrendSeries& one : series)
    plotted.insert(plotted.end(), one.images.begin(), one.images.end());
  for (int q = 0; q < kQuantities; ++q) {
    const auto quantity = static_cast<Quantity>(q);
    auto* chart = new QChart();
    chart->setTitle(QString::fromUtf8(kTitles[q]));
    chart->setLocale(french());
    chart->setLocalizeNumbers(true);
    chart->legend()->hide();  // the window's own legend, which wraps
    auto* time = new QDateTimeAxis();
    auto* values = new QValueAxis();
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    double low = HUGE_VAL, high = -HUGE_VAL;
    qint64 first = 0, last = 0;
    bool any = false;
    const auto attach = [&](QAbstractSeries* added) {
      chart->addSeries(added);
      added->attachAxis(time);
      added->attachAxis(values);
    };
    for (std::size_t index = 0; index < series.size(); ++index) {
      const TrendSeries& one = series[index];
      if (one.images.empty())
        continue;
      const QColor colour = plateColour(static_cast<int>(index));
      for (int part = 0; part < (quantity == UniformityDeviation ? 2 : 1); ++part) {
        auto* line = new QLineSeries();
        line->setName(quantity == UniformityDeviation ? one.name + (part ? QStringLiteral(" RSB") : QStringLiteral(" PV"))
                                                      : one.name);
        auto* dots = new QScatterSeries();
        dots->setName(line->name());
        dots->setMarkerSize(8);
        for (const ImageRecord& image : one.images) {
          const double value = valueOf(image, quantity, part == 1);
          // An image without a date has no place in time.
          if (std::isnan(value) || image.acquired.empty())
            continue;
          const qint64 at = timeOf(image);
          line->append(at, value);
          dots->append(at, value);
          low = std::min(low, value), high = std::max(high, value);
          first = any ? std::min(first, at) : at, last = any ? std::max(last, at) : at;
          any = true;
        }
        attach(line);
        attach(dots);
        // The uniformity's d_SNR dashed, in the colour of its plate as its d_PV.
        line->setPen(QPen(colour, 2, part ? Qt::DashLine : Qt::SolidLine));
        dots->setColor(colour);
        dots->setBorderColor(colour);
        line->setProperty("plate", static_cast<int>(index));
        dots->setProperty("plate", static_cast<int>(index));
        chart->legend()->markers(dots).first()->setVisible(false);
        const std::vector<ImageRecord> records = one.images;
        connect(dots, &QScatterSeries::clicked, this, [this, records, quantity, part](const QPointF& point) {
          for (const ImageRecord& image : records)
            if (!image.acquired.empty() && timeOf(image) == static_cast<qint64>(point.x()) &&
                std::abs(valueOf(image, quantity, part == 1) - point.y()) < 1e-9)
              emit recordChosen(recordText(image));
        });
      }
    }
    // Each reference over the period it applies to, from its date to the next one's, and its
    // tolerance band, for the quantities compared with it as a relative change.
    for (std::size_t index = 0; index < series.size(); ++index) {
      const TrendSeries& one = series[index];
      if (quantity == UniformityDeviation || !any)
        break;
      const QColor colour = plateColour(static_cast<int>(index));
      for (std::size_t r = 0; r < one.references.size(); ++r) {
        const Reference& reference = one.references[r];
        const double value = valueOf(reference.image, quantity);
        const qint64 from = timeOf(reference.image);
        const qint64 to = r + 1 < one.references.size() ? timeOf(one.references[r + 1].image) : std::max(last, from);
        if (std::isnan(value))
          continue;
        const QString since = QStringLiteral(" du ") +
                              QDateTime::fromMSecsSinceEpoch(from).toString(QStringLiteral("dd/MM/yyyy"));
        auto* referenceLine = new QLineSeries();
        referenceLine->setName(one.name + QStringLiteral(" : référence") + since);
        referenceLine->append(from, value);
        referenceLine->append(to, value);
        // The reference and its band in the colour of their plate.
        referenceLine->setPen(QPen(colour, 1.5, Qt::DashLine));
        auto *lower = new QLineSeries(), *upper = new QLineSeries();
        const double band = std::abs(value) * tolerance / 100.0;
        lower->append(from, value - band);
        lower->append(to, value - band);
        upper->append(from, value + band);
        upper->append(to, value + band);
        auto* area = new QAreaSeries(upper, lower);
        area->setName(one.name + QStringLiteral(" : tolérance ±") + french().toString(tolerance, 'g', 4) +
                      QStringLiteral(" %") + since);
        QColor light = colour;
        light.setAlpha(45);
        area->setColor(light);
        area->setBorderColor(light);
        attach(area);
        attach(referenceLine);
        area->setProperty("plate", static_cast<int>(index));
        referenceLine->setProperty("plate", static_cast<int>(index));
        low = std::min(low, value - band), high = std::max(high, value + band);
        first = std::min(first, from), last = std::max(last, to);
      }
    }
    if (low <= high) {
      const double margin = std::max((high - low) * 0.1, std::max(std::abs(high) * 0.01, 0.5));
      layOutValueAxis(*values, low - margin, high + margin);
      layOutTimeAxis(*time, first, last, views[q]->width());
    }
    QChart* old = views[q]->chart();
    views[q]->setChart(chart);
    delete old;
  }
  // The legend: each plate's colour and name, the references and bands said once.
  QStringList entries;
  for (std::size_t index = 0; index < series.size(); ++index)
    entries << QStringLiteral("<span style=\"color:%1\">&#9632;&#9632;</span>&nbsp;%2")
                   .arg(plateColour(static_cast<int>(index)).name(), series[index].name.toHtmlEscaped().replace(' ', "&nbsp;"));
  entries << QStringLiteral("tirets&nbsp;:&nbsp;référence&nbsp;; bande&nbsp;:&nbsp;tolérance&nbsp;±&nbsp;") +
                 french().toString(tolerance, 'g', 4) + QStringLiteral("&nbsp;% ; homogénéité&nbsp;: PV en trait plein, "
                                                                      "RSB en tirets");
  legendText->setText(entries.join(QStringLiteral(" &nbsp; ")));
  // A box per plate when several are shown, to hide one.
  for (QCheckBox* box : plateBoxes())
    delete box;
  if (series.size() > 1)
    for (std::size_t index = 0; index < series.size(); ++index) {
      auto* box = new QCheckBox(series[index].name, plates);
      box->setChecked(true);
      box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(plateColour(static_cast<int>(index)).name()));
      plateRow->insertWidget(plateRow->count() - 1, box);
      connect(box, &QCheckBox::toggled, this, [this, index](bool shown) { showPlate(static_cast<int>(index), shown); });
    }
  plates->setVisible(series.size() > 1);
}
