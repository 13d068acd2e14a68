#pragma once

#include "stack_profile_view.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QListWidget;
namespace QtCharts {
class QChart;
class QChartView;
}  // namespace QtCharts

// The "Profil" tab: the z profile of a volume (or its projections by angle) as a chart like the
// "Suivi" window's, the mean on the left axis and the SNR on the right, the frame analysed and the
// frames beyond the tolerance marked, and those listed under the chart. For a 2D image, a
// sentence saying why there is none. What it shows comes from stackProfileView().
class ProfileTab : public QWidget {
  Q_OBJECT

public:
  explicit ProfileTab(QWidget* parent = nullptr);

  // The profile of that examination's stack; nothing (a 2D image) shows the sentence instead.
  void showStack(const std::optional<StackExamination>& stack);
  // No image shown: nothing at all.
  void clear();

  const StackProfileView& view() const { return shown; }
  QtCharts::QChart* chart() const;
  // Whose figures the curves follow, for a volume's planes: the reference ROI or the field.
  QComboBox* quantityChoice() const { return quantity; }
  QListWidget* findingsList() const { return findings; }
  QLabel* emptyText() const { return nothing; }

private:
  void plot();

  std::optional<StackExamination> stack;
  StackProfileView shown;
  QComboBox* quantity;
  QtCharts::QChartView* chartView;
  QListWidget* findings;
  QLabel* nothing;
};
