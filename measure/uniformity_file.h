#pragma once

#include "uniformity.h"

#include <string>

class DicomFile;

// The uniformity file: a header line, then one line per image, written like the export file
// (";" between fields, decimal comma, ISO-8859-1, CR LF).
std::string uniformityHeaderLine();

// The line of one image: file, date, unit serial number, plate or detector, size class, PV and
// SNR means, the largest deviations and where they are (mm), defective pixels, verdict, what
// failed, and the settings of the analysis; then the analysed area, the squares analysed, left
// out and beyond tolerance, the signed extremes, the defective pixels grouped and located, the
// settings that came with them and the user's zones (in mm); then the low-contrast artefacts
// (their count, the first five as "x y surface longueurxlargeur contraste type", the local noise
// and threshold applied) and their settings; last, the detector's response the image was judged
// with and the saturated areas left out ("zone saturée exclue : 1200 pixels", joined by " | ").
// A figure without a value is an empty cell.
std::string uniformityLine(const DicomFile& file, const UniformityResult& result);
// The line of one frame of a multi-frame object (a reconstructed plane, a projection): the file
// named with its frame, "PATH [plan 13 (22,5 mm)]", and the verdict as given; the other cells as
// above.
std::string uniformityLine(const DicomFile& file, const UniformityResult& result, const std::string& frameName,
                           const std::string& verdict);
