#include "judgment_badge.h"

#include "french_typography.h"
#include "header_text.h"

#include <QStringList>

#include <cmath>

namespace {

QString joined(const QStringList& parts, const QString& separator) { return parts.join(separator); }

}  // namespace

QString toneColour(VerdictTone tone) {
  switch (tone) {
    case VerdictTone::Conforming: return QStringLiteral("#c8ebc8");
    case VerdictTone::ToExamine: return QStringLiteral("#ffd27d");  // amber: conforming, something to look at
    case VerdictTone::Failing: return QStringLiteral("#f5c3c3");
    case VerdictTone::NotEvaluable: break;
  }
  return QStringLiteral("#d7d7d7");
}

QString signedDeviation(const BaselineDeviation& deviation) {
  // The comparison keeps the size of the change; its direction is the value's side of the reference.
  const bool below = deviation.value < deviation.reference;
  const QString size = QString::fromStdString(frenchNumber(std::abs(deviation.deviation), 1));
  return QString::fromStdString(deviation.quantity) + (below ? QStringLiteral(" -") : QStringLiteral(" +")) + size +
         (deviation.criterion == Criterion::Relative ? QStringLiteral(" %") : QStringLiteral(" points"));
}

JudgmentBadge judgmentBadge(const JudgmentParts& parts) {
  JudgmentBadge badge;
  if (!parts.uniformity)
    return badge;
  const UniformityResult& uniformity = *parts.uniformity;
  const VerdictTone uniformityTone = verdictTone(uniformity);
  QStringList said;    // the parts that do not pass, on the badge
  QStringList detail;  // every part, in the tooltip
  // Of a volume, the verdict of its reconstructed plane, named with its height.
  const QString analysedFrame =
      parts.stack ? QStringLiteral(", ") + QString::fromStdString(parts.stack->chosenName()) : QString();
  const QString uniformityText =
      (parts.stack && parts.stack->stack == FrameStack::Planes
           ? QString::fromStdString(stackVerdict(parts.stack->stack, uniformity))
           : QStringLiteral("Homogénéité : ") + QString::fromStdString(uniformity.verdict())) +
      analysedFrame;
  if (uniformityTone != VerdictTone::Conforming)
    said << uniformityText;
  // First what failed, why it could not be judged or the artefacts to look at, as the uniformity
  // says them.
  const QString uniformityDetail = verdictBadge(uniformity).tooltip;
  detail << (uniformityDetail.isEmpty() ? uniformityText : uniformityDetail);

  bool reproducibilityFails = false;
  if (parts.comparison) {
    QStringList beyond;
    for (const BaselineDeviation& deviation : parts.comparison->deviations)
      if (deviation.exceeds())
        beyond << signedDeviation(deviation);
    QStringList changed;
    for (const std::string& warning : parts.comparison->warnings)
      changed << QString::fromStdString(warning);
    reproducibilityFails = !beyond.isEmpty() || !changed.isEmpty();
    if (!beyond.isEmpty()) {
      // The badge names the first; the tooltip lists them all.
      said << QStringLiteral("Hors tolérance : ") + beyond.front() +
                  (beyond.size() > 1 ? QStringLiteral(" (et ") + QString::number(beyond.size() - 1) +
                                           (beyond.size() > 2 ? QStringLiteral(" autres)") : QStringLiteral(" autre)"))
                                     : QString());
      detail << QStringLiteral("Référence : hors tolérance : ") + joined(beyond, QStringLiteral(", "));
    }
    if (!changed.isEmpty()) {
      said << changed.front();
      detail << QStringLiteral("Référence : ") + joined(changed, QStringLiteral(", "));
    }
    if (!reproducibilityFails)
      detail << QStringLiteral("Référence : dans la tolérance");
  } else {
    detail << QStringLiteral("Référence : ") +
                  (parts.noComparison.isEmpty() ? QStringLiteral("aucune comparaison") : parts.noComparison);
  }

  if (!parts.missedPeriods.empty()) {
    const QString last = QString::fromStdString(duePeriodText(parts.missedPeriods.back(), parts.periodicity));
    said << (parts.missedPeriods.size() == 1
                 ? QStringLiteral("Contrôle manquant : ") + last
                 : QStringLiteral("Contrôles manquants : ") + QString::number(parts.missedPeriods.size()) +
                       QStringLiteral(", dernier : ") + last);
    QStringList all;
    for (const DuePeriod& period : parts.missedPeriods)
      all << QString::fromStdString(duePeriodText(period, parts.periodicity));
    detail << QStringLiteral("Programme de contrôle : contrôle manquant : ") + joined(all, QStringLiteral(", "));
  }

  if (uniformityTone == VerdictTone::Failing || reproducibilityFails || !parts.missedPeriods.empty())
    badge.tone = VerdictTone::Failing;
  else
    badge.tone = uniformityTone;
  // Nothing amiss: "Conforme" when the reference was passed too, the uniformity named alone when
  // it is all that was judged.
  if (said.isEmpty())
    said << (parts.comparison ? QStringLiteral("Conforme") + analysedFrame : uniformityText);
  badge.text = frenchTypography(joined(said, QStringLiteral(" ; ")));
  badge.tooltip = frenchTypography(joined(detail, QStringLiteral("\n")));
  badge.colour = toneColour(badge.tone);
  return badge;
}
