#pragma once

#include "measurement.h"
#include "uniformity.h"

#include <optional>

#include <string>
#include <vector>

class DicomFile;

// Measures one image with its own pixel buffer and returns its export block (see measureBlock).
std::string measureBlock(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option);

// One image measured for the export: its block, its circles and, when asked, its uniformity.
struct ExportedImage {
  std::string block;
  std::vector<MeasuredRoi> circles;
  std::optional<UniformityResult> uniformity;
};
ExportedImage measureForExport(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                               const UniformitySettings* uniformity);

// measureBlock, appended to the export file. Returns false when the file cannot be written.
bool exportImage(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                 const std::string& fileName);
