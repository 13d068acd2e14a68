#pragma once

#include "disc_statistics.h"
#include "quarter_turn.h"
#include "roi_placement.h"

#include <string>
#include <vector>

class DicomFile;
class StoredPixels;

struct MeasuredRoi {
  RoiPlacement placement;
  DiscStatistics statistics;
};

// "Aucune ROI n'a pu être placée sur l'image.": the message of a FalvaneError of kind
// CannotMeasure for an image on which no ROI of its set could be placed.
extern const char* const kNoRoiPlacedMessage;

// The statistics of each placed disc, in the order of the placements. A disc that covers no
// stored pixel is left out, like a ROI outside the image.
std::vector<MeasuredRoi> measureRois(const TurnedView& view, const std::vector<RoiPlacement>& placements);

// The export block of one image: lines 1 to 14 of its header, then, when there are ROIs, the
// rows "ROI", "Moyenne", "Écart-type" and "RSB" and a line of stars. ISO-8859-1, CR LF.
std::string exportBlock(const DicomFile& file, const std::vector<MeasuredRoi>& rois);

// Reads, turns and measures one image with the ROI set given: its circles' statistics. The
// pixels are read into `pixels`, kept for the next image (and for the picture, `withRange`
// taking the value range as they are read). Throws what reading the pixels or the ROI
// definitions throws, and a FalvaneError of kind CannotMeasure when no ROI could be placed: a
// block without statistics is no measurement.
std::vector<MeasuredRoi> measureImage(const DicomFile& file, const RoiSet& rois, StoredPixels& pixels,
                                      bool withRange = false);
// The same figures, reading only the rows under the discs where it can: the pixels are then
// fit for nothing else until the next read.
std::vector<MeasuredRoi> measureImageDiscs(const DicomFile& file, const RoiSet& rois, StoredPixels& pixels);
