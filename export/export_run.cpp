#include "export_run.h"

#include "dicom_viewer.h"

#include <fstream>
#include <sstream>

const char* const kNoRoiPlacedMessage = "Aucune ROI n'a pu \xC3\xAAtre plac\xC3\xA9" "e sur l'image.";

std::string measureBlock(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option) {
  DicomViewer viewer;
  viewer.addRoiFiles(roiFiles);
  viewer.setRoiOption(option);
  viewer.measureImage(file);
  if (viewer.getRois().empty())
    throw std::string(kNoRoiPlacedMessage);
  std::ostringstream block;
  viewer.writeStatistics(file, block);
  return block.str();
}

bool appendToFile(const std::string& fileName, const std::string& bytes) {
  std::ofstream out(fileName, std::ios::app | std::ios::binary);
  if (!out.is_open())
    return false;
  out << bytes;
  out.close();
  return !out.fail();
}

bool exportImage(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                 const std::string& fileName) {
  return appendToFile(fileName, measureBlock(file, roiFiles, option));
}
