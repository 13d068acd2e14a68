// Prints where the time of measuring one image goes, step by step, for each image given.
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "roi_files.h"

#include <vtkGDCMImageReader2.h>
#include <vtkImageData.h>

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
  std::printf("%-28s%10s%10s%10s%10s%12s%14s\n", "image", "header", "canRead", "read", "turn",
              "loadImage", "measureImage");
  for (int i = 2; i < argc; ++i) {
    auto start = Clock::now();
    DicomFile file(argv[i]);
    file.isForProcessing();
    const double header = since(start);

    start = Clock::now();
    vtkNew<vtkGDCMImageReader2> reader;
    reader->CanReadFile(argv[i]);
    const double canRead = since(start);

    start = Clock::now();
    reader->SetFileName(argv[i]);
    reader->Update();
    const double read = since(start);

    start = Clock::now();
    vtkSmartPointer<vtkImageData> turned = turnBySamples(reader->GetOutput(), QuarterTurn::CounterClockwise);
    const double turn = since(start);

    // A viewer as the window and the export prepare it: the whole load, ROIs and statistics
    // included, then the export's measurement without the display's window/level.
    const auto timed = [&file, roiFile = argv[1]](void (DicomViewer::*load)(DicomFile*)) {
      DicomViewer viewer;
      viewer.addRoiFiles({roiFile});
      viewer.setRoiOption("CR et DR");
      const auto begin = Clock::now();
      (viewer.*load)(&file);
      return since(begin);
    };
    const double window = timed(&DicomViewer::loadImage);
    const double exported = timed(&DicomViewer::measureImage);
    std::printf("%-28.28s%8.1fms%8.1fms%8.1fms%8.1fms%10.1fms%12.1fms\n", argv[i], header, canRead,
                read, turn, window, exported);
  }
  return 0;
}
