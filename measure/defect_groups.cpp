/*
 * Splits deviating pixels into straight runs longer than a given length, clusters of touching
 * pixels and isolated ones. The pixels are sorted by row once, and every later step refers to them
 * by their index in that order. Runs are sought along rows, then along columns, and their pixels
 * are marked so that the grouping after them passes over them. The rest is joined into sets, then
 * measured set by set.
 */
#include "defect_groups.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace {

bool rowOrder(const DefectPixel& a, const DefectPixel& b) { return a.q != b.q ? a.q < b.q : a.p < b.p; }

// A run of `count` pixels `along` mm apart is longer than `lineMm` (a run of exactly that length
// is not).
bool longerThan(int count, double along, double lineMm) { return count * along > lineMm * (1 + 1e-12); }

// The set that each pixel belongs to, joined as neighbours are found.
class Groups {
public:
  explicit Groups(std::size_t count) : parent(count) { std::iota(parent.begin(), parent.end(), std::size_t(0)); }
  std::size_t root(std::size_t i) {
    // Each step also hangs i from its grandparent, which shortens the path for later searches.
    while (parent[i] != i)
      i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    // The group keeps its first pixel as root, so that groups come out in the order of their first pixel.
    if (a != b)
      parent[std::max(a, b)] = std::min(a, b);
  }

private:
  // A root is its own parent; any other entry points to a smaller index, so the climb in root()
  // ends.
  std::vector<std::size_t> parent;
};

}  // namespace

DefectGroups groupDefects(std::vector<DefectPixel> pixels, TurnedSpacing spacing, double lineMm,
                          const std::function<UniformityPlace(double p, double q)>& place) {
  DefectGroups groups;
  std::sort(pixels.begin(), pixels.end(), rowOrder);
  const std::size_t count = pixels.size();
  for (std::size_t i = 0; i < std::min(count, kLocatedDeviatingPixels); ++i)
    groups.first.push_back(place(pixels[i].p, pixels[i].q));

  std::vector<char> inLine(count, 0);
  const auto addLine = [&](bool alongRow, const std::vector<std::size_t>& order, std::size_t from, std::size_t to) {
    DefectLine line;
    line.alongRow = alongRow;
    line.first = place(pixels[order[from]].p, pixels[order[from]].q);
    line.last = place(pixels[order[to]].p, pixels[order[to]].q);
    line.pixels = static_cast<int>(to - from + 1);
    groups.lines.push_back(line);
    for (std::size_t k = from; k <= to; ++k)
      inLine[order[k]] = 1;
  };
  // Runs along the rows, then along the columns.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Marks from the row pass are not consulted in the column pass, so a pixel where two runs cross
  // counts in both lines.
  for (const bool alongRow : {true, false}) {
    if (!alongRow)
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return pixels[a].p != pixels[b].p ? pixels[a].p < pixels[b].p : pixels[a].q < pixels[b].q;
      });
    for (std::size_t from = 0; from < count;) {
      std::size_t to = from;
      while (to + 1 < count) {
        const DefectPixel &here = pixels[order[to]], &next = pixels[order[to + 1]];
        const bool adjacent = alongRow ? next.q == here.q && next.p == here.p + 1 : next.p == here.p && next.q == here.q + 1;
        if (!adjacent)
          break;
        ++to;
      }
      // With 0.5 mm spacing and a 20 mm limit, 40 pixels are not a line but 41 are.
      if (longerThan(static_cast<int>(to - from + 1), alongRow ? spacing.p : spacing.q, lineMm))
        addLine(alongRow, order, from, to);
      from = to + 1;
    }
  }

  // The other pixels, joined to their neighbours met before them (row after row).
  std::unordered_map<std::uint64_t, std::size_t> at;
  // Going through 32 bits keeps the sign of a negative p, as for the left neighbour of column 0,
  // from overwriting the half that holds q.
  const auto key = [](int p, int q) { return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(q)) << 32) | static_cast<std::uint32_t>(p); };
  Groups joined(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (inLine[i])
      continue;
    const DefectPixel& pixel = pixels[i];
    // Four of the eight neighbours are enough: the other four come later in row order and look
    // back at this pixel. Diagonal contact joins.
    for (const auto& [dp, dq] : {std::pair{-1, -1}, {0, -1}, {1, -1}, {-1, 0}}) {
      const auto neighbour = at.find(key(pixel.p + dp, pixel.q + dq));
      if (neighbour != at.end())
        joined.join(i, neighbour->second);
    }
    at.emplace(key(pixel.p, pixel.q), i);
  }
  struct Extent {
    int pixels = 0;
    int p0 = 0, p1 = 0, q0 = 0, q1 = 0;
    double sumP = 0, sumQ = 0;
  };
  std::unordered_map<std::size_t, Extent> extents;
  std::vector<std::size_t> roots;  // in the order of their first pixel
  for (std::size_t i = 0; i < count; ++i) {
    if (inLine[i])
      continue;
    // The root is the smallest index of its set, so the loop meets it before the set's other
    // pixels.
    const std::size_t root = joined.root(i);
    const DefectPixel& pixel = pixels[i];
    auto [entry, created] = extents.try_emplace(root);
    Extent& e = entry->second;
    if (created) {
      roots.push_back(root);
      e.p0 = e.p1 = pixel.p;
      e.q0 = e.q1 = pixel.q;
    }
    ++e.pixels;
    e.p0 = std::min(e.p0, pixel.p), e.p1 = std::max(e.p1, pixel.p);
    e.q0 = std::min(e.q0, pixel.q), e.q1 = std::max(e.q1, pixel.q);
    e.sumP += pixel.p;
    e.sumQ += pixel.q;
  }
  for (const std::size_t root : roots) {
    const Extent& e = extents[root];
    if (e.pixels == 1) {
      ++groups.isolated;
      continue;
    }
    DefectCluster cluster;
    cluster.pixels = e.pixels;
    // Both bounds are included: columns 4 to 6 give a width of 3.
    cluster.width = e.p1 - e.p0 + 1;
    cluster.height = e.q1 - e.q0 + 1;
    // The mean of the pixel positions can fall between pixels: columns 4, 5 and 5 give 4.67.
    cluster.centre = place(e.sumP / e.pixels, e.sumQ / e.pixels);
    groups.clusters.push_back(cluster);
  }
  return groups;
}
