/*
 * Turns a description of a flat field and its flaws into a synthetic DICOM image. The size and
 * tags are set directly, while the pixels come from a function of column and row: falling signal,
 * then flaws, then noise, then rounding. The noise hashes the seed and position instead of drawing
 * from a generator, so samples share no running state.
 */
#include "planted_field.h"

#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A well-mixed 64-bit value of a few integers (splitmix64's finaliser).
std::uint64_t mixed(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// A standard normal value of a sample, the same in whatever order the samples are asked.
double normalAt(unsigned seed, unsigned column, unsigned row) {
  // Row and column get 21 bits each, so positions below 2097152 have distinct keys within a seed.
  const std::uint64_t key = mixed((std::uint64_t(seed) << 42) ^ (std::uint64_t(row) << 21) ^ column);
  // The half keeps u1 above zero, where the logarithm would be infinite.
  const double u1 = (double(key >> 11) + 0.5) / 9007199254740992.0;  // (0, 1)
  const double u2 = double(mixed(key) >> 11) / 9007199254740992.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

}  // namespace

bool PlantedFlaw::covers(double x, double y) const {
  const double dx = x - xMm, dy = y - yMm;
  if (shape == Disc)
    return dx * dx + dy * dy <= lengthMm * lengthMm / 4;
  return std::abs(dx) <= lengthMm / 2 && std::abs(dy) <= widthMm / 2;
}

PlantedFlaw dustSpot(double xMm, double yMm) { return {PlantedFlaw::Disc, xMm, yMm, 2.0, 2.0, -8.0}; }

PlantedFlaw plateScratch(double xMm, double yMm) { return {PlantedFlaw::Bar, xMm, yMm, 30.0, 1.5, -5.0}; }

DicomFixture PlantedField::image() const {
  DicomFixture image;
  image.columns = static_cast<unsigned>(std::lround(widthMm / spacing));
  image.rows = static_cast<unsigned>(std::lround(heightMm / spacing));
  // In DICOM's decimal point, whatever the locale the test runs in.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << spacing;
  image.spacing(text.str());
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // A copy, so that the pixel function does not depend on this object's lifetime.
  const PlantedField field = *this;
  image.pixel = [field, columns = image.columns, rows = image.rows](unsigned column, unsigned row) {
    // With 1000 columns and 800 rows at 0.1 mm, column 0 lies at x = -49.95 and row 799 at y =
    // 0.05.
    const double x = (column + 0.5 - columns / 2.0) * field.spacing, y = (rows - row - 0.5) * field.spacing;
    double signal = field.level * (1.0 - 0.1 * y / field.heightMm);
    for (const PlantedFlaw& flaw : field.flaws)
      if (flaw.covers(x, y))
        signal *= 1.0 + flaw.contrastPct / 100.0;
    // Taken after the flaws, so a darker spot is also less noisy; a quanta of 0 turns the noise
    // off.
    const double noise = field.quanta > 0 ? std::sqrt(signal * field.level / field.quanta) : 0.0;
    return std::round(signal + noise * normalAt(field.seed, column, row));
  };
  return image;
}
