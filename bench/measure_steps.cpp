// Prints where the time of measuring one image goes, step by step, for each image given.
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "examination.h"
#include "measurement.h"
#include "uniformity.h"
#include "stored_pixels.h"
#include "turned_image.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: falvane-bench-steps ROI_FILE IMAGE...\n");
    return 2;
  }
  const std::vector<std::string> roiFiles{argv[1]};
  const std::string option = "CR et DR";
  // The widths match the rows below, where a number and its "ms" fill one heading: 8 + 2 = 10
  // characters, or 10 + 2 = 12.
  std::printf("%-28s%10s%10s%10s%10s%10s%12s%10s%12s%12s\n", "image", "header", "layout", "pixels", "place", "discs",
              "uniformity", "picture", "export", "window");
  // As the programs keep them: one pixel buffer for every image.
  StoredPixels pixels;
  ExaminationSettings settings;
  settings.rois = {std::string(), roiFiles, option};
  for (int i = 2; i < argc; ++i) {
    auto start = Clock::now();
    DicomFile file(argv[i]);
    file.isForProcessing();
    const double header = since(start);

    start = Clock::now();
    // The result is dropped, as the call is made only for its time.
    file.getImageDefect();
    const double layout = since(start);

    start = Clock::now();
    // This has to come before the view below, which gives access to the samples held in this
    // buffer. The discs, uniformity and picture steps all go through that view.
    pixels.read(file);
    const double read = since(start);

    start = Clock::now();
    const TurnedView view = pixels.view(quarterTurnOf(file));
    const std::vector<RoiPlacement> placements = placeRois(file, settings.rois);
    const double place = since(start);
    start = Clock::now();
    const std::vector<MeasuredRoi> rois = measureRois(view, placements);
    const double measure = since(start);

    start = Clock::now();
    // The discs measured in the step before are passed in, so their cost stays out of this column.
    analyseUniformity(view, turnedSpacing(file.getSpacing(), quarterTurnOf(file)), UniformitySettings(), rois);
    const double uniformity = since(start);

    start = Clock::now();
    const double spacing[3] = {1, 1, 1}, origin[3] = {0, 0, 0};
    turnedCopy(view, spacing, origin);
    const double picture = since(start);

    start = Clock::now();
    // This and the next step each time a whole examination instead of one more stage, so the
    // columns are not parts of a sum. Both are handed the shared buffer again, which is why they
    // come after the last use of the view.
    exportBlock(file, examineImage(file, settings, pixels, WithUniformity::No));
    const double exported = since(start);

    start = Clock::now();
    examineImage(file, settings, pixels, WithUniformity::Yes, true);
    const double window = since(start);
    std::printf("%-28.28s%8.1fms%8.1fms%8.1fms%8.2fms%8.2fms%10.1fms%8.1fms%10.1fms%10.1fms\n", argv[i], header,
                layout, read, place, measure, uniformity, picture, exported, window);
  }
  return 0;
}
