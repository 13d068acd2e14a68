// One fuzz target over everything the program reads from outside: the first byte chooses a DICOM
// file (header, admission, pixel checks and the measurement) or a ROI definition file. Built as a
// libFuzzer target with clang, and as a replay of the seed and regression files for the tests.
#include "admission.h"
#include "dicom_file.h"
#include "examination.h"
#include "falvane_error.h"
#include "roi_files.h"
#include "stored_pixels.h"


#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <variant>

namespace {

std::string scratchFile(const char* name) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/falvane-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder + "/" + name;
}

void write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

void measureDicom(const std::uint8_t* data, std::size_t size) {
  const std::string image = scratchFile("image.dcm");
  write(image, data, size);
  const std::string roiFile = scratchFile("set CR et DR(18x24).csv");
  static bool roiWritten = false;
  if (!roiWritten) {
    std::ofstream(roiFile) << "ROI,x,y,radius\n1,0,0.5,0.3\n2,-0.5,1,0.2\n";
    roiWritten = true;
  }
  const std::variant<DicomFile, Refusal> admitted = admit(image);
  const DicomFile* file = std::get_if<DicomFile>(&admitted);
  if (!file)
    return;
  file->getExportHeader();
  ExaminationSettings settings;
  settings.rois.files = {roiFile, scratchFile("set CR et DR(24x30).csv")};
  static StoredPixels pixels;
  try {
    examineImage(*file, settings, pixels, WithUniformity::Yes);
  } catch (const FalvaneError&) {
    // A refusal with its reason is the expected end of a damaged file.
  }
}

void readRoiFile(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratchFile("rois.csv");
  write(path, data, size);
  try {
    readRoiCsv(path, ',');
  } catch (...) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  if (data[0] % 2 == 0)
    measureDicom(data + 1, size - 1);
  else
    readRoiFile(data + 1, size - 1);
  return 0;
}
