#include "disc_statistics.h"

#include "header_text.h"

#include <vtkType.h>
#include <vtkSetGet.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

double DiscStatistics::mean() const {
  if (count < 0)
    return -1.0;
  return count == 0 ? 0.0 : sum / count;
}

double DiscStatistics::stdDev() const { return std::sqrt(variance); }

double DiscStatistics::snr() const {
  const double sd = std::sqrt(variance);
  if (count < 0)
    return -1.0;
  const double m = count == 0 ? 0.0 : sum / count;
  if (m < 0)
    return -1.0;
  if (sd == 0)
    return 0.0;
  return m / sd;
}

namespace {

// The stored rows and columns within reach of the disc, as the bounds of the loops below.
struct DiscBox {
  int xFirst;
  double xLast;
  int yFirst;
  double yLast;
};

template <typename T, typename Visit>
void visitDisc(const TurnedView& view, int cx, int cy, double r, const DiscBox& box, Visit visit) {
  const T* data = static_cast<const T*>(view.data) + view.first;
  const std::ptrdiff_t stepP = view.stepP, stepQ = view.stepQ;
  const double rr = r * r;
  const long long lastX = static_cast<long long>(std::floor(box.xLast));
  for (int y = box.yFirst; y <= box.yLast; ++y) {
    // The samples of the row with (x - cx)^2 + (y - cy)^2 <= r^2 are those with |x - cx| <= w:
    // w found from the square root, then settled on the exact integer test.
    const long long dy2 = static_cast<long long>(y - cy) * (y - cy);
    if (static_cast<double>(dy2) > rr)
      continue;
    long long w = static_cast<long long>(std::sqrt(rr - static_cast<double>(dy2)));
    while (static_cast<double>((w + 1) * (w + 1) + dy2) <= rr)
      ++w;
    while (w >= 0 && static_cast<double>(w * w + dy2) > rr)
      --w;
    const long long from = std::max<long long>(box.xFirst, cx - w);
    const long long to = std::min<long long>(lastX, cx + w);
    const T* row = data + y * stepQ;
    for (long long x = from; x <= to; ++x)
      visit(static_cast<double>(row[x * stepP]));
  }
}

template <typename T>
void measure(const TurnedView& view, int cx, int cy, double r, const DiscBox& box, DiscStatistics& s) {
  s.count = 0;
  visitDisc<T>(view, cx, cy, r, box, [&s](double v) {
    s.sum += v;
    ++s.count;
  });
  const double mean = s.count == 0 ? 0.0 : s.sum / s.count;
  double squares = 0.0;
  visitDisc<T>(view, cx, cy, r, box, [&squares, mean](double v) { squares += (v - mean) * (v - mean); });
  s.variance = squares / s.count;
}

// The lower bound of the disc clamped into [0, last].
double clampedLow(double low, int last) {
  if (!(low > 0))
    return 0;
  return low > last ? last : low;
}

}  // namespace

DiscStatistics measureDisc(const TurnedView& view, int cx, int cy, double r) {
  DiscStatistics statistics;
  if (!view.data || view.width <= 0 || view.height <= 0)
    return statistics;
  const int lastX = view.width - 1, lastY = view.height - 1;
  const double xMin = clampedLow(cx - r, lastX), yMin = clampedLow(cy - r, lastY);
  const double xMax = lastX > cx + r ? cx + r : lastX, yMax = lastY > cy + r ? cy + r : lastY;
  if (static_cast<int>(yMax - yMin) < 0 || static_cast<int>(xMax - xMin) < 0)
    return statistics;
  // The padding of the turn lies beyond the stored columns and rows: no loop reaches it.
  const DiscBox stored{static_cast<int>(xMin), std::fmin(xMax, view.storedWidth - 1.0),
                       static_cast<int>(yMin), std::fmin(yMax, view.storedHeight - 1.0)};
  switch (view.scalarType) {
    vtkTemplateMacro(measure<VTK_TT>(view, cx, cy, r, stored, statistics));
    default:
      break;
  }
  return statistics;
}

std::string formatStatistic(double value) {
  if (std::isnan(value))
    return "nan";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(2) << value;
  return withoutSignedZero(out.str());
}
