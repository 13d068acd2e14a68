#pragma once

#include <string>
#include <vector>

class DicomFile;

// Empties (or creates) the export file; false when it cannot be written.
bool createEmptyFile(const std::string& fileName);

// Measures one image in a viewer of its own, prepared with the ROI files and option, and
// appends its block to the export file. Returns false when the file cannot be written; throws
// what loading the image throws.
bool exportImage(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                 const std::string& fileName);
