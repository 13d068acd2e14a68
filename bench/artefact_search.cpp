// The cost of the artefact search against the rest of the uniformity analysis, on a synthetic
// 3328 x 4096 flat field at 0.07 mm (a heel, noise and a dust spot), both measured in this run.
#include "artefacts.h"
#include "uniformity.h"

#include <vtkType.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The steady clock never goes back, so a change of the system time cannot distort a duration.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const int width = 3328, height = 4096;
  const double spacing = 0.07;
  std::vector<std::uint16_t> data(static_cast<std::size_t>(width) * height);
  // The fixed seed gives the same noise at each launch, so timings compare on the same image.
  std::mt19937 random(1);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int q = 0; q < height; ++q)
    for (int p = 0; p < width; ++p) {
      const double x = (p - width / 2.0) * spacing, y = q * spacing;
      // The signal falls along y only, from 2000 at the first row to about 1500 at the last;
      // halfway down it is about 1823.
      double signal = 2000 * (1 - 0.25 * std::pow(y / (height * spacing), 1.5));
      // The spot is a disc of 1 mm radius, about 14 samples, centred at x = -20 mm and y = 60 mm,
      // with 8 % less signal.
      if (std::hypot(x + 20, y - 60) < 1)
        signal *= 0.92;
      // The noise grows with the signal: its standard deviation is the root of twice the signal,
      // about 63 for 2000.
      data[static_cast<std::size_t>(q) * width + p] =
          static_cast<std::uint16_t>(std::lround(signal + std::sqrt(signal * 2) * normal(random)));
    }
  const TurnedView view = turnedView(data.data(), VTK_UNSIGNED_SHORT, width, height, RowOrder::AsStored, QuarterTurn::None);
  ImageField image;
  image.highest = 16383;
  std::printf("%8s%16s%16s%14s\n", "run", "analysis (ms)", "artefacts (ms)", "share (%)");
  for (int run = 1; run <= 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    const UniformityResult result = analyseUniformity(view, {spacing, spacing}, UniformitySettings(), {}, image);
    const double whole = millisecondsSince(start);
    // The search alone, as the analysis calls it.
    start = std::chrono::steady_clock::now();
    // The search takes the area, zones and settings the analysis has just returned, so it must run
    // after it.
    const ArtefactSearch search =
        findArtefacts(view, result.area, result.zones, {}, {spacing, spacing}, result.settings,
                      storedSignal(image, 0.0, view), [](double p, double q) { return UniformityPlace{p, q, p, q}; });
    const double artefacts = millisecondsSince(start);
    // The search counts as part of the whole: 50 ms out of 200 ms prints a share of 25.0 and a
    // rest of 150.0. The two are timed separately, so the rest is a difference between two
    // measurements.
    std::printf("%8d%16.1f%16.1f%14.1f   (%zu artefact(s), rest of the analysis %.1f ms)\n", run, whole, artefacts,
                100 * artefacts / whole, search.artefacts.size(), whole - artefacts);
  }
  return 0;
}
