#include "export_run.h"

#include "dicom_viewer.h"

#include <fstream>

bool createEmptyFile(const std::string& fileName) {
  std::ofstream out(fileName, std::ios::trunc);
  return out.is_open();
}

bool exportImage(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                 const std::string& fileName) {
  DicomViewer viewer;
  viewer.addRoiFiles(roiFiles);
  viewer.setRoiOption(option);
  viewer.measureImage(file);
  return viewer.exportStatistics(file, fileName);
}
