#pragma once

#include <memory>
#include <mutex>
#include <string>

// The RGB pixels of a picture (8 bits each, row after row from the top) that captions are drawn
// on.
struct RgbPicture {
  RgbPicture(int columns, int rows);
  int width = 0;
  int height = 0;
  std::string rgb;
};

struct TextColour {
  unsigned char r = 0, g = 0, b = 0;
};

// A TrueType font drawn by FreeType, without any display: its glyphs anti-aliased over the
// picture, clipped to it. Shared by the threads that draw maps.
class CaptionFont {
public:
  // FalvaneError naming the font when its file is missing or not a font.
  explicit CaptionFont(const std::string& path);
  ~CaptionFont();
  CaptionFont(const CaptionFont&) = delete;
  CaptionFont& operator=(const CaptionFont&) = delete;

  // The width of a UTF-8 text at a size in pixels (the em), and the height of a capital above the
  // baseline.
  int width(const std::string& utf8, int pixels) const;
  int capHeight(int pixels) const;
  // Draws the text with its baseline at `baseline`; returns its width.
  int draw(RgbPicture& picture, int x, int baseline, const std::string& utf8, int pixels, TextColour colour) const;

private:
  struct Face;
  std::unique_ptr<Face> face;
  mutable std::mutex busy;  // a FreeType face draws one text at a time
};

// DejaVu Sans, regular or bold, of Debian's fonts-dejavu-core; loaded once. FalvaneError naming the font when it is not installed.
const CaptionFont& captionFont(bool bold);

// The text shortened in its middle with "…" to `room` pixels (unchanged when it fits).
std::string elidedInMiddle(const CaptionFont& font, const std::string& utf8, int pixels, int room);
