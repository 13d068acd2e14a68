/*
 * Draws a stack's profile as two curves over position, means on the left axis and SNR on the
 * right, with marks for the analysed and departing frames. showStack(), clear() and the quantity
 * box all end in plot(), which asks stackProfileView() for the figures and texts and builds a
 * whole new chart from them. The view it got stays in the tab for view() to return. An empty view
 * hides the chart and the list and leaves a sentence in their place.
 */
#include "profile_tab.h"

#include "french_typography.h"
#include "trend_axes.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGraphicsLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace {

// Round ticks over the values, with the decimals their step needs, in French numbers.
void layOut(QValueAxis& axis, double low, double high) {
  // Written as a negation so that NaN is caught too, along with the inverted infinities plot()
  // passes when no point had a finite value. Both cases end as an axis around 0.
  if (!(low <= high))
    low = high = 0.0;
  // The threshold grows with the size of the values, and stays at 1e-9 below 1. A curve flat at
  // 500 gets an axis from 499.5 to 500.5 before rounding.
  if (high - low < 1e-9 * std::max(1.0, std::abs(high)))
    low -= 0.5, high += 0.5;  // a flat curve in the middle of its axis
  axis.setRange(low, high);
  axis.applyNiceNumbers();
  // Read back after applyNiceNumbers(), which may change both the range and the number of ticks.
  // Three ticks from 0 to 100 give a step of 50; the lower bound of 1 avoids dividing by zero on a
  // single tick.
  const double step = (axis.max() - axis.min()) / std::max(axis.tickCount() - 1, 1);
  axis.setLabelFormat(valueLabelFormat(step));
}

// The series has no parent: it belongs to the caller until addSeries() hands it to a chart.
QScatterSeries* marks(const QString& name, const QColor& colour, QScatterSeries::MarkerShape shape, double size) {
  auto* dots = new QScatterSeries();
  dots->setName(name);
  dots->setColor(colour);
  dots->setBorderColor(colour.darker());
  dots->setMarkerShape(shape);
  dots->setMarkerSize(size);
  return dots;
}

}  // namespace

ProfileTab::ProfileTab(QWidget* parent)
    : QWidget(parent), quantity(new QComboBox), chartView(new QChartView), findings(new QListWidget),
      nothing(new QLabel) {
  setObjectName(QStringLiteral("profilePage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  quantity->setObjectName(QStringLiteral("profileQuantity"));
  quantity->addItems({QStringLiteral("ROI de référence"), QStringLiteral("Champ analysé")});
  quantity->setStyleSheet(QStringLiteral("QComboBox { background-color: white; color: black; }"));
  layout->addWidget(quantity);
  nothing->setObjectName(QStringLiteral("profileEmpty"));
  nothing->setWordWrap(true);
  nothing->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(nothing);
  // The chart above, the findings below, each taking the room the splitter gives it on a small
  // screen.
  auto* split = new QSplitter(Qt::Vertical, this);
  split->setChildrenCollapsible(false);
  chartView->setObjectName(QStringLiteral("profileChart"));
  chartView->setRenderHint(QPainter::Antialiasing);
  chartView->setMinimumSize(120, 90);
  chartView->setStyleSheet(QStringLiteral("border:0;"));
  findings->setObjectName(QStringLiteral("profileFindings"));
  findings->setStyleSheet(QStringLiteral("background-color:none;"));
  findings->setMinimumHeight(findings->fontMetrics().height() + 8);
  split->addWidget(chartView);
  split->addWidget(findings);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  // Connected after addItems(), which makes the first entry current and would otherwise plot
  // before the widgets below are set up. The clear() that follows makes the first plot.
  connect(quantity, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { plot(); });
  clear();
}

QChart* ProfileTab::chart() const { return chartView->chart(); }

void ProfileTab::showStack(const std::optional<StackExamination>& examined) {
  stack = examined;
  plot();
}

void ProfileTab::clear() {
  stack.reset();
  plot();
  // Must come after plot(), which writes the view's own sentence into this label; with no image on
  // screen the label is to stay blank.
  nothing->clear();
}

void ProfileTab::plot() {
  // Any index but 1, including the -1 of a box without a choice, means the reference ROI.
  shown = stackProfileView(stack, quantity->currentIndex() == 1 ? ProfileQuantity::Field : ProfileQuantity::Reference);
  auto* chart = new QChart();
  chart->setLocale(QLocale(QLocale::French, QLocale::France));
  chart->setLocalizeNumbers(true);
  // A 1024 x 768 screen leaves the tab a strip: the curves take it all, the axes' and the
  // curves' names are in the tooltip and the list below.
  chart->setMargins(QMargins(0, 0, 0, 0));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  chart->setBackgroundRoundness(0);
  chart->legend()->hide();
  QFont small = chart->legend()->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  findings->clear();
  nothing->setText(shown.emptyText);
  nothing->setVisible(shown.empty());
  quantity->setVisible(!shown.empty() && shown.planes);
  // The parent is the splitter, which adopted the chart view in addWidget(), so this hides the
  // chart and the findings together.
  chartView->parentWidget()->setVisible(!shown.empty());
  if (!shown.empty()) {
    auto* position = new QValueAxis();
    auto* means = new QValueAxis();
    auto* snrs = new QValueAxis();
    for (QValueAxis* axis : {position, means, snrs}) {
      axis->setLabelsFont(small);
      axis->setTickCount(3);
    }
    chart->addAxis(position, Qt::AlignBottom);
    chart->addAxis(means, Qt::AlignLeft);
    chart->addAxis(snrs, Qt::AlignRight);
    auto* mean = new QLineSeries();
    mean->setName(shown.meanTitle);
    auto* snr = new QLineSeries();
    snr->setName(shown.snrTitle);
    snr->setPen(QPen(QColor(0x2a, 0x82, 0xda), 2, Qt::DashLine));
    mean->setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
    // Inverted infinities let the first finite value set both bounds. If none comes they stay
    // inverted, and layOut() recognises that. The SNR has bounds of its own because a frame can
    // have a mean without an SNR.
    double low = HUGE_VAL, high = -HUGE_VAL, lowSnr = HUGE_VAL, highSnr = -HUGE_VAL;
    for (const ProfilePoint& point : shown.points) {
      // A flat frame has no SNR: it breaks neither curve.
      if (std::isfinite(point.mean)) {
        mean->append(point.position, point.mean);
        low = std::min(low, point.mean), high = std::max(high, point.mean);
      }
      if (std::isfinite(point.snr)) {
        snr->append(point.position, point.snr);
        lowSnr = std::min(lowSnr, point.snr), highSnr = std::max(highSnr, point.snr);
      }
    }
    auto* analysed = marks(shown.planes ? QStringLiteral("Plan analysé") : QStringLiteral("Projection analysée"),
                           QColor(0x2e, 0xa0, 0x43), QScatterSeries::MarkerShapeRectangle, 10);
    if (shown.analysed && std::isfinite(shown.analysed->mean))
      analysed->append(shown.analysed->position, shown.analysed->mean);
    auto* departing = marks(shown.departingTitle, QColor(0xd0, 0x30, 0x30), QScatterSeries::MarkerShapeCircle, 11);
    for (const ProfilePoint& point : shown.departing)
      if (std::isfinite(point.mean))
        departing->append(point.position, point.mean);
    // A series can be attached to an axis only once both are in the same chart, hence the axes
    // added above and addSeries() first here. The marks carry means, so they share the left axis
    // with the mean curve; only the SNR goes to the right one.
    for (QAbstractSeries* series : std::initializer_list<QAbstractSeries*>{mean, snr, analysed, departing}) {
      chart->addSeries(series);
      series->attachAxis(position);
      series->attachAxis(series == snr ? snrs : means);
    }
    // Takes the ends of the list as the bounds, so the points must come in ascending position: in
    // descending order layOut() would fall back to an axis around 0.
    layOut(*position, shown.points.front().position, shown.points.back().position);
    layOut(*means, low, high);
    layOut(*snrs, lowSnr, highSnr);
    // What the curves and marks are, in the words of the tooltip and of the list's first line.
    chartView->setToolTip(frenchTypography(QStringLiteral("En abscisse : ") + shown.positionTitle +
                                           QStringLiteral("\nTrait plein (axe de gauche) : ") + shown.meanTitle +
                                           QStringLiteral("\nTirets bleus (axe de droite) : ") + shown.snrTitle +
                                           QStringLiteral("\nCarré vert : ") + analysed->name() +
                                           QStringLiteral("\nRond rouge : ") + shown.departingTitle));
    findings->addItem(shown.analysedText);
    findings->addItems(shown.findings);
  }
  if (shown.empty())
    chartView->setToolTip(QString());
  // setChart() gives up ownership of the previous chart without deleting it, so it is fetched
  // before the swap and deleted after, taking its series and axes with it. Without this, each new
  // plot would leave a chart behind.
  QChart* old = chartView->chart();
  chartView->setChart(chart);
  delete old;
}
