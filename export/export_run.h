#pragma once

#include "measurement.h"
#include "uniformity.h"

#include <optional>

#include <string>
#include <vector>

class DicomFile;

// One image measured for the export: its block, its circles and, when asked, its uniformity.
struct ExportedImage {
  std::string block;
  std::vector<MeasuredRoi> circles;
  std::optional<UniformityResult> uniformity;
};
ExportedImage measureForExport(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                               const UniformitySettings* uniformity);
