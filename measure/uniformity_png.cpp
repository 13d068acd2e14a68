#include "uniformity_png.h"

#include "header_text.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "header_text.h"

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

// A 3 x 5 font for the texts of the map: each glyph is five rows of three bits. Letters are
// capitals; a letter with an accent is drawn without it, and a character without a glyph as "?".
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
    case '.': return "000000000000010";
    case ',': return "000000000010100";
    case '_': return "000000000000111";
    case ':': return "000010000010000";
    case '(': return "001010010010001";
    case ')': return "100010010010100";
    case '/': return "001001010100100";
    case '=': return "000111000111000";
    case ' ': return "000000000000000";
    case 'A': return "010101111101101";
    case 'B': return "110101110101110";
    case 'C': return "011100100100011";
    case 'D': return "110101101101110";
    case 'E': return "111100110100111";
    case 'F': return "111100110100100";
    case 'G': return "011100101101011";
    case 'H': return "101101111101101";
    case 'I': return "111010010010111";
    case 'J': return "001001001101010";
    case 'K': return "101101110101101";
    case 'L': return "100100100100111";
    case 'M': return "101111111101101";
    case 'N': return "110101101101101";
    case 'O': return "010101101101010";
    case 'P': return "110101110100100";
    case 'Q': return "010101101110011";
    case 'R': return "110101110101101";
    case 'S': return "011100010001110";
    case 'T': return "111010010010010";
    case 'U': return "101101101101111";
    case 'V': return "101101101101010";
    case 'W': return "101101111111101";
    case 'X': return "101101010101101";
    case 'Y': return "101101010010010";
    case 'Z': return "111001010100111";
    default: return "111001010000010";  // ?
  }
}

// The characters of a UTF-8 text as the font draws them: capitals, accents dropped.
std::string drawable(const std::string& utf8) {
  std::string shown;
  const QString text = QString::fromUtf8(utf8.c_str()).normalized(QString::NormalizationForm_D);
  for (const QChar c : text) {
    if (c.isMark())
      continue;
    const char latin = c.toUpper().toLatin1();
    shown += latin ? latin : '?';
  }
  return shown;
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
  // Diagonal lines over a rectangle: an area that is not analysed.
  void hatch(int x0, int y0, int w, int h, Rgb background, Rgb lines) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
        fill(x, y, 1, 1, (x + y) % 6 < 2 ? lines : background);
  }
  // A text in the font, `scale` canvas pixels a font pixel; its width is returned.
  int text(int x, int y, const std::string& characters, int scale, Rgb colour) {
    const int start = x;
    for (char c : characters) {
      const char* bits = glyph(c);
      for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column)
          if (bits[row * 3 + column] == '1')
            fill(x + column * scale, y + row * scale, scale, scale, colour);
      x += 4 * scale;
    }
    return x - start;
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

std::string analysedAreaText(const UniformityResult& result) {
  std::string text = result.area.empty() ? std::string("aucune zone analysée")
                                         : "zone analysée " + frenchNumber(result.analysedWidthMm(), 1) + " x " +
                                               frenchNumber(result.analysedHeightMm(), 1) + " mm (" +
                                               frenchNumber(result.analysedSharePct(), 1) + " % de l'image)";
  return text + ", " + std::to_string(result.roisLeftOut) + (result.roisLeftOut > 1 ? " carrés écartés" : " carré écarté");
}

MapGeometry mapGeometry(const UniformityResult& result) {
  MapGeometry g;
  const double widthMm = std::max(1.0, result.storedWidth * result.spacing.p);
  const double heightMm = std::max(1.0, result.storedHeight * result.spacing.q);
  const double mmPixel = std::min(560.0 / widthMm, 440.0 / heightMm);
  g.perP = mmPixel * result.spacing.p;
  g.perQ = mmPixel * result.spacing.q;
  g.mapWidth = std::max(1, static_cast<int>(std::lround(result.storedWidth * g.perP)));
  g.mapHeight = std::max(1, static_cast<int>(std::lround(result.storedHeight * g.perQ)));
  g.left = 20;
  g.top = 60;
  g.width = g.left + g.mapWidth + 20 + 24 + 60;
  g.height = g.top + std::max(g.mapHeight, 240) + 60;
  return g;
}

int MapGeometry::x(double p) const { return left + static_cast<int>(std::floor(p * perP)); }

int MapGeometry::y(double q) const { return top + mapHeight - static_cast<int>(std::floor(q * perQ)); }

namespace {

// Each square's cell along an axis: from midway to the centre before it to midway to the next
// (the area's edges at the ends), the samples judged against that square.
std::vector<std::pair<double, double>> cellsAlong(const std::vector<double>& centres, double start, double end) {
  std::vector<std::pair<double, double>> cells;
  for (std::size_t k = 0; k < centres.size(); ++k)
    cells.emplace_back(k == 0 ? start : (centres[k - 1] + centres[k]) / 2 + 0.5,
                       k + 1 == centres.size() ? end : (centres[k] + centres[k + 1]) / 2 + 0.5);
  return cells;
}

const Rgb kBlack{0, 0, 0}, kDefect{200, 0, 200}, kWorst{240, 200, 0};

// Canvas rectangle of samples [p0, p1) x [q0, q1): the chest-wall edge (q = 0) at the bottom.
std::array<int, 4> cellRect(const MapGeometry& g, double p0, double p1, double q0, double q1) {
  return std::array<int, 4>{g.x(p0), g.y(q1), std::max(1, g.x(p1) - g.x(p0)), std::max(1, g.y(q0) - g.y(q1))};
}

// Each square's cell in the colour of its d_PV or d_SNR.
void drawSquares(Canvas& canvas, const MapGeometry& g, const UniformityResult& result, bool pv, double shown) {
  std::vector<double> columnCentres, rowCentres;
  for (int column = 0; column < result.gridColumns; ++column)
    columnCentres.push_back(result.rois[static_cast<std::size_t>(column)].centre.p);
  for (int row = 0; row < result.gridRows; ++row)
    rowCentres.push_back(result.rois[static_cast<std::size_t>(row) * result.gridColumns].centre.q);
  const auto columns = cellsAlong(columnCentres, result.area.p0, result.area.p1);
  const auto rows = cellsAlong(rowCentres, result.area.q0, result.area.q1);
  for (int row = 0; row < result.gridRows; ++row)
    for (int column = 0; column < result.gridColumns; ++column) {
      const UniformityRoi& roi = result.rois[static_cast<std::size_t>(row) * result.gridColumns + column];
      const auto [x, y, w, h] = cellRect(g, columns[column].first, columns[column].second, rows[row].first, rows[row].second);
      canvas.fill(x, y, w, h, roi.analysed ? deviationColour(pv ? roi.dPv : roi.dSnr, shown) : Rgb{160, 160, 160});
    }
}

// The defective lines, clusters and pixels located, in magenta; the worst square outlined.
void markDefectsAndWorst(Canvas& canvas, const MapGeometry& g, const UniformityResult& result, bool pv) {
  for (const DefectLine& line : result.lines) {
    const auto [x, y, w, h] = cellRect(g, line.first.p, line.last.p + 1, line.first.q, line.last.q + 1);
    canvas.fill(x, y, std::max(w, 2), std::max(h, 2), kDefect);
  }
  for (const DefectCluster& cluster : result.clusters)
    canvas.outline(g.x(cluster.centre.p) - 4, g.y(cluster.centre.q) - 4, 9, 9, 2, kDefect);
  for (const UniformityPlace& pixel : result.firstDeviating)
    canvas.fill(g.x(pixel.p) - 1, g.y(pixel.q) - 1, 3, 3, kDefect);
  const int worst = pv ? result.worstPv : result.worstSnr;
  if (worst >= 0) {
    const UniformityRoi& roi = result.rois[static_cast<std::size_t>(worst)];
    const auto [x, y, w, h] = cellRect(g, roi.p, roi.p + result.sideP, roi.q, roi.q + result.sideQ);
    canvas.outline(x, y, w, h, 2, kWorst);
  }
}

// Each block of the local-deviation map in the colour of its deviation; grey where a zone takes it.
void drawLocalDeviations(Canvas& canvas, const MapGeometry& g, const UniformityResult& result, double shown) {
  const DeviationMap& map = result.deviationMap;
  for (int row = 0; row < map.rows; ++row)
    for (int column = 0; column < map.columns; ++column) {
      const SampleRect b = map.block(column, row);
      const auto [x, y, w, h] = cellRect(g, b.p0, b.p1, b.q0, b.q1);
      canvas.fill(x, y, w, h, deviationColour(map.at(column, row), shown));
    }
}

// Each artefact outlined in yellow, a little outside its blocks so that their colour shows.
void outlineArtefacts(Canvas& canvas, const MapGeometry& g, const UniformityResult& result) {
  const DeviationMap& map = result.deviationMap;
  for (const Artefact& a : result.artefacts) {
    const SampleRect first = map.block(a.firstColumn, a.firstRow), last = map.block(a.lastColumn, a.lastRow);
    const auto [x, y, w, h] = cellRect(g, first.p0, last.p1, first.q0, last.q1);
    canvas.outline(x - 3, y - 3, w + 6, h + 6, 2, kWorst);
  }
}

}  // namespace

std::string uniformityMapPng(const UniformityResult& result, UniformityMap kind, const std::string& fileName) {
  const MapGeometry g = mapGeometry(result);
  Canvas canvas(g.width, g.height);
  const bool pv = kind != UniformityMap::Snr;
  const double range = 2.0 * (kind == UniformityMap::Artefacts ? result.settings.artefactPct
                              : pv                             ? result.settings.tolerancePv
                                                               : result.settings.toleranceSnr);
  const double shown = range > 0 ? range : 1.0;

  // The image, hatched where it is not analysed: the non-exposed zones, the margins, the zones.
  canvas.hatch(g.left, g.top, g.mapWidth, g.mapHeight, {235, 235, 235}, {150, 150, 150});
  if (kind == UniformityMap::Artefacts)
    drawLocalDeviations(canvas, g, result, shown);
  else
    drawSquares(canvas, g, result, pv, shown);
  for (const SampleRect& zone : result.zones) {
    const auto [x, y, w, h] = cellRect(g, zone.p0, zone.p1, zone.q0, zone.q1);
    canvas.hatch(x, y, w, h, {200, 200, 200}, {90, 90, 90});
  }
  if (kind == UniformityMap::Artefacts)
    outlineArtefacts(canvas, g, result);
  else
    markDefectsAndWorst(canvas, g, result, pv);
  canvas.outline(g.left - 1, g.top - 1, g.mapWidth + 2, g.mapHeight + 2, 1, kBlack);

  // The chest-wall edge, under the map, marked and named.
  const int bottom = g.top + g.mapHeight;
  canvas.fill(g.left, bottom, g.mapWidth, 4, kBlack);
  canvas.text(g.left, bottom + 8, "PAROI THORACIQUE", 2, kBlack);
  // A scale of 10, 20, 50 or 100 mm, about a quarter of the map's width.
  const double mmPixel = g.perP / result.spacing.p;
  double barMm = 10;
  for (const double candidate : {20.0, 50.0, 100.0})
    if (candidate * mmPixel <= g.mapWidth / 3.0)
      barMm = candidate;
  const int barWidth = static_cast<int>(std::lround(barMm * mmPixel));
  const int barX = g.left + g.mapWidth - barWidth;
  canvas.fill(barX, bottom + 26, barWidth, 3, kBlack);
  canvas.fill(barX, bottom + 22, 2, 10, kBlack);
  canvas.fill(barX + barWidth - 2, bottom + 22, 2, 10, kBlack);
  canvas.text(barX, bottom + 36, std::to_string(static_cast<int>(barMm)) + " MM", 2, kBlack);

  // The title: what the map shows, the file and the verdict.
  const char* title = kind == UniformityMap::Artefacts ? "ECART LOCAL %" : pv ? "ECART PV %" : "ECART RSB %";
  const int titleEnd = canvas.text(g.left, 8, title, 3, kBlack);
  std::string name = drawable(fileName);
  const std::size_t fits = static_cast<std::size_t>(std::max(0, (g.width - g.left - titleEnd - 30) / 8));
  if (name.size() > fits)
    name = name.substr(0, fits > 3 ? fits - 3 : 0) + "...";
  canvas.text(g.left + titleEnd + 20, 12, name, 2, kBlack);
  const UniformityVerdict verdict = result.judgement();
  const Rgb verdictColour = verdict == UniformityVerdict::Conforming      ? Rgb{0, 130, 0}
                            : verdict == UniformityVerdict::NonConforming ? Rgb{190, 0, 0}
                                                                          : Rgb{100, 100, 100};
  const int verdictEnd = canvas.text(g.left, 34, drawable(result.verdict()), 3, verdictColour);
  canvas.text(g.left + verdictEnd + 20, 38, drawable(analysedAreaText(result)), 2, kBlack);

  // The colour scale: +range at the top, -range at the bottom, five values.
  const int scaleX = g.left + g.mapWidth + 20, scaleWidth = 24, scaleHeight = std::max(g.mapHeight, 240);
  for (int y = 0; y < scaleHeight; ++y)
    canvas.fill(scaleX, g.top + y, scaleWidth, 1, deviationColour(shown * (1.0 - 2.0 * y / (scaleHeight - 1)), shown));
  canvas.outline(scaleX - 1, g.top - 1, scaleWidth + 2, scaleHeight + 2, 1, kBlack);
  for (int tick = 0; tick <= 4; ++tick) {
    const double value = shown * (1.0 - tick / 2.0);
    const long rounded = std::lround(value);
    const std::string label = (rounded > 0 ? "+" : "") + std::to_string(rounded);
    const int y = g.top + tick * (scaleHeight - 1) / 4;
    canvas.fill(scaleX + scaleWidth, y, 4, 1, kBlack);
    canvas.text(scaleX + scaleWidth + 7, std::clamp(y - 5, 0, g.height - 10), label, 2, kBlack);
  }
  return encodePng(g.width, g.height, canvas.rgb);
}
