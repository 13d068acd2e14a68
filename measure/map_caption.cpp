/*
 * Lays out UTF-8 captions with FreeType and blends them into an RGB picture held in memory.
 * Measuring and drawing share one path: Face::layOut walks the characters, applies kerning, takes
 * each glyph from a cache and hands it with its position to a callback, which is empty for a width
 * and blends pixels for a drawing. The face, its current size and the cache change even in const
 * methods, so each of these takes the mutex first.
 */
#include "map_caption.h"

#include "falvane_error.h"

#include <QString>
#include <QVector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

// Three bytes a pixel, all 0xFF, so a new picture is white. The factors are widened before they
// are multiplied, so that a large picture does not overflow int.
RgbPicture::RgbPicture(int columns, int rows)
    : width(columns), height(rows), rgb(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 3, '\xFF') {}

struct CaptionFont::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The size last accepted by FreeType, 0 before the first; it is also half of the cache's key.
  int size = 0;

  // A glyph as FreeType rendered it, kept for the next texts: the captions use a few sizes of a
  // few characters, and rendering them again costs more than drawing the maps.
  struct Glyph {
    // Tells a rendered glyph from the blank entry that the map's operator[] creates. Empty
    // coverage would not do: a space has none, yet it advances.
    bool rendered = false;
    int left = 0, top = 0, width = 0, rows = 0, advance = 0;
    std::vector<unsigned char> coverage;  // rows x width
  };
  // By pixel size and glyph index. A std::map leaves its entries in place when others are added,
  // so the references glyphOf returns stay valid.
  std::map<std::pair<int, FT_UInt>, Glyph> glyphs;

  void setSize(int pixels) {
    if (pixels != size && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0)
      size = pixels;
  }
  // Needs setSize first, since the glyph is loaded and stored at the current size. When loading
  // fails the entry stays blank and the next call tries again.
  const Glyph& glyphOf(FT_UInt index) {
    Glyph& glyph = glyphs[{size, index}];
    if (glyph.rendered || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
      return glyph;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // FreeType gives the advance in 64ths of a pixel: 640 >> 6 is 10 pixels.
    glyph = {true, slot->bitmap_left, slot->bitmap_top, static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows),
             static_cast<int>(slot->advance.x >> 6), {}};
    // Copied because the next glyph loaded reuses the slot, and row by row because the pitch can
    // be larger than the width.
    for (int row = 0; row < glyph.rows; ++row)
      glyph.coverage.insert(glyph.coverage.end(), bitmap.buffer + row * bitmap.pitch,
                            bitmap.buffer + row * bitmap.pitch + glyph.width);
    return glyph;
  }
  // Calls `draw(glyph, x)` for each character, x from the text's start.
  template <typename Draw>
  int layOut(const std::string& utf8, int pixels, Draw draw) {
    setSize(pixels);
    const bool kerning = FT_HAS_KERNING(face);
    int x = 0;
    FT_UInt previous = 0;
    for (const uint code : QString::fromUtf8(utf8.c_str()).toUcs4()) {
      const FT_UInt index = FT_Get_Char_Index(face, code);
      // Index 0 is the font's missing glyph, which is drawn but not kerned.
      if (kerning && previous && index) {
        FT_Vector delta{};
        FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta);
        x += static_cast<int>(delta.x >> 6);
      }
      const Glyph& glyph = glyphOf(index);
      // A glyph that could not be rendered takes no advance, and the next one is kerned against
      // the last that was drawn.
      if (!glyph.rendered)
        continue;
      draw(glyph, x);
      x += glyph.advance;
      previous = index;
    }
    return x;
  }
};

CaptionFont::CaptionFont(const std::string& path) : face(std::make_unique<Face>()) {
  const auto missing = [&] {
    // The destructor does not run when the constructor throws, so the library is released here,
    // and with it a face already opened.
    if (face->library)
      FT_Done_FreeType(face->library);
    return FalvaneError(FalvaneError::Kind::CannotWrite,
                        "police introuvable ou illisible pour les légendes des cartes : " + path +
                            " (paquet fonts-dejavu-core)");
  };
  if (FT_Init_FreeType(&face->library) != 0)
    throw missing();
  if (FT_New_Face(face->library, path.c_str(), 0, &face->face) != 0 || !FT_IS_SCALABLE(face->face))
    throw missing();
}

CaptionFont::~CaptionFont() {
  // The face goes first: releasing the library destroys its remaining faces, and the face would
  // then be freed twice.
  FT_Done_Face(face->face);
  FT_Done_FreeType(face->library);
}

int CaptionFont::width(const std::string& utf8, int pixels) const {
  const std::lock_guard<std::mutex> lock(busy);
  return face->layOut(utf8, pixels, [](const Face::Glyph&, int) {});
}

int CaptionFont::capHeight(int pixels) const {
  const std::lock_guard<std::mutex> lock(busy);
  face->setSize(pixels);
  // Only the metrics are needed, so nothing is rendered. A font without an H falls back on three
  // quarters of the size: 15 for 20 pixels.
  if (FT_Load_Char(face->face, 'H', FT_LOAD_DEFAULT) != 0)
    return pixels * 3 / 4;
  return static_cast<int>(face->face->glyph->metrics.horiBearingY >> 6);
}

int CaptionFont::draw(RgbPicture& picture, int x, int baseline, const std::string& utf8, int pixels,
                      TextColour colour) const {
  const std::lock_guard<std::mutex> lock(busy);
  return face->layOut(utf8, pixels, [&](const Face::Glyph& glyph, int at) {
    // FreeType counts a glyph's top upwards from the baseline and the picture counts rows
    // downwards: baseline 30 and top 12 start at row 18.
    const int left = x + at + glyph.left, top = baseline - glyph.top;
    const unsigned char wanted[3] = {colour.r, colour.g, colour.b};
    for (int row = 0; row < glyph.rows; ++row) {
      const int y = top + row;
      if (y < 0 || y >= picture.height)
        continue;
      const unsigned char* ink = glyph.coverage.data() + static_cast<std::size_t>(row) * glyph.width;
      // Clips both sides: with left at -3, the first column drawn is 3.
      for (int column = std::max(0, -left); column < glyph.width && left + column < picture.width; ++column) {
        if (ink[column] == 0)
          continue;
        // The glyph's coverage blended over what is there.
        auto* pixel = reinterpret_cast<unsigned char*>(&picture.rgb[(static_cast<std::size_t>(y) * picture.width + left + column) * 3]);
        // Adding 127 rounds to the nearest: 10 at ink 100 over 255 gives 40525 / 255 = 158.9,
        // stored as 159.
        for (int c = 0; c < 3; ++c)
          pixel[c] = static_cast<unsigned char>((wanted[c] * ink[column] + pixel[c] * (255 - ink[column]) + 127) / 255);
      }
    }
  });
}

namespace {

// Where Debian's fonts-dejavu-core, which the package depends on, puts DejaVu Sans.
std::string dejaVuPath(bool bold) {
  return std::string("/usr/share/fonts/truetype/dejavu/") + (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
}

}  // namespace

const CaptionFont& captionFont(bool bold) {
  // Both weights are loaded at the first call, whichever is asked for; if one throws, the next
  // call tries it again.
  static const CaptionFont regular(dejaVuPath(false));
  static const CaptionFont heavy(dejaVuPath(true));
  return bold ? heavy : regular;
}

std::string elidedInMiddle(const CaptionFont& font, const std::string& utf8, int pixels, int room) {
  if (font.width(utf8, pixels) <= room)
    return utf8;
  const QVector<uint> codes = QString::fromUtf8(utf8.c_str()).toUcs4();
  const auto joined = [&](int head, int tail) {
    return (QString::fromUcs4(codes.constData(), head) + QStringLiteral("…") +
            QString::fromUcs4(codes.constData() + codes.size() - tail, tail))
        .toStdString();
  };
  // As many characters as fit, the end kept a little longer: it holds the extension.
  for (int kept = codes.size() - 1; kept > 0; --kept) {
    // Of 8 characters "abcdefgh" with 5 kept, the tail is 3 and the head 2: "ab…fgh".
    const int tail = (kept + 1) / 2, head = kept - tail;
    const std::string shortened = joined(head, tail);
    if (font.width(shortened, pixels) <= room)
      return shortened;
  }
  // Returned even when the room is too small for the ellipsis itself.
  return "…";
}
