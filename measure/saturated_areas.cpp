/*
 * Finds the connected areas of samples outside the unsaturated range and returns, as rectangles in
 * (p, q), those that touch the image border or exceed minPixels. saturatedRuns() first reduces
 * each slow row to runs, ordered by row and then by fast position. findSaturatedAreas() relies on
 * that order to join touching runs by union-find in one sweep, then gathers the runs of each root
 * into an area.
 */
#include "saturated_areas.h"

#include "sample_order.h"

#include <vtkSetGet.h>

#include <numeric>

using namespace sample_order;

namespace {

// A run of saturated pixels of a slow row, [from, to) along the fast axis.
struct Run {
  int slow;
  int from;
  int to;
};

// Union-find over the runs.
int rootOf(std::vector<int>& parent, int i) {
  // Each step also points the visited run at its grandparent, which shortens the chain for later
  // lookups.
  while (parent[static_cast<std::size_t>(i)] != i)
    i = parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
  return i;
}

template <typename T>
std::vector<Run> saturatedRuns(const TurnedView& view, Unsaturated unsaturated, const std::vector<long long>* outsideByRow) {
  const MemoryOrder<T> memory(view);
  const int slowCount = memory.fastIsP ? view.storedHeight : view.storedWidth;
  const int fastCount = memory.fastIsP ? view.storedWidth : view.storedHeight;
  const ValueBounds bounds = boundsFor<T>(unsaturated.low, unsaturated.high);
  std::vector<Run> runs;
  for (int s = 0; s < slowCount; ++s) {
    // The caller's counts are indexed by slow row and need an entry for each; a zero skips the row
    // without reading its samples.
    if (outsideByRow && (*outsideByRow)[static_cast<std::size_t>(s)] == 0)
      continue;
    const T* run = memory.run(s, 0, fastCount);
    // Most rows hold none: counted at the speed of the vector unit first.
    if (countOutside(run, fastCount, bounds) == 0)
      continue;
    const std::size_t first = runs.size();
    for (int m = 0; m < fastCount; ++m) {
      if (!isOutside(run[m], bounds))
        continue;
      const int f = memory.position(m, fastCount);
      runs.push_back({s, f, f + 1});
    }
    // Single pixels joined into runs, in fast order.
    std::sort(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.end(),
              [](const Run& a, const Run& b) { return a.from < b.from; });
    // Joined in place, with kept one past the last run retained: positions 3, 4, 7 become [3, 5)
    // and [7, 8). The test against first stops a run from joining one of the row before.
    std::size_t kept = first;
    for (std::size_t i = first; i < runs.size(); ++i) {
      if (kept > first && runs[kept - 1].to == runs[i].from)
        runs[kept - 1].to = runs[i].to;
      else
        runs[kept++] = runs[i];
    }
    runs.resize(kept);
  }
  return runs;
}

}  // namespace

std::vector<SaturatedArea> findSaturatedAreas(const TurnedView& view, Unsaturated unsaturated, double minPixels,
                                              const std::vector<long long>* outsideByRow) {
  std::vector<Run> runs;
  if (!view.data || view.storedWidth <= 0 || view.storedHeight <= 0)
    return {};
  switch (view.scalarType) {
    vtkTemplateMacro(runs = saturatedRuns<VTK_TT>(view, unsaturated, outsideByRow));
    default:
      return {};
  }
  // Runs of neighbouring rows that touch, diagonally included, are of one area.
  std::vector<int> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::size_t previous = 0;  // the first run of the row before
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Runs are sorted by row, so previous only moves forward.
    while (previous < i && runs[previous].slow < runs[i].slow - 1)
      ++previous;
    // The ends are exclusive, so <= lets corners touch: [2, 5) and [5, 8) in adjacent rows join,
    // [2, 5) and [6, 8) do not.
    for (std::size_t j = previous; j < i && runs[j].slow < runs[i].slow; ++j)
      if (runs[j].from <= runs[i].to && runs[i].from <= runs[j].to)
        parent[static_cast<std::size_t>(rootOf(parent, static_cast<int>(i)))] = rootOf(parent, static_cast<int>(j));
  }
  // Must pick the same axes as MemoryOrder, since the runs are expressed in them.
  const bool fastIsP = std::abs(view.stepP) <= std::abs(view.stepQ);
  const int slowCount = fastIsP ? view.storedHeight : view.storedWidth;
  const int fastCount = fastIsP ? view.storedWidth : view.storedHeight;
  // Indexed by root run; -1 until the first run of that area is met, which gives the area its
  // number.
  std::vector<int> areaOf(runs.size(), -1);
  std::vector<SaturatedArea> areas;
  std::vector<bool> touchesEdge;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto root = static_cast<std::size_t>(rootOf(parent, static_cast<int>(i)));
    if (areaOf[root] < 0) {
      areaOf[root] = static_cast<int>(areas.size());
      areas.emplace_back();
      touchesEdge.push_back(false);
    }
    const auto k = static_cast<std::size_t>(areaOf[root]);
    const Run& run = runs[i];
    SaturatedArea& area = areas[k];
    area.pixels += run.to - run.from;
    // The border is that of the stored samples, so the padding of the turn does not count as
    // image.
    touchesEdge[k] = touchesEdge[k] || run.slow == 0 || run.slow == slowCount - 1 || run.from == 0 || run.to == fastCount;
    const SampleRect rect = fastIsP ? SampleRect{run.from, run.to, run.slow, run.slow + 1}
                                    : SampleRect{run.slow, run.slow + 1, run.from, run.to};
    // The same run as one of the last rectangles, ending at the row before: it grows by a row.
    bool grown = false;
    // Looks back over at most 16 rectangles to bound the cost. A match further back is missed,
    // which only splits the area into more rectangles; the pixels covered and counted stay the
    // same.
    for (std::size_t back = area.rects.size(); back > 0 && back + 16 > area.rects.size() && !grown; --back) {
      SampleRect& last = area.rects[back - 1];
      if (fastIsP && last.p0 == rect.p0 && last.p1 == rect.p1 && last.q1 == rect.q0)
        last.q1 = rect.q1, grown = true;
      else if (!fastIsP && last.q0 == rect.q0 && last.q1 == rect.q1 && last.p1 == rect.p0)
        last.p1 = rect.p1, grown = true;
    }
    if (!grown)
      area.rects.push_back(rect);
  }
  std::vector<SaturatedArea> excluded;
  // The comparison is strict: an interior area of exactly minPixels is not returned.
  for (std::size_t k = 0; k < areas.size(); ++k)
    if (touchesEdge[k] || static_cast<double>(areas[k].pixels) > minPixels)
      excluded.push_back(std::move(areas[k]));
  return excluded;
}
