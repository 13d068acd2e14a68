#include "uniformity.h"

#include "dicom_file.h"

#include <vtkSetGet.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums of integer samples of at most 16 bits are exact in 64 bits, squares included; wider or
// floating-point samples are summed in double.
template <typename T>
using Sum = std::conditional_t<std::is_integral_v<T> && sizeof(T) <= 2, long long, double>;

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
  mean = static_cast<double>(sum) / n;
  if constexpr (std::is_same_v<S, long long>) {
    // n * squares - sum^2 is exact in 128 bits: a flat square has a variance of exactly 0.
    const __int128 spread = static_cast<__int128>(count) * squares - static_cast<__int128>(sum) * sum;
    variance = static_cast<double>(spread) / (n * n);
  } else {
    variance = std::max(0.0, static_cast<double>(squares) / n - mean * mean);
  }
}

// The turned image in memory order: `fast` samples are adjacent (step +1 or -1), `slow` ones are
// a row apart. Sample (p, q) is at data + p * stepP + q * stepQ.
template <typename T>
struct MemoryOrder {
  const T* data;
  bool fastIsP;
  std::ptrdiff_t slowStep;
  int fastStep;

  explicit MemoryOrder(const TurnedView& view)
      : data(static_cast<const T*>(view.data) + view.first),
        fastIsP(std::abs(view.stepP) <= std::abs(view.stepQ)),
        slowStep(fastIsP ? view.stepQ : view.stepP),
        fastStep(static_cast<int>(fastIsP ? view.stepP : view.stepQ)) {}

  // Calls visit(i, value) for the samples fast = from + i, i in [0, count), of slow row s.
  template <typename Visit>
  void row(int s, int from, int count, Visit visit) const {
    const T* start = data + s * slowStep + static_cast<std::ptrdiff_t>(from) * fastStep;
    if (fastStep == 1) {
      for (int i = 0; i < count; ++i)
        visit(i, start[i]);
    } else {
      for (int i = 0; i < count; ++i)
        visit(i, *(start - i));
    }
  }
};

template <typename T>
void squareStatistics(const TurnedView& view, const Axis& p, const Axis& q, UniformityResult& result) {
  using S = Sum<T>;
  const MemoryOrder<T> memory(view);
  const Axis& slow = memory.fastIsP ? q : p;
  const Axis& fast = memory.fastIsP ? p : q;
  const int width = fast.end - fast.start;
  // Sums of each fast position over the slow rows of the current band of squares, moved from
  // band to band by adding the rows that come in and taking off those that leave.
  std::vector<S> sums(width, 0), squares(width, 0);
  std::vector<S> sumPrefix(width + 1, 0), squarePrefix(width + 1, 0);
  int bandFrom = slow.start, bandTo = slow.start;
  const auto addRow = [&](int s, S sign) {
    memory.row(s, fast.start, width, [&](int i, T value) {
      const S v = static_cast<S>(value);
      sums[i] += sign * v;
      squares[i] += sign * v * v;
    });
  };
  const std::size_t count = static_cast<std::size_t>(p.side) * q.side;
  for (int k = 0; k < slow.count; ++k) {
    const int from = slow.start + k * slow.step, to = from + slow.side;
    if (from >= bandTo) {
      std::fill(sums.begin(), sums.end(), S(0));
      std::fill(squares.begin(), squares.end(), S(0));
      bandFrom = bandTo = from;
    }
    for (int s = bandFrom; s < from; ++s)
      addRow(s, S(-1));
    for (int s = bandTo; s < to; ++s)
      addRow(s, S(1));
    bandFrom = from;
    bandTo = to;
    for (int i = 0; i < width; ++i) {
      sumPrefix[i + 1] = sumPrefix[i] + sums[i];
      squarePrefix[i + 1] = squarePrefix[i] + squares[i];
    }
    for (int j = 0; j < fast.count; ++j) {
      const int a = j * fast.step, b = a + fast.side;
      const int column = memory.fastIsP ? j : k, row = memory.fastIsP ? k : j;
      UniformityRoi& roi = result.rois[static_cast<std::size_t>(row) * result.gridColumns + column];
      double variance = 0.0;
      meanAndVariance(count, sumPrefix[b] - sumPrefix[a], squarePrefix[b] - squarePrefix[a], roi.mean, variance);
      roi.sd = std::sqrt(variance);
    }
  }
}

// Sums over the whole area, and the pixels of the area outside [low, high].
template <typename T>
void areaStatistics(const TurnedView& view, const Axis& p, const Axis& q, double low, double high,
                    UniformityResult& result) {
  using S = Sum<T>;
  const MemoryOrder<T> memory(view);
  const Axis& slow = memory.fastIsP ? q : p;
  const Axis& fast = memory.fastIsP ? p : q;
  const int width = fast.end - fast.start;
  S sum = 0, squares = 0;
  std::size_t deviating = 0;
  // Candidates for the first located pixels, as (q, p); trimmed to the first ones now and then.
  std::vector<std::pair<int, int>> found;
  for (int s = slow.start; s < slow.end; ++s) {
    std::size_t outside = 0;
    memory.row(s, fast.start, width, [&](int, T value) {
      const S v = static_cast<S>(value);
      sum += v;
      squares += v * v;
      const double d = static_cast<double>(value);
      outside += (d < low) | (d > high);
    });
    if (outside == 0)
      continue;
    deviating += outside;
    memory.row(s, fast.start, width, [&](int i, T value) {
      const double d = static_cast<double>(value);
      if (d < low || d > high) {
        const int f = fast.start + i;
        found.emplace_back(memory.fastIsP ? s : f, memory.fastIsP ? f : s);
      }
    });
    if (found.size() > 4 * kLocatedDeviatingPixels) {
      std::nth_element(found.begin(), found.begin() + kLocatedDeviatingPixels, found.end());
      found.resize(kLocatedDeviatingPixels);
    }
  }
  std::sort(found.begin(), found.end());
  if (found.size() > kLocatedDeviatingPixels)
    found.resize(kLocatedDeviatingPixels);
  result.analysedPixels = static_cast<std::size_t>(slow.end - slow.start) * width;
  double variance = 0.0;
  meanAndVariance(result.analysedPixels, sum, squares, result.globalMean, variance);
  result.globalSd = std::sqrt(variance);
  result.deviatingPixels = deviating;
  for (const auto& [row, column] : found) {
    UniformityPlace place;
    place.p = column;
    place.q = row;
    result.firstDeviating.push_back(place);
  }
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

TurnedSpacing turnedSpacing(DicomFile& file, QuarterTurn turn) {
  // Imager Pixel Spacing: between rows, then between columns. A quarter turn swaps them.
  const double betweenRows = file.getPixelSpacing(0), betweenColumns = file.getPixelSpacing(1);
  if (turn == QuarterTurn::None)
    return {betweenColumns, betweenRows};
  return {betweenRows, betweenColumns};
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

  if (!result.rois.empty()) {
    switch (view.scalarType) { vtkTemplateMacro(squareStatistics<VTK_TT>(view, p, q, result)); }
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
    switch (view.scalarType) { vtkTemplateMacro(areaStatistics<VTK_TT>(view, p, q, low, high, result)); }
  } else {
    result.globalMean = result.globalSd = kNaN;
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
      failed.push_back("\xC3\xA9" "cart de PV " + frenchNumber(maxDPv, 1) + " % > " +
                       frenchNumber(settings.tolerancePv, 1) + " %");
    if (std::isnan(snrMean))
      failed.push_back("RSB non calculable (\xC3\xA9" "cart-type nul)");
    else if (snrFails())
      failed.push_back("\xC3\xA9" "cart de RSB " + frenchNumber(maxDSnr, 1) + " % > " +
                       frenchNumber(settings.toleranceSnr, 1) + " %");
  }
  if (pixelsFail())
    failed.push_back(std::to_string(deviatingPixels) + (deviatingPixels > 1 ? " pixels d\xC3\xA9viants" : " pixel d\xC3\xA9viant") +
                     " (> " + frenchNumber(settings.pixelPct, 1) + " %)");
  std::string text;
  for (const std::string& part : failed)
    text += (text.empty() ? "" : " ; ") + part;
  return text;
}

std::string frenchNumber(double value, int decimals) {
  if (std::isnan(value))
    return "nan";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string result(text);
  std::replace(result.begin(), result.end(), '.', ',');
  return result;
}
