#pragma once

#include "history_database.h"

#include <string>
#include <vector>

// One quantity of an image against the same quantity of its reference.
struct BaselineDeviation {
  std::string quantity;  // "ROI 1 moyenne", "ROI 1 RSB", "mAs", "PV moyenne", ... (UTF-8)
  double value = 0.0;
  double reference = 0.0;
  double deviationPct = 0.0;  // |value - reference| / |reference| x 100; NaN when it cannot be
  bool exceeds = false;       // beyond the tolerance, or not computable
};

struct BaselineComparison {
  std::vector<BaselineDeviation> deviations;
  // Exposure settings that differ from the reference's (kV, anode, filter), in French.
  std::vector<std::string> warnings;
  bool exceeds() const;
};

// The image against its reference: each circle's mean and SNR (by ROI number), mAs, and the
// uniformity figures when both have them, |X - X_ref| / X_ref in % against the tolerance; and a
// warning for each of kV, anode and filter that differs.
BaselineComparison compareWithBaseline(const ImageRecord& image, const ImageRecord& reference,
                                       double tolerancePct);

// The baseline report: a header line, then for each image one line per quantity compared with
// its reference, and one per exposure setting that differs; written like the export file (";",
// decimal comma, ISO-8859-1, CR LF).
std::string baselineReportHeader();
std::string baselineReportLines(const ImageRecord& image, const ImageRecord& reference,
                                const BaselineComparison& comparison, double tolerancePct);
