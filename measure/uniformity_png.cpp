#include "uniformity_png.h"

#include "falvane_error.h"
#include "french_typography.h"
#include "header_text.h"
#include "map_caption.h"

#include <QString>
#include <QStringList>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <tuple>

namespace {


struct Rgb {
  unsigned char r, g, b;
};

// 255 x a share from 0 to 1, rounded half up as std::lround does, without its library call (the
// map of local deviations has tens of thousands of colours): a double's whole part and the rest
// after it are exact.
unsigned char channel(double share) {
  const double value = 255 * share;
  const int whole = static_cast<int>(value);
  return static_cast<unsigned char>(value - whole >= 0.5 ? whole + 1 : whole);
}

// The colour of a deviation, as the window's map gives it (without its transparency).
Rgb deviationColour(double value, double range) {
  if (std::isnan(value))
    return {160, 160, 160};
  const double t = std::clamp(value / range, -1.0, 1.0);
  const double r = t < 0 ? 1.0 + t : 1.0, b = t > 0 ? 1.0 - t : 1.0, g = 1.0 - std::abs(t);
  return {channel(r), channel(g), channel(b)};
}

class Canvas : public RgbPicture {
public:
  Canvas(int columns, int rows) : RgbPicture(columns, rows) {}

  char* pixelAt(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }

  // One row filled pixel by pixel, the others copied from it.
  void fill(int x0, int y0, int w, int h, Rgb colour) {
    const int xFrom = std::max(0, x0), xTo = std::min(width, x0 + w), yFrom = std::max(0, y0), yTo = std::min(height, y0 + h);
    if (xFrom >= xTo || yFrom >= yTo)
      return;
    char* first = pixelAt(xFrom, yFrom);
    for (int x = xFrom; x < xTo; ++x) {
      char* pixel = first + static_cast<std::ptrdiff_t>(x - xFrom) * 3;
      pixel[0] = static_cast<char>(colour.r);
      pixel[1] = static_cast<char>(colour.g);
      pixel[2] = static_cast<char>(colour.b);
    }
    for (int y = yFrom + 1; y < yTo; ++y)
      std::memcpy(pixelAt(xFrom, y), first, static_cast<std::size_t>(xTo - xFrom) * 3);
  }
  // The pixels [x0, x1) of row y, which is on the canvas.
  void fillLine(int x0, int y, int x1, Rgb colour) {
    char* pixel = pixelAt(0, y);
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
      pixel[3 * x] = static_cast<char>(colour.r);
      pixel[3 * x + 1] = static_cast<char>(colour.g);
      pixel[3 * x + 2] = static_cast<char>(colour.b);
    }
  }
  // The pixels [x0, x0 + w) of row y0 copied to the rows below it, down to (not including) row
  // `end`.
  void copyLineDown(int x0, int y0, int w, int end) {
    const int xFrom = std::max(0, x0), xTo = std::min(width, x0 + w);
    if (xFrom >= xTo || y0 < 0 || y0 >= height)
      return;
    for (int y = y0 + 1; y < std::min(height, end); ++y)
      std::memcpy(pixelAt(xFrom, y), pixelAt(xFrom, y0), static_cast<std::size_t>(xTo - xFrom) * 3);
  }
  void outline(int x0, int y0, int w, int h, int thickness, Rgb colour) {
    fill(x0, y0, w, thickness, colour);
    fill(x0, y0 + h - thickness, w, thickness, colour);
    fill(x0, y0, thickness, h, colour);
    fill(x0 + w - thickness, y0, thickness, h, colour);
  }
  // Diagonal lines over a rectangle: an area that is not analysed. The pattern repeats every 6
  // pixels along a row and moves by one from row to row: each row is copied from one strip.
  void hatch(int x0, int y0, int w, int h, Rgb background, Rgb lines) {
    const int xFrom = std::max(0, x0), xTo = std::min(width, x0 + w), yFrom = std::max(0, y0), yTo = std::min(height, y0 + h);
    if (xFrom >= xTo || yFrom >= yTo)
      return;
    const int span = xTo - xFrom;
    std::string strip(static_cast<std::size_t>(span + 6) * 3, '\0');
    for (int i = 0; i < span + 6; ++i) {
      const Rgb& colour = i % 6 < 2 ? lines : background;
      strip[static_cast<std::size_t>(i) * 3] = static_cast<char>(colour.r);
      strip[static_cast<std::size_t>(i) * 3 + 1] = static_cast<char>(colour.g);
      strip[static_cast<std::size_t>(i) * 3 + 2] = static_cast<char>(colour.b);
    }
    for (int y = yFrom; y < yTo; ++y)
      std::memcpy(pixelAt(xFrom, y), strip.data() + static_cast<std::size_t>((xFrom + y) % 6) * 3,
                  static_cast<std::size_t>(span) * 3);
  }
  // A UTF-8 text in DejaVu Sans, `pixels` high (its em), its baseline at `baseline`; its width
  // is returned.
  int text(int x, int baseline, const std::string& utf8, int pixels, bool bold, Rgb colour) {
    return captionFont(bold).draw(*this, x, baseline, utf8, pixels, {colour.r, colour.g, colour.b});
  }
};

}  // namespace

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// libpng reports its failures by a long jump: nothing here has a destructor to skip.
bool writePng(png_structp png, png_infop info, int width, int height, const unsigned char* rgb, PngContent content) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Large flat cells compress best after the "up" filter, and small blocks of many colours
  // without a filter. The three maps of an image are encoded side by side, and the one of small
  // blocks takes the longest: it is encoded at level 2, the others at level 5, in as much time as
  // it. Together their files are about 1.4 times the size that level 9 without a filter makes, in
  // a tenth of its time (bench/run measures both).
  const bool flat = content == PngContent::FlatAreas;
  png_set_filter(png, PNG_FILTER_TYPE_BASE, flat ? PNG_FILTER_UP : PNG_FILTER_NONE);
  png_set_compression_level(png, flat ? 5 : 2);
  // A smaller table of the strings seen than zlib's default: as fast or faster on these pictures,
  // and the files no larger.
  png_set_compression_mem_level(png, 6);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::string encodePng(int width, int height, const std::string& rgb, PngContent content) {
  std::string file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool written = false;
  if (info) {
    png_set_write_fn(png, &file, appendBytes, nullptr);
    written = writePng(png, info, width, height, reinterpret_cast<const unsigned char*>(rgb.data()), content);
  }
  png_destroy_write_struct(&png, &info);
  if (!written)
    throw FalvaneError(FalvaneError::Kind::CannotWrite, "la carte n'a pas pu être codée en PNG");
  return file;
}

std::string analysedAreaText(const UniformityResult& result) {
  std::string text = result.area.empty() ? std::string("aucune zone analysée")
                                         : "zone analysée " + frenchNumber(result.analysedWidthMm(), 1) + " x " +
                                               frenchNumber(result.analysedHeightMm(), 1) + " mm (" +
                                               frenchNumber(result.analysedSharePct(), 1) + " % de l'image)";
  // French keeps the singular for 0 as well as 1: "0 carré écarté", "2 carrés écartés".
  return text + ", " + std::to_string(result.roisLeftOut) + (result.roisLeftOut > 1 ? " carrés écartés" : " carré écarté");
}

// Fits the image into 560 x 440 canvas pixels with one scale in mm for both axes, so that unequal
// spacings do not distort it. An image of 240 x 300 mm gets min(2.33, 1.47) = 1.47 pixels per mm,
// a map of 352 x 440 and a canvas of 476 x 560. The lower bound of 1 mm avoids dividing by zero
// for an empty result.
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
  // Gap, colour scale and its labels; uniformityMapPng places the scale with the same 20 and 24,
  // so they change together.
  g.width = g.left + g.mapWidth + 20 + 24 + 60;
  g.height = g.top + std::max(g.mapHeight, 240) + 60;
  return g;
}

// Rounding down maps an edge shared by two cells to the same canvas column, so neighbours neither
// overlap nor leave a gap.
int MapGeometry::x(double p) const { return left + static_cast<int>(std::floor(p * perP)); }

// Flipped: q = 0 gives the canvas row just under the map, and a larger q lies higher up.
int MapGeometry::y(double q) const { return top + mapHeight - static_cast<int>(std::floor(q * perQ)); }

namespace {

// Each square's cell along an axis: from midway to the centre before it to midway to the next
// (the area's edges at the ends), the samples judged against that square.
std::vector<std::pair<double, double>> cellsAlong(const std::vector<double>& centres, double start, double end) {
  // Centres are sample indices, and sample k covers [k, k + 1), hence the 0.5 that turns a
  // midpoint into an edge. Centres 4.5 and 9.5 in an area from 0 to 15 give [0, 7.5) and [7.5,
  // 15).
  std::vector<std::pair<double, double>> cells;
  for (std::size_t k = 0; k < centres.size(); ++k)
    cells.emplace_back(k == 0 ? start : (centres[k - 1] + centres[k]) / 2 + 0.5,
                       k + 1 == centres.size() ? end : (centres[k] + centres[k + 1]) / 2 + 0.5);
  return cells;
}

// Neither the magenta nor the yellow occurs on the blue-white-red scale, so the marks stay visible
// on any square.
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

// The canvas edges of the blocks along one axis: edges[k] where block k starts, edges[count]
// where the last one ends (the area's far edge).
template <typename Position>
std::vector<int> blockEdges(int first, int side, int count, int end, Position position) {
  std::vector<int> edges;
  for (int k = 0; k < count; ++k)
    edges.push_back(position(first + k * side));
  edges.push_back(position(end));
  return edges;
}

// Each block of the local-deviation map in the colour of its deviation; grey where a zone takes it.
// A full-size image has tens of thousands of blocks of a pixel or two: the blocks of a row, which
// share their canvas rows, are drawn on the first of them, then that line is copied to the others.
void drawLocalDeviations(Canvas& canvas, const MapGeometry& g, const UniformityResult& result, double shown) {
  const DeviationMap& map = result.deviationMap;
  if (map.columns <= 0 || map.rows <= 0)
    return;
  const std::vector<int> xs = blockEdges(map.p0, map.blockP, map.columns, map.p1, [&](int p) { return g.x(p); });
  const std::vector<int> ys = blockEdges(map.q0, map.blockQ, map.rows, map.q1, [&](int q) { return g.y(q); });
  // Each block at least one pixel wide and high, as every rectangle of the map (see cellRect);
  // where two fall on one pixel, the later one covers the earlier.
  const int lineStart = xs.front();
  const int lineEnd = std::max(xs[map.columns - 1] + 1, xs.back());
  for (int row = 0; row < map.rows; ++row) {
    const int top = ys[row + 1], height = std::max(1, ys[row] - ys[row + 1]);
    const int line = std::max(0, top);
    if (line >= std::min(canvas.height, top + height))
      continue;
    const double* deviations = &map.deviation[static_cast<std::size_t>(row) * map.columns];
    for (int column = 0; column < map.columns; ++column)
      canvas.fillLine(xs[column], line, std::max(xs[column] + 1, xs[column + 1]),
                      deviationColour(deviations[column], shown));
    canvas.copyLineDown(lineStart, line, lineEnd - lineStart, top + height);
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

// Nothing is drawn nearer than this to the picture's edges.
constexpr int kMargin = 4;

// A text laid out word by word on lines that start at their (x, baseline) and end at `right`, in
// the largest size from 11 to 8 pixels that holds it all; at 8 pixels, what is left is cut with
// "…" at the end of the last line.
void drawWrapped(Canvas& canvas, const std::string& utf8, const std::vector<std::pair<int, int>>& lines, int right) {
  const QStringList words = QString::fromStdString(utf8).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const CaptionFont& font = captionFont(false);
  const auto layOut = [&](int pixels) {
    std::vector<QStringList> laid(lines.size());
    std::size_t line = 0;
    for (const QString& word : words) {
      while (line < lines.size()) {
        const QStringList tried = QStringList(laid[line]) << word;
        if (font.width(tried.join(QLatin1Char(' ')).toStdString(), pixels) <= right - lines[line].first)
          break;
        ++line;
      }
      if (line == lines.size())
        return std::pair{laid, false};
      laid[line] << word;
    }
    return std::pair{laid, true};
  };
  int pixels = 11;
  auto [laid, whole] = layOut(pixels);
  for (; !whole && pixels > 8; std::tie(laid, whole) = layOut(--pixels)) {
  }
  if (!whole) {
    // The words that did not fit, cut at the end of the last line.
    int placed = 0;
    for (const QStringList& line : laid)
      placed += static_cast<int>(line.size());
    QStringList& last = laid.back();
    QString rest = (QStringList(last) << words.mid(placed)).join(QLatin1Char(' '));
    const int room = right - lines.back().first;
    while (!rest.isEmpty() && font.width((rest + QStringLiteral("…")).toStdString(), pixels) > room)
      rest.chop(1);
    last = QStringList{rest + QStringLiteral("…")};
  }
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (!laid[k].isEmpty())
      canvas.text(lines[k].first, lines[k].second, laid[k].join(QLatin1Char(' ')).toStdString(), pixels, false, kBlack);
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
  canvas.text(g.left, bottom + 20, "PAROI THORACIQUE", 12, true, kBlack);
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
  const std::string barText = std::to_string(static_cast<int>(barMm)) + "\u00A0mm";
  canvas.text(std::min(barX, g.width - kMargin - captionFont(false).width(barText, 12)), bottom + 48, barText, 12, false,
              kBlack);

  // The title: what the map shows and the file, shortened in its middle to the picture's width.
  const char* title = kind == UniformityMap::Artefacts ? "ÉCART LOCAL %" : pv ? "ÉCART PV %" : "ÉCART RSB %";
  const int titleEnd = g.left + canvas.text(g.left, 20, frenchTypography(std::string(title)), 16, true, kBlack) + 14;
  const int nameRoom = g.width - kMargin - titleEnd;
  if (nameRoom > 0)
    canvas.text(titleEnd, 20, elidedInMiddle(captionFont(false), fileName, 12, nameRoom), 12, false, kBlack);
  // The verdict, then the analysed area on the rest of its line and the next.
  const UniformityVerdict verdict = result.judgement();
  const Rgb verdictColour = verdict == UniformityVerdict::Conforming      ? Rgb{0, 130, 0}
                            : verdict == UniformityVerdict::NonConforming ? Rgb{190, 0, 0}
                                                                          : Rgb{100, 100, 100};
  const std::string verdictText = frenchTypography(QString::fromStdString(result.verdict()).toUpper().toStdString());
  const int verdictEnd = g.left + canvas.text(g.left, 40, verdictText, 14, true, verdictColour) + 12;
  drawWrapped(canvas, frenchTypography(QString::fromStdString(analysedAreaText(result)).toUpper().toStdString()),
              {{verdictEnd, 40}, {g.left, 55}}, g.width - kMargin);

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
    canvas.text(scaleX + scaleWidth + 7, std::clamp(y + 4, 12, g.height - kMargin), label, 11, false, kBlack);
  }
  return encodePng(g.width, g.height, canvas.rgb,
                   kind == UniformityMap::Artefacts ? PngContent::SmallBlocks : PngContent::FlatAreas);
}
