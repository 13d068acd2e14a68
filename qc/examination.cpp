#include "examination.h"

#include "dicom_file.h"
#include "app_version.h"
#include "history_database.h"
#include "judgment_criteria.h"
#include "roi_files.h"
#include "stored_pixels.h"

#include <cmath>
#include <filesystem>

ImageField imageFieldOf(const DicomFile& file, const StoredPixels& pixels, const ExclusionZones& zones,
                        const DetectorResponses& responses) {
  ImageField image;
  std::string photometric = file.getPhotometricInterpretation();
  removeSpaces(photometric);
  image.monochrome1 = photometric == "MONOCHROME1";
  image.lowest = pixels.storedLowest();
  image.highest = pixels.storedHighest();
  image.zones = zones.zonesFor(file);
  image.response = responses.responseFor(file);
  image.computedRadiography = file.getTrimmed(HeaderField::SopClassUid) == kComputedRadiographyUid ||
                              !file.getTrimmed(HeaderField::PlateId).empty();
  return image;
}

UniformitySettings uniformitySettingsFor(const DicomFile& file, const ExaminationSettings& settings) {
  UniformitySettings uniformity = settings.uniformity;
  const DetectorResponse response = settings.responses.responseFor(file);
  if (!std::isnan(response.darkLevel))
    uniformity.offset = response.darkLevel;
  return uniformity;
}

DetectorResponses responsesOfUnits(const std::vector<UnitEntry>& units, std::vector<std::string>& problems) {
  DetectorResponses responses;
  for (const UnitEntry& unit : units) {
    DetectorResponse response;
    std::string problem;
    if (!parseDetectorResponse(unit.response, response, problem))
      problems.push_back(unit.serialNumber + "/" + unit.detectorId + " : " + problem);
    response.darkLevel = unit.darkLevel;
    // Every unit recorded is in the register: its detector is known once someone said how it reads.
    response.known = !unit.response.empty() || !std::isnan(unit.darkLevel);
    responses.byDetector[detectorKey(unit.serialNumber, unit.detectorId)] = response;
  }
  return responses;
}

Examination examineImage(const DicomFile& file, const ExaminationSettings& settings, StoredPixels& pixels,
                         WithUniformity uniformity, bool forDisplay,
                         const std::function<void(const StoredPixels&)>& pixelsRead) {
  Examination examination;
  examination.circles = measureImage(file, settings.rois, pixels, forDisplay);
  if (pixelsRead)
    pixelsRead(pixels);
  examination.turn = quarterTurnOf(file);
  if (uniformity == WithUniformity::Yes)
    examination.uniformity = analyseUniformity(pixels.wholeView(examination.turn),
                                               turnedSpacing(file.getSpacing(), examination.turn),
                                               uniformitySettingsFor(file, settings), examination.circles,
                                               imageFieldOf(file, pixels, settings.zones, settings.responses));
  return examination;
}

std::string exportBlock(const DicomFile& file, const Examination& examination) {
  return exportBlock(file, examination.circles);
}

ImageRecord historyRecord(const DicomFile& file, const Examination& examination, const ExaminationSettings& settings,
                          const BaselineCriteria& reproducibility, bool withHash) {
  ImageRecord record = imageRecord(file, examination.circles,
                                   examination.uniformity ? &*examination.uniformity : nullptr, withHash);
  if (record.uniformity)
    record.uniformity->criteria =
        judgmentCriteria(uniformitySettingsFor(file, settings), settings.responses.responseFor(file),
                         settings.zones.zonesFor(file), reproducibility,
                         std::filesystem::path(roiFileFor(file, settings.rois)).filename().string(), kAppVersion);
  return record;
}
