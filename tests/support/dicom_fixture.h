#pragma once

#include "synthetic_dicom.h"

#include <functional>
#include <string>

using DicomFixture = SyntheticDicom;

// A JPEG 2000 image whose code stream is wiped: the header reads, the pixels do not, for the
// reason below (UTF-8).
void writeDamagedImage(const std::string& path, unsigned columns, unsigned rows, const std::string& spacing);
extern const char* const kDamagedImageReason;

// A flat 300 x 240 image at 0.1 mm: 3 x 2.4 cm, looked up with the "(18x24)" ROI sets.
DicomFixture smallImage(double value = 1000);

// The bytes of a file, or nothing when it cannot be read.
std::string readFileBytes(const std::string& path);

// A temporary folder that lives as long as the object.
std::string makeTempFolder();

// The mean, over the uniformity analysis's squares of 50 pixels stepped by 25 within margins of
// 25 pixels (the last row and column of squares flush against the far edges), of each square's
// mean of `signal` at its pixels: PV moyenne as a test computes it on its own.
double meanOfSquares(unsigned columns, unsigned rows, const std::function<double(unsigned x, unsigned y)>& signal);
