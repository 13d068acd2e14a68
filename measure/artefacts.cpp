#include "artefacts.h"

#include "analysis_threads.h"
#include "block_sums.h"
#include "header_text.h"
#include "sample_order.h"

#include <vtkSetGet.h>
#include <vtkType.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <future>
#include <limits>
#include <utility>

using namespace sample_order;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A block's side in samples: at least kArtefactBlockMm, so that one block is at least 1 mm².
int blockSide(double spacing) { return std::max(1, static_cast<int>(std::ceil(kArtefactBlockMm / spacing - 1e-9))); }

// Adds a run of samples to the running sums of its fast positions.
template <typename T>
FALVANE_ROW_CLONES void addToColumns(const T* run, int width, ColumnSum<T>* sums) {
  for (int m = 0; m < width; ++m)
    sums[m] += columnSumOf(run[m]);
}

// Every block's sum in a read of its own of the area, in memory order.
template <typename T>
BlockSums sumBlocks(const TurnedView& view, const DeviationMap& map) {
  const MemoryOrder<T> memory(view);
  const int slow0 = memory.fastIsP ? map.q0 : map.p0, slow1 = memory.fastIsP ? map.q1 : map.p1;
  const int fast0 = memory.fastIsP ? map.p0 : map.q0, fast1 = memory.fastIsP ? map.p1 : map.q1;
  BlockBands<T> bands(memory, map, slow0);
  for (int s = slow0; s < slow1; ++s) {
    addToColumns(memory.run(s, fast0, fast1 - fast0), fast1 - fast0, bands.columns());
    bands.added(s);
  }
  return bands.take();
}

// The block of the map along one axis that holds sample x (the last one takes the rest).
int blockAlong(int x, int origin, int side, int count) { return std::min((x - origin) / side, count - 1); }

// The median by a full selection: of an even count, the mean of the two middle values.
double selectedMedian(std::vector<double>& values) {
  const std::size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
  const double upper = values[half];
  if (values.size() % 2 == 1)
    return upper;
  // Of an even count, the mean of the two middle values: a gradient's median is its middle.
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
  return (lower + upper) / 2;
}

}  // namespace

double medianOfNumbers(std::vector<double>& values, std::vector<double>& scratch) {
  const std::size_t n = values.size();
  if (n == 0)
    return kNaN;
  // Below this, the whole selection costs little.
  constexpr std::size_t kSampled = 1024;
  if (n < 8 * kSampled)
    return selectedMedian(values);
  // The middle values lie, but for a freak, between two quantiles of a regular sample around its
  // middle: those in between are counted and the median selected among them alone.
  scratch.clear();
  const std::size_t stride = n / kSampled;
  for (std::size_t i = 0; i < n; i += stride)
    scratch.push_back(values[i]);
  std::sort(scratch.begin(), scratch.end());
  const std::size_t middle = scratch.size() / 2, reach = scratch.size() / 16;
  const double low = scratch[middle - reach], high = scratch[middle + reach];
  // Without a branch: which values fall between the quantiles is unforeseeable.
  std::size_t below = 0, inside = 0;
  scratch.resize(n);
  for (double v : values) {
    below += v < low;
    scratch[inside] = v;
    inside += v >= low && v <= high;
  }
  scratch.resize(inside);
  const std::size_t half = n / 2, first = n % 2 == 1 ? half : half - 1;
  if (below > first || below + scratch.size() <= half)
    return selectedMedian(values);
  const auto at = [&](std::size_t rank) { return scratch.begin() + static_cast<std::ptrdiff_t>(rank - below); };
  std::nth_element(scratch.begin(), at(half), scratch.end());
  const double upper = *at(half);
  if (n % 2 == 1)
    return upper;
  const double lower = *std::max_element(scratch.begin(), at(half));
  return (lower + upper) / 2;
}

namespace {

// The median of sorted values; of an even count, the mean of the two middle ones.
double sortedMedian(const std::vector<double>& sorted) {
  if (sorted.empty())
    return kNaN;
  const std::size_t half = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}

// Where a value goes in sorted values: after every smaller one (as std::lower_bound), counted
// without a branch, which a window of a few values makes faster than a search.
std::size_t placeIn(const std::vector<double>& sorted, double v) {
  std::size_t smaller = 0;
  for (const double x : sorted)
    smaller += x < v;
  return smaller;
}

// The median along one line of blocks of `radius` blocks on each side, cut short at its ends:
// the window is kept sorted as it slides, one value out and one in (no sort at each block).
std::vector<double> lineMedian(const std::vector<double>& line, int radius) {
  const int n = static_cast<int>(line.size());
  std::vector<double> medians(line.size(), kNaN), sorted;
  sorted.reserve(2 * static_cast<std::size_t>(radius) + 2);
  const auto add = [&](int i) {
    const double v = line[static_cast<std::size_t>(i)];
    if (!std::isnan(v))
      sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(placeIn(sorted, v)), v);
  };
  for (int i = 0; i < std::min(n, radius); ++i)
    add(i);
  for (int c = 0; c < n; ++c) {
    if (c + radius < n)
      add(c + radius);
    if (const int out = c - radius - 1; out >= 0 && !std::isnan(line[static_cast<std::size_t>(out)]))
      sorted.erase(sorted.begin() + static_cast<std::ptrdiff_t>(placeIn(sorted, line[static_cast<std::size_t>(out)])));
    medians[static_cast<std::size_t>(c)] = sortedMedian(sorted);
  }
  return medians;
}

// Below this many lines, a second thread costs more than it saves.
constexpr int kLinesForTwoThreads = 64;

// work(from, to) over lines [0, count), the first half on another thread: each line's medians are
// its own, whichever thread makes them.
template <typename Work>
void inTwoHalves(int count, const Work& work) {
  if (count < kLinesForTwoThreads || analysisThreads() < 2) {
    work(0, count);
    return;
  }
  // Without a thread to be had, the first half is made here once the second is.
  auto first = std::async(std::launch::async | std::launch::deferred, [&] { work(0, count / 2); });
  work(count / 2, count);
  first.get();
}

// Solves a small system of linear equations by Gaussian elimination with partial pivoting;
// false when it is singular.
bool solve(std::vector<std::vector<double>> a, std::vector<double> b, std::vector<double>& x) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::abs(a[i][k]) > std::abs(a[pivot][k]))
        pivot = i;
    if (!(std::abs(a[pivot][k]) > 1e-12))
      return false;
    std::swap(a[k], a[pivot]);
    std::swap(b[k], b[pivot]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i][k] / a[k][k];
      for (std::size_t j = k; j < n; ++j)
        a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
  }
  x.assign(n, 0.0);
  for (std::size_t k = n; k-- > 0;) {
    double sum = b[k];
    for (std::size_t j = k + 1; j < n; ++j)
      sum -= a[k][j] * x[j];
    x[k] = sum / a[k][k];
  }
  return true;
}

// The terms of a cubic surface at (u, v), both in [-1, 1] over the map.
std::array<double, 10> cubicTerms(double u, double v) {
  return {1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v};
}

// The least-squares cubic surface through the blocks' values (NaN left out): the smooth trend of
// the field (the heel, the fall-off), taken off before the median so that the median's window,
// cut short at the edges, meets no gradient there. Ones when it cannot be fitted.
std::vector<double> cubicTrend(const std::vector<double>& values, int columns, int rows) {
  const auto uOf = [columns](int column) { return columns > 1 ? 2.0 * column / (columns - 1) - 1 : 0.0; };
  const auto vOf = [rows](int row) { return rows > 1 ? 2.0 * row / (rows - 1) - 1 : 0.0; };
  const std::size_t terms = 10;
  std::vector<std::vector<double>> normal(terms, std::vector<double>(terms, 0.0));
  std::vector<double> right(terms, 0.0), coefficients;
  std::size_t count = 0;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      const double value = values[static_cast<std::size_t>(row) * columns + column];
      if (std::isnan(value))
        continue;
      ++count;
      const std::array<double, 10> t = cubicTerms(uOf(column), vOf(row));
      for (std::size_t i = 0; i < terms; ++i) {
        right[i] += t[i] * value;
        for (std::size_t j = 0; j < terms; ++j)
          normal[i][j] += t[i] * t[j];
      }
    }
  std::vector<double> trend(values.size(), 1.0);
  if (count < 4 * terms || !solve(normal, right, coefficients))
    return trend;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      const std::array<double, 10> t = cubicTerms(uOf(column), vOf(row));
      double sum = 0;
      for (std::size_t i = 0; i < terms; ++i)
        sum += coefficients[i] * t[i];
      trend[static_cast<std::size_t>(row) * columns + column] = sum > 0 ? sum : kNaN;
    }
  return trend;
}

// 1.4826 times the median absolute deviation from the median: the standard deviation of normal
// noise, unmoved by the few blocks of an artefact.
double robustSpread(const std::vector<double>& values) {
  std::vector<double> finite, copy, scratch;
  for (double v : values)
    if (std::isfinite(v))
      finite.push_back(v);
  if (finite.empty())
    return 0.0;
  copy = finite;
  const double centre = medianOfNumbers(copy, scratch);
  for (double& v : finite)
    v = std::abs(v - centre);
  return 1.4826 * medianOfNumbers(finite, scratch);
}

// The blocks of one artefact: from a block beyond the threshold, the 8-connected blocks beyond
// `grow` deviating the same way.
std::vector<int> connectedBlocks(const DeviationMap& map, int seed, double grow, std::vector<char>& taken) {
  const bool dark = map.deviation[static_cast<std::size_t>(seed)] < 0;
  const auto belongs = [&](int index) {
    const double d = map.deviation[static_cast<std::size_t>(index)];
    return std::abs(d) > grow && (d < 0) == dark;
  };
  std::vector<int> blocks{seed};
  taken[static_cast<std::size_t>(seed)] = 1;
  for (std::size_t next = 0; next < blocks.size(); ++next) {
    const int column = blocks[next] % map.columns, row = blocks[next] / map.columns;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        const int c = column + dc, r = row + dr;
        if (c < 0 || r < 0 || c >= map.columns || r >= map.rows)
          continue;
        const int index = r * map.columns + c;
        if (!taken[static_cast<std::size_t>(index)] && belongs(index)) {
          taken[static_cast<std::size_t>(index)] = 1;
          blocks.push_back(index);
        }
      }
  }
  return blocks;
}

// An artefact's figures from its blocks: area, place, contrast, extent along its principal axes.
Artefact describe(const DeviationMap& map, const std::vector<int>& blocks, TurnedSpacing spacing,
                  const std::function<UniformityPlace(double, double)>& place) {
  Artefact a;
  a.blocks = static_cast<int>(blocks.size());
  a.firstColumn = a.firstRow = std::numeric_limits<int>::max();
  a.lastColumn = a.lastRow = -1;
  double weight = 0, atP = 0, atQ = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0, sum = 0;
  for (int index : blocks) {
    const int column = index % map.columns, row = index / map.columns;
    const SampleRect b = map.block(column, row);
    const double d = map.at(column, row);
    const double wMm = (b.p1 - b.p0) * spacing.p, hMm = (b.q1 - b.q0) * spacing.q, area = wMm * hMm;
    const double cp = (b.p0 + b.p1 - 1) / 2.0, cq = (b.q0 + b.q1 - 1) / 2.0;
    a.areaMm2 += area;
    // The place: weighted by the deviation, so that a spot between blocks lies between them.
    weight += std::abs(d);
    atP += std::abs(d) * cp;
    atQ += std::abs(d) * cq;
    // The extent: each block a uniform rectangle, its own spread (side² / 12) added.
    x += area * cp * spacing.p;
    y += area * cq * spacing.q;
    xx += area * (cp * spacing.p * cp * spacing.p + wMm * wMm / 12);
    yy += area * (cq * spacing.q * cq * spacing.q + hMm * hMm / 12);
    xy += area * cp * spacing.p * cq * spacing.q;
    sum += d;
    if (std::abs(d) > std::abs(a.contrastPct))
      a.contrastPct = d;
    a.firstColumn = std::min(a.firstColumn, column);
    a.lastColumn = std::max(a.lastColumn, column);
    a.firstRow = std::min(a.firstRow, row);
    a.lastRow = std::max(a.lastRow, row);
  }
  a.centre = place(atP / weight, atQ / weight);
  a.meanPct = sum / static_cast<double>(blocks.size());
  const double A = a.areaMm2, mx = x / A, my = y / A;
  const double vx = xx / A - mx * mx, vy = yy / A - my * my, cxy = xy / A - mx * my;
  const double half = (vx + vy) / 2, root = std::sqrt(std::max(0.0, half * half - (vx * vy - cxy * cxy)));
  // A uniform bar of length L has a variance of L² / 12 along it.
  a.lengthMm = std::sqrt(12 * std::max(0.0, half + root));
  a.widthMm = std::sqrt(12 * std::max(0.0, half - root));
  a.kind = a.lengthMm >= 3 * a.widthMm ? ArtefactKind::Line
           : a.lengthMm <= kArtefactPointMm ? ArtefactKind::Point
                                            : ArtefactKind::Zone;
  return a;
}

// Each block's mean signal, its defective pixels left out; NaN where a zone takes part of it.
// The sums come from the squares' pass when it made them over the same area, from a read of
// their own otherwise.
std::vector<double> blockSignals(const TurnedView& view, const DeviationMap& map, const std::vector<SampleRect>& zones,
                                 const std::vector<DefectPixel>& defects, const SignalOfValue& signal,
                                 BlockSums blocks) {
  if (!(blocks.area == SampleRect{map.p0, map.p1, map.q0, map.q1}) ||
      blocks.sums.size() != static_cast<std::size_t>(map.columns) * map.rows) {
    switch (view.scalarType) {
      vtkTemplateMacro(blocks = sumBlocks<VTK_TT>(view, map));
    }
  }
  if (blocks.sums.empty())
    return std::vector<double>(static_cast<std::size_t>(map.columns) * map.rows, kNaN);
  for (const DefectPixel& pixel : defects) {
    if (!SampleRect{map.p0, map.p1, map.q0, map.q1}.contains(pixel.p, pixel.q))
      continue;
    const std::size_t at = static_cast<std::size_t>(blockAlong(pixel.q, map.q0, map.blockQ, map.rows)) * map.columns +
                           static_cast<std::size_t>(blockAlong(pixel.p, map.p0, map.blockP, map.columns));
    blocks.sums[at] -= pixel.value;
    --blocks.counts[at];
  }
  std::vector<double> signals(blocks.sums.size(), kNaN);
  for (int row = 0; row < map.rows; ++row)
    for (int column = 0; column < map.columns; ++column) {
      const SampleRect b = map.block(column, row);
      const bool inZone = std::any_of(zones.begin(), zones.end(), [&](const SampleRect& z) { return !z.intersected(b).empty(); });
      const std::size_t at = static_cast<std::size_t>(row) * map.columns + column;
      if (!inZone && blocks.counts[at] > 0)
        signals[at] = signal(blocks.sums[at] / static_cast<double>(blocks.counts[at]));
    }
  return signals;
}

}  // namespace

DeviationMap layOutBlocks(const SampleRect& area, TurnedSpacing spacing) {
  DeviationMap map;
  map.p0 = area.p0;
  map.q0 = area.q0;
  map.p1 = area.p1;
  map.q1 = area.q1;
  map.blockP = blockSide(spacing.p);
  map.blockQ = blockSide(spacing.q);
  if (area.empty())
    return map;
  map.columns = (area.p1 - area.p0) / map.blockP;
  map.rows = (area.q1 - area.q0) / map.blockQ;
  if (map.columns == 0 || map.rows == 0)
    map.columns = map.rows = 0;
  return map;
}

SampleRect DeviationMap::block(int column, int row) const {
  const int pFrom = p0 + column * blockP, qFrom = q0 + row * blockQ;
  return {pFrom, column + 1 == columns ? p1 : pFrom + blockP, qFrom, row + 1 == rows ? q1 : qFrom + blockQ};
}

const char* artefactKindText(ArtefactKind kind) {
  switch (kind) {
    case ArtefactKind::Point: return "point";
    case ArtefactKind::Line: return "ligne";
    case ArtefactKind::Zone: break;
  }
  return "zone";
}

SignalOfValue storedSignal(const ImageField& image, double offset, const TurnedView& view) {
  if (!image.monochrome1)
    return [offset](double value) { return value - offset; };
  double range[2] = {0.0, 0.0};
  if (std::isnan(image.highest))
    storedRange(view, range);
  const double highest = std::isnan(image.highest) ? range[1] : image.highest;
  return [highest, offset](double value) { return highest - value - offset; };
}

std::vector<double> separableMedian(const std::vector<double>& values, int columns, int rows, int radius) {
  std::vector<double> both(values.size(), kNaN);
  const auto index = [columns](int column, int row) { return static_cast<std::size_t>(row) * columns + column; };
  inTwoHalves(rows, [&](int from, int to) {
    std::vector<double> line;
    for (int row = from; row < to; ++row) {
      line.assign(values.begin() + static_cast<std::ptrdiff_t>(index(0, row)),
                  values.begin() + static_cast<std::ptrdiff_t>(index(0, row + 1)));
      const std::vector<double> background = lineMedian(line, radius);
      std::copy(background.begin(), background.end(), both.begin() + static_cast<std::ptrdiff_t>(index(0, row)));
    }
  });
  inTwoHalves(columns, [&](int from, int to) {
    std::vector<double> line;
    for (int column = from; column < to; ++column) {
      line.clear();
      for (int row = 0; row < rows; ++row)
        line.push_back(both[index(column, row)]);
      const std::vector<double> background = lineMedian(line, radius);
      for (int row = 0; row < rows; ++row)
        both[index(column, row)] = background[static_cast<std::size_t>(row)];
    }
  });
  return both;
}

std::vector<double> localBackground(const std::vector<double>& values, int columns, int rows, int radius) {
  const std::vector<double> trend = cubicTrend(values, columns, rows);
  std::vector<double> flattened(values.size(), kNaN);
  for (std::size_t i = 0; i < values.size(); ++i)
    flattened[i] = values[i] / trend[i];
  std::vector<double> background = separableMedian(flattened, columns, rows, radius);
  for (std::size_t i = 0; i < values.size(); ++i)
    background[i] *= trend[i];
  return background;
}

namespace {

// The background of each block from that of 2 x 2 blocks (the mean of their numbers): the
// background is smooth over its 20 mm, and four times fewer medians over windows half as long
// make it cheap; each block's is read between the four nearest of them.
std::vector<double> backgroundByPairs(const std::vector<double>& values, int columns, int rows, int radius) {
  const int pairColumns = (columns + 1) / 2, pairRows = (rows + 1) / 2;
  std::vector<double> pairs(static_cast<std::size_t>(pairColumns) * pairRows, kNaN);
  for (int pr = 0; pr < pairRows; ++pr)
    for (int pc = 0; pc < pairColumns; ++pc) {
      double sum = 0;
      int count = 0;
      for (int row = 2 * pr; row < std::min(rows, 2 * pr + 2); ++row)
        for (int column = 2 * pc; column < std::min(columns, 2 * pc + 2); ++column)
          if (const double v = values[static_cast<std::size_t>(row) * columns + column]; !std::isnan(v)) {
            sum += v;
            ++count;
          }
      if (count > 0)
        pairs[static_cast<std::size_t>(pr) * pairColumns + pc] = sum / count;
    }
  const std::vector<double> coarse = localBackground(pairs, pairColumns, pairRows, std::max(1, radius / 2));
  std::vector<double> background(values.size(), kNaN);
  // A block's centre on the grid of pairs, whose centres are at 0, 1, ...: (block + 0.5) / 2 - 0.5.
  const auto along = [](int block, int count, int& first, double& t) {
    const double at = std::clamp((block + 0.5) / 2 - 0.5, 0.0, static_cast<double>(count - 1));
    first = std::min(static_cast<int>(at), std::max(0, count - 2));
    t = count > 1 ? at - first : 0.0;
  };
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      int c0 = 0, r0 = 0;
      double tc = 0, tr = 0;
      along(column, pairColumns, c0, tc);
      along(row, pairRows, r0, tr);
      double sum = 0, weights = 0;
      for (int dr = 0; dr <= 1; ++dr)
        for (int dc = 0; dc <= 1; ++dc) {
          const int c = std::min(c0 + dc, pairColumns - 1), r = std::min(r0 + dr, pairRows - 1);
          const double w = (dc ? tc : 1 - tc) * (dr ? tr : 1 - tr);
          const double v = coarse[static_cast<std::size_t>(r) * pairColumns + c];
          if (w > 0 && !std::isnan(v)) {
            sum += w * v;
            weights += w;
          }
        }
      if (weights > 0)
        background[static_cast<std::size_t>(row) * columns + column] = sum / weights;
    }
  return background;
}

}  // namespace

ArtefactSearch findArtefacts(const TurnedView& view, const SampleRect& area, const std::vector<SampleRect>& zones,
                             const std::vector<DefectPixel>& defects, TurnedSpacing spacing,
                             const UniformitySettings& settings, const SignalOfValue& signal,
                             const std::function<UniformityPlace(double p, double q)>& place,
                             BlockSums blockSums) {
  ArtefactSearch search;
  DeviationMap& map = search.map;
  map = layOutBlocks(area, spacing);
  if (map.columns == 0)
    return search;
  const std::vector<double> signals = blockSignals(view, map, zones, defects, signal, std::move(blockSums));
  // The neighbourhood: kArtefactBackgroundMm across, in blocks of the larger side.
  const double blockMm = std::max(map.blockP * spacing.p, map.blockQ * spacing.q);
  const int radius = std::max(1, static_cast<int>(std::lround(kArtefactBackgroundMm / 2 / blockMm)));
  const std::vector<double> background = backgroundByPairs(signals, map.columns, map.rows, radius);
  map.deviation.assign(signals.size(), kNaN);
  for (std::size_t i = 0; i < signals.size(); ++i)
    if (background[i] > 0)
      map.deviation[i] = 100.0 * (signals[i] - background[i]) / background[i];

  map.noisePct = robustSpread(map.deviation);
  map.thresholdPct = std::max(settings.artefactPct, kArtefactNoiseFactor * map.noisePct);
  const double grow = std::max(map.thresholdPct / 2, kArtefactGrowNoiseFactor * map.noisePct);
  std::vector<char> taken(map.deviation.size(), 0);
  for (std::size_t i = 0; i < map.deviation.size(); ++i) {
    if (taken[i] || !(std::abs(map.deviation[i]) > map.thresholdPct))
      continue;
    const Artefact artefact = describe(map, connectedBlocks(map, static_cast<int>(i), grow, taken), spacing, place);
    if (artefact.areaMm2 >= settings.artefactMm2 * (1 - 1e-9))
      search.artefacts.push_back(artefact);
  }
  std::stable_sort(search.artefacts.begin(), search.artefacts.end(), [](const Artefact& a, const Artefact& b) {
    return std::abs(a.contrastPct) > std::abs(b.contrastPct);
  });
  return search;
}

std::string artefactCount(std::size_t count) { return std::to_string(count) + (count > 1 ? " artefacts" : " artefact"); }

std::string artefactsSummary(const std::vector<Artefact>& artefacts) {
  std::string named;
  for (std::size_t i = 0; i < artefacts.size() && i < kNamedArtefacts; ++i)
    named += (i ? ", " : "") + std::string(artefactKindText(artefacts[i].kind)) + " " +
             frenchNumber(artefacts[i].contrastPct, 1) + " %";
  if (artefacts.size() > kNamedArtefacts)
    named += "...";
  return std::to_string(artefacts.size()) + " (" + named + ")";
}
