#pragma once

#include <string>
#include <vector>

class DicomFile;

// Thrown (as a UTF-8 std::string) for an image on which no ROI of its set could be placed.
extern const char* const kNoRoiPlacedMessage;

// Appends bytes to the export file; false when it cannot be opened or written (a full disk, a
// device error), so that a failed write never passes for a written block.
bool appendToFile(const std::string& fileName, const std::string& bytes);

// Measures one image in a viewer of its own, prepared with the ROI files and option, and returns
// its export block. Throws what loading the image throws, and kNoRoiPlacedMessage when no ROI
// could be placed: a block without statistics is no measurement.
std::string measureBlock(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option);

// measureBlock, appended to the export file. Returns false when the file cannot be written.
bool exportImage(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                 const std::string& fileName);
