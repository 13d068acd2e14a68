#pragma once

#include "quarter_turn.h"

#include <string>
#include <vector>

// The statistics of the stored samples of one disc. A disc that was never measured has a count
// of -1; its mean and SNR read -1.
struct DiscStatistics {
  int count = -1;
  double sum = 0.0;
  double variance = -1.0;

  double mean() const;
  double stdDev() const;
  // Mean over standard deviation; 0 for a flat disc, -1 for a negative mean.
  double snr() const;
};

// Measures the samples (x, y) of the view with (x - cx)^2 + (y - cy)^2 <= r^2 that are stored
// pixels, row after row and left to right: first their sum, then their squares about the mean
// (population variance), each added in that order. Through a quarter turn, the samples of the
// disc's box are first copied in that order, read in memory order. A
// disc with no sample in the view's frame keeps a count of -1; one whose samples are all padding
// has a count of 0.
DiscStatistics measureDisc(const TurnedView& view, int cx, int cy, double r);

// A disc of the view: its centre and radius.
struct DiscPlace {
  int cx;
  int cy;
  double r;
};
// The same for several discs at once, the same figures to the last bit: their squares are
// added side by side, several additions in flight at a time.
std::vector<DiscStatistics> measureDiscs(const TurnedView& view, const std::vector<DiscPlace>& places);

// A statistic as the table shows it: fixed notation, two decimals, "nan" for not-a-number.
std::string formatStatistic(double value);
