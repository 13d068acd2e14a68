#include "uniformity_png.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

std::uint32_t crc32(const std::string& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : bytes)
    c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string chunk(const char* type, const std::string& data) {
  const std::string body = type + data;
  return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc32(body));
}

struct Rgb {
  unsigned char r, g, b;
};

// The colour of a deviation, as the window's map gives it (without its transparency).
Rgb deviationColour(double value, double range) {
  if (std::isnan(value))
    return {160, 160, 160};
  const double t = std::clamp(value / range, -1.0, 1.0);
  const double r = t < 0 ? 1.0 + t : 1.0, b = t > 0 ? 1.0 - t : 1.0, g = 1.0 - std::abs(t);
  return {static_cast<unsigned char>(std::lround(255 * r)), static_cast<unsigned char>(std::lround(255 * g)),
          static_cast<unsigned char>(std::lround(255 * b))};
}

// A 3 x 5 font for the scale: each glyph is five rows of three bits.
const char* glyph(char c) {
  switch (c) {
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '2': return "111001111100111";
    case '3': return "111001111001111";
    case '4': return "101101111001001";
    case '5': return "111100111001111";
    case '6': return "111100111101111";
    case '7': return "111001001001001";
    case '8': return "111101111101111";
    case '9': return "111101111001111";
    case '+': return "000010111010000";
    case '-': return "000000111000000";
    case '%': return "101001010100101";
    case 'P': return "110101110100100";
    case 'V': return "101101101101010";
    case 'R': return "110101110101101";
    case 'S': return "011100010001110";
    case 'B': return "110101110101110";
    default: return "000000000000000";
  }
}

class Canvas {
public:
  Canvas(int columns, int rows)
      : width(columns), height(rows), rgb(static_cast<std::size_t>(columns) * rows * 3, '\xFF') {}

  void fill(int x0, int y0, int w, int h, Rgb colour) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
        char* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        pixel[0] = static_cast<char>(colour.r);
        pixel[1] = static_cast<char>(colour.g);
        pixel[2] = static_cast<char>(colour.b);
      }
  }
  void outline(int x0, int y0, int w, int h, int thickness, Rgb colour) {
    fill(x0, y0, w, thickness, colour);
    fill(x0, y0 + h - thickness, w, thickness, colour);
    fill(x0, y0, thickness, h, colour);
    fill(x0 + w - thickness, y0, thickness, h, colour);
  }
  void text(int x, int y, const std::string& characters, int scale, Rgb colour) {
    for (char c : characters) {
      const char* bits = glyph(c);
      for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column)
          if (bits[row * 3 + column] == '1')
            fill(x + column * scale, y + row * scale, scale, scale, colour);
      x += 4 * scale;
    }
  }

  const int width;
  const int height;
  std::string rgb;
};

}  // namespace

std::string encodePng(int width, int height, const std::string& rgb) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 3));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    raw.append(rgb, static_cast<std::size_t>(y) * width * 3, static_cast<std::size_t>(width) * 3);
  }
  // qCompress gives the zlib stream that PNG wants, after four bytes of its own.
  const QByteArray compressed = qCompress(QByteArray::fromRawData(raw.data(), static_cast<int>(raw.size())), 9);
  const std::string header = bigEndian(static_cast<std::uint32_t>(width)) + bigEndian(static_cast<std::uint32_t>(height)) +
                             std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", std::string(compressed.constData() + 4, static_cast<std::size_t>(compressed.size() - 4))) +
         chunk("IEND", std::string());
}

std::string uniformityMapPng(const UniformityResult& result, UniformityMap kind) {
  const int columns = std::max(1, result.gridColumns), rows = std::max(1, result.gridRows);
  const int cell = std::max(4, 480 / std::max(columns, rows));
  const int mapWidth = columns * cell, mapHeight = rows * cell;
  const int margin = 20, scaleWidth = 24, labelWidth = 60;
  const int height = std::max(mapHeight, 240) + 2 * margin + 30;
  const int width = margin + mapWidth + margin + scaleWidth + labelWidth;
  Canvas canvas(width, height);
  const bool pv = kind != UniformityMap::Snr;
  const double range = 2.0 * (pv ? result.settings.tolerancePv : result.settings.toleranceSnr);
  const double shown = range > 0 ? range : 1.0;

  // The squares, the chest-wall edge (q = 0) at the bottom.
  const int top = margin + 30;
  for (int row = 0; row < result.gridRows; ++row)
    for (int column = 0; column < result.gridColumns; ++column) {
      const UniformityRoi& roi = result.rois[static_cast<std::size_t>(row) * result.gridColumns + column];
      canvas.fill(margin + column * cell, top + (rows - 1 - row) * cell, cell, cell,
                  deviationColour(pv ? roi.dPv : roi.dSnr, shown));
    }
  const int worst = pv ? result.worstPv : result.worstSnr;
  if (worst >= 0) {
    const int column = worst % result.gridColumns, row = worst / result.gridColumns;
    canvas.outline(margin + column * cell, top + (rows - 1 - row) * cell, cell, cell, std::max(2, cell / 8), {240, 200, 0});
  }
  canvas.outline(margin - 1, top - 1, mapWidth + 2, mapHeight + 2, 1, {0, 0, 0});
  canvas.text(margin, margin / 2, pv ? "PV %" : "RSB %", 3, {0, 0, 0});

  // The colour scale: +range at the top, -range at the bottom, five values.
  const int scaleX = margin + mapWidth + margin, scaleHeight = std::max(mapHeight, 240);
  for (int y = 0; y < scaleHeight; ++y)
    canvas.fill(scaleX, top + y, scaleWidth, 1, deviationColour(shown * (1.0 - 2.0 * y / (scaleHeight - 1)), shown));
  canvas.outline(scaleX - 1, top - 1, scaleWidth + 2, scaleHeight + 2, 1, {0, 0, 0});
  for (int tick = 0; tick <= 4; ++tick) {
    const double value = shown * (1.0 - tick / 2.0);
    const long rounded = std::lround(value);
    const std::string label = (rounded > 0 ? "+" : "") + std::to_string(rounded);
    const int y = top + tick * (scaleHeight - 1) / 4;
    canvas.fill(scaleX + scaleWidth, y, 4, 1, {0, 0, 0});
    canvas.text(scaleX + scaleWidth + 7, std::clamp(y - 5, 0, height - 10), label, 2, {0, 0, 0});
  }

  return encodePng(width, height, canvas.rgb);
}

