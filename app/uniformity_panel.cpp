#include "uniformity_panel.h"

#include "baseline.h"
#include "header_text.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTableWidget>

#include <cmath>

namespace {

const QColor kConforming(200, 235, 200);
const QColor kFailing(245, 195, 195);

QString number(double value, int decimals) { return QString::fromStdString(frenchNumber(value, decimals)); }

// A deviation with its sign: "+1,2 %", "-3,4 %".
QString signedPercent(double value) {
  if (std::isnan(value))
    return QStringLiteral("nan");
  return (value >= 0 ? QStringLiteral("+") : QString()) + number(value, 1) + QStringLiteral(" %");
}

QString place(double xMm, double yMm) {
  return QStringLiteral("x ") + number(xMm, 1) + QStringLiteral(" mm, y ") + number(yMm, 1) + QStringLiteral(" mm");
}

QString worst(const UniformityResult& result, int index, double deviation) {
  if (index < 0)
    return QStringLiteral("nan");
  const UniformityPlace& centre = result.rois[static_cast<std::size_t>(index)].centre;
  return number(deviation, 2) + QStringLiteral(" % (") + place(centre.xMm, centre.yMm) + QLatin1Char(')');
}

void addRow(QTableWidget* table, const QString& label, const QString& value, const QColor& background = QColor()) {
  const int row = table->rowCount();
  table->insertRow(row);
  auto* name = new QTableWidgetItem(label);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* text = new QTableWidgetItem(value);
  text->setToolTip(value);
  if (background.isValid()) {
    name->setBackground(background);
    text->setBackground(background);
  }
  table->setItem(row, 0, name);
  table->setItem(row, 1, text);
}

}  // namespace

void clearUniformityTable(QTableWidget* table) {
  table->clearContents();
  table->setRowCount(0);
}

void fillUniformityTable(QTableWidget* table, const UniformityResult& result,
                         const std::vector<std::string>& refusedSettings) {
  clearUniformityTable(table);
  const bool conforming = result.conforming();
  addRow(table, QStringLiteral("Verdict"), QString::fromStdString(result.verdict()), conforming ? kConforming : kFailing);
  if (!conforming)
    addRow(table, QStringLiteral("Critères non respectés"), QString::fromStdString(result.failedCriteria()), kFailing);
  addRow(table, QStringLiteral("PV moyenne"), number(result.pvMean, 2));
  addRow(table, QStringLiteral("RSB moyen"), number(result.snrMean, 2));
  addRow(table, QStringLiteral("Écart PV max"), worst(result, result.worstPv, result.maxDPv));
  addRow(table, QStringLiteral("Écart RSB max"), worst(result, result.worstSnr, result.maxDSnr));
  QString deviating = QString::number(result.deviatingPixels);
  if (!result.firstDeviating.empty())
    deviating += QStringLiteral(" (premier : ") +
                 place(result.firstDeviating.front().xMm, result.firstDeviating.front().yMm) + QLatin1Char(')');
  addRow(table, QStringLiteral("Pixels déviants"), deviating);
  if (result.roisWithoutSnr > 0)
    addRow(table, QStringLiteral("Carrés sans RSB"), QString::number(result.roisWithoutSnr));
  addRow(table, QStringLiteral("Image analysée"),
         QStringLiteral("moyenne ") + number(result.globalMean, 2) + QStringLiteral(" ; écart-type ") +
             number(result.globalSd, 2) + QStringLiteral(" ; RSB ") + number(result.globalSnr, 2));
  for (const CircleDeviation& circle : result.circles)
    addRow(table, QStringLiteral("ROI ") + QString::number(circle.label),
           QStringLiteral("moy. ") + signedPercent(circle.dMean) + QStringLiteral(", RSB ") + signedPercent(circle.dSnr) +
               QStringLiteral(" ; / ROI 1 : moy. ") + signedPercent(circle.dMeanFromRoi1) + QStringLiteral(", RSB ") +
               signedPercent(circle.dSnrFromRoi1));
  const UniformitySettings& s = result.settings;
  addRow(table, QStringLiteral("Réglages"),
         QStringLiteral("ROI ") + number(s.roiMm, 1) + QStringLiteral(" mm, pas ") + number(s.stepMm, 1) +
             QStringLiteral(" mm, marge ") + number(s.marginMm, 1) + QStringLiteral(" mm, décalage ") +
             number(s.offset, 1) + QStringLiteral(", pixels > ") + number(s.pixelPct, 1) +
             QStringLiteral(" %, tolérances PV ") + number(s.tolerancePv, 1) + QStringLiteral(" %, RSB ") +
             number(s.toleranceSnr, 1) + QStringLiteral(" %"));
  for (const std::string& refused : refusedSettings)
    addRow(table, QStringLiteral("Réglage refusé"), QString::fromStdString(refused), kFailing);
  table->resizeColumnToContents(0);
  table->resizeRowsToContents();
}

void showUniformityVerdict(QLabel* label, const UniformityResult* result) {
  if (!result) {
    label->clear();
    label->setToolTip(QString());
    label->setStyleSheet(QString());
    return;
  }
  const bool conforming = result->conforming();
  label->setText(QStringLiteral("Homogénéité : ") + QString::fromStdString(result->verdict()));
  label->setToolTip(QString::fromStdString(result->failedCriteria()));
  label->setStyleSheet(QStringLiteral("font-weight:bold; padding:0 8px; border-radius:3px; background-color:") +
                       (conforming ? kConforming : kFailing).name() + QLatin1Char(';'));
}
