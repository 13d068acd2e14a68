#pragma once

#include "baseline.h"
#include "tomosynthesis_settings.h"
#include "uniformity.h"

#include <string>
#include <vector>

// The criteria that a judgment was made with, kept beside it in the history so that a later
// change of the settings never makes a recorded verdict contradict the criteria printed with it:
// "key=value" lines in a fixed order (decimal points), the uniformity settings under their keys
// of [uniformite] ("offset" the dark level the image was judged with, its unit's when the register
// has one), then "reponse" (the detector's response, as the register writes it), "zones",
// "tolerance", "tolerance_points", "rois" and "version", and of a reconstructed volume
// (`volume` given) "epaisseur_bloc_mm" and "plan_mm", the block and the height of the plane asked
// for (its unit's when the register has them). Two judgments made with the same criteria have the
// same text.
std::string judgmentCriteria(const UniformitySettings& uniformity, const DetectorResponse& response,
                             const std::vector<ExclusionZone>& zones,
                             const BaselineCriteria& reproducibility, const std::string& roiSet,
                             const std::string& version, const TomosynthesisSettings* volume = nullptr);

// The value of one key of a criteria text; empty when it holds none.
std::string criteriaValue(const std::string& criteria, const std::string& key);

// The reproducibility tolerances of a judgment; `fallback` for what its text does not hold (a
// judgment recorded before criteria were kept).
BaselineCriteria reproducibilityOf(const std::string& criteria, const BaselineCriteria& fallback);

// The criteria in French on one line, as the window and the report print them (UTF-8).
std::string criteriaSummary(const std::string& criteria);

// What a judgment recorded before criteria were kept says of them.
extern const char* const kCriteriaNotKept;
