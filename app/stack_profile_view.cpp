/*
 * Turns a stack examination into the texts and points of a profile chart, without drawing
 * anything. The two early returns fill only the sentence saying why there is no profile and leave
 * the points empty. Otherwise one pass over the profile collects the points and picks out the
 * analysed and departing ones, then the findings are written from the examination's own departing
 * entries.
 */
#include "stack_profile_view.h"

#include "french_typography.h"
#include "header_text.h"

namespace {

QString frenchText(const std::string& utf8) { return QString::fromStdString(utf8); }

// Zero counts as positive and reads with a plus. NaN fails the comparison, so it gets none.
QString signedPercent(double value) {
  return (value >= 0 ? QStringLiteral("+") : QString()) + frenchText(frenchNumber(value, 1)) + QStringLiteral(" %");
}

ProfilePoint pointOf(const StackEntry& entry, ProfileQuantity quantity) {
  const bool reference = quantity == ProfileQuantity::Reference;
  return {entry.position, reference ? entry.roiMean : entry.fieldMean, reference ? entry.roiSnr : entry.fieldSnr};
}

}  // namespace

StackProfileView stackProfileView(const std::optional<StackExamination>& stack, ProfileQuantity quantity) {
  StackProfileView view;
  if (!stack) {
    view.emptyText = frenchTypography(
        QStringLiteral("Pas de profil : l'image n'est pas un volume de tomosynthèse (plans reconstruits ou projections)."));
    return view;
  }
  if (stack->profile.empty()) {
    view.emptyText = frenchTypography(QStringLiteral("Pas de profil : l'homogénéité du volume n'a pas été analysée."));
    return view;
  }
  view.planes = stack->stack == FrameStack::Planes;
  // Must come before the titles and points below: both read the quantity, so they speak of the
  // same figures.
  if (!view.planes)
    quantity = ProfileQuantity::Field;
  const QString whose = quantity == ProfileQuantity::Reference
                            ? (stack->referenceSquare ? QStringLiteral(" (carré central de 1 cm²)")
                                                      : QStringLiteral(" (ROI de référence)"))
                            : QStringLiteral(" (champ)");
  view.positionTitle = view.planes ? QStringLiteral("Hauteur (mm)") : QStringLiteral("Angle (°)");
  view.meanTitle = QStringLiteral("Moyenne") + whose;
  view.snrTitle = QStringLiteral("RSB") + whose;
  view.departingTitle = view.planes ? QStringLiteral("Artefacts de plan") : QStringLiteral("Projections anormales");
  for (const StackEntry& entry : stack->profile) {
    const ProfilePoint point = pointOf(entry, quantity);
    view.points.push_back(point);
    // The analysed point stays unset when no entry carries the chosen index.
    if (entry.index == stack->chosen)
      view.analysed = point;
    if (entry.departs)
      view.departing.push_back(point);
  }
  view.analysedText = frenchTypography((view.planes ? QStringLiteral("Plan analysé : ")
                                                    : QStringLiteral("Projection analysée : ")) +
                                       frenchText(stack->chosenName()));
  const QString tolerance = frenchText(frenchNumber(stack->tolerancePct, 1)) + QStringLiteral(" %");
  // This choice rests on the entries marked in the loop, the lines that follow on departing(): the
  // two must agree, or the heading would stand alone.
  if (view.departing.empty())
    view.findings << (view.planes ? QStringLiteral("Aucun artefact de plan (tolérance ") + tolerance + QLatin1Char(')')
                                  : QStringLiteral("Aucune projection anormale (tolérance ") + tolerance +
                                        QLatin1Char(')'));
  else
    view.findings << view.departingTitle + QStringLiteral(" (écart aux voisins au-delà de ") + tolerance +
                         QStringLiteral(") :");
  for (const StackEntry& entry : stack->departing())
    view.findings << frenchText(stackFrameName(stack->stack, entry.index, entry.position)) +
                         QStringLiteral(" : écart ") + signedPercent(entry.departurePct);
  // Applied last and in place, so that the typography is set on whole lines rather than on their
  // pieces.
  for (QString& line : view.findings)
    line = frenchTypography(line);
  return view;
}
