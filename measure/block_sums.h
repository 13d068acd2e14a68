#pragma once

// The sums of the blocks of the local-deviation map, band of blocks after band of blocks, as the
// rows of the area come in memory order: made in the squares' pass of the uniformity while each
// row is in the cache, or by a read of their own (measure/artefacts). Floating-point samples are
// added in the same order by both, so that their sums have the same bits; integer sums are exact
// in whatever order.

#include "sample_order.h"
#include "uniformity.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Sums and counts of the samples of each block, row after row of blocks, over `area`.
struct BlockSums {
  SampleRect area;
  std::vector<double> sums;
  std::vector<long long> counts;

  // Adds the sums of other bands of the same blocks (each block's are in one of the two).
  void join(const BlockSums& other) {
    for (std::size_t i = 0; i < sums.size(); ++i) {
      sums[i] += other.sums[i];
      counts[i] += other.counts[i];
    }
  }
};

// The running sums of the band of blocks that the current row belongs to, by fast position in
// memory order; the band is gathered into its blocks when its last row has been added.
template <typename T>
class BlockBands {
public:
  // From slow row `first`, the first row of a band.
  BlockBands(const sample_order::MemoryOrder<T>& memory, const DeviationMap& map, int first)
      : fastIsP(memory.fastIsP), columnsOfMap(map.columns),
        slow0(memory.fastIsP ? map.q0 : map.p0), slow1(memory.fastIsP ? map.q1 : map.p1),
        slowSide(memory.fastIsP ? map.blockQ : map.blockP),
        slowBlocks(memory.fastIsP ? map.rows : map.columns),
        width((memory.fastIsP ? map.p1 : map.q1) - (memory.fastIsP ? map.p0 : map.q0)),
        fastBlockOf(static_cast<std::size_t>(width)), running(static_cast<std::size_t>(width), Column(0)) {
    band = std::min((first - slow0) / slowSide, slowBlocks - 1);
    blocks.area = SampleRect{map.p0, map.p1, map.q0, map.q1};
    blocks.sums.assign(static_cast<std::size_t>(map.columns) * map.rows, 0.0);
    blocks.counts.assign(static_cast<std::size_t>(map.columns) * map.rows, 0);
    const int fastSide = memory.fastIsP ? map.blockP : map.blockQ;
    const int fastBlocks = memory.fastIsP ? map.columns : map.rows;
    // The block along the fast axis of each sample of a run, in memory order.
    for (int m = 0; m < width; ++m)
      fastBlockOf[static_cast<std::size_t>(m)] = std::min(memory.position(m, width) / fastSide, fastBlocks - 1);
  }

  // Where row s (the next one, in order) is to be added.
  sample_order::ColumnSum<T>* columns() { return running.data(); }

  // Whether row s is the last of its band.
  bool lastRow(int s) const { return s + 1 == bandEnd(); }

  // Row s has been added: its band is gathered when s is the band's last row.
  void added(int s) {
    if (!lastRow(s))
      return;
    gather(band, bandEnd() - bandStart());
    std::fill(running.begin(), running.end(), Column(0));
    ++band;
  }

  BlockSums take() { return std::move(blocks); }

private:
  using Column = sample_order::ColumnSum<T>;

  int bandStart() const { return slow0 + band * slowSide; }
  int bandEnd() const { return band + 1 == slowBlocks ? slow1 : bandStart() + slowSide; }

  // Each block of the band gathers its run of fast positions (adjacent in memory) at once.
  void gather(int slowBlock, int rows) {
    for (int m = 0; m < width;) {
      const int fastBlock = fastBlockOf[static_cast<std::size_t>(m)];
      int end = m;
      sample_order::Sum<T> sum = sample_order::Sum<T>(0);
      for (; end < width && fastBlockOf[static_cast<std::size_t>(end)] == fastBlock; ++end)
        sum += sample_order::bandSum<T>(running[static_cast<std::size_t>(end)]);
      const int column = fastIsP ? fastBlock : slowBlock, row = fastIsP ? slowBlock : fastBlock;
      const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(columnsOfMap) + static_cast<std::size_t>(column);
      // Integer sums are exact, in 64 bits as in a double (a block is far below 2^53); floating
      // ones are added one fast position after the other.
      if constexpr (sample_order::kExactSums<T>)
        blocks.sums[at] += static_cast<double>(static_cast<std::int64_t>(sum));
      else
        blocks.sums[at] += sum;
      blocks.counts[at] += static_cast<long long>(end - m) * rows;
      m = end;
    }
  }

  bool fastIsP;
  int columnsOfMap;
  int slow0, slow1, slowSide, slowBlocks, width;
  int band = 0;
  std::vector<int> fastBlockOf;
  std::vector<Column> running;
  BlockSums blocks;
};
