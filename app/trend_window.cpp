#include "trend_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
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

#include <cmath>

using namespace QtCharts;

namespace {

const char* const kTitles[] = {"ROI 1 : moyenne", "ROI 1 : RSB", "mAs", "Écarts d'homogénéité max (%)"};

double roi1(const ImageRecord& image, bool snr) {
  for (const ImageRecord::Circle& circle : image.circles)
    if (circle.label == 1)
      return snr ? circle.snr : circle.mean;
  return std::nan("");
}

// The value of a quantity for an image: for the uniformity chart, the largest d_PV (first) or
// d_SNR (second).
double valueOf(const ImageRecord& image, TrendWindow::Quantity quantity, bool second = false) {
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

qint64 timeOf(const ImageRecord& image) {
  return QDateTime::fromString(QString::fromStdString(image.acquired), Qt::ISODate).toMSecsSinceEpoch();
}

}  // namespace

TrendWindow::TrendWindow(HistoryDatabase& database, double tolerancePct, QWidget* parent)
    : QWidget(parent, Qt::Window), history(database), tolerance(tolerancePct), units(new QComboBox(this)) {
  setObjectName(QStringLiteral("trendWindow"));
  setWindowTitle(QStringLiteral("Suivi"));
  resize(1000, 700);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(units);
  auto* grid = new QGridLayout();
  for (int q = 0; q < kQuantities; ++q) {
    views[q] = new QChartView(this);
    views[q]->setRenderHint(QPainter::Antialiasing);
    grid->addWidget(views[q], q / 2, q % 2);
  }
  layout->addLayout(grid, 1);

  std::string lastSerial;
  const std::vector<std::pair<std::string, std::string>> detectors = history.detectors();
  for (std::size_t i = 0; i < detectors.size(); ++i) {
    const std::string& serial = detectors[i].first;
    const bool several = (i + 1 < detectors.size() && detectors[i + 1].first == serial) ||
                         (i > 0 && detectors[i - 1].first == serial);
    if (serial != lastSerial && several) {
      choices.emplace_back(serial, std::string());
      units->addItem(QString::fromStdString(serial) + QStringLiteral(" : toutes les plaques ou détecteurs"));
    }
    lastSerial = serial;
    choices.push_back(detectors[i]);
    units->addItem(QString::fromStdString(serial) + QStringLiteral(" : ") + QString::fromStdString(detectors[i].second));
  }
  connect(units, SIGNAL(currentIndexChanged(int)), this, SLOT(onUnitChosen(int)));
  connect(this, &TrendWindow::recordChosen, this,
          [this](const QString& text) { QMessageBox::information(this, QStringLiteral("Image"), text); });
  if (!choices.empty())
    onUnitChosen(0);
}

void TrendWindow::onUnitChosen(int index) {
  if (index >= 0 && index < static_cast<int>(choices.size()))
    showUnit(choices[index].first, choices[index].second);
}

QChart* TrendWindow::chart(Quantity quantity) const { return views[quantity]->chart(); }

void TrendWindow::showUnit(const std::string& serialNumber, const std::string& detectorId) {
  std::vector<std::vector<ImageRecord>> plates;
  for (const auto& [serial, plate] : choices)
    if (serial == serialNumber && !plate.empty() && (detectorId.empty() || plate == detectorId))
      plates.push_back(history.records(serial, plate));
  plot(plates);
}

QString TrendWindow::recordText(const ImageRecord& image) const {
  QString text = QFileInfo(QFile::decodeName(image.path.c_str())).fileName() + QStringLiteral("\n") +
                 QStringLiteral("Date : ") + QString::fromStdString(image.acquired) + QStringLiteral("\n") +
                 QStringLiteral("Appareil : ") + QString::fromStdString(image.manufacturer + " " + image.model + ", " +
                                                                        image.serialNumber) +
                 QStringLiteral("\nPlaque ou détecteur : ") + QString::fromStdString(image.detectorId) +
                 QStringLiteral("\nkV : ") + QString::number(image.kvp) + QStringLiteral(", mAs : ") +
                 QString::number(image.mas) + QStringLiteral(", anode : ") + QString::fromStdString(image.anode) +
                 QStringLiteral(", filtre : ") + QString::fromStdString(image.filter);
  for (const ImageRecord::Circle& circle : image.circles)
    text += QStringLiteral("\nROI %1 : moyenne %2, écart-type %3, RSB %4")
                .arg(circle.label)
                .arg(circle.mean, 0, 'f', 2)
                .arg(circle.sd, 0, 'f', 2)
                .arg(circle.snr, 0, 'f', 2);
  if (image.uniformity)
    text += QStringLiteral("\nHomogénéité : ") + QString::fromStdString(image.uniformity->verdict);
  if (image.baseline)
    text += QStringLiteral("\nImage de référence");
  return text;
}

void TrendWindow::plot(const std::vector<std::vector<ImageRecord>>& plates) {
  plotted.clear();
  for (const std::vector<ImageRecord>& plate : plates)
    plotted.insert(plotted.end(), plate.begin(), plate.end());
  for (int q = 0; q < kQuantities; ++q) {
    const auto quantity = static_cast<Quantity>(q);
    auto* chart = new QChart();
    chart->setTitle(QString::fromUtf8(kTitles[q]));
    auto* time = new QDateTimeAxis();
    time->setFormat(QStringLiteral("dd/MM/yy"));
    auto* values = new QValueAxis();
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    double low = HUGE_VAL, high = -HUGE_VAL;
    qint64 first = 0, last = 0;
    const auto attach = [&](QAbstractSeries* series) {
      chart->addSeries(series);
      series->attachAxis(time);
      series->attachAxis(values);
    };
    for (const std::vector<ImageRecord>& plate : plates) {
      if (plate.empty())
        continue;
      const QString name = QString::fromStdString(plate.front().detectorId);
      for (int part = 0; part < (quantity == UniformityDeviation ? 2 : 1); ++part) {
        auto* line = new QLineSeries();
        line->setName(quantity == UniformityDeviation ? name + (part ? QStringLiteral(" RSB") : QStringLiteral(" PV")) : name);
        auto* dots = new QScatterSeries();
        dots->setMarkerSize(8);
        for (const ImageRecord& image : plate) {
          const double value = valueOf(image, quantity, part == 1);
          if (std::isnan(value))
            continue;
          const qint64 at = timeOf(image);
          line->append(at, value);
          dots->append(at, value);
          low = std::min(low, value), high = std::max(high, value);
          first = first ? std::min(first, at) : at, last = std::max(last, at);
        }
        attach(line);
        attach(dots);
        dots->setColor(line->color());
        chart->legend()->markers(dots).first()->setVisible(false);
        const std::vector<ImageRecord> records = plate;
        connect(dots, &QScatterSeries::clicked, this, [this, records, quantity, part](const QPointF& point) {
          for (const ImageRecord& image : records)
            if (timeOf(image) == static_cast<qint64>(point.x()) &&
                std::abs(valueOf(image, quantity, part == 1) - point.y()) < 1e-9)
              emit recordChosen(recordText(image));
        });
      }
      // The reference and its tolerance band, for the quantities compared with it.
      const std::optional<ImageRecord> reference = history.baselineOf(plate.back());
      if (quantity != UniformityDeviation && reference && first < last) {
        const double value = valueOf(*reference, quantity);
        if (!std::isnan(value)) {
          auto* referenceLine = new QLineSeries();
          referenceLine->setName(name + QStringLiteral(" : référence"));
          referenceLine->append(first, value);
          referenceLine->append(last, value);
          QPen dashed(Qt::DashLine);
          dashed.setColor(Qt::darkGreen);
          referenceLine->setPen(dashed);
          auto* lower = new QLineSeries(), *upper = new QLineSeries();
          const double band = std::abs(value) * tolerance / 100.0;
          lower->append(first, value - band);
          lower->append(last, value - band);
          upper->append(first, value + band);
          upper->append(last, value + band);
          auto* area = new QAreaSeries(upper, lower);
          area->setName(name + QStringLiteral(" : tolérance ±") + QString::number(tolerance) + QStringLiteral(" %"));
          area->setColor(QColor(120, 200, 120, 60));
          area->setBorderColor(QColor(120, 200, 120, 60));
          attach(area);
          attach(referenceLine);
          low = std::min(low, value - band), high = std::max(high, value + band);
        }
      }
    }
    if (low <= high) {
      const double margin = std::max((high - low) * 0.1, std::max(std::abs(high) * 0.01, 0.5));
      values->setLabelFormat(QStringLiteral("%.4g"));
      values->setRange(low - margin, high + margin);
      time->setRange(QDateTime::fromMSecsSinceEpoch(first - 86400000), QDateTime::fromMSecsSinceEpoch(last + 86400000));
    }
    QChart* old = views[q]->chart();
    views[q]->setChart(chart);
    delete old;
  }
}
