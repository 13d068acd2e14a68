#include "examination.h"

#include "dicom_file.h"
#include "history_database.h"
#include "stored_pixels.h"

Examination examineImage(const DicomFile& file, const ExaminationSettings& settings, StoredPixels& pixels,
                         WithUniformity uniformity, bool forDisplay) {
  Examination examination;
  examination.circles = measureImage(file, settings.rois, pixels, forDisplay);
  examination.turn = quarterTurnOf(file);
  if (uniformity == WithUniformity::Yes)
    examination.uniformity = analyseUniformity(pixels.view(examination.turn),
                                               turnedSpacing(file.getSpacing(), examination.turn),
                                               settings.uniformity, examination.circles);
  return examination;
}

std::string exportBlock(const DicomFile& file, const Examination& examination) {
  return exportBlock(file, examination.circles);
}

ImageRecord historyRecord(const DicomFile& file, const Examination& examination, bool withHash) {
  return imageRecord(file, examination.circles, examination.uniformity ? &*examination.uniformity : nullptr,
                     withHash);
}
