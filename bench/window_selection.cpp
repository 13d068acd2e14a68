// Prints what selecting an image costs in the window, for a MONOCHROME2 flat field and its
// MONOCHROME1 twin (3328 x 4096 pixels), beside the export of the same image, each against its
// target, and the part of it that the uniformity analysis takes; then the CPU time of a selection
// that alternates between two images of one size and between two images of different sizes.
// Needs a display (run it under xvfb-run on a machine without one).
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "examination.h"
#include "measurement.h"
#include "stored_pixels.h"
#include "synthetic_dicom.h"
#include "uniformity.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QVTKOpenGLNativeWidget.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double bestOf(int runs, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// CPU time of the whole process (every thread: VTK's and the GL driver's included), in ms.
double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

template <typename Work>
double bestCpuOf(int runs, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = cpuMs();
    work();
    best = std::min(best, cpuMs() - start);
  }
  return best;
}

// A flat field of 23.3 x 28.7 cm at 0.07 mm by default; 2816 x 3584 at 0.085 mm is the same
// size class in fewer pixels.
std::string writeFlatField(const QString& folder, const std::string& photometric, unsigned columns = 3328,
                           unsigned rows = 4096, const std::string& spacing = "0.07\\0.07") {
  SyntheticDicom image;
  image.columns = columns;
  image.rows = rows;
  image.photometric = photometric;
  image.spacing(spacing);
  image.set(0x0020, 0x0062, "L");
  auto random = std::make_shared<std::mt19937>(1234u);
  auto noise = std::make_shared<std::normal_distribution<double>>(0.0, 40.0);
  const bool inverted = photometric == "MONOCHROME1";
  image.pixel = [=](unsigned, unsigned) {
    const double value = 3000.0 + (*noise)(*random);
    return inverted ? 16383.0 - value : value;
  };
  const std::string path =
      (folder + "/" + QString::fromStdString(photometric) + "-" + QString::number(columns) + ".dcm").toStdString();
  image.write(path);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: falvane-bench-window ROI_FILE\n");
    return 2;
  }
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const std::vector<std::string> roiFiles{argv[1]};
  const std::string option = "CR et DR";

  QVTKOpenGLNativeWidget widget;
  widget.resize(600, 600);
  widget.show();
  DicomViewer viewer;
  ExaminationSettings settings;
  settings.rois = {std::string(), roiFiles, option};
  StoredPixels pixels;
  constexpr int kRuns = 5;

  double selection[2] = {0, 0};
  bool met = true;
  int index = 0;
  for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
    const DicomFile file(writeFlatField(folder.path(), photometric));
    // The export's reading and measuring of the whole image, which the window needs to show it
    // (the export alone reads just the discs' rows, printed beside it).
    const double exported = bestOf(kRuns, [&] {
      exportBlock(file, examineImage(file, settings, pixels, WithUniformity::No));
    });
    const double exportedWhole = bestOf(kRuns, [&] { exportBlock(file, measureImage(file, settings.rois, pixels, false)); });
    const double loaded = bestOf(kRuns, [&] {
      viewer.release();
      examineImage(file, settings, pixels, WithUniformity::Yes, true);
    });
    // The uniformity analysis that selecting now adds, apart: the reading and measuring are held
    // to the export's target without it.
    pixels.read(file);
    const QuarterTurn turn = quarterTurnOf(file);
    const double analysed = bestOf(kRuns, [&] {
      analyseUniformity(pixels.view(turn), turnedSpacing(file.getSpacing(), turn), UniformitySettings(), {});
    });
    const double shown = bestOf(kRuns, [&] {
      viewer.release();
      const Examination examination = examineImage(file, settings, pixels, WithUniformity::Yes, true);
      viewer.display(file, pixels, examination, &widget);
      app.processEvents();
    });
    selection[index++] = shown;
    const bool ok = loaded - analysed <= 2 * exportedWhole;
    met = met && ok;
    std::printf("%s: selection %.1f ms = reading and measuring %.1f ms (uniformity %.1f ms, %.0f %% of the selection) "
                "+ rendering %.1f ms; export %.1f ms, reading the image whole %.1f ms\n",
                photometric, shown, loaded, analysed, 100 * analysed / shown, shown - loaded, exported, exportedWhole);
    std::printf("  %s  selection without the uniformity %.1f ms <= 2 x export of the whole image + rendering %.1f ms\n",
                ok ? "met    " : "NOT MET", shown - analysed, 2 * exportedWhole + (shown - loaded));
  }
  const bool twins = selection[1] <= 1.1 * selection[0];
  std::printf("  %s  MONOCHROME1 selection %.1f ms <= 1.1 x MONOCHROME2 %.1f ms\n", twins ? "met    " : "NOT MET",
              selection[1], 1.1 * selection[0]);

  // Selections as a user makes them, down a list: each image after another one.
  const DicomFile large(writeFlatField(folder.path(), "MONOCHROME2"));
  const DicomFile largeTwin(writeFlatField(folder.path(), "MONOCHROME1"));
  const DicomFile smaller(writeFlatField(folder.path(), "MONOCHROME2", 2816, 3584, "0.085\\0.085"));
  const auto select = [&](const DicomFile& file) {
    viewer.release();
    const Examination examination = examineImage(file, settings, pixels, WithUniformity::Yes, true);
    viewer.display(file, pixels, examination, &widget);
    app.processEvents();
  };
  select(smaller);
  // Where a selection's CPU goes: the reading and analysis, the display, and the frame Qt paints.
  double parts[3] = {1e9, 1e9, 1e9};
  double shownWall = 1e9;
  for (int i = 0; i < kRuns; ++i)
    for (const DicomFile* file : {&large, &largeTwin}) {
      double start = cpuMs();
      viewer.release();
      const Examination examination = examineImage(*file, settings, pixels, WithUniformity::Yes, true);
      parts[0] = std::min(parts[0], cpuMs() - start);
      start = cpuMs();
      const auto wall = Clock::now();
      viewer.display(*file, pixels, examination, &widget);
      parts[1] = std::min(parts[1], cpuMs() - start);
      start = cpuMs();
      app.processEvents();
      parts[2] = std::min(parts[2], cpuMs() - start);
      shownWall = std::min(shownWall, std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
    }
  std::printf("CPU of a selection's parts: reading and analysis %.1f ms, display %.1f ms, Qt's paint %.1f ms; "
              "display and paint %.1f ms elapsed\n",
              parts[0], parts[1], parts[2], shownWall);
  const double sameSize = bestCpuOf(kRuns, [&] {
    select(large);
    select(largeTwin);
  }) / 2;
  const double otherSize = bestCpuOf(kRuns, [&] {
    select(smaller);
    select(large);
  }) / 2;
  // The first move to a larger image than any shown so far: buffers and textures grow then.
  const auto firstMove = [&](const DicomFile& from, const DicomFile& to) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
      DicomViewer fresh;
      StoredPixels freshPixels;
      const auto show = [&](const DicomFile& file) {
        const Examination examination = examineImage(file, settings, freshPixels, WithUniformity::Yes, true);
        fresh.release();
        fresh.display(file, freshPixels, examination, &widget);
        app.processEvents();
      };
      show(from);
      const double start = cpuMs();
      fresh.release();
      show(to);
      best = std::min(best, cpuMs() - start);
    }
    return best;
  };
  const double firstSameSize = firstMove(large, largeTwin);
  const double firstLarger = firstMove(smaller, large);
  std::printf("CPU per selection: %.1f ms between two 3328 x 4096 images, %.1f ms between 3328 x 4096 and "
              "2816 x 3584 images; in a fresh view, %.1f ms from one 3328 x 4096 image to another, %.1f ms "
              "from a 2816 x 3584 image to a 3328 x 4096 one\n",
              sameSize, otherSize, firstSameSize, firstLarger);
  const bool fast = sameSize <= 40 && shownWall <= 20;
  const bool sizes = otherSize <= 1.2 * sameSize && firstLarger <= 1.2 * firstSameSize;
  std::printf("  %s  selection CPU %.1f ms <= 40 ms; display and paint %.1f ms elapsed <= 20 ms\n",
              fast ? "met    " : "NOT MET", sameSize, shownWall);
  std::printf("  %s  change of size %.1f ms <= 1.2 x one size %.1f ms; first larger image %.1f ms <= 1.2 x %.1f ms\n",
              sizes ? "met    " : "NOT MET", otherSize, 1.2 * sameSize, firstLarger, 1.2 * firstSameSize);
  return met && twins && fast && sizes ? 0 : 1;
}
