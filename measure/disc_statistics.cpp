#include "disc_statistics.h"

#include "header_text.h"

#include <vtkType.h>
#include <vtkSetGet.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <vector>
#include <cstdint>
#include <type_traits>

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

// One row of a disc: its samples from..to (inclusive) of the view's row y.
struct DiscRow {
  std::ptrdiff_t first;  // the index of its first sample from the view's data
  long long length;
};

// The rows of the disc with (x - cx)^2 + (y - cy)^2 <= r^2, first row first.
void discRows(const TurnedView& view, int cx, int cy, double r, const DiscBox& box, std::vector<DiscRow>& rows) {
  rows.clear();
  const double rr = r * r;
  const long long lastX = static_cast<long long>(std::floor(box.xLast));
  for (int y = box.yFirst; y <= box.yLast; ++y) {
    // The samples of the row are those with |x - cx| <= w: w found from the square root, then
    // settled on the exact integer test.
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
    if (to >= from)
      rows.push_back({view.first + y * view.stepQ + from * view.stepP, to - from + 1});
  }
}

// The running sum with a row's samples added: for samples of at most 16 bits the row is summed
// in 64-bit integers, in any order the vector unit likes, which gives the same double as adding
// them one after the other (every partial sum is an integer that a double holds exactly); in
// double, one after the other, otherwise.
template <typename T>
double withRow(double sum, const T* row, long long length, std::ptrdiff_t step) {
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    std::int64_t rowTotal = 0;
    if (step == 1)
      for (long long x = 0; x < length; ++x)
        rowTotal += row[x];
    else
      for (long long x = 0; x < length; ++x)
        rowTotal += row[x * step];
    return sum + static_cast<double>(rowTotal);
  } else {
    for (long long x = 0; x < length; ++x)
      sum += static_cast<double>(row[x * step]);
    return sum;
  }
}

// A disc being measured: its rows, its count and sum, then its squares about the mean.
struct DiscWork {
  std::vector<DiscRow> rows;
  DiscStatistics* statistics = nullptr;
  double mean = 0.0;
  double squares = 0.0;
};

// The squares about the mean of up to four discs, each summed one sample after the other in
// its own order, the discs side by side: four additions in flight instead of one.
template <typename T>
void squaresOf(const T* data, std::ptrdiff_t step, DiscWork* const* discs, std::size_t n) {
  std::size_t rows = 0;
  for (std::size_t d = 0; d < n; ++d)
    rows = std::max(rows, discs[d]->rows.size());
  for (std::size_t j = 0; j < rows; ++j) {
    const T* at[4] = {};
    long long left[4] = {};
    double mean[4] = {}, squares[4] = {};
    long long common = -1;
    for (std::size_t d = 0; d < n; ++d) {
      mean[d] = discs[d]->mean;
      squares[d] = discs[d]->squares;
      if (j < discs[d]->rows.size()) {
        at[d] = data + discs[d]->rows[j].first;
        left[d] = discs[d]->rows[j].length;
      }
      common = common < 0 ? left[d] : std::min(common, left[d]);
    }
    if (n == 4) {
      for (long long x = 0; x < common; ++x)
        for (std::size_t d = 0; d < 4; ++d) {
          const double v = static_cast<double>(at[d][x * step]) - mean[d];
          squares[d] += v * v;
        }
    } else {
      common = 0;
    }
    for (std::size_t d = 0; d < n; ++d) {
      for (long long x = common; x < left[d]; ++x) {
        const double v = static_cast<double>(at[d][x * step]) - mean[d];
        squares[d] += v * v;
      }
      discs[d]->squares = squares[d];
    }
  }
}

template <typename T>
void measure(const TurnedView& view, std::vector<DiscWork>& discs) {
  const T* data = static_cast<const T*>(view.data);
  for (DiscWork& disc : discs) {
    DiscStatistics& s = *disc.statistics;
    s.count = 0;
    for (const DiscRow& row : disc.rows) {
      s.sum = withRow(s.sum, data + row.first, row.length, view.stepP);
      s.count += static_cast<int>(row.length);
    }
    disc.mean = s.count == 0 ? 0.0 : s.sum / s.count;
  }
  for (std::size_t d = 0; d < discs.size(); d += 4) {
    DiscWork* group[4] = {};
    const std::size_t n = std::min<std::size_t>(4, discs.size() - d);
    for (std::size_t k = 0; k < n; ++k)
      group[k] = &discs[d + k];
    squaresOf<T>(data, view.stepP, group, n);
  }
  for (DiscWork& disc : discs)
    disc.statistics->variance = disc.squares / disc.statistics->count;
}

// The lower bound of the disc clamped into [0, last].
double clampedLow(double low, int last) {
  if (!(low > 0))
    return 0;
  return low > last ? last : low;
}

}  // namespace

std::vector<DiscStatistics> measureDiscs(const TurnedView& view, const std::vector<DiscPlace>& places) {
  std::vector<DiscStatistics> statistics(places.size());
  if (!view.data || view.width <= 0 || view.height <= 0)
    return statistics;
  std::vector<DiscWork> discs;
  discs.reserve(places.size());
  const int lastX = view.width - 1, lastY = view.height - 1;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto [cx, cy, r] = places[i];
    const double xMin = clampedLow(cx - r, lastX), yMin = clampedLow(cy - r, lastY);
    const double xMax = lastX > cx + r ? cx + r : lastX, yMax = lastY > cy + r ? cy + r : lastY;
    if (static_cast<int>(yMax - yMin) < 0 || static_cast<int>(xMax - xMin) < 0)
      continue;
    // The padding of the turn lies beyond the stored columns and rows: no loop reaches it.
    const DiscBox stored{static_cast<int>(xMin), std::fmin(xMax, view.storedWidth - 1.0),
                         static_cast<int>(yMin), std::fmin(yMax, view.storedHeight - 1.0)};
    DiscWork disc;
    discRows(view, cx, cy, r, stored, disc.rows);
    disc.statistics = &statistics[i];
    discs.push_back(std::move(disc));
  }
  switch (view.scalarType) {
    vtkTemplateMacro(measure<VTK_TT>(view, discs));
    default:
      break;
  }
  return statistics;
}

DiscStatistics measureDisc(const TurnedView& view, int cx, int cy, double r) {
  return measureDiscs(view, {DiscPlace{cx, cy, r}}).front();
}

std::string formatStatistic(double value) {
  if (std::isnan(value))
    return "nan";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(2) << value;
  return withoutSignedZero(out.str());
}
