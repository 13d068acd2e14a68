/*
 * Words an image's uniformity result for the window without touching a widget. A tone is first
 * drawn from the judgement and the artefacts; the badge builds its text and tooltip around it. The
 * table model keeps its own copy of the artefacts, replaced whole by show() or emptied by clear(),
 * each inside a model reset so that attached views read it afresh. Display and tooltip share the
 * same cell texts, so they cannot disagree.
 */
#include "uniformity_view.h"

#include "artefacts.h"
#include "header_text.h"

#include <cmath>

namespace {

QString number(double value, int decimals) {
  if (std::isnan(value))
    return QStringLiteral("—");
  // A place a hair left of the centre line is at "0,0", not "-0,0".
  const double scale = std::pow(10.0, decimals);
  // Rounding serves only to detect a zero; the value itself is what gets formatted. With one
  // decimal, -0.04 scales to -0.4 and rounds to zero, so 0.0 is printed, while -0.06 rounds to -1
  // and goes through as it is.
  return QString::fromStdString(frenchNumber(std::round(value * scale) == 0 ? 0.0 : value, decimals));
}

// A contrast with its sign: darker and brighter are different findings.
QString signedNumber(double value, int decimals) {
  // NaN fails the comparison, so a missing value stays a bare dash with no plus before it.
  return (value > 0 ? QStringLiteral("+") : QString()) + number(value, decimals);
}

}  // namespace

VerdictTone verdictTone(const UniformityResult& result) {
  switch (result.judgement()) {
    case UniformityVerdict::Conforming:
      // Artefacts only change the tone of a conforming image; the other two judgements keep theirs
      // whatever was found.
      return result.artefacts.empty() ? VerdictTone::Conforming : VerdictTone::ToExamine;
    case UniformityVerdict::NonConforming: return VerdictTone::Failing;
    case UniformityVerdict::NotEvaluable: break;
  }
  return VerdictTone::NotEvaluable;
}

VerdictBadge verdictBadge(const UniformityResult& result) {
  VerdictBadge badge;
  // Set first, because the choice of tooltip below depends on it.
  badge.tone = verdictTone(result);
  badge.text = QStringLiteral("Homogénéité : ") + QString::fromStdString(result.verdict());
  // A conforming image has no failed criterion: the artefacts to look at are what it says.
  badge.tooltip = badge.tone == VerdictTone::ToExamine
                      ? QStringLiteral("artefacts à examiner : ") + QString::fromStdString(artefactsSummary(result.artefacts))
                      : QString::fromStdString(result.failedCriteria());
  return badge;
}

QString artefactSearchText(const UniformityResult& result) {
  const DeviationMap& map = result.deviationMap;
  // A map without cells means that no search took place, which must not read as "aucun", the text
  // for a search that found nothing.
  if (map.columns == 0 || map.rows == 0)
    return QStringLiteral("—");
  const std::size_t count = result.artefacts.size();
  QString found = QStringLiteral("aucun");
  // One flag covers all the artefacts, and only the failing wording takes a plural: "1 non
  // conforme", "2 non conformes", but "1 à examiner" and "2 à examiner".
  if (count > 0)
    found = QString::number(count) +
            (result.artefactsFail() ? (count > 1 ? QStringLiteral(" non conformes") : QStringLiteral(" non conforme"))
                                    : QStringLiteral(" à examiner"));
  return found + QStringLiteral(" ; bruit local ") + number(map.noisePct, 2) + QStringLiteral(" %, seuil appliqué ") +
         number(map.thresholdPct, 2) + QStringLiteral(" %");
}

void ArtefactTableModel::show(const UniformityResult& result) {
  beginResetModel();
  // A copy, so the model does not depend on the result staying alive. The failing flag changes
  // within the same reset, so a listener to modelReset finds both up to date.
  artefacts = result.artefacts;
  failingArtefacts = result.artefactsFail();
  endResetModel();
}

void ArtefactTableModel::clear() {
  beginResetModel();
  artefacts.clear();
  failingArtefacts = false;
  endResetModel();
}

int ArtefactTableModel::rowCount(const QModelIndex& parent) const {
  // Zero under a valid parent: the table is flat, and Qt would otherwise take its cells to have
  // children.
  return parent.isValid() ? 0 : static_cast<int>(artefacts.size());
}

int ArtefactTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString ArtefactTableModel::cell(const Artefact& a, int column) const {
  switch (column) {
    case Kind: return QString::fromUtf8(artefactKindText(a.kind));
    case X: return number(a.centre.xMm, 1);
    case Y: return number(a.centre.yMm, 1);
    case Area: return number(a.areaMm2, 1);
    case Extent: return number(a.lengthMm, 1) + QStringLiteral(" × ") + number(a.widthMm, 1);
    case Contrast: return signedNumber(a.contrastPct, 1) + QStringLiteral(" %");
    default: break;
  }
  return QString();
}

QVariant ArtefactTableModel::data(const QModelIndex& index, int role) const {
  // Guards the vector access below, for instance against an index kept from before a reset to a
  // shorter list.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
    return QVariant();
  const Artefact& a = artefacts[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole)
    return cell(a, index.column());
  // Passed as an int, the form in which views read this role from the variant. Figures align
  // right, the kind left.
  if (role == Qt::TextAlignmentRole)
    return static_cast<int>((index.column() == Kind ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
  // The same sentence for each column of the row. It adds the mean contrast, which has no column
  // of its own.
  if (role == Qt::ToolTipRole)
    return cell(a, Kind) + QStringLiteral(" de ") + cell(a, Area) + QStringLiteral(" mm², ") + cell(a, Extent) +
           QStringLiteral(" mm, contraste ") + cell(a, Contrast) + QStringLiteral(" (moyen ") +
           signedNumber(a.meanPct, 1) + QStringLiteral(" %), à x ") + cell(a, X) + QStringLiteral(" mm, y ") +
           cell(a, Y) + QStringLiteral(" mm");
  return QVariant();
}

QVariant ArtefactTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const bool shown = role == Qt::DisplayRole || role == Qt::ToolTipRole;
  // Row headers and other roles are left to the base class, which numbers the rows.
  if (orientation != Qt::Horizontal || !shown || section < 0 || section >= ColumnCount)
    return QAbstractTableModel::headerData(section, orientation, role);
  // Short enough for the panel of a 1024 x 768 screen; said in full in their tooltips.
  static const char* const headers[ColumnCount] = {"Type", "x (mm)", "y (mm)", "mm²", "L × l (mm)", "Contraste"};
  // Both arrays are indexed by Column: a column added or moved in the enum needs its text at the
  // same position in each.
  static const char* const tooltips[ColumnCount] = {
      "Type d'artefact : point, ligne ou zone", "Centre : x depuis la ligne médiane (mm)", "Centre : y depuis la paroi thoracique (mm)",
      "Surface (mm²)", "Longueur × largeur (mm)", "Contraste extrême par rapport au fond local (%)"};
  return QString::fromUtf8(role == Qt::DisplayRole ? headers[section] : tooltips[section]);
}
