#pragma once

#include "disc_statistics.h"
#include "quarter_turn.h"
#include "roi_placement.h"

#include <iosfwd>
#include <string>
#include <vector>

class DicomFile;
class StoredPixels;

struct MeasuredRoi {
  RoiPlacement placement;
  DiscStatistics statistics;
};

// Thrown (as a UTF-8 std::string) for an image on which no ROI of its set could be placed.
extern const char* const kNoRoiPlacedMessage;

// The statistics of each placed disc, in the order of the placements. A disc that covers no
// stored pixel is left out, like a ROI outside the image.
std::vector<MeasuredRoi> measureRois(const TurnedView& view, const std::vector<RoiPlacement>& placements);

// The export block of one image: lines 1 to 14 of its header, then, when there are ROIs, the
// rows "ROI", "Moyenne", "Écart-type" and "RSB" and a line of stars. ISO-8859-1, CR LF.
void writeBlock(DicomFile& file, const std::vector<MeasuredRoi>& rois, std::ostream& out);

// Reads, turns and measures one image with the ROI files and option given: its circles'
// statistics. The pixels are read into `pixels`, kept for the next image. Throws what reading the
// pixels or the ROI definitions throws, and kNoRoiPlacedMessage when no ROI could be placed.
std::vector<MeasuredRoi> measureImage(DicomFile& file, const std::vector<std::string>& roiFiles,
                                      const std::string& option, StoredPixels& pixels);

// Reads, turns and measures one image with the ROI files and option given, and returns its
// export block. The pixels are read into `pixels`, kept for the next image. Throws what reading
// the pixels or the ROI definitions throws, and kNoRoiPlacedMessage when no ROI could be placed:
// a block without statistics is no measurement.
std::string measureBlock(DicomFile& file, const std::vector<std::string>& roiFiles,
                         const std::string& option, StoredPixels& pixels);

// Appends bytes to the export file; false when it cannot be opened or written (a full disk, a
// device error), so that a failed write never passes for a written block.
bool appendToFile(const std::string& fileName, const std::string& bytes);
