#include "measurement.h"

#include "dicom_file.h"
#include "stored_pixels.h"

#include <fstream>
#include <functional>
#include <sstream>

const char* const kNoRoiPlacedMessage = "Aucune ROI n'a pu \xC3\xAAtre plac\xC3\xA9" "e sur l'image.";

std::vector<MeasuredRoi> measureRois(const TurnedView& view, const std::vector<RoiPlacement>& placements) {
  std::vector<MeasuredRoi> measured;
  measured.reserve(placements.size());
  for (const RoiPlacement& placement : placements) {
    const DiscStatistics statistics = measureDisc(view, placement.centerX, placement.centerY, placement.radius);
    if (statistics.count > 0)
      measured.push_back({placement, statistics});
  }
  return measured;
}

namespace {

const char* const kLineEnd = "\r\n";

// A statistic with two decimals and a decimal comma, as French spreadsheets read it.
std::string exportedStatistic(double value) {
  std::string digits = formatStatistic(value);
  for (char& c : digits)
    if (c == '.')
      c = ',';
  return digits;
}

void writeRow(std::ostream& out, const char* label, const std::vector<MeasuredRoi>& rois,
              const std::function<std::string(const MeasuredRoi&)>& field) {
  out << kLineEnd << label;
  for (const MeasuredRoi& roi : rois)
    out << ';' << field(roi);
}

}  // namespace

void writeBlock(DicomFile& file, const std::vector<MeasuredRoi>& rois, std::ostream& out) {
  out << file.getExportHeader();
  if (rois.empty())
    return;
  writeRow(out, "ROI", rois, [](const MeasuredRoi& roi) { return std::to_string(roi.placement.label); });
  writeRow(out, "Moyenne", rois, [](const MeasuredRoi& roi) { return exportedStatistic(roi.statistics.mean()); });
  writeRow(out, "\xC9" "cart-type", rois,
           [](const MeasuredRoi& roi) { return exportedStatistic(roi.statistics.stdDev()); });
  writeRow(out, "RSB", rois, [](const MeasuredRoi& roi) { return exportedStatistic(roi.statistics.snr()); });
  out << kLineEnd << std::string(83, '*') << kLineEnd << kLineEnd;
}

std::vector<MeasuredRoi> measureImage(DicomFile& file, const std::vector<std::string>& roiFiles,
                                      const std::string& option, StoredPixels& pixels) {
  pixels.read(file);
  std::vector<MeasuredRoi> rois = measureRois(pixels.view(quarterTurnOf(file)), placeRois(file, roiFiles, option));
  if (rois.empty())
    throw std::string(kNoRoiPlacedMessage);
  return rois;
}

std::string measureBlock(DicomFile& file, const std::vector<std::string>& roiFiles,
                         const std::string& option, StoredPixels& pixels) {
  std::ostringstream block;
  writeBlock(file, measureImage(file, roiFiles, option, pixels), block);
  return block.str();
}

bool appendToFile(const std::string& fileName, const std::string& bytes) {
  std::ofstream out(fileName, std::ios::app | std::ios::binary);
  if (!out.is_open())
    return false;
  out << bytes;
  out.close();
  return !out.fail();
}
