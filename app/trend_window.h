#pragma once

#include "history_database.h"
#include "trend_units.h"

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
namespace QtCharts {
class QChart;
class QChartView;
}  // namespace QtCharts

// The images of one plate or detector and size class, and its references in acquisition order.
struct TrendSeries {
  QString name;  // the plate, with its size class when the plate has two
  std::vector<ImageRecord> images;
  std::vector<Reference> references;
};

// The "Suivi" window: for a unit (manufacturer, model and serial number) and one plate or
// detector, or all the plates of the unit side by side, the recorded ROI 1 mean and SNR, mAs and
// largest uniformity deviations over time, one series per plate and size class, each reference
// over the period it applies to with its tolerance band (the uniformity deviations are followed
// as values). Images without a date are not placed. A point clicked shows its image's record.
class TrendWindow : public QWidget {
  Q_OBJECT

public:
  // The quantities plotted, one chart each.
  enum Quantity { Roi1Mean, Roi1Snr, Mas, UniformityDeviation, kQuantities };

  TrendWindow(HistoryDatabase& history, double tolerancePct, QWidget* parent = nullptr);

  // Shows an entry of the unit chooser: a unit's plate or detector, or all its plates.
  void showChoice(int index);
  QtCharts::QChart* chart(Quantity quantity) const;
  QComboBox* unitChoice() const { return units; }
  // The legend shared by the charts, which wraps on as many lines as it needs; the message shown
  // instead of the charts when there is nothing to show; a box per plate of the unit shown, to
  // hide it.
  QLabel* legend() const { return legendText; }
  QLabel* emptyMessage() const { return nothing; }
  QList<QCheckBox*> plateBoxes() const;
  // The record of an image as the box of a clicked point shows it (French dates and numbers).
  QString recordText(const ImageRecord& image) const;

signals:
  // A point was clicked: the record it stands for.
  void recordChosen(const QString& text);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void plot(const std::vector<TrendSeries>& series);
  void showPlate(int index, bool shown);

  HistoryDatabase& history;
  double tolerance;
  QComboBox* units;
  std::vector<TrendUnit> unitList;  // the history's records, read once, by unit and plate
  std::vector<TrendChoice> choices;
  QtCharts::QChartView* views[kQuantities] = {};
  QWidget* charts;
  QLabel* legendText;
  QLabel* nothing;
  QWidget* plates;
  QHBoxLayout* plateRow;
  std::vector<ImageRecord> plotted;
};
