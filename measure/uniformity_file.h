#pragma once

#include "uniformity.h"

#include <string>

class DicomFile;

// The uniformity file: a header line, then one line per image, written like the export file
// (";" between fields, decimal comma, ISO-8859-1, CR LF).
std::string uniformityHeaderLine();

// The line of one image: file, date, unit serial number, plate or detector, size class, PV and
// SNR means, the largest deviations and where they are (mm), deviating pixels, verdict, what
// failed, and the settings of the analysis.
std::string uniformityLine(const DicomFile& file, const UniformityResult& result);
