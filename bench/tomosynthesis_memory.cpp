// The peak memory of examining a reconstructed tomosynthesis volume of 60 planes of 2457 x 1996
// pixels (the plane, and the profile over every plane), against the floor measured in the same
// run: the idle process, plus 3 bytes per pixel of one plane, plus 20 MB.
#include "dicom_file.h"
#include "examination.h"
#include "stored_pixels.h"
#include "synthetic_volume.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// A field of /proc/self/status, in kB.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::string(field).size()));
  return -1;
}

}  // namespace

int main() {
  const unsigned columns = 2457, rows = 1996, planes = 60;
  const std::string folder = (std::filesystem::temp_directory_path() /
                              ("falvane-bench-tomo-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/volume.dcm";
  {
    SyntheticVolume volume;
    volume.columns = columns;
    volume.rows = rows;
    volume.spacingMm = 0.1;
    for (unsigned i = 0; i < planes; ++i)
      volume.positions.push_back(0.5 + 0.75 * i);
    // A heel effect and a little noise from a hash of the sample.
    volume.pixel = [](double, unsigned x, unsigned y) {
      const unsigned hash = (x * 2654435761u) ^ (y * 2246822519u);
      return 2000.0 * (1.0 - 0.1 * y / rows) + static_cast<double>(hash % 41) - 20.0;
    };
    volume.write(path);
  }
  // The writer's memory is gone: the peak starts again from the idle process.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long idleKb = statusKb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const DicomFile file(path);
  ExaminationSettings settings;
  StoredPixels pixels;
  const Examination examined = examineImage(file, settings, pixels, WithUniformity::Yes);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peakKb = statusKb("VmHWM:");
  const double planeMb = 3.0 * columns * rows / 1e6;
  const double floorMb = idleKb / 1024.0 + planeMb + 20.0;
  std::printf("fichier de %.0f Mo\n", static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  std::printf("volume %u plans de %u x %u : %.1f s, plan %d (%.2f mm), %zu plans dans le profil\n", planes, columns, rows,
              seconds, examined.stack ? examined.stack->chosen : -1, examined.stack ? examined.stack->position : 0.0,
              examined.stack ? examined.stack->profile.size() : 0);
  std::printf("mémoire de pointe %.1f Mo ; plancher %.1f Mo (repos %.1f Mo + 3 o/px d'un plan %.1f Mo + 20 Mo) : %s\n",
              peakKb / 1024.0, floorMb, idleKb / 1024.0, planeMb, peakKb / 1024.0 <= floorMb ? "met" : "NOT MET");
  std::filesystem::remove_all(folder);
  return 0;
}
