/*
 * Rebuilds the reference table, its title and the recorded verdict from one BaselineView. Old rows
 * go first; the verdict and the title are then written in all cases, and rows follow when the view
 * holds both a reference and a comparison. Deviations come first, then one merged row naming the
 * missing quantities, then one merged row per warning.
 */
#include "baseline_panel.h"

#include "french_typography.h"
#include "header_text.h"
#include "history_dates.h"
#include "window_history.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>

#include <cmath>

namespace {

const QColor kBeyond(245, 195, 195);
const QColor kToCheck(250, 230, 170);
const QColor kMissing(225, 225, 225);

QString number(double value, int decimals) { return QString::fromStdString(frenchNumber(value, decimals)); }

// A figure of the table: "absent" for a value the header lacks.
QString figure(double value, const BaselineDeviation& d) {
  // Both tests are needed: when one side is absent the other may still hold a real number, which
  // is printed with two decimals.
  return std::isnan(value) && d.result == BaselineDeviation::Result::Absent ? QStringLiteral("absent") : number(value, 2);
}

QString ruleOf(const BaselineDeviation& d) {
  return d.criterion == Criterion::Relative ? QStringLiteral("écart relatif ≤ ") + number(d.tolerance, 1) + QStringLiteral(" %")
                                            : QStringLiteral("différence ≤ ") + number(d.tolerance, 1) +
                                                  QStringLiteral(" points");
}

// The row index is the count taken before the insertion, so the row lands at the end. The span
// covers columnCount(), so the columns must be set up beforehand.
void addSpanningRow(QTableWidget* table, const QString& words, const QColor& background) {
  const int row = table->rowCount();
  table->insertRow(row);
  auto* item = new QTableWidgetItem(words);
  item->setBackground(background);
  table->setItem(row, 0, item);
  table->setSpan(row, 0, 1, table->columnCount());
}

}  // namespace

void fillBaselineTable(QTableWidget* table, QLabel* title, QPlainTextEdit* judgment, const BaselineView& view) {
  table->clearContents();
  // New rows are placed by rowCount(), so without this the previous image's rows would stay above
  // them.
  table->setRowCount(0);
  judgment->setPlainText(frenchTypography(view.judgment));
  judgment->setVisible(!view.judgment.isEmpty());
  // A reference says so, and is compared with the one before it, if any.
  title->setText(frenchTypography(view.note.isEmpty() && view.reference
                                      ? QStringLiteral("Référence : ") + referenceTitle(*view.reference)
                                      : view.note));
  // The title already carries the view's note here, so an empty table is still explained.
  if (!view.reference || !view.comparison)
    return;
  for (const BaselineDeviation& d : view.comparison->deviations) {
    const int row = table->rowCount();
    table->insertRow(row);
    // A deviation that could not be computed is NaN; the words for its result take the number's
    // place.
    const QString deviation = std::isnan(d.deviation) ? QString::fromStdString(resultText(d.result))
                                                      : number(d.deviation, 1);
    const QString texts[5] = {QString::fromStdString(d.quantity), figure(d.value, d), figure(d.reference, d), deviation,
                              ruleOf(d)};
    for (int column = 0; column < 5; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      // Exceeding is tested first, so red wins over grey if both hold.
      if (d.exceeds())
        item->setBackground(kBeyond);
      else if (d.result == BaselineDeviation::Result::Absent)
        item->setBackground(kMissing);
      table->setItem(row, column, item);
    }
  }
  const std::vector<std::string> missing = view.comparison->missing();
  if (!missing.empty()) {
    QStringList names;
    for (const std::string& name : missing)
      names << QString::fromStdString(name);
    addSpanningRow(table, QStringLiteral("Absent de l'en-tête, non jugé : ") + names.join(QStringLiteral(", ")), kMissing);
  }
  for (const std::string& warning : view.comparison->warnings)
    addSpanningRow(table, QString::fromStdString(warning) + QStringLiteral(" (doit être identique à la référence)"),
                   kToCheck);
  table->resizeColumnsToContents();
}
