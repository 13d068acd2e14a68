#pragma once

#include "measurement.h"

#include <string>
#include <vector>

class DicomFile;

// Measures one image with its own pixel buffer and returns its export block (see measureBlock).
std::string measureBlock(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option);

// measureBlock, appended to the export file. Returns false when the file cannot be written.
bool exportImage(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                 const std::string& fileName);
