#pragma once

#include "baseline.h"
#include "history_database.h"

#include <string>
#include <vector>

// What is wrong with a recorded image, one finding a line, in French (UTF-8): its uniformity
// verdict when it is not "Conforme" (with the criteria not met, or why it could not be judged),
// each quantity beyond its criterion against `reference` (its value, the reference's with its
// date, the deviation and the limit), and each change of kV, anode or filter from the reference
// (old and new value). Empty when the image is conforming. The reproducibility tolerances are
// the ones its judgment was made with (`fallback` for a judgment that did not keep them). The
// one place that decides what the node alerts on and what the report lists.
std::vector<std::string> imageFindings(const ImageRecord& image, const Reference* reference,
                                       const BaselineCriteria& fallback);
