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
  int y;
  long long from;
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
      rows.push_back({view.first + y * view.stepQ + from * view.stepP, to - from + 1, y, from});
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
  const void* data = nullptr;  // where its rows' samples are, a step apart
  std::ptrdiff_t step = 0;
  double mean = 0.0;
  double squares = 0.0;
};

// The squares about the mean of up to four discs, each summed one sample after the other in
// its own order, the discs side by side: four additions in flight instead of one.
template <typename T>
void squaresOf(DiscWork* const* discs, std::size_t n) {
  std::size_t rows = 0;
  for (std::size_t d = 0; d < n; ++d)
    rows = std::max(rows, discs[d]->rows.size());
  for (std::size_t j = 0; j < rows; ++j) {
    const T* at[4] = {};
    long long left[4] = {};
    double mean[4] = {}, squares[4] = {};
    std::ptrdiff_t step[4] = {};
    long long common = -1;
    for (std::size_t d = 0; d < n; ++d) {
      const T* data = static_cast<const T*>(discs[d]->data);
      step[d] = discs[d]->step;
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
          const double v = static_cast<double>(at[d][x * step[d]]) - mean[d];
          squares[d] += v * v;
        }
    } else {
      common = 0;
    }
    for (std::size_t d = 0; d < n; ++d) {
      for (long long x = common; x < left[d]; ++x) {
        const double v = static_cast<double>(at[d][x * step[d]]) - mean[d];
        squares[d] += v * v;
      }
      discs[d]->squares = squares[d];
    }
  }
}

// The samples of the disc's box copied in the view's order, read in memory order: through a
// quarter turn, the view's rows are the stored columns, and reading along them would take a
// cache line for every sample. The disc's rows then index the copy.
template <typename T>
void copyBox(const TurnedView& view, DiscWork& disc, std::vector<T>& box) {
  int y0 = disc.rows.front().y, y1 = disc.rows.back().y;
  long long x0 = disc.rows.front().from, x1 = x0;
  for (const DiscRow& row : disc.rows) {
    x0 = std::min(x0, row.from);
    x1 = std::max(x1, row.from + row.length - 1);
  }
  const long long width = x1 - x0 + 1;
  box.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(y1 - y0 + 1));
  const T* data = static_cast<const T*>(view.data);
  // The stored rows are short runs far apart: each is asked for a few rows ahead, so that the
  // memory brings them in while the rows before are copied.
  constexpr long long kAhead = 8;
  const int lowY = view.stepQ > 0 ? y0 : y1;
  const std::size_t runBytes = static_cast<std::size_t>(y1 - y0 + 1) * sizeof(T);
  for (long long x = x0; x <= x1; ++x) {
    const T* column = data + view.first + x * view.stepP;
    if (x + kAhead <= x1) {
      const char* ahead = reinterpret_cast<const char*>(column + kAhead * view.stepP + lowY * view.stepQ);
      for (std::size_t at = 0; at < runBytes; at += 64)
        __builtin_prefetch(ahead + at);
    }
    T* out = box.data() + (x - x0);
    for (int y = y0; y <= y1; ++y)
      out[static_cast<std::ptrdiff_t>(y - y0) * width] = column[y * view.stepQ];
  }
  for (DiscRow& row : disc.rows)
    row.first = static_cast<std::ptrdiff_t>(row.y - y0) * width + (row.from - x0);
  disc.data = box.data();
  disc.step = 1;
}

template <typename T>
void measure(const TurnedView& view, std::vector<DiscWork>& discs) {
  std::vector<std::vector<T>> boxes(discs.size());
  for (std::size_t d = 0; d < discs.size(); ++d) {
    DiscWork& disc = discs[d];
    disc.data = view.data;
    disc.step = view.stepP;
    if (std::abs(view.stepP) != 1 && !disc.rows.empty())
      copyBox(view, disc, boxes[d]);
    DiscStatistics& s = *disc.statistics;
    s.count = 0;
    const T* data = static_cast<const T*>(disc.data);
    for (const DiscRow& row : disc.rows) {
      s.sum = withRow(s.sum, data + row.first, row.length, disc.step);
      s.count += static_cast<int>(row.length);
    }
    disc.mean = s.count == 0 ? 0.0 : s.sum / s.count;
  }
  for (std::size_t d = 0; d < discs.size(); d += 4) {
    DiscWork* group[4] = {};
    const std::size_t n = std::min<std::size_t>(4, discs.size() - d);
    for (std::size_t k = 0; k < n; ++k)
      group[k] = &discs[d + k];
    squaresOf<T>(group, n);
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
