/*
 * Examines one admitted image: reads its pixels, measures its circles, analyses its uniformity
 * when asked, and turns the result into the history's record. An image with a frame geometry goes
 * to examineStack, which measures one chosen frame like a 2D image and can then go through the
 * frames for a profile. The frames share one StoredPixels, so what is needed of a frame is taken
 * before the next is read. The analysis and the record's criteria get their settings from the same
 * helpers, so historyRecord must be given the settings examineImage had.
 */
#include "examination.h"

#include "dicom_file.h"
#include "falvane_error.h"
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
  // DICOM pads a text value to an even length: the 11 characters of MONOCHROME1 are stored with a
  // space after them, which would make the comparison fail.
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
  // NaN stands for a dark level the register does not give; the offset of the settings then stays.
  if (!std::isnan(response.darkLevel))
    uniformity.offset = response.darkLevel;
  // A reconstructed plane is judged with the tomosynthesis tolerances, and its criteria say so.
  if (const FrameGeometry* geometry = file.getFrameGeometry(); geometry && geometry->stack == FrameStack::Planes) {
    // Only the two tolerances change; the other settings stay those of a 2D image. Projections
    // keep the 2D tolerances too.
    uniformity.tolerancePv = settings.tomosynthesis.tolerancePv;
    uniformity.toleranceSnr = settings.tomosynthesis.toleranceSnr;
  }
  return uniformity;
}

TomosynthesisSettings tomosynthesisSettingsFor(const DicomFile& file, const ExaminationSettings& settings) {
  return tomosynthesisSettingsOfUnit(settings.tomosynthesis, settings.responses.tomosynthesisFor(file));
}

DetectorResponses responsesOfUnits(const std::vector<UnitEntry>& units, std::vector<std::string>& problems) {
  DetectorResponses responses;
  for (const UnitEntry& unit : units) {
    DetectorResponse response;
    std::string problem;
    if (!parseDetectorResponse(unit.response, response, problem))
      problems.push_back(unit.serialNumber + "/" + unit.detectorId + " : " + problem);
    // Set apart from the parse, so a unit whose response text is refused still gets its dark
    // level.
    response.darkLevel = unit.darkLevel;
    // Every unit recorded is in the register: its detector is known once someone said how it reads.
    response.known = !unit.response.empty() || !std::isnan(unit.darkLevel);
    // Units that share a key replace one another: the last in the list counts.
    responses.byDetector[detectorKey(unit.serialNumber, unit.detectorId)] = response;
    // One of the two values is enough for an entry; the one not given goes in as NaN.
    if (!std::isnan(unit.blockThicknessMm) || !std::isnan(unit.planeMm))
      responses.tomosynthesisByDetector[detectorKey(unit.serialNumber, unit.detectorId)] =
          UnitTomosynthesis{unit.blockThicknessMm, unit.planeMm};
  }
  return responses;
}

namespace {

// The reference ROI of a plane: ROI 1 of its set, else the central 1 cm² square (a disc
// otherwise would need a ROI set that fits the volume).
struct ReferenceRoi {
  // Points into the vector given to referenceRoi, which must stay alive and unchanged while the
  // reference is used. Null when no circle is labelled 1: `square` then serves instead.
  const RoiPlacement* disc = nullptr;
  SampleRect square;
};

ReferenceRoi referenceRoi(const std::vector<MeasuredRoi>& circles, const TurnedView& view, TurnedSpacing spacing) {
  ReferenceRoi reference;
  for (const MeasuredRoi& circle : circles)
    if (circle.placement.label == 1)
      reference.disc = &circle.placement;
  // 10 mm in samples, each axis by its own spacing: at 0.1 mm a side is 100 samples. A spacing
  // above 20 mm would round to 0, hence the floor of one.
  const int sideP = std::max(1, static_cast<int>(std::lround(10.0 / spacing.p)));
  const int sideQ = std::max(1, static_cast<int>(std::lround(10.0 / spacing.q)));
  // Centred, with each end bound one past the last sample: a width of 1000 and a side of 100 give
  // 450 to 550.
  const int p0 = (view.storedWidth - sideP) / 2, q0 = (view.storedHeight - sideQ) / 2;
  reference.square = {p0, p0 + sideP, q0, q0 + sideQ};
  return reference;
}

// Mean, sd and SNR of the reference ROI on the view.
RectStatistics referenceStatistics(const ReferenceRoi& reference, const TurnedView& view) {
  if (!reference.disc)
    return rectStatistics(view, reference.square);
  const DiscStatistics disc = measureDisc(view, reference.disc->centerX, reference.disc->centerY, reference.disc->radius);
  RectStatistics statistics;
  statistics.count = disc.count;
  statistics.mean = disc.mean();
  statistics.sd = disc.stdDev();
  return statistics;
}

// A volume's plane or the central projection, as a 2D image, then with the uniformity every frame
// once, one at a time, for the profile; the frame examined is read again last, for the picture.
Examination examineStack(const DicomFile& file, const ExaminationSettings& settings, StoredPixels& pixels,
                         WithUniformity uniformity, bool forDisplay) {
  const FrameGeometry& geometry = *file.getFrameGeometry();
  StackExamination stack;
  stack.stack = geometry.stack;
  const bool planes = geometry.stack == FrameStack::Planes;
  const TomosynthesisSettings tomosynthesis = tomosynthesisSettingsFor(file, settings);
  // `chosen` is an index into geometry.frames, while `frame` is the number the pixel reader takes:
  // they must not be swapped. For projections the target is 0, the central one.
  stack.chosen = geometry.nearest(planes ? tomosynthesis.chosenHeightMm() : 0.0);
  stack.frame = geometry.frames[static_cast<std::size_t>(stack.chosen)].frame;
  stack.position = geometry.frames[static_cast<std::size_t>(stack.chosen)].position;
  stack.tolerancePct = planes ? tomosynthesis.tolerancePlanePct : tomosynthesis.toleranceProjectionPct;

  Examination examination;
  examination.turn = quarterTurnOf(file);
  pixels.read(file, forDisplay, stack.frame);
  std::vector<RoiPlacement> placements;
  // Only a volume that no ROI set fits goes on, with no placement; any other failure, or the same
  // one on projections, reaches the caller.
  try {
    placements = placeRois(file, settings.rois);
  } catch (const FalvaneError& error) {
    // A volume is followed by its reference ROI, which the central square stands for.
    if (!planes || error.kind() != FalvaneError::Kind::NoRoiSet)
      throw;
  }
  examination.circles = measureRois(pixels.view(examination.turn), placements);
  if (examination.circles.empty() && !planes)
    throw FalvaneError(FalvaneError::Kind::CannotMeasure, kNoRoiPlacedMessage);
  const TurnedSpacing spacing = turnedSpacing(file.getSpacing(), examination.turn);
  const ReferenceRoi reference = referenceRoi(examination.circles, pixels.view(examination.turn), spacing);
  // Taken now, while the pixels still hold the chosen frame: the profile's loop reads other frames
  // over it.
  const RectStatistics referenced = referenceStatistics(reference, pixels.view(examination.turn));
  stack.referenceSquare = !reference.disc;
  stack.referenceMean = referenced.mean;
  stack.referenceSd = referenced.sd;
  stack.referenceSnr = referenced.snr();
  // The profile comes only with the uniformity: without it a single frame is read and `profile`
  // stays empty.
  if (uniformity == WithUniformity::Yes) {
    examination.uniformity = analyseUniformity(pixels.wholeView(examination.turn), spacing,
                                               uniformitySettingsFor(file, settings),
                                               examination.circles,
                                               imageFieldOf(file, pixels, settings.zones, settings.responses));
    // Each frame over the same field: the analysed area of the frame examined.
    const SampleRect field = examination.uniformity->area.empty()
                                 ? SampleRect{0, pixels.view(examination.turn).storedWidth, 0,
                                              pixels.view(examination.turn).storedHeight}
                                 : examination.uniformity->area;
    // Each read replaces the frame before, so the view is taken again and its figures go into the
    // entry before the next turn. `field` is a copy fixed beforehand, the same for all frames,
    // which keeps their means comparable.
    for (std::size_t i = 0; i < geometry.frames.size(); ++i) {
      const StackFrame& frame = geometry.frames[i];
      pixels.read(file, false, frame.frame);
      const TurnedView view = pixels.view(examination.turn);
      const RectStatistics inField = rectStatistics(view, field);
      StackEntry entry;
      entry.index = static_cast<int>(i);
      entry.frame = frame.frame;
      entry.position = frame.position;
      entry.fieldMean = inField.mean;
      entry.fieldSnr = inField.snr();
      // Projections keep these NaN, having no ROI figures in their profile; planes overwrite them
      // with the reference ROI, at the same place in each plane.
      entry.roiMean = entry.roiSnr = std::nan("");
      if (planes) {
        const RectStatistics roi = referenceStatistics(reference, view);
        entry.roiMean = roi.mean;
        entry.roiSnr = roi.snr();
      }
      stack.profile.push_back(entry);
    }
    // Judged once the list is complete; the loop itself leaves departurePct and departs alone,
    // which stackProfileRecord reads later.
    judgeProfile(stack.profile, geometry.stack, stack.tolerancePct);
    if (geometry.frames.back().frame != stack.frame)
      pixels.read(file, forDisplay, stack.frame);
  }
  examination.stack = std::move(stack);
  return examination;
}

}  // namespace

Examination examineImage(const DicomFile& file, const ExaminationSettings& settings, StoredPixels& pixels,
                         WithUniformity uniformity, bool forDisplay) {
  // A volume's frames are read one after the other into the same pixels: none is handed out.
  if (file.getFrameGeometry())
    return examineStack(file, settings, pixels, uniformity, forDisplay);
  Examination examination;
  // Only the discs' rows are read when nothing else looks at the pixels.
  const bool discsOnly = uniformity == WithUniformity::No && !forDisplay;
  // discsOnly is false whenever the uniformity is asked for, so the analysis below does not find
  // only the discs' rows in `pixels`. A change to the condition must keep that.
  examination.circles = discsOnly ? measureImageDiscs(file, settings.rois, pixels)
                                  : measureImage(file, settings.rois, pixels, forDisplay);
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

ImageRecord::StackProfile stackProfileRecord(const StackExamination& stack) {
  const bool planes = stack.stack == FrameStack::Planes;
  ImageRecord::StackProfile profile{planes ? "plan" : "projection", stack.tolerancePct, stack.chosen, {}};
  // The finding stays empty for a frame that does not depart. The values are given by position, so
  // their order must follow the fields of the row.
  for (const StackEntry& entry : stack.profile)
    profile.rows.push_back({entry.index, entry.frame, entry.position, entry.roiMean, entry.roiSnr, entry.fieldMean,
                            entry.fieldSnr, entry.departurePct,
                            !entry.departs ? std::string() : planes ? "artefact de plan" : "projection anormale"});
  return profile;
}

ImageRecord historyRecord(const DicomFile& file, const Examination& examination, const ExaminationSettings& settings,
                          const BaselineCriteria& reproducibility, bool withHash) {
  // A null pointer stands for an examination without uniformity. The criteria and the profile are
  // kept inside the record's uniformity, so both are skipped when it has none.
  ImageRecord record = imageRecord(file, examination.circles,
                                   examination.uniformity ? &*examination.uniformity : nullptr, withHash);
  const bool volume = examination.stack && examination.stack->stack == FrameStack::Planes;
  // A volume's criteria name the block and plane it was judged on: its unit's may change since.
  const TomosynthesisSettings tomosynthesis = tomosynthesisSettingsFor(file, settings);
  if (record.uniformity)
    record.uniformity->criteria =
        judgmentCriteria(uniformitySettingsFor(file, settings), settings.responses.responseFor(file),
                         settings.zones.zonesFor(file), reproducibility,
                         std::filesystem::path(roiFileFor(file, settings.rois)).filename().string(), kAppVersion,
                         volume ? &tomosynthesis : nullptr);
  if (examination.stack && record.uniformity)
    record.uniformity->profile = stackProfileRecord(*examination.stack);
  if (volume) {
    // The volume's follow-up: its plane, and its reference ROI as ROI 1 when no set placed one.
    const StackExamination& stack = *examination.stack;
    record.test = "tomosynthèse";
    // The index in the frame geometry, as in the profile's rows, not the frame number in the file.
    record.plane = stack.chosen;
    record.planeHeightMm = stack.position;
    // No circle is labelled 1 in this case, so the square can take that number. It goes first:
    // circles 2 and 3 become 1, 2, 3, and a volume without circles gets this one alone.
    if (stack.referenceSquare)
      record.circles.insert(record.circles.begin(),
                            ImageRecord::Circle{1, stack.referenceMean, stack.referenceSd, stack.referenceSnr});
  }
  return record;
}
