#include "exposed_field.h"

#include "sample_order.h"

#include <vtkSetGet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace sample_order;

namespace {

// A value of the view and how many pixels hold it.
struct Bin {
  double value;
  long long count;
};

}  // namespace

int histogramStride(long long pixels) {
  int stride = 1;
  while (stride < kMaxHistogramStride && pixels / ((stride + 1) * (stride + 1)) >= kHistogramSamples)
    ++stride;
  return stride;
}

namespace {

// The histogram of the view's values that are not saturated, from every histogramStride-th
// sample of every histogramStride-th line: a bin for each value of samples of at most 16 bits,
// 65536 bins over the range otherwise; in memory order. `sampled` is how many samples it read.
template <typename T>
std::vector<Bin> histogramOf(const TurnedView& view, Unsaturated unsaturated, long long& sampled) {
  const MemoryOrder<T> memory(view);
  const int slowCount = memory.fastIsP ? view.storedHeight : view.storedWidth;
  const int fastCount = memory.fastIsP ? view.storedWidth : view.storedHeight;
  const int stride = histogramStride(static_cast<long long>(slowCount) * fastCount);
  sampled = static_cast<long long>((slowCount + stride - 1) / stride) * ((fastCount + stride - 1) / stride);
  const auto kept = [&](double value) { return value >= unsaturated.low && value <= unsaturated.high; };
  std::vector<Bin> bins;
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    constexpr long long kLowest = std::numeric_limits<T>::min();  // NOLINT(bugprone-signed-char-misuse): a signed sample is a signed number
    std::vector<std::uint32_t> counts(std::size_t(1) << (8 * sizeof(T)), 0);
    for (int s = 0; s < slowCount; s += stride) {
      const T* run = memory.run(s, 0, fastCount);
      for (int m = 0; m < fastCount; m += stride)
        ++counts[static_cast<std::size_t>(run[m] - kLowest)];
    }
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
      const double value = static_cast<double>(static_cast<long long>(bin) + kLowest);
      if (counts[bin] > 0 && kept(value))
        bins.push_back({value, counts[bin]});
    }
  } else {
    double range[2];
    storedRange(view, range);
    constexpr std::size_t kBins = 65536;
    const double width = range[1] > range[0] ? (range[1] - range[0]) / kBins : 1.0;
    std::vector<long long> counts(kBins, 0);
    std::vector<long double> sums(kBins, 0);
    for (int s = 0; s < slowCount; s += stride) {
      const T* run = memory.run(s, 0, fastCount);
      for (int m = 0; m < fastCount; m += stride) {
        const double value = static_cast<double>(run[m]);
        if (!kept(value))
          continue;
        const auto bin = std::min(kBins - 1, static_cast<std::size_t>((value - range[0]) / width));
        ++counts[bin];
        sums[bin] += value;
      }
    }
    // Each bin at the mean of its values.
    for (std::size_t bin = 0; bin < kBins; ++bin)
      if (counts[bin] > 0)
        bins.push_back({static_cast<double>(sums[bin] / counts[bin]), counts[bin]});
  }
  return bins;
}

struct Population {
  double level = 0.0;
  double noise = 0.0;
  long long count = 0;
};

// The exposed population: of the two populations that Otsu's threshold splits the signal's
// histogram into, the upper one; its median, standard deviation and count.
Population exposedPopulation(std::vector<Bin> bins, SignalScale scale) {
  for (Bin& bin : bins)
    bin.value = scale.of(bin.value);
  std::sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.value < b.value; });
  if (bins.empty())
    return {};
  long double total = 0, totalSum = 0;
  for (const Bin& bin : bins) {
    total += bin.count;
    totalSum += bin.value * bin.count;
  }
  // The first bin of the upper population: the split of largest between-class variance.
  std::size_t upper = 0;
  long double below = 0, belowSum = 0, best = -1;
  for (std::size_t k = 1; k < bins.size(); ++k) {
    below += bins[k - 1].count;
    belowSum += bins[k - 1].value * bins[k - 1].count;
    const long double above = total - below;
    const long double gap = belowSum / below - (totalSum - belowSum) / above;
    const long double between = below * above * gap * gap;
    if (between > best) {
      best = between;
      upper = k;
    }
  }
  Population population;
  long double sum = 0, squares = 0;
  for (std::size_t k = upper; k < bins.size(); ++k) {
    population.count += bins[k].count;
    sum += bins[k].value * bins[k].count;
    squares += static_cast<long double>(bins[k].value) * bins[k].value * bins[k].count;
  }
  const long double mean = sum / population.count;
  population.noise = std::sqrt(std::max(0.0, static_cast<double>(squares / population.count - mean * mean)));
  long long seen = 0;
  for (std::size_t k = upper; k < bins.size(); ++k) {
    seen += bins[k].count;
    if (2 * seen > population.count) {
      population.level = bins[k].value;
      break;
    }
  }
  return population;
}

template <typename T>
OutsideCounts countOutsideLines(const TurnedView& view, ValueBounds bounds) {
  const bool fastIsP = std::abs(view.stepP) <= std::abs(view.stepQ);
  OutsideTally<T> tally(view, bounds, 0, fastIsP ? view.storedWidth : view.storedHeight);
  tally.addRows(0, fastIsP ? view.storedHeight : view.storedWidth);
  return tally.counts();
}

// Takes off the edge line with the largest share of pixels outside the bounds, one at a time,
// while that share is above kEdgeOutsideShare; the counts of the lines across it lose its pixels,
// which are read again for that (only the lines taken off are read).
template <typename T>
SampleRect fieldRect(const TurnedView& view, ValueBounds bounds, OutsideCounts counts) {
  const MemoryOrder<T> memory(view);
  std::vector<long long>& rows = counts.rows;        // by slow row
  std::vector<long long>& columns = counts.columns;  // by fast position
  int slow0 = 0, slow1 = static_cast<int>(rows.size()), fast0 = 0, fast1 = static_cast<int>(columns.size());
  const auto outside = [&](int s, int f) { return isOutside(*memory.run(s, f, 1), bounds); };
  while (slow0 < slow1 && fast0 < fast1) {
    const double width = fast1 - fast0, height = slow1 - slow0;
    const double shares[4] = {rows[static_cast<std::size_t>(slow0)] / width, rows[static_cast<std::size_t>(slow1 - 1)] / width,
                              columns[static_cast<std::size_t>(fast0)] / height,
                              columns[static_cast<std::size_t>(fast1 - 1)] / height};
    const int edge = static_cast<int>(std::max_element(shares, shares + 4) - shares);
    if (!(shares[edge] > kEdgeOutsideShare))
      break;
    if (edge < 2) {
      const int s = edge == 0 ? slow0++ : --slow1;
      for (int f = fast0; f < fast1; ++f)
        columns[static_cast<std::size_t>(f)] -= outside(s, f);
    } else {
      const int f = edge == 2 ? fast0++ : --fast1;
      for (int s = slow0; s < slow1; ++s)
        rows[static_cast<std::size_t>(s)] -= outside(s, f);
    }
  }
  if (slow0 >= slow1 || fast0 >= fast1)
    return {};
  return memory.fastIsP ? SampleRect{fast0, fast1, slow0, slow1} : SampleRect{slow0, slow1, fast0, fast1};
}

template <typename T>
ExposedField levelOf(const TurnedView& view, const UniformitySettings& settings, SignalScale scale,
                     Unsaturated unsaturated) {
  ExposedField field;
  long long sampled = 0;
  const Population population = exposedPopulation(histogramOf<T>(view, unsaturated, sampled), scale);
  field.level = population.level;
  field.noise = population.noise;
  // The sample's count as a share of the whole image's pixels.
  const double pixels = static_cast<double>(view.storedWidth) * view.storedHeight;
  field.exposedPixels = sampled > 0 ? std::llround(static_cast<double>(population.count) * pixels / sampled) : 0;
  if (!(population.level > 0) || !(population.level > kExposedOverNoise * population.noise))
    return field;
  // The values whose signal is at least the share of the level, and not saturated.
  const double lowest = (settings.unexposedPct / 100.0 * population.level - scale.base) / scale.sign;
  field.low = scale.sign > 0 ? std::max(lowest, unsaturated.low) : unsaturated.low;
  field.high = scale.sign > 0 ? unsaturated.high : std::min(lowest, unsaturated.high);
  field.exposed = true;
  return field;
}

template <typename T>
SampleRect rectOf(const TurnedView& view, const ExposedField& field, const OutsideCounts* whole) {
  const ValueBounds bounds = boundsFor<T>(field.low, field.high);
  return fieldRect<T>(view, bounds, whole ? *whole : countOutsideLines<T>(view, bounds));
}

}  // namespace

ExposedField exposedLevel(const TurnedView& view, const UniformitySettings& settings, SignalScale scale,
                          Unsaturated unsaturated) {
  if (!view.data || view.storedWidth <= 0 || view.storedHeight <= 0)
    return {};
  switch (view.scalarType) {
    vtkTemplateMacro(return levelOf<VTK_TT>(view, settings, scale, unsaturated));
    default:
      return {};
  }
}

SampleRect exposedRect(const TurnedView& view, const ExposedField& field, const OutsideCounts* whole) {
  // An unexposed field has no meaningful low and high, so no line is counted against them.
  if (!field.exposed)
    return {};
  switch (view.scalarType) {
    vtkTemplateMacro(return rectOf<VTK_TT>(view, field, whole));
    default:
      return {};
  }
}

ExposedField findExposedField(const TurnedView& view, const UniformitySettings& settings, SignalScale scale,
                              Unsaturated unsaturated) {
  ExposedField field = exposedLevel(view, settings, scale, unsaturated);
  field.rect = exposedRect(view, field, nullptr);
  field.found = !field.rect.empty();
  return field;
}
