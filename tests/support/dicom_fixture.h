#pragma once

#include "synthetic_dicom.h"

#include <string>

using DicomFixture = SyntheticDicom;

// A JPEG 2000 image whose code stream is wiped: the header reads, the pixels do not.
void writeDamagedImage(const std::string& path, unsigned columns, unsigned rows, const std::string& spacing);

// A temporary folder that lives as long as the object.
std::string makeTempFolder();
