#pragma once

#include "uniformity.h"

#include <string>

// The map of d_PV or d_SNR of the squares as the bytes of a PNG image: one cell per square (the
// chest-wall edge at the bottom, as the window shows it), blue below the average, white at it,
// red above, to plus or minus twice the tolerance; grey where a square has no value; the worst
// square outlined in yellow; and a colour scale with its values. Drawn without any display
// library.
std::string uniformityMapPng(const UniformityResult& result, UniformityMap kind);

// The PNG file of RGB pixels (8 bits each, row after row from the top).
std::string encodePng(int width, int height, const std::string& rgb);
