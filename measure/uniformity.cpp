#include "uniformity.h"

#include "analysis_threads.h"
#include "artefacts.h"
#include "block_sums.h"
#include "defect_groups.h"
#include "dicom_file.h"
#include "exposed_field.h"
#include "saturated_areas.h"
#include "header_text.h"
#include "sample_order.h"

#include <vtkSetGet.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

using namespace sample_order;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int samples(double mm, double spacing) { return static_cast<int>(std::lround(mm / spacing)); }

// Where the squares lie along one axis of the turned image: from the start of the area at a
// fixed step, and the last one flush against its end, so that no strip is left unanalysed.
struct Axis {
  int start = 0;  // the analysed area, [start, end)
  int end = 0;
  int side = 1;
  int step = 1;
  std::vector<int> starts;  // the first sample of each square, increasing
};

Axis axisOf(int start, int end, int side, int step) {
  Axis axis{start, std::max(start, end), side, step, {}};
  for (int at = start; at + side <= axis.end; at += step)
    axis.starts.push_back(at);
  if (!axis.starts.empty() && axis.starts.back() + side < axis.end)
    axis.starts.push_back(axis.end - side);
  return axis;
}

// The runs [from, to) along the fast axis that zones take in slow row s, in order and merged.
using Runs = std::vector<std::pair<int, int>>;
Runs zoneRuns(const std::vector<SampleRect>& zones, bool fastIsP, int s) {
  Runs runs;
  for (const SampleRect& zone : zones) {
    const bool across = fastIsP ? s >= zone.q0 && s < zone.q1 : s >= zone.p0 && s < zone.p1;
    if (across)
      runs.emplace_back(fastIsP ? zone.p0 : zone.q0, fastIsP ? zone.p1 : zone.q1);
  }
  std::sort(runs.begin(), runs.end());
  Runs merged;
  for (const auto& run : runs) {
    if (!merged.empty() && run.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, run.second);
    else
      merged.push_back(run);
  }
  return merged;
}

// How many samples of [from, to) the runs take.
long long takenBy(const Runs& runs, int from, int to) {
  long long taken = 0;
  for (const auto& [a, b] : runs)
    taken += std::max(0, std::min(b, to) - std::max(a, from));
  return taken;
}

template <typename T>
T sampleAt(const TurnedView& view, int p, int q) {
  return static_cast<const T*>(view.data)[view.first + p * view.stepP + q * view.stepQ];
}

// Adds a row of samples to the running column sums and sums of squares, and to the running sums
// of its band of blocks of the artefact map (see block_sums.h); returns the row's sum. One loop,
// while the row is in the cache; the arrays never overlap.
template <typename T>
FALVANE_ROW_CLONES ColumnSum<T> addRow(const T* __restrict run, int width, ColumnSum<T>* __restrict sums,
                                       Sum<T>* __restrict squares, ColumnSum<T>* __restrict blockColumns) {
  ColumnSum<T> rowSum = ColumnSum<T>(0);
  for (int m = 0; m < width; ++m) {
    const ColumnSum<T> value = columnSumOf(run[m]);
    sums[m] += value;
    squares[m] += squareOf(run[m]);
    blockColumns[m] += value;
    rowSum += value;
  }
  return rowSum;
}

// The same for two rows at once, each row's sum apart: half the running sums' loads and stores.
// For exact sums only, whose order of additions changes nothing.
template <typename T>
FALVANE_ROW_CLONES void addTwoRows(const T* __restrict first, const T* __restrict second, int width,
                                   ColumnSum<T>* __restrict sums, Sum<T>* __restrict squares,
                                   ColumnSum<T>* __restrict blockColumns, ColumnSum<T>& firstSum, ColumnSum<T>& secondSum) {
  static_assert(kExactSums<T>);
  ColumnSum<T> sumOfFirst = 0, sumOfSecond = 0;
  for (int m = 0; m < width; ++m) {
    const ColumnSum<T> a = columnSumOf(first[m]), b = columnSumOf(second[m]);
    sums[m] += a + b;
    squares[m] += squareOf(first[m]) + squareOf(second[m]);
    blockColumns[m] += a + b;
    sumOfFirst += a;
    sumOfSecond += b;
  }
  firstSum = sumOfFirst;
  secondSum = sumOfSecond;
}

// The square whose centre is nearest each position of an axis (the first of two as near).
std::vector<int> nearestSquares(const Axis& axis) {
  std::vector<int> squares(static_cast<std::size_t>(axis.end - axis.start), 0);
  const auto distance = [&](int x, std::size_t k) { return std::abs(2 * x - (2 * axis.starts[k] + axis.side - 1)); };
  std::size_t k = 0;
  for (int x = axis.start; x < axis.end && !axis.starts.empty(); ++x) {
    while (k + 1 < axis.starts.size() && distance(x, k + 1) < distance(x, k))
      ++k;
    squares[static_cast<std::size_t>(x - axis.start)] = static_cast<int>(k);
  }
  return squares;
}

// The runs of a row of the area, in memory order, that share their nearest square along the
// fast axis: the defective pixels' test is made a run at a time.
struct Segment {
  int from, to, square;
};

// The lowest and highest sample of each segment of each slow row of the area, taken in the
// squares' pass while the row is in the cache: a segment within its square's bounds (most of a
// flat field) holds no defective pixel, nor any outside the field's values, and is not read
// again. Integer samples only (a NaN has no place in a range).
template <typename T>
struct SegmentRanges {
  int slow0 = 0;
  std::vector<Segment> segments;
  std::vector<T> lowest, highest;  // slow row after slow row, segment after segment
  std::size_t at(int s, std::size_t segment) const {
    return static_cast<std::size_t>(s - slow0) * segments.size() + segment;
  }
  bool within(int s, std::size_t segment, ValueBounds bounds) const {
    const std::size_t i = at(s, segment);
    return static_cast<double>(lowest[i]) >= bounds.first && static_cast<double>(highest[i]) <= bounds.last;
  }
};

// The lowest and highest of a run of samples.
template <typename T>
inline void rangeOf(const T* run, int count, T& lowest, T& highest) {
  T low = run[0], high = run[0];
  for (int m = 1; m < count; ++m) {
    low = std::min(low, run[m]);
    high = std::max(high, run[m]);
  }
  lowest = low;
  highest = high;
}

// The range of each segment of a row, and of the whole row, in one call for the row.
template <typename T>
FALVANE_ROW_CLONES void segmentRanges(const T* run, const Segment* segments, std::size_t count, T* lowest, T* highest,
                                      T& rowLowest, T& rowHighest) {
  for (std::size_t k = 0; k < count; ++k)
    rangeOf(run + segments[k].from, segments[k].to - segments[k].from, lowest[k], highest[k]);
  rowLowest = *std::min_element(lowest, lowest + count);
  rowHighest = *std::max_element(highest, highest + count);
}

// The segments of the rows of the area along the fast axis, in memory order.
template <typename T>
std::vector<Segment> rowSegments(const MemoryOrder<T>& memory, const Axis& fast) {
  const int width = fast.end - fast.start;
  const std::vector<int> fastSquares = nearestSquares(fast);
  std::vector<Segment> segments;
  for (int m = 0; m < width; ++m) {
    const int square = fastSquares[static_cast<std::size_t>(memory.position(m, width))];
    if (segments.empty() || segments.back().square != square)
      segments.push_back({m, m + 1, square});
    else
      segments.back().to = m + 1;
  }
  return segments;
}

// What a pass over rows [from, to) of the area leaves besides the squares that it measured: the
// area's sums over those rows, the sums of its bands of blocks, and for each band of squares that
// it saw only part of (open at `from`, or still open at `to`) the sums of its squares over those
// rows, by band and square along the fast axis.
template <typename T>
struct RowsPassed {
  Sum<T> sum = Sum<T>(0);
  Sum<T> squares = Sum<T>(0);
  std::optional<BlockBands<T>> blocks;
  struct Partial {
    std::size_t band;
    std::vector<Sum<T>> sums, squares;
  };
  std::vector<Partial> partial;
};

// The squares' statistics over rows [from, to) of the area, in one read of each sample: running
// sums of each fast position down the slow rows, kept when a band of squares opens and taken off
// when it closes; and the sums of the blocks of the artefact map. `from` is the first row of a
// band of blocks. A band open before `from` is taken from zero sums at `from`.
template <typename T>
RowsPassed<T> passOverRows(const TurnedView& view, const Axis& p, const Axis& q, int from, int to,
                           UniformityResult& result, OutsideTally<T>* tally, SegmentRanges<T>* ranges,
                           ValueBounds fieldBounds, const DeviationMap& blocks) {
  using S = Sum<T>;
  const MemoryOrder<T> memory(view);
  const Axis& slow = memory.fastIsP ? q : p;
  const Axis& fast = memory.fastIsP ? p : q;
  const int width = fast.end - fast.start;
  RowsPassed<T> passed;
  // Indexed in memory order, like the runs.
  using C = ColumnSum<T>;
  std::vector<C> sums(width, C(0));
  std::vector<S> squares(width, S(0));
  S areaSumSoFar = S(0);
  struct Opened {
    std::size_t band;
    std::vector<C> sums;
    std::vector<S> squares;
    bool whole;  // opened in this pass
  };
  std::vector<Opened> open;
  std::size_t nextBand = 0;
  for (; nextBand < slow.starts.size() && slow.starts[nextBand] < from; ++nextBand)
    if (slow.starts[nextBand] + slow.side > from)
      open.push_back({nextBand, sums, squares, false});
  std::optional<BlockBands<T>>& bands = passed.blocks;
  std::vector<C> noBlocks;  // where the rows go when no block fits
  if (blocks.columns > 0)
    bands.emplace(memory, blocks, from);
  else
    noBlocks.assign(static_cast<std::size_t>(width), C(0));
  std::vector<S> sumPrefix(width + 1, S(0)), squarePrefix(width + 1, S(0));
  const std::size_t count = static_cast<std::size_t>(p.side) * q.side;
  const auto closeBand = [&](const Opened& band, bool partial) {
    // Prefix sums along the fast positions of the band's sums.
    for (int f = 0; f < width; ++f) {
      const int m = memory.position(f, width);
      sumPrefix[f + 1] = sumPrefix[f] + bandSum<T>(C(sums[m] - band.sums[m]));
      squarePrefix[f + 1] = squarePrefix[f] + (squares[m] - band.squares[m]);
    }
    if (partial)
      passed.partial.push_back({band.band, {}, {}});
    for (std::size_t j = 0; j < fast.starts.size(); ++j) {
      const int a = fast.starts[j] - fast.start, b = a + fast.side;
      if (partial) {
        passed.partial.back().sums.push_back(S(sumPrefix[b] - sumPrefix[a]));
        passed.partial.back().squares.push_back(S(squarePrefix[b] - squarePrefix[a]));
        continue;
      }
      const std::size_t column = memory.fastIsP ? j : band.band, row = memory.fastIsP ? band.band : j;
      UniformityRoi& roi = result.rois[row * static_cast<std::size_t>(result.gridColumns) + column];
      double variance = 0.0;
      meanAndVariance(count, S(sumPrefix[b] - sumPrefix[a]), S(squarePrefix[b] - squarePrefix[a]), roi.mean, variance);
      roi.sd = std::sqrt(variance);
    }
  };
  // Row s + 1 opens or closes no band of squares, and s + 1 is in the band of blocks of s.
  const auto sameBands = [&](int s) {
    if (s + 1 >= to || (nextBand < slow.starts.size() && slow.starts[nextBand] == s + 1) || (bands && bands->lastRow(s)))
      return false;
    return std::none_of(open.begin(), open.end(), [&](const Opened& band) { return slow.starts[band.band] + slow.side == s + 1; });
  };
  // The rest of the row's work, while it is in the cache.
  const auto rowAdded = [&](int s, const T* run) {
    if (bands)
      bands->added(s);
    bool inside = false;
    if (ranges) {
      const std::size_t at = ranges->at(s, 0);
      T lowest{}, highest{};
      segmentRanges(run, ranges->segments.data(), ranges->segments.size(), ranges->lowest.data() + at,
                    ranges->highest.data() + at, lowest, highest);
      // Every segment within the field's values.
      inside = !tally || (static_cast<double>(lowest) >= fieldBounds.first && static_cast<double>(highest) <= fieldBounds.last);
    }
    // The field's count of the whole row: of its margins alone when the area's part is known to
    // be inside.
    if (tally)
      tally->add(s, inside ? run : nullptr, width);
  };
  for (int s = from; s <= to;) {
    // Bands that close before row s, then bands that open at it.
    for (auto band = open.begin(); band != open.end();) {
      if (slow.starts[band->band] + slow.side == s) {
        closeBand(*band, !band->whole);
        band = open.erase(band);
      } else {
        ++band;
      }
    }
    if (s == to)
      break;
    while (nextBand < slow.starts.size() && slow.starts[nextBand] == s)
      open.push_back({nextBand++, sums, squares, true});
    const T* run = memory.run(s, fast.start, width);
    C* const blockRow = bands ? bands->columns() : noBlocks.data();
    // Row sums kept apart in 64 bits: a whole column of the area may not fit in 32.
    if constexpr (kExactSums<T>) {
      if (sameBands(s)) {
        const T* next = memory.run(s + 1, fast.start, width);
        C first = 0, second = 0;
        addTwoRows(run, next, width, sums.data(), squares.data(), blockRow, first, second);
        areaSumSoFar += bandSum<T>(first);
        areaSumSoFar += bandSum<T>(second);
        rowAdded(s, run);
        rowAdded(s + 1, next);
        s += 2;
        continue;
      }
    }
    areaSumSoFar += bandSum<T>(addRow(run, width, sums.data(), squares.data(), blockRow));
    rowAdded(s, run);
    ++s;
  }
  // The bands still open go on past `to`.
  for (const Opened& band : open)
    closeBand(band, true);
  passed.sum = areaSumSoFar;
  for (int m = 0; m < width; ++m)
    passed.squares += squares[m];
  return passed;
}

// Below this many rows of the area, a second thread costs more than it saves.
constexpr int kRowsForTwoThreads = 256;

// The squares' statistics, the sums of the whole area and the sums of the blocks of the artefact
// map of the area, in one read of each sample. Exact sums are made by two threads, each over
// half the rows (from the first row of a band of blocks): a band of squares across the two halves
// is the sum of the halves' sums, which is exact. Floating-point sums are made in one pass, in
// the order of the rows.
template <typename T>
void squareStatistics(const TurnedView& view, const Axis& p, const Axis& q, UniformityResult& result,
                      Sum<T>& areaSum, Sum<T>& areaSquares, OutsideTally<T>* tally, SegmentRanges<T>* ranges,
                      ValueBounds fieldBounds, BlockSums& blockSums) {
  const MemoryOrder<T> memory(view);
  const Axis& slow = memory.fastIsP ? q : p;
  const Axis& fast = memory.fastIsP ? p : q;
  const DeviationMap blocks = layOutBlocks(result.area, result.spacing);
  if (ranges) {
    ranges->slow0 = slow.start;
    ranges->segments = rowSegments(memory, fast);
    const std::size_t size = static_cast<std::size_t>(slow.end - slow.start) * ranges->segments.size();
    ranges->lowest.resize(size);
    ranges->highest.resize(size);
  }
  // The first row of the second half: the first of a band of blocks.
  int middle = slow.end;
  if (kExactSums<T> && slow.end - slow.start >= kRowsForTwoThreads && analysisThreads() > 1) {
    middle = (slow.start + slow.end) / 2;
    if (blocks.columns > 0) {
      const int side = memory.fastIsP ? blocks.blockQ : blocks.blockP;
      middle = slow.start + (middle - slow.start) / side * side;
    }
  }
  if (middle >= slow.end) {
    RowsPassed<T> passed = passOverRows<T>(view, p, q, slow.start, slow.end, result, tally, ranges, fieldBounds, blocks);
    areaSum = passed.sum;
    areaSquares = passed.squares;
    blockSums = passed.blocks ? passed.blocks->take() : BlockSums{};
    return;
  }
  std::optional<OutsideTally<T>> secondTally;
  if (tally)
    secondTally.emplace(tally->emptyLike());
  // Without a thread to be had, the second half is made here once the first is.
  auto second = std::async(std::launch::async | std::launch::deferred, [&] {
    return passOverRows<T>(view, p, q, middle, slow.end, result, secondTally ? &*secondTally : nullptr, ranges,
                           fieldBounds, blocks);
  });
  RowsPassed<T> first = passOverRows<T>(view, p, q, slow.start, middle, result, tally, ranges, fieldBounds, blocks);
  RowsPassed<T> rest = second.get();
  if (tally)
    tally->join(*secondTally);
  areaSum = first.sum + rest.sum;
  areaSquares = first.squares + rest.squares;
  if (first.blocks) {
    blockSums = first.blocks->take();
    blockSums.join(rest.blocks->take());
  } else {
    blockSums = BlockSums{};
  }
  // The bands of squares across the halves.
  const std::size_t count = static_cast<std::size_t>(p.side) * q.side;
  for (const auto& upper : first.partial) {
    const auto lower = std::find_if(rest.partial.begin(), rest.partial.end(),
                                    [&](const auto& part) { return part.band == upper.band; });
    for (std::size_t j = 0; j < fast.starts.size(); ++j) {
      const std::size_t column = memory.fastIsP ? j : upper.band, row = memory.fastIsP ? upper.band : j;
      UniformityRoi& roi = result.rois[row * static_cast<std::size_t>(result.gridColumns) + column];
      double variance = 0.0;
      meanAndVariance(count, Sum<T>(upper.sums[j] + lower->sums[j]), Sum<T>(upper.squares[j] + lower->squares[j]),
                      roi.mean, variance);
      roi.sd = std::sqrt(variance);
    }
  }
}

// The sums of the samples of the area that the zones take, and their count.
template <typename T>
void zoneSums(const TurnedView& view, const UniformityResult& result, Sum<T>& sum, Sum<T>& squares, std::size_t& count) {
  for (int q = result.area.q0; q < result.area.q1; ++q)
    for (const auto& [from, to] : zoneRuns(result.zones, true, q))
      for (int p = from; p < to; ++p) {
        const T value = sampleAt<T>(view, p, q);
        sum += sumOf(value);
        squares += squareOf(value);
        ++count;
      }
}

// A square's statistics over the samples that no zone takes, in two passes; how many it takes.
template <typename T>
long long statisticsWithoutZones(const TurnedView& view, const std::vector<SampleRect>& zones, int sideP, int sideQ,
                                 UniformityRoi& roi) {
  const SampleRect square{roi.p, roi.p + sideP, roi.q, roi.q + sideQ};
  if (std::none_of(zones.begin(), zones.end(), [&](const SampleRect& zone) { return !zone.intersected(square).empty(); }))
    return 0;
  long long taken = 0, kept = 0;
  long double sum = 0;
  std::vector<Runs> runs;
  for (int q = square.q0; q < square.q1; ++q) {
    runs.push_back(zoneRuns(zones, true, q));
    taken += takenBy(runs.back(), square.p0, square.p1);
  }
  const auto eachKept = [&](const auto& use) {
    for (int q = square.q0; q < square.q1; ++q) {
      const Runs& row = runs[static_cast<std::size_t>(q - square.q0)];
      for (int p = square.p0; p < square.p1; ++p)
        if (takenBy(row, p, p + 1) == 0)
          use(static_cast<long double>(sampleAt<T>(view, p, q)));
    }
  };
  eachKept([&](long double v) {
    sum += v;
    ++kept;
  });
  if (kept == 0) {
    roi.mean = roi.sd = kNaN;
    return taken;
  }
  const long double mean = sum / kept;
  long double spread = 0;
  eachKept([&](long double v) { spread += (v - mean) * (v - mean); });
  roi.mean = static_cast<double>(mean);
  roi.sd = std::sqrt(static_cast<double>(spread / kept));
  return taken;
}

// The defective pixels of a square: their count, sum and sum of squares.
struct DefectSums {
  long long count = 0;
  long double sum = 0, squares = 0;
};

// Adds a defective pixel to the sums of every square that holds it: along each axis, those
// starting in (x - side, x].
void takeOutOfSquares(const Axis& p, const Axis& q, const DefectPixel& pixel, std::vector<DefectSums>& taken) {
  const auto holding = [](const Axis& axis, int x) {
    const auto first = std::upper_bound(axis.starts.begin(), axis.starts.end(), x - axis.side);
    const auto end = std::upper_bound(first, axis.starts.end(), x);
    return std::pair{static_cast<std::size_t>(first - axis.starts.begin()), static_cast<std::size_t>(end - axis.starts.begin())};
  };
  const auto [column0, column1] = holding(p, pixel.p);
  const auto [row0, row1] = holding(q, pixel.q);
  const long double value = pixel.value;
  for (std::size_t row = row0; row < row1; ++row)
    for (std::size_t column = column0; column < column1; ++column) {
      DefectSums& t = taken[row * p.starts.size() + column];
      ++t.count;
      t.sum += value;
      t.squares += value * value;
    }
}

// The defective pixels of the area: further than pixelPct % of (mean - offset) from the mean of
// the square nearest to them, the square that their cell of the map shows; the zones' pixels are
// never defective. Counted, and kept (at most kGroupedDefectPixels) to be grouped.
template <typename T>
void findDefects(const TurnedView& view, const Axis& p, const Axis& q, const UniformityResult& result,
                 const SignalScale& scale, std::size_t& count, std::vector<DefectPixel>& found,
                 std::vector<DefectSums>& taken, const SegmentRanges<T>* ranges) {
  const MemoryOrder<T> memory(view);
  const Axis& slow = memory.fastIsP ? q : p;
  const Axis& fast = memory.fastIsP ? p : q;
  const int width = fast.end - fast.start;
  const std::vector<int> slowSquares = nearestSquares(slow);
  const std::vector<Segment> segments = ranges ? ranges->segments : rowSegments(memory, fast);
  std::vector<ValueBounds> bounds;
  const double share = result.settings.pixelPct / 100.0;
  for (const UniformityRoi& roi : result.rois) {
    // A share of the square's signal, around its mean as the view holds it.
    const double allowed = share * std::abs(scale.of(roi.mean));
    bounds.push_back(std::isnan(roi.mean) ? ValueBounds{-HUGE_VAL, HUGE_VAL}
                                          : boundsFor<T>(roi.mean - allowed, roi.mean + allowed));
  }
  count = 0;
  for (int s = slow.start; s < slow.end; ++s) {
    const T* run = memory.run(s, fast.start, width);
    const int slowSquare = slowSquares[static_cast<std::size_t>(s - slow.start)];
    const Runs zones = zoneRuns(result.zones, memory.fastIsP, s);
    for (std::size_t k = 0; k < segments.size(); ++k) {
      const Segment& segment = segments[k];
      const std::size_t row = static_cast<std::size_t>(memory.fastIsP ? slowSquare : segment.square);
      const std::size_t column = static_cast<std::size_t>(memory.fastIsP ? segment.square : slowSquare);
      const ValueBounds& within = bounds[row * static_cast<std::size_t>(result.gridColumns) + column];
      // The row is read again only where the squares' pass saw values beyond the bounds.
      if (ranges ? ranges->within(s, k, within)
                 : countOutside(run + segment.from, segment.to - segment.from, within) == 0)
        continue;
      for (int m = segment.from; m < segment.to; ++m) {
        if (!isOutside(run[m], within))
          continue;
        const int f = fast.start + memory.position(m, width);
        if (takenBy(zones, f, f + 1) > 0)
          continue;
        ++count;
        const DefectPixel pixel = memory.fastIsP ? DefectPixel{f, s, static_cast<double>(run[m])}
                                                 : DefectPixel{s, f, static_cast<double>(run[m])};
        // Every one is left out of its squares; only the first ones are kept to be grouped.
        takeOutOfSquares(p, q, pixel, taken);
        if (found.size() < kGroupedDefectPixels)
          found.push_back(pixel);
      }
    }
  }
}

// The squares measured again without their defective pixels: a defect is judged as such, and is
// not a finding of its square's noise or mean too (unless the square holds nothing else). `kept`
// is each square's count of samples that no zone takes.
void squaresWithoutDefects(const std::vector<DefectSums>& taken, const std::vector<long long>& kept,
                           UniformityResult& result) {
  for (std::size_t i = 0; i < result.rois.size(); ++i) {
    const DefectSums& t = taken[i];
    if (t.count == 0)
      continue;
    UniformityRoi& roi = result.rois[i];
    const long double n = kept[i], left = n - t.count;
    // A square of defects alone keeps them: there is nothing else to measure it by.
    if (left <= 0)
      continue;
    const long double mean = roi.mean, sd = roi.sd;
    const long double sum = mean * n - t.sum, squares = (sd * sd + mean * mean) * n - t.squares;
    const long double newMean = sum / left;
    roi.mean = static_cast<double>(newMean);
    roi.sd = std::sqrt(std::max(0.0, static_cast<double>(squares / left - newMean * newMean)));
  }
}

// The user's zones and the saturated areas, as far as they reach the analysed area.
void placeZones(UniformityResult& result, const ImageField& image) {
  result.zones.clear();
  for (const ExclusionZone& zone : image.zones) {
    const SampleRect taken =
        zoneSamples(zone, result.storedWidth, result.storedHeight, result.spacing).intersected(result.area);
    if (!taken.empty())
      result.zones.push_back(taken);
  }
  for (const SaturatedArea& saturated : result.saturatedAreas)
    for (const SampleRect& rect : saturated.rects)
      if (!rect.intersected(result.area).empty())
        result.zones.push_back(rect.intersected(result.area));
}

// Where the areas at the top of the range are looked for: the stored values, whatever the
// response, and the largest that stays for the analysis.
struct SaturationSearch {
  TurnedView stored;
  Unsaturated unsaturated;
  double minPixels = 0.0;
};

// The squares of the area laid out from its edges, each centred at its place.
template <typename Place>
std::pair<Axis, Axis> layOutSquares(UniformityResult& result, const SampleRect& field, const ImageField& image,
                                    const Place& place) {
  const UniformitySettings& settings = result.settings;
  result.field = field;
  const int marginP = std::max(0, samples(settings.marginMm, result.spacing.p));
  const int marginQ = std::max(0, samples(settings.marginMm, result.spacing.q));
  const SampleRect inside{field.p0 + marginP, field.p1 - marginP, field.q0 + marginQ, field.q1 - marginQ};
  result.area = field.empty() || inside.empty() ? SampleRect{} : inside;
  Axis p = axisOf(result.area.p0, result.area.p1, result.sideP, result.stepP);
  Axis q = axisOf(result.area.q0, result.area.q1, result.sideQ, result.stepQ);
  placeZones(result, image);
  result.gridColumns = static_cast<int>(p.starts.size());
  result.gridRows = static_cast<int>(q.starts.size());
  result.rois.assign(p.starts.size() * q.starts.size(), UniformityRoi());
  for (std::size_t row = 0; row < q.starts.size(); ++row)
    for (std::size_t column = 0; column < p.starts.size(); ++column) {
      UniformityRoi& roi = result.rois[row * p.starts.size() + column];
      roi.p = p.starts[column];
      roi.q = q.starts[row];
      roi.centre = place(roi.p + (p.side - 1) * 0.5, roi.q + (q.side - 1) * 0.5);
    }
  return {std::move(p), std::move(q)};
}

// The sums of the area, and the squares' statistics when any fits.
template <typename T>
void measureSquares(const TurnedView& view, const Axis& p, const Axis& q, UniformityResult& result, Sum<T>& sum,
                    Sum<T>& squares, OutsideTally<T>* tally, SegmentRanges<T>* ranges, ValueBounds fieldBounds,
                    BlockSums& blockSums) {
  sum = Sum<T>{};
  squares = Sum<T>{};
  blockSums = BlockSums{};
  if (!result.rois.empty()) {
    squareStatistics<T>(view, p, q, result, sum, squares, tally, ranges, fieldBounds, blockSums);
    return;
  }
  // No square fits: the area's sums alone.
  for (int row = q.start; row < q.end; ++row)
    for (int column = p.start; column < p.end; ++column) {
      sum += sumOf(sampleAt<T>(view, column, row));
      squares += squareOf(sampleAt<T>(view, column, row));
    }
}

// The exposed field, the squares over it and the defective pixels: the first count of the
// field's lines is made in the squares' pass over the image less its margins (the field of most
// flat fields), which is kept when the field is the whole image and made again otherwise. A
// saturated pixel is outside the field's values: the saturated areas are looked for in the lines
// that count some. The blocks' sums of the artefact map are those of the pass over the final area.
template <typename T, typename Place>
void analyseField(const TurnedView& view, const ExposedField& level, const ImageField& image, const Place& place,
                  SignalScale scale, const SaturationSearch& saturation, UniformityResult& result, std::size_t& defects,
                  std::vector<DefectPixel>& found, BlockSums& blockSums) {
  const SampleRect whole{0, view.storedWidth, 0, view.storedHeight};
  auto [p, q] = layOutSquares(result, whole, image, place);
  const MemoryOrder<T> memory(view);
  const int fastCount = memory.fastIsP ? view.storedWidth : view.storedHeight;
  const int slowCount = memory.fastIsP ? view.storedHeight : view.storedWidth;
  const ValueBounds fieldBounds = boundsFor<T>(level.low, level.high);
  OutsideTally<T> tally(view, fieldBounds, 0, fastCount);
  Sum<T> sum{}, squares{};
  const Axis& slow = memory.fastIsP ? q : p;
  // The ranges of the rows' segments, for integer samples (see SegmentRanges).
  SegmentRanges<T> rowRanges;
  SegmentRanges<T>* const ranges = std::is_integral_v<T> ? &rowRanges : nullptr;
  if (!result.rois.empty()) {
    squareStatistics<T>(view, p, q, result, sum, squares, &tally, ranges, fieldBounds, blockSums);
    tally.addRows(0, slow.start);
    tally.addRows(slow.end, slowCount);
  } else {
    tally.addRows(0, slowCount);
  }
  const OutsideCounts counts = tally.counts();
  result.saturatedAreas =
      findSaturatedAreas(saturation.stored, saturation.unsaturated, saturation.minPixels, &counts.rows);
  placeZones(result, image);
  const SampleRect field = exposedRect(view, level, &counts);
  result.fieldFound = !field.empty();
  if (!result.fieldFound) {
    layOutSquares(result, SampleRect{}, image, place);
    return;
  }
  if (!(field == whole) || result.rois.empty()) {
    std::tie(p, q) = layOutSquares(result, field, image, place);
    if (result.area.empty())
      return;
    measureSquares<T>(view, p, q, result, sum, squares, nullptr, ranges, fieldBounds, blockSums);
  }
  Sum<T> zoneSum{}, zoneSquares{};
  std::size_t zoneCount = 0;
  zoneSums<T>(view, result, zoneSum, zoneSquares, zoneCount);
  result.analysedPixels = static_cast<std::size_t>(result.area.count()) - zoneCount;
  double variance = 0.0;
  meanAndVariance(result.analysedPixels, Sum<T>(sum - zoneSum), Sum<T>(squares - zoneSquares), result.globalMean,
                  variance);
  result.globalSd = std::sqrt(variance);
  // The squares that zones reach: measured on what the zones leave, left out beyond the share.
  const double allowed = result.settings.excludedPct / 100.0 * result.sideP * result.sideQ;
  std::vector<long long> kept;
  for (UniformityRoi& roi : result.rois) {
    const long long taken = statisticsWithoutZones<T>(view, result.zones, result.sideP, result.sideQ, roi);
    roi.analysed = static_cast<double>(taken) <= allowed * (1 + 1e-12);
    kept.push_back(static_cast<long long>(result.sideP) * result.sideQ - taken);
  }
  if (result.rois.empty())
    return;
  std::vector<DefectSums> taken(result.rois.size());
  findDefects<T>(view, p, q, result, scale, defects, found, taken, ranges);
  squaresWithoutDefects(taken, kept, result);
}

// The squares' and the area's means as signal: a linear map of the values' (the spread keeps).
void meansAsSignal(SignalScale scale, UniformityResult& result) {
  for (UniformityRoi& roi : result.rois)
    roi.mean = scale.of(roi.mean);
  result.globalMean = scale.of(result.globalMean);
}

double snrOf(double mean, double sd) { return sd > 0 ? mean / sd : kNaN; }

double deviation(double value, double reference) { return 100.0 * (value - reference) / reference; }

// The mean of the values that are numbers; NaN when none is.
double meanOfNumbers(const std::vector<double>& values) {
  double sum = 0.0;
  std::size_t count = 0;
  for (double v : values)
    if (!std::isnan(v)) {
      sum += v;
      ++count;
    }
  return count ? sum / count : kNaN;
}

std::vector<CircleDeviation> circleDeviations(const std::vector<MeasuredRoi>& circles, SignalScale scale) {
  // Each circle's mean and SNR on the signal, as the squares'; a circle without samples or without
  // spread has no SNR and is left out of the SNR average.
  std::vector<double> means, snrs;
  int roi1 = -1;
  for (const MeasuredRoi& circle : circles) {
    const DiscStatistics& s = circle.statistics;
    const double mean = s.count > 0 ? scale.of(s.sum / s.count) : kNaN;
    means.push_back(mean);
    snrs.push_back(s.count > 0 ? snrOf(mean, std::sqrt(s.variance)) : kNaN);
    if (circle.placement.label == 1 && roi1 < 0)
      roi1 = static_cast<int>(means.size()) - 1;
  }
  const auto meanDeviation = [](double value, double reference) { return deviation(value, reference); };
  const double meanAverage = meanOfNumbers(means), snrAverage = meanOfNumbers(snrs);
  std::vector<CircleDeviation> deviations;
  for (std::size_t i = 0; i < circles.size(); ++i) {
    CircleDeviation d;
    d.label = circles[i].placement.label;
    d.dMean = meanDeviation(means[i], meanAverage);
    d.dSnr = deviation(snrs[i], snrAverage);
    d.dMeanFromRoi1 = roi1 >= 0 ? meanDeviation(means[i], means[static_cast<std::size_t>(roi1)]) : kNaN;
    d.dSnrFromRoi1 = roi1 >= 0 ? deviation(snrs[i], snrs[static_cast<std::size_t>(roi1)]) : kNaN;
    deviations.push_back(d);
  }
  return deviations;
}

// Keeps, for one deviation (d_PV or d_SNR), the square of largest magnitude and the lowest and
// highest signed ones, as the squares come; a square without that deviation is left out.
void trackExtremes(const std::vector<UniformityRoi>& rois, double UniformityRoi::*deviation, int index, int& worst,
                   double& largest, int& lowest, int& highest) {
  const auto at = [&](int k) { return rois[static_cast<std::size_t>(k)].*deviation; };
  const double value = at(index);
  if (std::isnan(value))
    return;
  if (worst < 0 || std::abs(value) > largest) {
    worst = index;
    largest = std::abs(value);
  }
  if (lowest < 0 || value < at(lowest))
    lowest = index;
  if (highest < 0 || value > at(highest))
    highest = index;
}

// The squares' figures: PV_mean, SNR_mean, each square's deviations, the extremes.
void judgeSquares(UniformityResult& result) {
  std::vector<double> snrs;
  double meanSum = 0.0;
  for (UniformityRoi& roi : result.rois) {
    roi.snr = roi.analysed ? snrOf(roi.mean, roi.sd) : kNaN;
    if (!roi.analysed)
      continue;
    ++result.roisAnalysed;
    result.roisWithoutSnr += std::isnan(roi.snr);
    meanSum += roi.mean;
    snrs.push_back(roi.snr);
  }
  result.roisLeftOut = result.rois.size() - result.roisAnalysed;
  result.pvMean = result.roisAnalysed ? meanSum / static_cast<double>(result.roisAnalysed) : kNaN;
  result.snrMean = meanOfNumbers(snrs);
  for (std::size_t i = 0; i < result.rois.size(); ++i) {
    UniformityRoi& roi = result.rois[i];
    if (!roi.analysed) {
      roi.dPv = roi.dSnr = kNaN;
      continue;
    }
    roi.dPv = deviation(roi.mean, result.pvMean);
    roi.dSnr = deviation(roi.snr, result.snrMean);
    const int index = static_cast<int>(i);
    trackExtremes(result.rois, &UniformityRoi::dPv, index, result.worstPv, result.maxDPv, result.lowestPv,
                  result.highestPv);
    trackExtremes(result.rois, &UniformityRoi::dSnr, index, result.worstSnr, result.maxDSnr, result.lowestSnr,
                  result.highestSnr);
    result.deviatingSquares += std::abs(roi.dPv) > result.settings.tolerancePv ||
                               std::abs(roi.dSnr) > result.settings.toleranceSnr;
  }
  if (result.worstSnr < 0)
    result.maxDSnr = kNaN;
  if (result.worstPv < 0)
    result.maxDPv = kNaN;
}

// Why the image cannot be judged; empty when it can.
std::string notEvaluable(const UniformityResult& result) {
  const UniformitySettings& s = result.settings;
  if (result.storedWidth < result.sideP || result.storedHeight < result.sideQ)
    return "image trop petite pour une ROI d'analyse";
  if (!result.exposed)
    return "aucun champ exposé (niveau " + frenchNumber(result.exposedLevel, 1) + ", bruit " +
           frenchNumber(result.exposedNoise, 1) + ", réponse " + result.response + ")";
  // Exposed pixels that leave no rectangle whole from the edges: a mesh, a grid.
  if (!result.fieldFound)
    return "aucun champ exposé rectangulaire (" + frenchNumber(result.fieldAreaCm2, 1) + " cm² de pixels exposés)";
  if (result.fieldAreaCm2 < s.minFieldCm2)
    return "champ exposé trop petit : " + frenchNumber(result.fieldAreaCm2, 1) + " cm² (minimum " +
           frenchNumber(s.minFieldCm2, 0) + " cm²)";
  if (result.rois.empty())
    return "champ exposé trop petit pour une ROI d'analyse";
  if (static_cast<double>(result.roisAnalysed) < s.minSquares)
    return std::to_string(result.roisAnalysed) + (result.roisAnalysed > 1 ? " carrés analysés" : " carré analysé") +
           ", moins que " + frenchNumber(s.minSquares, 0);
  if (result.roisWithoutSnr == result.roisAnalysed)
    return "image sans bruit (écart-type nul dans tous les carrés)";
  if (!(result.pvMean > 0))
    return "PV moyenne nulle ou négative après le décalage";
  return std::string();
}


// The stored values that are not at the top of the range (its bottom for MONOCHROME1).
Unsaturated storedUnsaturated(const ImageField& image) {
  Unsaturated unsaturated;
  if (!image.monochrome1 && !std::isnan(image.highest))
    unsaturated.high = std::nextafter(image.highest, -HUGE_VAL);
  if (image.monochrome1 && !std::isnan(image.lowest))
    unsaturated.low = std::nextafter(image.lowest, HUGE_VAL);
  return unsaturated;
}

// The view the analysis reads and how its values read as signal: the stored values and a linear
// map for a linear response (sums stay exact), their signal in floats otherwise.
struct SignalView {
  TurnedView view;
  SignalScale scale;
  Unsaturated unsaturated;
  std::vector<float> values;  // the signal through a non-linear response
};

// The signal of each stored sample of the view, at the same places in a buffer of floats;
// 16-bit values through a table of every value.
template <typename T>
void signalSamples(const TurnedView& view, const DetectorResponse& response, std::vector<float>& values) {
  const MemoryOrder<T> memory(view);
  const int slowCount = memory.fastIsP ? view.storedHeight : view.storedWidth;
  const int fastCount = memory.fastIsP ? view.storedWidth : view.storedHeight;
  const T* data = static_cast<const T*>(view.data);
  std::vector<float> table;
  constexpr bool kTabled = std::is_integral_v<T> && sizeof(T) <= 2;
  if constexpr (kTabled) {
    constexpr long long kLowest = std::numeric_limits<T>::min();  // NOLINT(bugprone-signed-char-misuse): a signed sample is a signed number
    table.resize(std::size_t(1) << (8 * sizeof(T)));
    for (std::size_t v = 0; v < table.size(); ++v)
      table[v] = static_cast<float>(response.signalOf(static_cast<double>(static_cast<long long>(v) + kLowest)));
  }
  for (int s = 0; s < slowCount; ++s) {
    const T* run = memory.run(s, 0, fastCount);
    float* out = values.data() + (run - data);
    for (int m = 0; m < fastCount; ++m) {
      if constexpr (kTabled)
        out[m] = table[static_cast<std::size_t>(run[m] - std::numeric_limits<T>::min())];
      else
        out[m] = static_cast<float>(response.signalOf(static_cast<double>(run[m])));
    }
  }
}

SignalView signalViewOf(const TurnedView& view, double offset, const ImageField& image) {
  SignalView signal;
  signal.view = view;
  signal.unsaturated = storedUnsaturated(image);
  if (image.response.linear()) {
    double top = image.highest;
    if (image.monochrome1 && std::isnan(top)) {
      double range[2];
      storedRange(view, range);
      top = range[1];
    }
    signal.scale = image.monochrome1 ? SignalScale{-1.0, top - offset} : SignalScale{1.0, -offset};
    return signal;
  }
  if (!view.data || view.storedWidth <= 0 || view.storedHeight <= 0)
    return signal;
  // The buffer spans every sample the view reaches: its corners bound their places.
  std::ptrdiff_t last = 0;
  for (const int p : {0, view.storedWidth - 1})
    for (const int q : {0, view.storedHeight - 1})
      last = std::max(last, view.first + p * view.stepP + q * view.stepQ);
  signal.values.assign(static_cast<std::size_t>(last) + 1, 0.0F);
  switch (view.scalarType) {
    vtkTemplateMacro(signalSamples<VTK_TT>(view, image.response, signal.values));
  }
  signal.view.data = signal.values.data();
  signal.view.scalarType = VTK_FLOAT;
  // The saturated value's signal is one end of the signal's range, whichever way A runs.
  const double saturated = image.monochrome1 ? image.lowest : image.highest;
  signal.unsaturated = Unsaturated{};
  if (!std::isnan(saturated)) {
    const double at = static_cast<float>(image.response.signalOf(saturated));
    const double inside = image.response.signalOf(image.monochrome1 ? saturated + 1 : saturated - 1);
    if (at > inside)
      signal.unsaturated.high = std::nextafter(at, -HUGE_VAL);
    else
      signal.unsaturated.low = std::nextafter(at, HUGE_VAL);
  }
  return signal;
}

// Which response judged the image, as the uniformity file names it.
std::string responseNote(const ImageField& image, double offset) {
  if (image.computedRadiography && !image.response.known)
    return "réponse du détecteur non renseignée : valeurs brutes";
  return responseText(image.response, offset);
}

}  // namespace

SampleRect SampleRect::intersected(const SampleRect& other) const {
  SampleRect both{std::max(p0, other.p0), std::min(p1, other.p1), std::max(q0, other.q0), std::min(q1, other.q1)};
  return both.empty() ? SampleRect{} : both;
}

TurnedSpacing turnedSpacing(const PixelSpacing& spacing, QuarterTurn turn) {
  // A quarter turn makes the stored columns the turned rows.
  if (turn == QuarterTurn::None)
    return {spacing.betweenColumns, spacing.betweenRows};
  return {spacing.betweenRows, spacing.betweenColumns};
}

SampleRect zoneSamples(const ExclusionZone& zone, int storedWidth, int storedHeight, TurnedSpacing spacing) {
  if (!(zone.x2 > zone.x1) || !(zone.y2 > zone.y1))
    return {};
  // Sample i spans [i, i + 1) from the image's edge; x = 0 lies half the width from the left.
  const auto first = [](double at, int limit) { return static_cast<int>(std::clamp(std::floor(at), 0.0, double(limit))); };
  const auto end = [](double at, int limit) { return static_cast<int>(std::clamp(std::ceil(at), 0.0, double(limit))); };
  const double centre = storedWidth * 0.5;
  SampleRect rect{first(zone.x1 / spacing.p + centre, storedWidth), end(zone.x2 / spacing.p + centre, storedWidth),
                  first(zone.y1 / spacing.q, storedHeight), end(zone.y2 / spacing.q, storedHeight)};
  return rect.empty() ? SampleRect{} : rect;
}

UniformityResult analyseUniformity(const TurnedView& view, TurnedSpacing spacing,
                                   const UniformitySettings& settings,
                                   const std::vector<MeasuredRoi>& circles, const ImageField& image) {
  UniformityResult result;
  result.settings = settings;
  result.spacing = spacing;
  result.storedWidth = view.storedWidth;
  result.storedHeight = view.storedHeight;
  result.sideP = std::max(1, samples(settings.roiMm, spacing.p));
  result.sideQ = std::max(1, samples(settings.roiMm, spacing.q));
  result.stepP = std::max(1, samples(settings.stepMm, spacing.p));
  result.stepQ = std::max(1, samples(settings.stepMm, spacing.q));
  const auto place = [&](double atP, double atQ) {
    UniformityPlace where;
    where.p = atP;
    where.q = atQ;
    // To the centre of the sample: sample i spans [i, i + 1) from the edge.
    where.xMm = (atP + 0.5 - view.storedWidth * 0.5) * spacing.p;
    where.yMm = (atQ + 0.5) * spacing.q;
    return where;
  };

  const SignalView signal = signalViewOf(view, settings.offset, image);
  result.response = responseNote(image, settings.offset);
  const ExposedField level = exposedLevel(signal.view, settings, signal.scale, signal.unsaturated);
  result.exposedLevel = level.level;
  result.exposedNoise = level.noise;
  result.exposed = level.exposed;
  result.zonesMm = image.zones;
  std::size_t defects = 0;
  std::vector<DefectPixel> found;
  BlockSums blockSums;
  result.globalMean = result.globalSd = kNaN;
  if (level.exposed) {
    switch (signal.view.scalarType) {
      vtkTemplateMacro(analyseField<VTK_TT>(signal.view, level, image, place, signal.scale,
                                            SaturationSearch{view, storedUnsaturated(image), settings.saturationPx},
                                            result, defects, found, blockSums));
    }
    meansAsSignal(signal.scale, result);
  }
  result.fieldAreaCm2 = (result.fieldFound ? static_cast<double>(result.field.count()) : static_cast<double>(level.exposedPixels)) *
                        spacing.p * spacing.q / 100.0;
  judgeSquares(result);
  result.globalSnr = snrOf(result.globalMean, result.globalSd);

  // The low-contrast artefacts, on the detector's signal, the defective pixels left out (when
  // they are all known: a few blocks measured without their noisiest pixels would stand out).
  if (result.fieldFound && !result.rois.empty()) {
    // The same signal as the squares': the stored values through the unit's response.
    const SignalScale scale = signal.scale;
    ArtefactSearch search = findArtefacts(signal.view, result.area, result.zones,
                                          defects <= kGroupedDefectPixels ? found : std::vector<DefectPixel>{},
                                          spacing, settings, [scale](double value) { return scale.of(value); }, place,
                                          std::move(blockSums));
    result.deviationMap = std::move(search.map);
    result.artefacts = std::move(search.artefacts);
  }

  result.deviatingPixels = defects;
  result.defectsGrouped = defects <= kGroupedDefectPixels;
  DefectGroups groups = groupDefects(std::move(found), spacing, settings.lineMm, place);
  result.firstDeviating = std::move(groups.first);
  result.isolatedPixels = groups.isolated;
  result.clusters = std::move(groups.clusters);
  result.lines = std::move(groups.lines);
  // Through a non-linear response, the circles are measured again on the signal.
  if (signal.values.empty()) {
    result.circles = circleDeviations(circles, signal.scale);
  } else {
    std::vector<RoiPlacement> placements;
    for (const MeasuredRoi& circle : circles)
      placements.push_back(circle.placement);
    result.circles = circleDeviations(measureRois(signal.view, placements), signal.scale);
  }
  result.notEvaluableReason = notEvaluable(result);
  return result;
}

double UniformityResult::analysedWidthMm() const { return (area.p1 - area.p0) * spacing.p; }

double UniformityResult::analysedHeightMm() const { return (area.q1 - area.q0) * spacing.q; }

double UniformityResult::analysedSharePct() const {
  const double all = static_cast<double>(storedWidth) * storedHeight;
  return all > 0 ? 100.0 * static_cast<double>(analysedPixels) / all : 0.0;
}

double UniformityResult::deviatingSquaresPct() const {
  return roisAnalysed ? 100.0 * static_cast<double>(deviatingSquares) / static_cast<double>(roisAnalysed) : kNaN;
}

int UniformityResult::largestCluster() const {
  int largest = -1;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const DefectCluster& c = clusters[i];
    if (largest < 0) {
      largest = static_cast<int>(i);
      continue;
    }
    const DefectCluster& best = clusters[static_cast<std::size_t>(largest)];
    const int extent = std::max(c.width, c.height), bestExtent = std::max(best.width, best.height);
    if (extent > bestExtent || (extent == bestExtent && c.pixels > best.pixels))
      largest = static_cast<int>(i);
  }
  return largest;
}

bool UniformityResult::pvFails() const { return !(maxDPv <= settings.tolerancePv); }

bool UniformityResult::snrFails() const { return !(maxDSnr <= settings.toleranceSnr); }

bool UniformityResult::linesFail() const { return !lines.empty(); }

bool UniformityResult::clustersFail() const {
  return std::any_of(clusters.begin(), clusters.end(), [this](const DefectCluster& c) {
    return c.width > settings.clusterPx || c.height > settings.clusterPx;
  });
}

bool UniformityResult::isolatedFail() const { return static_cast<double>(isolatedPixels) > settings.isolatedMax; }

bool UniformityResult::pixelsFail() const { return !defectsGrouped || linesFail() || clustersFail() || isolatedFail(); }

bool UniformityResult::artefactsFail() const { return settings.artefactsNonConforming && !artefacts.empty(); }

UniformityVerdict UniformityResult::judgement() const {
  if (!evaluable())
    return UniformityVerdict::NotEvaluable;
  return pvFails() || snrFails() || pixelsFail() || artefactsFail() ? UniformityVerdict::NonConforming
                                                                     : UniformityVerdict::Conforming;
}

bool UniformityResult::conforming() const { return judgement() == UniformityVerdict::Conforming; }

std::string UniformityResult::verdict() const {
  switch (judgement()) {
    case UniformityVerdict::Conforming:
      // Conforming still, but the artefacts are to be looked at on the image.
      return artefacts.empty() ? "Conforme" : "Conforme, à examiner : " + artefactCount(artefacts.size());
    case UniformityVerdict::NonConforming: return "Non conforme";
    case UniformityVerdict::NotEvaluable: break;
  }
  return "Non évaluable";
}

bool conformingVerdict(const std::string& verdict) {
  // A reconstructed plane's verdict names what it judges first.
  static const std::string plane = "Homogénéité de l'image reconstruite : ";
  const std::size_t start = verdict.rfind(plane, 0) == 0 ? plane.size() : 0;
  return verdict.compare(start, 8, "Conforme") == 0;
}

std::string numberApartFrom(double value, double bound, int decimals) {
  std::string text = frenchNumber(value, decimals);
  // Both shown with as many decimals as it takes for a value that differs to read differently.
  for (int more = decimals; more <= 12 && value != bound; ++more) {
    text = frenchNumber(value, more);
    if (text != frenchNumber(bound, more))
      break;
  }
  return text;
}

namespace {

// A tolerance as the texts show it: one decimal, more when it has them (12,25).
std::string boundText(double bound) {
  int decimals = 1;
  while (decimals < 9 && std::abs(std::round(bound * std::pow(10.0, decimals)) - bound * std::pow(10.0, decimals)) > 1e-6)
    ++decimals;
  return frenchNumber(bound, decimals);
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count > 1 ? many : one);
}

}  // namespace

std::string UniformityResult::failedCriteria() const {
  if (!evaluable())
    return notEvaluableReason;
  std::vector<std::string> failed;
  const auto exceeds = [](const char* what, double value, double tolerance) {
    const std::string bound = boundText(tolerance);
    const int decimals = std::max<int>(1, static_cast<int>(bound.size() - bound.find(',') - 1));
    return std::string(what) + numberApartFrom(value, tolerance, decimals) + " % > " + bound + " %";
  };
  if (pvFails())
    failed.push_back(exceeds("écart de PV ", maxDPv, settings.tolerancePv));
  if (std::isnan(snrMean))
    failed.push_back("RSB non calculable (écart-type nul)");
  else if (snrFails())
    failed.push_back(exceeds("écart de RSB ", maxDSnr, settings.toleranceSnr));
  if (!defectsGrouped)
    failed.push_back(plural(deviatingPixels, "pixel défectueux", "pixels défectueux") + ", trop pour les regrouper");
  if (linesFail())
    failed.push_back(plural(lines.size(), "ligne", "lignes") + " de pixels défectueux (> " + boundText(settings.lineMm) +
                     " mm)");
  if (clustersFail()) {
    const DefectCluster& c = clusters[static_cast<std::size_t>(largestCluster())];
    failed.push_back("amas de " + plural(static_cast<std::size_t>(c.pixels), "pixel", "pixels") + " (" +
                     std::to_string(c.width) + " x " + std::to_string(c.height) + ") > " +
                     frenchNumber(settings.clusterPx, 0) + " x " + frenchNumber(settings.clusterPx, 0) + " pixels");
  }
  if (isolatedFail())
    failed.push_back(plural(isolatedPixels, "pixel isolé", "pixels isolés") + " défectueux > " +
                     frenchNumber(settings.isolatedMax, 0));
  if (artefactsFail())
    failed.push_back("artefacts : " + artefactsSummary(artefacts));
  std::string text;
  for (const std::string& part : failed)
    text += (text.empty() ? "" : " ; ") + part;
  return text;
}
