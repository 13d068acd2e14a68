#include "examination.h"

#include "dicom_file.h"
#include "app_version.h"
#include "history_database.h"
#include "judgment_criteria.h"
#include "roi_files.h"
#include "stored_pixels.h"

#include <filesystem>

ImageField imageFieldOf(const DicomFile& file, const StoredPixels& pixels, const ExclusionZones& zones) {
  ImageField image;
  std::string photometric = file.getPhotometricInterpretation();
  removeSpaces(photometric);
  image.monochrome1 = photometric == "MONOCHROME1";
  image.lowest = pixels.storedLowest();
  image.highest = pixels.storedHighest();
  image.zones = zones.zonesFor(file);
  return image;
}

Examination examineImage(const DicomFile& file, const ExaminationSettings& settings, StoredPixels& pixels,
                         WithUniformity uniformity, bool forDisplay) {
  Examination examination;
  examination.circles = measureImage(file, settings.rois, pixels, forDisplay);
  examination.turn = quarterTurnOf(file);
  if (uniformity == WithUniformity::Yes)
    examination.uniformity = analyseUniformity(pixels.view(examination.turn),
                                               turnedSpacing(file.getSpacing(), examination.turn),
                                               settings.uniformity, examination.circles,
                                               imageFieldOf(file, pixels, settings.zones));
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
        judgmentCriteria(settings.uniformity, settings.zones.zonesFor(file), reproducibility,
                         std::filesystem::path(roiFileFor(file, settings.rois)).filename().string(), kAppVersion);
  return record;
}
