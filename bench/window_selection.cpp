// Prints what selecting an image costs in the window, for a MONOCHROME2 flat field and its
// MONOCHROME1 twin (3328 x 4096 pixels), beside the export of the same image, each against its
// target, and the part of it that the uniformity analysis takes. Needs a display (run it under xvfb-run on a machine without one).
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

std::string writeFlatField(const QString& folder, const std::string& photometric) {
  SyntheticDicom image;
  image.columns = 3328;
  image.rows = 4096;
  image.photometric = photometric;
  image.spacing("0.07\\0.07");
  image.set(0x0020, 0x0062, "L");
  auto random = std::make_shared<std::mt19937>(1234u);
  auto noise = std::make_shared<std::normal_distribution<double>>(0.0, 40.0);
  const bool inverted = photometric == "MONOCHROME1";
  image.pixel = [=](unsigned, unsigned) {
    const double value = 3000.0 + (*noise)(*random);
    return inverted ? 16383.0 - value : value;
  };
  const std::string path = (folder + "/" + QString::fromStdString(photometric) + ".dcm").toStdString();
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
    const double exported = bestOf(kRuns, [&] {
      exportBlock(file, examineImage(file, settings, pixels, WithUniformity::No));
    });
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
    const bool ok = loaded - analysed <= 2 * exported;
    met = met && ok;
    std::printf("%s: selection %.1f ms = reading and measuring %.1f ms (uniformity %.1f ms, %.0f %% of the selection) "
                "+ rendering %.1f ms; export %.1f ms\n",
                photometric, shown, loaded, analysed, 100 * analysed / shown, shown - loaded, exported);
    std::printf("  %s  selection without the uniformity %.1f ms <= 2 x export + rendering %.1f ms\n",
                ok ? "met    " : "NOT MET", shown - analysed, 2 * exported + (shown - loaded));
  }
  const bool twins = selection[1] <= 1.1 * selection[0];
  std::printf("  %s  MONOCHROME1 selection %.1f ms <= 1.1 x MONOCHROME2 %.1f ms\n", twins ? "met    " : "NOT MET",
              selection[1], 1.1 * selection[0]);
  return met && twins ? 0 : 1;
}
