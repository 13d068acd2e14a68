#pragma once

#include "uniformity.h"

#include <string>

// Where the map of an image lies on its PNG: the whole image to scale (the same mm along both
// axes), the chest-wall edge (q = 0) at the bottom.
struct MapGeometry {
  int width = 0, height = 0;          // the PNG
  int left = 0, top = 0;              // the image's top left corner on it
  int mapWidth = 0, mapHeight = 0;
  double perP = 1.0, perQ = 1.0;      // PNG pixels per sample along p and q
  int x(double p) const;              // the PNG column of sample edge p
  int y(double q) const;              // the PNG row of sample edge q
};
MapGeometry mapGeometry(const UniformityResult& result);

// What the map says was analysed, in French (UTF-8): "zone analysée 230,0 x 290,0 mm (85,2 % de
// l'image), 3 carrés écartés".
std::string analysedAreaText(const UniformityResult& result);

// The map of d_PV or d_SNR of the squares as the bytes of a PNG image, drawn without any display
// library (its captions in DejaVu Sans by FreeType, within the picture: the file's name shortened
// in its middle, the analysed area on two lines; FalvaneError when the font is not installed): the image to scale, each square's cell (the samples nearest its centre) blue below the
// average, white at it, red above, to plus or minus twice the tolerance; grey where a square is
// left out or has no value; hatched where the image is not analysed (no exposure, the margins,
// the user's zones); the defective lines, clusters and pixels in magenta; the worst square
// outlined in yellow; the chest-wall edge under the map, marked and named ("PAROI
// THORACIQUE"); a mm scale; the file name, the verdict, the analysed area (mm x mm, % of the
// image) and the count of squares left out above it; and a colour scale. The map of artefacts
// (UniformityMap::Artefacts) shows the blocks of the local-deviation map instead of the squares,
// to plus or minus twice artefact_pct, each artefact outlined in yellow.
std::string uniformityMapPng(const UniformityResult& result, UniformityMap kind, const std::string& fileName = {});

// What a picture mostly is, for the PNG filter and level that suit it: large cells of one colour
// (the squares' maps), or small blocks of many colours (the map of local deviations).
enum class PngContent { FlatAreas, SmallBlocks };

// The PNG file of RGB pixels (8 bits each, row after row from the top), written by libpng at a
// fast level.
std::string encodePng(int width, int height, const std::string& rgb, PngContent content = PngContent::FlatAreas);
