#pragma once

#include "admission.h"
#include "baseline.h"
#include "detector_response.h"
#include "exclusion_zones.h"
#include "measurement.h"
#include "quarter_turn.h"
#include "roi_placement.h"
#include "tomosynthesis.h"
#include "tomosynthesis_settings.h"
#include "uniformity.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class DicomFile;
class StoredPixels;
struct ImageRecord;
struct UnitEntry;

// What every image is examined with.
struct ExaminationSettings {
  RoiSet rois;
  UniformitySettings uniformity;
  ExclusionZones zones;  // left out of the uniformity analysis
  AdmissionSettings admission;  // the classes admitted besides mammography for processing
  DetectorResponses responses;  // each unit's dark level, response, block and plane, from the register
  TomosynthesisSettings tomosynthesis;  // the plane analysed in a volume, its tolerances and the profile's
};

// One admitted image as the program judges it: its circles measured on the stored pixels through
// the turn and, when asked, its uniformity. The window, falvane-export and the report all make
// their numbers from it.
struct Examination {
  QuarterTurn turn = QuarterTurn::None;
  std::vector<MeasuredRoi> circles;
  std::optional<UniformityResult> uniformity;
  // A tomosynthesis object: the plane (or the central projection) analysed, and the profile over
  // every frame when the uniformity is asked for.
  std::optional<StackExamination> stack;
};

enum class WithUniformity { No, Yes };

// Reads the image's pixels into `pixels` (kept for the next image, and for the picture when
// `forDisplay` takes the value range as they are read), places and measures its circles and,
// when asked, analyses its uniformity. Of a reconstructed volume, the plane nearest the height
// of the settings is examined, with the tomosynthesis tolerances, and with the uniformity each
// plane is read once, one at a time, for the profile; of projections, the central one (nearest 0°)
// as a 2D image, and the profile of every projection. `pixels` then holds the frame examined.
// Throws a FalvaneError: the pixels cannot be read, no ROI
// set fits, no ROI could be placed.
Examination examineImage(const DicomFile& file, const ExaminationSettings& settings, StoredPixels& pixels,
                         WithUniformity uniformity, bool forDisplay = false);

// What the uniformity analysis needs of an image besides its values: its photometric
// interpretation, the range of its stored bits, its zones, its unit's response, whether it is a CR
// plate (SOP class CR, or a plate ID).
ImageField imageFieldOf(const DicomFile& file, const StoredPixels& pixels, const ExclusionZones& zones,
                        const DetectorResponses& responses = {});
// The uniformity settings for that image: its unit's dark level, when the register has one,
// instead of the offset.
UniformitySettings uniformitySettingsFor(const DicomFile& file, const ExaminationSettings& settings);
// The tomosynthesis settings for that image: its unit's block and plane, when the register has
// them, instead of the file's.
TomosynthesisSettings tomosynthesisSettingsFor(const DicomFile& file, const ExaminationSettings& settings);
// The responses of the register's units, by detectorKey, known for the units given a response or
// a dark level, with the block and plane of the units given one; a response the register holds that cannot be read is named in `problems` and
// left linear.
DetectorResponses responsesOfUnits(const std::vector<UnitEntry>& units, std::vector<std::string>& problems);

// What the history keeps of a tomosynthesis object's profile: every frame with its finding.
ImageRecord::StackProfile stackProfileRecord(const StackExamination& stack);

// The image's block of the export file.
std::string exportBlock(const DicomFile& file, const Examination& examination);
// The image's record for the history (hashing the file unless told not to), its judgment with
// the criteria that made it: the settings, the zones of the image, the reproducibility
// tolerances, the ROI file and the program's version.
ImageRecord historyRecord(const DicomFile& file, const Examination& examination, const ExaminationSettings& settings,
                          const BaselineCriteria& reproducibility, bool withHash = true);
