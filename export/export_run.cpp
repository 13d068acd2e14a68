/*
 * Measures one image and, only when settings are given, its uniformity.
 */
#include "export_run.h"

#include "stored_pixels.h"

#include <sstream>

ExportedImage measureForExport(DicomFile* file, const std::vector<std::string>& roiFiles, const std::string& option,
                               const UniformitySettings* uniformity) {
  StoredPixels pixels;
  ExportedImage image;
  image.circles = measureImage(*file, roiFiles, option, pixels);
  std::ostringstream block;
  writeBlock(*file, image.circles, block);
  image.block = block.str();
  // measureImage has to run first: the analysis takes the pixels object handed to it and the
  // circles it returned. Without settings, image.uniformity stays empty.
  if (uniformity) {
    const QuarterTurn turn = quarterTurnOf(*file);
    image.uniformity = analyseUniformity(pixels.view(turn), turnedSpacing(*file, turn), *uniformity, image.circles);
  }
  return image;
}
