#pragma once

#include "history_database.h"

#include <string>
#include <vector>

// How a quantity followed over time is judged against its reference.
enum class Criterion {
  // |X - X_ref| / |X_ref| in %, against the tolerance in %: the means and SNRs of the circles,
  // mAs, and the mean PV and SNR of the analysed area.
  Relative,
  // |X - X_ref| in points of %, against a tolerance of its own: the largest deviations of the
  // uniformity analysis, which are already percentages of their image and are judged first by
  // the image's own uniformity verdict.
  Points,
};

// The tolerances of the comparison with the reference. Read once from [historique] (tolerance,
// tolerance_points), replaced for a run by --baseline-tolerance and --baseline-tolerance-points:
// the window, falvane-export, its baseline report and the PDF report judge with the same ones.
struct BaselineCriteria {
  double relativePct = 10.0;  // largest relative change, in %
  double points = 5.0;        // largest change of a uniformity deviation, in points of %
  double tolerance(Criterion criterion) const { return criterion == Criterion::Relative ? relativePct : points; }
};

// "écart relatif (%)", "différence (points de %)".
std::string criterionText(Criterion criterion);
// "|X - Xréf| / Xréf ≤ 10 %", "|X - Xréf| ≤ 5 points": the rule with its tolerance (UTF-8).
std::string criterionRule(Criterion criterion, const BaselineCriteria& criteria);

// One quantity of an image against the same quantity of its reference.
struct BaselineDeviation {
  enum class Result { Within, Beyond, Absent, NotComputable };
  std::string quantity;  // "ROI 1 moyenne", "ROI 1 RSB", "mAs", "PV moyenne", ... (UTF-8)
  Criterion criterion = Criterion::Relative;
  double value = 0.0;
  double reference = 0.0;
  double deviation = 0.0;  // in % or in points, by the criterion; NaN when there is none
  double tolerance = 0.0;
  // Absent: the image or its reference has no value (a header without the tag); not computable:
  // a figure that has none (a flat circle's SNR) or a reference of 0. Neither is beyond.
  Result result = Result::Within;
  bool exceeds() const { return result == Result::Beyond; }
};

// "dans la tolérance", "hors tolérance", "absent", "non calculable".
std::string resultText(BaselineDeviation::Result result);

struct BaselineComparison {
  std::vector<BaselineDeviation> deviations;
  // Exposure settings that differ from the reference's (kV, anode, filter), in French.
  std::vector<std::string> warnings;
  bool exceeds() const;
  // The quantities that one of the two images lacks ("mAs"), listed apart.
  std::vector<std::string> missing() const;
};

// The image against its reference: each circle's mean and SNR (by ROI number), mAs, the mean PV
// and SNR of the analysed area (relative change), the largest |d_PV| and |d_SNR| (difference in
// points), and a warning for each of kV, anode and filter that differs.
BaselineComparison compareWithBaseline(const ImageRecord& image, const ImageRecord& reference,
                                       const BaselineCriteria& criteria);

// The baseline report: a header line, then for each image one line per quantity compared with
// the reference valid at its date, and one per exposure setting that differs; written like the
// export file (";", decimal comma, ISO-8859-1, CR LF, dates as "06/01/2025 14:10:00").
std::string baselineReportHeader();
// The lines of the images of those UIDs, in the order of their unit, plate or detector, size
// class, acquisition date and UID, whatever the order of the list: the same images always give
// the same bytes. An image without a date is said so, compared with nothing.
std::string baselineReport(HistoryDatabase& history, const std::vector<std::string>& uids,
                           const BaselineCriteria& criteria);
// One image's lines; `reference` is null for an image without a date.
std::string baselineReportLines(const ImageRecord& image, const Reference* reference,
                                const BaselineComparison& comparison);
