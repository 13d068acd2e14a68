#pragma once

// How the uniformity analysis walks and sums the samples of a turned view: in memory order,
// with exact sums for integer samples. Shared by its passes (the exposed field, the squares,
// the defective pixels); not for other callers.

#include "quarter_turn.h"

#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>

// Loops over the samples are built for the vector units of this machine as well as for any
// x86-64 one, the choice made when the program starts. Clang (the fuzz build, the static
// analysis) cannot clone a template, and a ThreadSanitizer build cannot run the choice at start:
// both build the plain one.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
#define FALVANE_ROW_CLONES
#else
#define FALVANE_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace sample_order {

// Sums of integer samples of at most 16 bits are exact in 64 bits, squares included: they are
// kept as unsigned 64-bit numbers, whose wrap-around leaves every difference of two sums exact,
// negative samples too. Wider or floating-point samples are summed in double.
template <typename T>
constexpr bool kExactSums = std::is_integral_v<T> && sizeof(T) <= 2;
template <typename T>
using Sum = std::conditional_t<kExactSums<T>, std::uint64_t, double>;

// A sample as it is summed.
template <typename T>
Sum<T> sumOf(T value) {
  if constexpr (kExactSums<T>)
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  else
    return static_cast<double>(value);
}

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

// Mean and population variance from a count, a sum and a sum of squares; NaN for no sample.
template <typename S>
void meanAndVariance(std::size_t count, S sum, S squares, double& mean, double& variance) {
  if (count == 0) {
    mean = std::numeric_limits<double>::quiet_NaN();
    variance = std::numeric_limits<double>::quiet_NaN();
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
  // The fast position, counted from `from`, of the i-th sample of a run of `count`; and back.
  int position(int i, int count) const { return backwards ? count - 1 - i : i; }
};

// The value of sample (p, q) of the view.
template <typename T>
double valueAt(const TurnedView& view, int p, int q) {
  return static_cast<double>(static_cast<const T*>(view.data)[view.first + p * view.stepP + q * view.stepQ]);
}

// Values within [low, high] as the test a run of samples makes: for integer samples the first
// and last whole value inside; empty when none is.
struct ValueBounds {
  double first;
  double last;
};

template <typename T>
ValueBounds boundsFor(double low, double high) {
  if constexpr (std::is_integral_v<T>)
    return {std::ceil(low), std::floor(high)};
  else
    return {low, high};
}

// How many samples of a run lie outside the bounds; 16-bit samples are tested with one unsigned
// comparison each, which the vector unit makes.
template <typename T>
FALVANE_ROW_CLONES std::size_t countOutside(const T* run, int count, ValueBounds bounds) {
  std::size_t outside = 0;
  if constexpr (std::is_same_v<T, unsigned short> || std::is_same_v<T, short>) {
    const double lowest = std::numeric_limits<T>::min(), highest = std::numeric_limits<T>::max();
    if (bounds.first > bounds.last || bounds.first > highest || bounds.last < lowest)
      return static_cast<std::size_t>(count);
    const T from = static_cast<T>(std::max(bounds.first, lowest));
    const auto span = static_cast<unsigned short>(std::min(bounds.last, highest) - from);
    // Counted in 16-bit lanes, a chunk at a time, so that the vector unit takes many at once.
    for (int chunk = 0; chunk < count; chunk += 32768) {
      unsigned short inChunk = 0;
      const int end = std::min(count, chunk + 32768);
      for (int m = chunk; m < end; ++m)
        inChunk = static_cast<unsigned short>(inChunk + (static_cast<unsigned short>(run[m] - from) > span));
      outside += inChunk;
    }
  } else {
    for (int m = 0; m < count; ++m)
      outside += !(run[m] >= bounds.first && run[m] <= bounds.last);
  }
  return outside;
}

template <typename T>
bool isOutside(T value, ValueBounds bounds) {
  return !(value >= bounds.first && value <= bounds.last);
}

}  // namespace sample_order
