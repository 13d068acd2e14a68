#include "export_run.h"

#include "stored_pixels.h"

std::string measureBlock(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option) {
  StoredPixels pixels;
  return measureBlock(*file, roiFiles, option, pixels);
}

bool exportImage(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                 const std::string& fileName) {
  return appendToFile(fileName, measureBlock(file, roiFiles, option));
}
