/*
 * Measures the ROI discs of an image and writes their statistics as semicolon-separated rows.
 * measureImageDiscs and measureImage both fill the caller's StoredPixels, view it through the
 * file's quarter turn and pass it with the placements to measureRois; the first asks only for the
 * rows under the discs. Both throw rather than return an empty list.
 */
#include "measurement.h"

#include "dicom_file.h"
#include "falvane_error.h"
#include "header_text.h"
#include "stored_pixels.h"

#include <exception>
#include <functional>
#include <sstream>

const char* const kNoRoiPlacedMessage = "Aucune ROI n'a pu être placée sur l'image.";

// Statistics and placements are matched by index, so the places must keep the placements' order. A
// disc that holds no pixel is dropped: the result can be shorter, and each ROI is known by its
// label, not its position.
std::vector<MeasuredRoi> measureRois(const TurnedView& view, const std::vector<RoiPlacement>& placements) {
  std::vector<MeasuredRoi> measured;
  measured.reserve(placements.size());
  std::vector<DiscPlace> places;
  places.reserve(placements.size());
  for (const RoiPlacement& placement : placements)
    places.push_back({placement.centerX, placement.centerY, placement.radius});
  const std::vector<DiscStatistics> statistics = measureDiscs(view, places);
  for (std::size_t i = 0; i < placements.size(); ++i)
    if (statistics[i].count > 0)
      measured.push_back({placements[i], statistics[i]});
  return measured;
}

namespace {

const char* const kLineEnd = "\r\n";

// A statistic with two decimals and a decimal comma, as French spreadsheets read it.
std::string exportedStatistic(double value) { return frenchNumber(value, 2); }

void writeRow(std::ostream& out, const char* label, const std::vector<MeasuredRoi>& rois,
              const std::function<std::string(const MeasuredRoi&)>& field) {
  // The line end comes before the label, so the first row also ends the header's last line; each
  // value brings its own separator, as in "ROI;1;2".
  out << kLineEnd << label;
  for (const MeasuredRoi& roi : rois)
    out << ';' << field(roi);
}

}  // namespace

std::string exportBlock(const DicomFile& file, const std::vector<MeasuredRoi>& rois) {
  std::ostringstream out;
  out << file.getExportHeader();
  // Without ROIs the block is the header alone, with no closing line of asterisks.
  if (rois.empty())
    return out.str();
  writeRow(out, "ROI", rois, [](const MeasuredRoi& roi) { return std::to_string(roi.placement.label); });
  writeRow(out, "Moyenne", rois, [](const MeasuredRoi& roi) { return exportedStatistic(roi.statistics.mean()); });
  // The only label with an accent, hence the conversion. The temporary string lives until writeRow
  // returns, so its c_str() stays valid.
  writeRow(out, toLatin1Text("Écart-type").c_str(), rois,
           [](const MeasuredRoi& roi) { return exportedStatistic(roi.statistics.stdDev()); });
  writeRow(out, "RSB", rois, [](const MeasuredRoi& roi) { return exportedStatistic(roi.statistics.snr()); });
  out << kLineEnd << std::string(83, '*') << kLineEnd << kLineEnd;
  return out.str();
}

std::vector<MeasuredRoi> measureImageDiscs(const DicomFile& file, const RoiSet& rois, StoredPixels& pixels) {
  // Placed from the header first, to read only the rows under the discs; a file whose pixels
  // cannot be read says so before a missing ROI set is reported, as when it is read whole.
  std::vector<RoiPlacement> placements;
  std::exception_ptr notPlaced;
  try {
    placements = placeRois(file, rois);
  } catch (...) {
    notPlaced = std::current_exception();
  }
  if (notPlaced) {
    // If this read throws, its error replaces the one kept from the placement; otherwise that one
    // is rethrown with its own type.
    pixels.read(file);
    std::rethrow_exception(notPlaced);
  }
  std::vector<DiscPlace> places;
  places.reserve(placements.size());
  for (const RoiPlacement& placement : placements)
    places.push_back({placement.centerX, placement.centerY, placement.radius});
  const QuarterTurn turn = quarterTurnOf(file);
  // The turn and discs given here must be those measured below, since other rows may not have been
  // read.
  pixels.readForDiscs(file, turn, places);
  std::vector<MeasuredRoi> measured = measureRois(pixels.view(turn), placements);
  if (measured.empty())
    throw FalvaneError(FalvaneError::Kind::CannotMeasure, kNoRoiPlacedMessage);
  return measured;
}

std::vector<MeasuredRoi> measureImage(const DicomFile& file, const RoiSet& rois, StoredPixels& pixels,
                                      bool withRange) {
  // Read before the ROIs are placed, so unreadable pixels are reported ahead of a placement error,
  // as in measureImageDiscs.
  pixels.read(file, withRange);
  std::vector<MeasuredRoi> measured = measureRois(pixels.view(quarterTurnOf(file)), placeRois(file, rois));
  if (measured.empty())
    throw FalvaneError(FalvaneError::Kind::CannotMeasure, kNoRoiPlacedMessage);
  return measured;
}
