#include "uniformity.h"

#include "dicom_file.h"
#include "header_text.h"

#include <vtkSetGet.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums of integer samples of at most 16 bits are exact in 64 bits, squares included: they are
// kept as unsigned 64-bit numbers, whose wrap-around leaves every difference of two sums exact,
// negative samples too. Wider or floating-point samples are summed in double.
template <typename T>
constexpr bool kExactSums = std::is_integral_v<T> && sizeof(T) <= 2;
template <typename T>
using Sum = std::conditional_t<kExactSums<T>, std::uint64_t, double>;

// The square of a sample, as it is summed.
template <typename T>
Sum<T> squareOf(T value) {
  if constexpr (kExactSums<T>) {
    // In 32 unsigned bits: 65535 squared does not fit in a signed int.
    const std::int32_t v = value;  // NOLINT(bugprone-signed-char-misuse): a signed sample is a signed number
    const auto magnitude = static_cast<std::uint32_t>(v < 0 ? -v : v);
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): at most 65535 squared, which 32 unsigned bits hold
    return static_cast<std::uint64_t>(magnitude * magnitude);
  } else {
    return static_cast<double>(value) * static_cast<double>(value);
  }
}

// The running sum of samples down a column: 32 bits are enough for the differences of two of
// them (a band of squares spans far fewer than 65536 rows of 16-bit samples), and wrap-around
// leaves those differences exact.
template <typename T>
using ColumnSum = std::conditional_t<kExactSums<T>, std::uint32_t, double>;

template <typename T>
ColumnSum<T> columnSumOf(T value) {
  if constexpr (kExactSums<T>)
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  else
    return static_cast<double>(value);
}

// A difference of two running column sums, as a sum.
template <typename T>
Sum<T> bandSum(ColumnSum<T> difference) {
  if constexpr (kExactSums<T>)
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(difference)));
  else
    return difference;
}

int samples(double mm, double spacing) { return static_cast<int>(std::lround(mm / spacing)); }

// Where the squares lie along one axis of the turned image.
struct Axis {
  int start = 0;  // the analysed area, [start, end)
  int end = 0;
  int side = 1;
  int step = 1;
  int count = 0;  // squares entirely inside the area
};

Axis axisOf(int stored, double spacing, const UniformitySettings& settings) {
  Axis axis;
  const int margin = std::max(0, samples(settings.marginMm, spacing));
  axis.side = std::max(1, samples(settings.roiMm, spacing));
  axis.step = std::max(1, samples(settings.stepMm, spacing));
  axis.start = std::min(margin, stored);
  axis.end = std::max(axis.start, stored - margin);
  const int length = axis.end - axis.start;
  axis.count = length >= axis.side ? (length - axis.side) / axis.step + 1 : 0;
  return axis;
}

// Mean and population variance from a count, a sum and a sum of squares.
template <typename S>
void meanAndVariance(std::size_t count, S sum, S squares, double& mean, double& variance) {
  if (count == 0) {
    mean = kNaN;
    variance = kNaN;
    return;
  }
  const double n = static_cast<double>(count);
  if constexpr (std::is_same_v<S, std::uint64_t>) {
    // The sum of samples is signed; n * squares - sum^2 is exact in 128 bits, so that a flat
    // square has a variance of exactly 0.
    const auto signedSum = static_cast<std::int64_t>(sum);
    mean = static_cast<double>(signedSum) / n;
    const __int128 spread = static_cast<__int128>(count) * static_cast<unsigned __int128>(squares) -
                            static_cast<__int128>(signedSum) * signedSum;
    variance = static_cast<double>(spread) / (n * n);
  } else {
    mean = sum / n;
    variance = std::max(0.0, squares / n - mean * mean);
  }
}

// The turned image in memory order: each slow row is a run of adjacent samples, which are the
// fast positions in order or backwards. Sample (p, q) is at data + p * stepP + q * stepQ.
template <typename T>
struct MemoryOrder {
  const T* data;
  bool fastIsP;
  std::ptrdiff_t slowStep;
  bool backwards;

  explicit MemoryOrder(const TurnedView& view)
      : data(static_cast<const T*>(view.data) + view.first),
        fastIsP(std::abs(view.stepP) <= std::abs(view.stepQ)),
        slowStep(fastIsP ? view.stepQ : view.stepP),
        backwards((fastIsP ? view.stepP : view.stepQ) < 0) {}

  // The samples of fast positions [from, from + count) of slow row s, lowest address first.
  const T* run(int s, int from, int count) const {
    const T* at = data + s * slowStep;
    return backwards ? at - (from + count - 1) : at + from;
  }
  // The fast position, counted from `from`, of the i-th sample of a run of `count`.
  int position(int i, int count) const { return backwards ? count - 1 - i : i; }
};

// Adds a row of samples to the running column sums and sums of squares. Built for the vector
// units of this machine as well as for any x86-64 one, the choice made when the program starts.
// Clang (the fuzz build, the static analysis) cannot clone a template, and builds the plain one.
#if defined(__clang__)
#define FALVANE_ROW_CLONES
#else
#define FALVANE_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif
template <typename T>
FALVANE_ROW_CLONES void addRow(const T* run, int width, ColumnSum<T>* sums, Sum<T>* squares) {
  for (int m = 0; m < width; ++m) {
    sums[m] += columnSumOf(run[m]);
    squares[m] += squareOf(run[m]);
  }
}

// The smallest and largest sample of each slow row of the area.
struct RowRanges {
  std::vector<double> low, high;
};

// The squares' statistics, and the sums of the whole area, in one read of each sample: running
// sums of each fast position down the slow rows, kept when a band of squares opens and taken off
// when it closes.
template <typename T>
void squareStatistics(const TurnedView& view, const Axis& p, const Axis& q, UniformityResult& result,
                      Sum<T>& areaSum, Sum<T>& areaSquares, RowRanges& ranges) {
  using S = Sum<T>;
  const MemoryOrder<T> memory(view);
  const Axis& slow = memory.fastIsP ? q : p;
  const Axis& fast = memory.fastIsP ? p : q;
  const int width = fast.end - fast.start;
  // Indexed in memory order, like the runs.
  using C = ColumnSum<T>;
  std::vector<C> sums(width, C(0));
  std::vector<S> squares(width, S(0));
  S areaSumSoFar = S(0);
  struct Opened {
    int band;
    std::vector<C> sums;
    std::vector<S> squares;
  };
  std::vector<Opened> open;
  std::vector<S> sumPrefix(width + 1, S(0)), squarePrefix(width + 1, S(0));
  const std::size_t count = static_cast<std::size_t>(p.side) * q.side;
  int nextBand = 0;
  const auto closeBand = [&](const Opened& band) {
    // Prefix sums along the fast positions of the band's sums.
    for (int f = 0; f < width; ++f) {
      const int m = memory.position(f, width);
      sumPrefix[f + 1] = sumPrefix[f] + bandSum<T>(C(sums[m] - band.sums[m]));
      squarePrefix[f + 1] = squarePrefix[f] + (squares[m] - band.squares[m]);
    }
    for (int j = 0; j < fast.count; ++j) {
      const int a = j * fast.step, b = a + fast.side;
      const int column = memory.fastIsP ? j : band.band, row = memory.fastIsP ? band.band : j;
      UniformityRoi& roi = result.rois[static_cast<std::size_t>(row) * result.gridColumns + column];
      double variance = 0.0;
      meanAndVariance(count, S(sumPrefix[b] - sumPrefix[a]), S(squarePrefix[b] - squarePrefix[a]), roi.mean, variance);
      roi.sd = std::sqrt(variance);
    }
  };
  for (int s = slow.start; s <= slow.end; ++s) {
    // Bands that close before row s, then bands that open at it.
    for (auto band = open.begin(); band != open.end();) {
      if (slow.start + band->band * slow.step + slow.side == s) {
        closeBand(*band);
        band = open.erase(band);
      } else {
        ++band;
      }
    }
    if (s == slow.end)
      break;
    while (nextBand < slow.count && slow.start + nextBand * slow.step == s)
      open.push_back({nextBand++, sums, squares});
    const T* run = memory.run(s, fast.start, width);
    C rowSum = C(0);
    addRow(run, width, sums.data(), squares.data());
    // Kept apart in 64 bits: a whole column of the area may not fit in 32.
    for (int m = 0; m < width; ++m)
      rowSum += columnSumOf(run[m]);
    areaSumSoFar += bandSum<T>(rowSum);
    // The row's range, while it is in the cache: a row within the bounds of the deviating pixels
    // is not read again to look for them.
    T low = run[0], high = run[0];
    widenRange(run, static_cast<std::size_t>(width), low, high);
    ranges.low.push_back(static_cast<double>(low));
    ranges.high.push_back(static_cast<double>(high));
  }
  areaSum = areaSumSoFar;
  areaSquares = S(0);
  for (int m = 0; m < width; ++m)
    areaSquares += squares[m];
}

// The pixels of the area outside [low, high]: their count, and the first ones row after row.
template <typename T>
void deviatingPixels(const TurnedView& view, const Axis& p, const Axis& q, double low, double high,
                     const RowRanges& ranges, UniformityResult& result) {
  const MemoryOrder<T> memory(view);
  const Axis& slow = memory.fastIsP ? q : p;
  const Axis& fast = memory.fastIsP ? p : q;
  const int width = fast.end - fast.start;
  // For integer samples the bounds become the first and last value that does not deviate, and
  // the test a single unsigned comparison that the vector unit makes.
  const bool integral = std::is_integral_v<T>;
  const double first = integral ? std::ceil(low) : low, last = integral ? std::floor(high) : high;
  const auto deviates = [&](T value) { return !(value >= first && value <= last); };
  std::size_t deviating = 0;
  std::vector<std::pair<int, int>> found;  // (q, p), trimmed to the first ones now and then
  for (int s = slow.start; s < slow.end; ++s) {
    const std::size_t row = static_cast<std::size_t>(s - slow.start);
    if (ranges.low[row] >= first && ranges.high[row] <= last)
      continue;
    const T* run = memory.run(s, fast.start, width);
    std::size_t outside = 0;
    if constexpr (std::is_same_v<T, unsigned short> || std::is_same_v<T, short>) {
      if (first > last) {
        outside = width;
      } else {
        const long lowest = std::numeric_limits<T>::min(), highest = std::numeric_limits<T>::max();
        const T from = static_cast<T>(std::clamp<double>(first, lowest, highest));
        const auto span = static_cast<unsigned short>(std::clamp<double>(last, lowest, highest) - from);
        const bool none = first > highest || last < lowest;
        for (int m = 0; m < width; ++m)
          outside += static_cast<unsigned short>(run[m] - from) > span;
        if (none)
          outside = width;
      }
    } else {
      for (int m = 0; m < width; ++m)
        outside += deviates(run[m]);
    }
    if (outside == 0)
      continue;
    deviating += outside;
    for (int m = 0; m < width; ++m)
      if (deviates(run[m])) {
        const int f = fast.start + memory.position(m, width);
        found.emplace_back(memory.fastIsP ? s : f, memory.fastIsP ? f : s);
      }
    if (found.size() > 4 * kLocatedDeviatingPixels) {
      std::nth_element(found.begin(), found.begin() + kLocatedDeviatingPixels, found.end());
      found.resize(kLocatedDeviatingPixels);
    }
  }
  std::sort(found.begin(), found.end());
  if (found.size() > kLocatedDeviatingPixels)
    found.resize(kLocatedDeviatingPixels);
  result.deviatingPixels = deviating;
  for (const auto& [row, column] : found) {
    UniformityPlace place;
    place.p = column;
    place.q = row;
    result.firstDeviating.push_back(place);
  }
}

template <typename T>
void analyse(const TurnedView& view, const Axis& p, const Axis& q, UniformityResult& result, RowRanges& ranges) {
  Sum<T> sum{}, squares{};
  squareStatistics<T>(view, p, q, result, sum, squares, ranges);
  result.analysedPixels = static_cast<std::size_t>(p.end - p.start) * (q.end - q.start);
  double variance = 0.0;
  meanAndVariance(result.analysedPixels, sum, squares, result.globalMean, variance);
  result.globalSd = std::sqrt(variance);
}

double snrOf(double mean, double sd, double offset) { return sd > 0 ? (mean - offset) / sd : kNaN; }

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

std::vector<CircleDeviation> circleDeviations(const std::vector<MeasuredRoi>& circles) {
  std::vector<double> means, snrs;
  const DiscStatistics* roi1 = nullptr;
  for (const MeasuredRoi& circle : circles) {
    means.push_back(circle.statistics.mean());
    snrs.push_back(circle.statistics.snr());
    if (circle.placement.label == 1 && !roi1)
      roi1 = &circle.statistics;
  }
  const double meanAverage = meanOfNumbers(means), snrAverage = meanOfNumbers(snrs);
  std::vector<CircleDeviation> deviations;
  for (std::size_t i = 0; i < circles.size(); ++i) {
    CircleDeviation d;
    d.label = circles[i].placement.label;
    d.dMean = deviation(means[i], meanAverage);
    d.dSnr = deviation(snrs[i], snrAverage);
    d.dMeanFromRoi1 = roi1 ? deviation(means[i], roi1->mean()) : kNaN;
    d.dSnrFromRoi1 = roi1 ? deviation(snrs[i], roi1->snr()) : kNaN;
    deviations.push_back(d);
  }
  return deviations;
}

}  // namespace

TurnedSpacing turnedSpacing(const PixelSpacing& spacing, QuarterTurn turn) {
  // A quarter turn makes the stored columns the turned rows.
  if (turn == QuarterTurn::None)
    return {spacing.betweenColumns, spacing.betweenRows};
  return {spacing.betweenRows, spacing.betweenColumns};
}

UniformityResult analyseUniformity(const TurnedView& view, TurnedSpacing spacing,
                                   const UniformitySettings& settings,
                                   const std::vector<MeasuredRoi>& circles) {
  UniformityResult result;
  result.settings = settings;
  const Axis p = axisOf(view.storedWidth, spacing.p, settings);
  const Axis q = axisOf(view.storedHeight, spacing.q, settings);
  result.sideP = p.side, result.sideQ = q.side, result.stepP = p.step, result.stepQ = q.step;
  result.marginP = p.start, result.marginQ = q.start;
  result.areaP0 = p.start, result.areaP1 = p.end, result.areaQ0 = q.start, result.areaQ1 = q.end;
  result.gridColumns = p.count;
  result.gridRows = q.count;
  result.rois.resize(static_cast<std::size_t>(p.count) * q.count);
  const auto place = [&](double atP, double atQ) {
    UniformityPlace where;
    where.p = atP;
    where.q = atQ;
    where.xMm = (atP - view.storedWidth * 0.5) * spacing.p;
    where.yMm = atQ * spacing.q;
    return where;
  };

  RowRanges ranges;
  if (p.end > p.start && q.end > q.start) {
    switch (view.scalarType) { vtkTemplateMacro(analyse<VTK_TT>(view, p, q, result, ranges)); }
  } else {
    result.globalMean = result.globalSd = kNaN;
  }
  std::vector<double> snrs;
  double meanSum = 0.0;
  for (int row = 0; row < q.count; ++row)
    for (int column = 0; column < p.count; ++column) {
      UniformityRoi& roi = result.rois[static_cast<std::size_t>(row) * p.count + column];
      roi.p = p.start + column * p.step;
      roi.q = q.start + row * q.step;
      roi.centre = place(roi.p + (p.side - 1) * 0.5, roi.q + (q.side - 1) * 0.5);
      roi.snr = snrOf(roi.mean, roi.sd, settings.offset);
      result.roisWithoutSnr += std::isnan(roi.snr);
      meanSum += roi.mean;
      snrs.push_back(roi.snr);
    }
  result.pvMean = result.rois.empty() ? kNaN : meanSum / result.rois.size();
  result.snrMean = meanOfNumbers(snrs);
  for (std::size_t i = 0; i < result.rois.size(); ++i) {
    UniformityRoi& roi = result.rois[i];
    roi.dPv = deviation(roi.mean, result.pvMean);
    roi.dSnr = deviation(roi.snr, result.snrMean);
    if (result.worstPv < 0 || std::abs(roi.dPv) > result.maxDPv) {
      result.worstPv = static_cast<int>(i);
      result.maxDPv = std::abs(roi.dPv);
    }
    if (!std::isnan(roi.dSnr) && (result.worstSnr < 0 || std::abs(roi.dSnr) > result.maxDSnr)) {
      result.worstSnr = static_cast<int>(i);
      result.maxDSnr = std::abs(roi.dSnr);
    }
  }
  if (result.worstSnr < 0)
    result.maxDSnr = kNaN;
  if (result.worstPv < 0)
    result.maxDPv = kNaN;

  // A pixel deviates when |value - PV_mean| > pixelPct % of |PV_mean|. Without squares there is
  // no PV_mean, and no pixel is said to deviate.
  const double allowed = std::abs(result.pvMean) * settings.pixelPct / 100.0;
  const double low = std::isnan(result.pvMean) ? -HUGE_VAL : result.pvMean - allowed;
  const double high = std::isnan(result.pvMean) ? HUGE_VAL : result.pvMean + allowed;
  if (p.end > p.start && q.end > q.start) {
    switch (view.scalarType) { vtkTemplateMacro(deviatingPixels<VTK_TT>(view, p, q, low, high, ranges, result)); }
  }
  result.globalSnr = snrOf(result.globalMean, result.globalSd, settings.offset);
  for (UniformityPlace& pixel : result.firstDeviating)
    pixel = place(pixel.p, pixel.q);
  result.circles = circleDeviations(circles);
  return result;
}

bool UniformityResult::pvFails() const { return !(maxDPv <= settings.tolerancePv); }

bool UniformityResult::snrFails() const { return !(maxDSnr <= settings.toleranceSnr); }

bool UniformityResult::pixelsFail() const { return deviatingPixels > 0; }

bool UniformityResult::conforming() const { return !rois.empty() && !pvFails() && !snrFails() && !pixelsFail(); }

std::string UniformityResult::verdict() const { return conforming() ? "Conforme" : "Non conforme"; }

std::string UniformityResult::failedCriteria() const {
  std::vector<std::string> failed;
  if (rois.empty()) {
    failed.push_back("image trop petite pour une ROI d'analyse");
  } else {
    if (pvFails())
      failed.push_back("écart de PV " + frenchNumber(maxDPv, 1) + " % > " +
                       frenchNumber(settings.tolerancePv, 1) + " %");
    if (std::isnan(snrMean))
      failed.push_back("RSB non calculable (écart-type nul)");
    else if (snrFails())
      failed.push_back("écart de RSB " + frenchNumber(maxDSnr, 1) + " % > " +
                       frenchNumber(settings.toleranceSnr, 1) + " %");
  }
  if (pixelsFail())
    failed.push_back(std::to_string(deviatingPixels) + (deviatingPixels > 1 ? " pixels déviants" : " pixel déviant") +
                     " (> " + frenchNumber(settings.pixelPct, 1) + " %)");
  std::string text;
  for (const std::string& part : failed)
    text += (text.empty() ? "" : " ; ") + part;
  return text;
}


