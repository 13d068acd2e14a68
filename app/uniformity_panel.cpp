/*
 * Turns a finished uniformity analysis into a two-column table of French text, and dresses the
 * label that carries the judgment badge. The filling function empties the table, then appends rows
 * one after the other, so the order of its calls is the order on screen. Figures come ready from
 * the result; the code here words them, puts a dash where one is missing and picks a background.
 * Squares are named by their index in the result's list, so an index and its list must come from
 * the same result. No state is kept between calls.
 */
#include "uniformity_panel.h"

#include "baseline.h"
#include "french_typography.h"
#include "header_text.h"
#include "judgment_badge.h"
#include "uniformity_view.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTableWidget>

#include <cmath>

namespace {

// Row backgrounds, one per VerdictTone. kFailing and kToExamine also mark single rows, whatever
// the tone of the whole image.
const QColor kConforming(200, 235, 200);
const QColor kToExamine(255, 210, 125);  // amber: conforming, but something to look at
const QColor kFailing(245, 195, 195);
const QColor kNotEvaluable(215, 215, 215);

// A figure that has no value reads as a dash.
const QString kNoValue = QStringLiteral("—");

// NaN is how a missing figure arrives, and it is caught before formatting. An infinite value is
// not caught here, so a caller that may hold one tests it first, as the "Réglages" row does.
QString number(double value, int decimals) {
  return std::isnan(value) ? kNoValue : QString::fromStdString(frenchNumber(value, decimals));
}

// A deviation with its sign: "+1,2 %", "-3,4 %".
QString signedPercent(double value) {
  // Tested here although number() does it too: a NaN passed on would come back as a dash followed
  // by " %".
  if (std::isnan(value))
    return kNoValue;
  // Only the plus is added, since a negative value brings its own minus. Zero counts as positive:
  // 0 reads "+0,0 %".
  return (value >= 0 ? QStringLiteral("+") : QString()) + number(value, 1) + QStringLiteral(" %");
}

// Follows the tone rather than the bare judgement, so a conforming image with artefacts turns
// amber instead of green.
QColor verdictColour(const UniformityResult& result) {
  switch (verdictTone(result)) {
    case VerdictTone::Conforming: return kConforming;
    case VerdictTone::ToExamine: return kToExamine;
    case VerdictTone::Failing: return kFailing;
    case VerdictTone::NotEvaluable: break;
  }
  return kNotEvaluable;
}

// One wording for squares, pixels, clusters and line ends, such as "x 12,5 mm, y 40,0 mm".
QString place(double xMm, double yMm) {
  return QStringLiteral("x ") + number(xMm, 1) + QStringLiteral(" mm, y ") + number(yMm, 1) + QStringLiteral(" mm");
}

// A negative index means that no square holds the maximum. It must be tested before the cast: -1
// as a std::size_t would be a huge index into rois. The deviation is printed as given, without an
// added plus.
QString worst(const UniformityResult& result, int index, double deviation) {
  if (index < 0)
    return kNoValue;
  const UniformityPlace& centre = result.rois[static_cast<std::size_t>(index)].centre;
  return number(deviation, 2) + QStringLiteral(" % (") + place(centre.xMm, centre.yMm) + QLatin1Char(')');
}

// A square's signed deviation and where it is.
QString extreme(const UniformityResult& result, int index, bool pv) {
  if (index < 0)
    return kNoValue;
  // The pv flag only picks which deviation of the square is read, so it must match the index
  // passed: true with lowestPv or highestPv, false with lowestSnr or highestSnr.
  const UniformityRoi& roi = result.rois[static_cast<std::size_t>(index)];
  return signedPercent(pv ? roi.dPv : roi.dSnr) + QStringLiteral(" (") + place(roi.centre.xMm, roi.centre.yMm) +
         QLatin1Char(')');
}

// Appends at the bottom: with three rows present, row is 3 and becomes the fourth. The default
// QColor is invalid, which leaves the table's own background. The two columns must exist already,
// as setItem() does not create them.
void addRow(QTableWidget* table, const QString& label, const QString& value, const QColor& background = QColor()) {
  const int row = table->rowCount();
  table->insertRow(row);
  auto* name = new QTableWidgetItem(label);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* text = new QTableWidgetItem(frenchTypography(value));
  // Copied from the item after the typography is applied, so that a value cut off by a narrow
  // column can be read whole and identical in the tooltip.
  text->setToolTip(text->text());
  if (background.isValid()) {
    name->setBackground(background);
    text->setBackground(background);
  }
  // The table takes ownership of both items and deletes them when it is cleared. Sorting must be
  // off while rows are added, or setting column 0 could move the row before its value is placed.
  table->setItem(row, 0, name);
  table->setItem(row, 1, text);
}

}  // namespace

void clearUniformityTable(QTableWidget* table) {
  // Deletes the items but keeps the headers; the next call then removes the rows. The columns
  // stay, ready for the next filling.
  table->clearContents();
  table->setRowCount(0);
}

void fillUniformityTable(QTableWidget* table, const UniformityResult& result,
                         const std::vector<std::string>& refusedSettings, const StackExamination* stack) {
  clearUniformityTable(table);
  const QColor colour = verdictColour(result);
  // With a stack the wording comes from stackVerdict(), but the colour still comes from the
  // result, and the frame and reason rows share it.
  addRow(table, QStringLiteral("Verdict"),
         QString::fromStdString(stack ? stackVerdict(stack->stack, result) : result.verdict()), colour);
  if (stack)
    addRow(table, stack->stack == FrameStack::Planes ? QStringLiteral("Plan analysé") : QStringLiteral("Projection analysée"),
           QString::fromStdString(stack->chosenName()), colour);
  // Two cases reach this row: a judged image that fails, and one that could not be judged.
  // failedCriteria() supplies the text for both, and only the label changes.
  if (!result.conforming())
    addRow(table, result.evaluable() ? QStringLiteral("Critères non respectés") : QStringLiteral("Raison"),
           QString::fromStdString(result.failedCriteria()), colour);
  // Beside the verdict: what the artefacts listed below were found against.
  addRow(table, QStringLiteral("Artefacts"), artefactSearchText(result),
         result.artefacts.empty() ? QColor() : result.artefactsFail() ? kFailing : kToExamine);
  // How the stored values were read as the detector's signal, and what the top of the range took.
  addRow(table, QStringLiteral("Réponse du détecteur"), QString::fromStdString(result.response));
  if (!result.saturatedAreas.empty()) {
    // Summed over the areas: two areas of 1200 and 300 pixels give a count of 2 and a total of
    // 1500.
    long long pixels = 0;
    for (const SaturatedArea& area : result.saturatedAreas)
      pixels += area.pixels;
    addRow(table, QStringLiteral("Zones saturées exclues"),
           QString::number(result.saturatedAreas.size()) + QStringLiteral(" (") + QString::number(pixels) +
               QStringLiteral(" pixels)"));
  }
  addRow(table, QStringLiteral("Zone analysée"),
         result.area.empty() ? kNoValue
                             : number(result.analysedWidthMm(), 1) + QStringLiteral(" x ") +
                                   number(result.analysedHeightMm(), 1) + QStringLiteral(" mm (") +
                                   number(result.analysedSharePct(), 1) + QStringLiteral(" % de l'image)"));
  QString squares = QString::number(result.roisAnalysed) + QStringLiteral(" analysés");
  // Squares left out are mentioned only if there are some: "240 analysés, 12 écartés (zones
  // exclues)", otherwise just "240 analysés".
  if (result.roisLeftOut > 0)
    squares += QStringLiteral(", ") + QString::number(result.roisLeftOut) + QStringLiteral(" écartés (zones exclues)");
  addRow(table, QStringLiteral("Carrés"), squares);
  addRow(table, QStringLiteral("Carrés hors tolérance"),
         QString::number(result.deviatingSquares) + QStringLiteral(" (") + number(result.deviatingSquaresPct(), 1) +
             QStringLiteral(" %)"));
  addRow(table, QStringLiteral("PV moyenne"), number(result.pvMean, 2));
  addRow(table, QStringLiteral("RSB moyen"), number(result.snrMean, 2));
  // Each index goes with its own maximum: worstPv tells where maxDPv was found, worstSnr where
  // maxDSnr was.
  addRow(table, QStringLiteral("Écart PV max"), worst(result, result.worstPv, result.maxDPv));
  addRow(table, QStringLiteral("Écart RSB max"), worst(result, result.worstSnr, result.maxDSnr));
  addRow(table, QStringLiteral("PV le plus bas / haut"),
         extreme(result, result.lowestPv, true) + QStringLiteral(" ; ") + extreme(result, result.highestPv, true));
  addRow(table, QStringLiteral("RSB le plus bas / haut"),
         extreme(result, result.lowestSnr, false) + QStringLiteral(" ; ") + extreme(result, result.highestSnr, false));
  QString deviating = QString::number(result.deviatingPixels);
  // The list is tested, not the count, because front() on an empty vector is undefined.
  if (!result.firstDeviating.empty())
    deviating += QStringLiteral(" (premier : ") +
                 place(result.firstDeviating.front().xMm, result.firstDeviating.front().yMm) + QLatin1Char(')');
  addRow(table, QStringLiteral("Pixels déviants"), deviating);
  addRow(table, QStringLiteral("Pixels isolés"), QString::number(result.isolatedPixels));
  // Red as soon as one side exceeds the limit, while a side equal to it passes: with clusterPx at
  // 2, a 2 x 2 cluster stays plain and a 3 x 1 one turns red.
  for (const DefectCluster& cluster : result.clusters)
    addRow(table, QStringLiteral("Amas"),
           QString::number(cluster.pixels) + QStringLiteral(" pixels, ") + QString::number(cluster.width) +
               QStringLiteral(" x ") + QString::number(cluster.height) + QStringLiteral(" (") +
               place(cluster.centre.xMm, cluster.centre.yMm) + QLatin1Char(')'),
           cluster.width > result.settings.clusterPx || cluster.height > result.settings.clusterPx ? kFailing : QColor());
  // No length is compared here: a line that is in the result's list is shown in red.
  for (const DefectLine& line : result.lines)
    addRow(table, line.alongRow ? QStringLiteral("Ligne") : QStringLiteral("Colonne"),
           QString::number(line.pixels) + QStringLiteral(" pixels, de ") + place(line.first.xMm, line.first.yMm) +
               QStringLiteral(" à ") + place(line.last.xMm, line.last.yMm),
           kFailing);
  if (result.roisWithoutSnr > 0)
    addRow(table, QStringLiteral("Carrés sans RSB"), QString::number(result.roisWithoutSnr));
  addRow(table, QStringLiteral("Image analysée"),
         QStringLiteral("moyenne ") + number(result.globalMean, 2) + QStringLiteral(" ; écart-type ") +
             number(result.globalSd, 2) + QStringLiteral(" ; RSB ") + number(result.globalSnr, 2));
  // The first pair of deviations is the circle's own, the second is taken from ROI 1. Each is
  // formatted separately, so one missing figure leaves a dash without hiding the others.
  for (const CircleDeviation& circle : result.circles)
    addRow(table, QStringLiteral("ROI ") + QString::number(circle.label),
           QStringLiteral("moy. ") + signedPercent(circle.dMean) + QStringLiteral(", RSB ") + signedPercent(circle.dSnr) +
               QStringLiteral(" ; / ROI 1 : moy. ") + signedPercent(circle.dMeanFromRoi1) + QStringLiteral(", RSB ") +
               signedPercent(circle.dSnrFromRoi1));
  // Taken from the result, like the limit that coloured the clusters above, so the row matches the
  // figures it stands under.
  const UniformitySettings& s = result.settings;
  addRow(table, QStringLiteral("Réglages"),
         QStringLiteral("ROI ") + number(s.roiMm, 1) + QStringLiteral(" mm, pas ") + number(s.stepMm, 1) +
             QStringLiteral(" mm, marge ") + number(s.marginMm, 1) + QStringLiteral(" mm, décalage ") +
             number(s.offset, 1) + QStringLiteral(", pixels > ") + number(s.pixelPct, 1) +
             QStringLiteral(" %, tolérances PV ") + number(s.tolerancePv, 1) + QStringLiteral(" %, RSB ") +
             number(s.toleranceSnr, 1) + QStringLiteral(" %, non exposé < ") + number(s.unexposedPct, 1) +
             QStringLiteral(" %, lignes > ") + number(s.lineMm, 1) + QStringLiteral(" mm, amas > ") +
             number(s.clusterPx, 0) + QStringLiteral(" pixels, pixels isolés ") +
             (std::isinf(s.isolatedMax) ? QStringLiteral("sans limite") : QStringLiteral("≤ ") + number(s.isolatedMax, 0)) +
             QStringLiteral(", artefacts > ") + number(s.artefactPct, 1) + QStringLiteral(" % et ≥ ") +
             number(s.artefactMm2, 1) + QStringLiteral(" mm², ") +
             (s.artefactsNonConforming ? QStringLiteral("non conformes") : QStringLiteral("à examiner")));
  // One row per refused setting, last and in red; they have no effect on the verdict's colour.
  for (const std::string& refused : refusedSettings)
    addRow(table, QStringLiteral("Réglage refusé"), QString::fromStdString(refused), kFailing);
  // Sized once all rows are in. The order matters, as the height a wrapped text needs depends on
  // the width of its column.
  table->resizeColumnToContents(0);
  table->resizeRowsToContents();
}

void showJudgmentBadge(QLabel* label, const JudgmentBadge* badge) {
  // A missing badge and a badge without text are treated alike.
  if (!badge || badge->text.isEmpty()) {
    label->clear();
    label->setToolTip(QString());
    // The style goes too: its padding and background would otherwise leave a coloured patch from
    // the previous image.
    label->setStyleSheet(QString());
    return;
  }
  label->setText(badge->text);
  label->setToolTip(badge->tooltip);
  // The colour is pasted into a style sheet, so it must be written in a form Qt style sheets read,
  // such as #rrggbb.
  label->setStyleSheet(QStringLiteral("font-weight:bold; padding:0 8px; border-radius:3px; background-color:") +
                       badge->colour + QLatin1Char(';'));
}
