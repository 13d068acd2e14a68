/*
 * Tracks two indices into one list of frames, the frame shown and the frame analysed, and words
 * them in French. setStack() sets both to the same frame; setIndex() then moves the shown one
 * alone, and the texts compare the two. An empty list stands for a 2D image, so the accessors and
 * texts test for it before indexing.
 */
#include "plane_position.h"

#include "french_typography.h"

#include <QLocale>

#include <algorithm>

void PlanePosition::setStack(const FrameGeometry& geometry, int shown) {
  kind = geometry.stack;
  frames = geometry.frames;
  // Emptiness is tested first because clamp() is undefined when its upper bound, here -1, lies
  // below its lower one. With 60 frames, 75 becomes 59.
  analysed = frames.empty() ? 0 : std::clamp(shown, 0, count() - 1);
  current = analysed;
}

void PlanePosition::clear() {
  frames.clear();
  current = analysed = 0;
}

int PlanePosition::frame() const { return frames.empty() ? -1 : frames[static_cast<std::size_t>(current)].frame; }

double PlanePosition::position() const {
  return frames.empty() ? 0.0 : frames[static_cast<std::size_t>(current)].position;
}

bool PlanePosition::setIndex(int wanted) {
  if (frames.empty())
    return false;
  // Clamped before the comparison, so a step past the end reports no change: on the last of 60
  // planes, 60 becomes 59, already current.
  const int kept = std::clamp(wanted, 0, count() - 1);
  if (kept == current)
    return false;
  current = kept;
  return true;
}

QString PlanePosition::text() const {
  if (frames.empty())
    return QString();
  const QLocale french(QLocale::French);
  const bool planes = kind == FrameStack::Planes;
  QString said = (planes ? QStringLiteral("Plan ") : QStringLiteral("Projection ")) + QString::number(current + 1) +
                 QStringLiteral(" / ") + QString::number(count()) + QStringLiteral(" : ") +
                 french.toString(position(), 'f', 1) + (planes ? QStringLiteral(" mm") : QStringLiteral("°"));
  if (isAnalysed())
    said += planes ? QStringLiteral(" (plan analysé)") : QStringLiteral(" (projection analysée)");
  return frenchTypography(said);
}

QString PlanePosition::analysedNote() const {
  if (frames.empty() || isAnalysed())
    return QString();
  const QLocale french(QLocale::French);
  const bool planes = kind == FrameStack::Planes;
  const double where = frames[static_cast<std::size_t>(analysed)].position;
  return frenchTypography((planes ? QStringLiteral("Résultats du plan analysé : plan ")
                                  : QStringLiteral("Résultats de la projection analysée : projection ")) +
                          QString::number(analysed + 1) + QStringLiteral(" / ") + QString::number(count()) +
                          QStringLiteral(", ") + french.toString(where, 'f', 1) +
                          (planes ? QStringLiteral(" mm") : QStringLiteral("°")));
}
