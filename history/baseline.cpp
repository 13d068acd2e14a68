/*
 * Judges an image's figures against those of its reference image and writes the outcome as
 * semicolon-separated report lines. baselineReport loads the images from the history, sorts them,
 * asks the history for each one's reference, has compareWithBaseline build the deviations and
 * warnings, and passes both to baselineReportLines. Each deviation carries its own tolerance and
 * result, so the writing step judges nothing again. The column header comes from a separate call,
 * which the caller has to place first.
 */
#include "baseline.h"

#include "header_text.h"
#include "history_dates.h"
#include "judgment_criteria.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace {

using Result = BaselineDeviation::Result;

// What a missing figure means: a header without the tag, or a figure that has no value.
enum class WhenMissing { Absent, NotComputable };

// Builds one judged quantity. A NaN on either side settles the result before any arithmetic:
// Absent when the caller asks for it, as for mAs, otherwise NotComputable. With 112 against 100
// and a relative tolerance of 10, the deviation is 12 % and the result Beyond; 88 gives the same,
// since the sign is dropped.
BaselineDeviation deviation(const std::string& quantity, Criterion criterion, double value, double reference,
                            const BaselineCriteria& criteria, WhenMissing missing = WhenMissing::NotComputable) {
  // The deviation starts as NaN and stays so on the early returns; baselineReportLines then leaves
  // its cell empty.
  BaselineDeviation d{quantity, criterion, value, reference, std::nan(""), criteria.tolerance(criterion), Result::Within};
  if (std::isnan(value) || std::isnan(reference)) {
    d.result = missing == WhenMissing::Absent ? Result::Absent : Result::NotComputable;
    return d;
  }
  if (criterion == Criterion::Relative) {
    // 0 against 0 would divide to NaN, and NaN > tolerance is false, so without this test it would
    // pass for Within.
    if (reference == 0.0 || !std::isfinite(value) || !std::isfinite(reference)) {
      d.result = Result::NotComputable;
      return d;
    }
    d.deviation = std::abs(value - reference) / std::abs(reference) * 100.0;
  } else {
    d.deviation = std::abs(value - reference);
  }
  // Strictly greater, in line with the "≤" of criterionRule: 55 against 50 is 10 % and still
  // within a tolerance of 10.
  d.result = d.deviation > d.tolerance ? Result::Beyond : Result::Within;
  return d;
}

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string criterionText(Criterion criterion) {
  return criterion == Criterion::Relative ? "écart relatif (%)" : "différence (points de %)";
}

std::string criterionRule(Criterion criterion, const BaselineCriteria& criteria) {
  return criterion == Criterion::Relative
             ? "|X - Xréf| / Xréf ≤ " + frenchNumber(criteria.relativePct, 1) + " %"
             : "|X - Xréf| ≤ " + frenchNumber(criteria.points, 1) + " points";
}

std::string resultText(Result result) {
  switch (result) {
    case Result::Within: return "dans la tolérance";
    case Result::Beyond: return "hors tolérance";
    case Result::Absent: return "absent";
    default: return "non calculable";
  }
}

bool BaselineComparison::exceeds() const {
  return std::any_of(deviations.begin(), deviations.end(), [](const BaselineDeviation& d) { return d.exceeds(); });
}

std::vector<std::string> BaselineComparison::missing() const {
  std::vector<std::string> names;
  for (const BaselineDeviation& d : deviations)
    if (d.result == Result::Absent)
      names.push_back(d.quantity);
  return names;
}

// Circles are paired by label, not by position, so the two images may list them in different
// orders. A circle whose label the reference lacks adds no deviation, and missing() does not name
// it.
BaselineComparison compareWithBaseline(const ImageRecord& image, const ImageRecord& reference,
                                       const BaselineCriteria& criteria) {
  BaselineComparison comparison;
  for (const ImageRecord::Circle& circle : image.circles)
    for (const ImageRecord::Circle& then : reference.circles)
      if (then.label == circle.label) {
        const std::string roi = "ROI " + std::to_string(circle.label);
        comparison.deviations.push_back(deviation(roi + " moyenne", Criterion::Relative, circle.mean, then.mean, criteria));
        comparison.deviations.push_back(deviation(roi + " RSB", Criterion::Relative, circle.snr, then.snr, criteria));
      }
  comparison.deviations.push_back(
      deviation("mAs", Criterion::Relative, image.mas, reference.mas, criteria, WhenMissing::Absent));
  // Needs the analysis on both sides: if one image has none, these four quantities are left out
  // rather than marked absent.
  if (image.uniformity && reference.uniformity) {
    const ImageRecord::Uniformity &now = *image.uniformity, &then = *reference.uniformity;
    comparison.deviations.push_back(deviation("PV moyenne", Criterion::Relative, now.pvMean, then.pvMean, criteria));
    comparison.deviations.push_back(deviation("RSB moyen", Criterion::Relative, now.snrMean, then.snrMean, criteria));
    // Largest deviations are percentages already, a few points that noise moves: compared as a
    // difference of points, never as a relative change of a maximum.
    comparison.deviations.push_back(deviation("Écart PV max", Criterion::Points, now.maxDPv, then.maxDPv, criteria));
    // From 2 to 4 the change is 2 points, within the default 5, where a relative rule would see
    // 100 %.
    comparison.deviations.push_back(deviation("Écart RSB max", Criterion::Points, now.maxDSnr, then.maxDSnr, criteria));
  }
  // NaN differs from itself, so two headers without a kV would warn if the second test were
  // dropped. A kV known on one side only does warn.
  if (image.kvp != reference.kvp && !(std::isnan(image.kvp) && std::isnan(reference.kvp)))
    comparison.warnings.push_back("kV différent de la référence (" + shown(image.kvp) + " au lieu de " +
                                  shown(reference.kvp) + ")");
  if (image.anode != reference.anode)
    comparison.warnings.push_back("anode différente de la référence (" + image.anode + " au lieu de " +
                                  reference.anode + ")");
  if (image.filter != reference.filter)
    comparison.warnings.push_back("filtre différent de la référence (" + image.filter + " au lieu de " +
                                  reference.filter + ")");
  return comparison;
}

namespace {

const char* const kLineEnd = "\r\n";

std::string cell(const std::string& utf8) { return csvTextField(toLatin1Text(utf8)); }

// A figure of the report: "absent" for a value the header lacks.
std::string figure(double value, Result result) {
  // Tested per figure: when only the reference lacks the mAs, the image's value is still printed
  // and the other cell says "absent".
  return std::isnan(value) && result == Result::Absent ? toLatin1Text("absent") : frenchNumber(value, 2);
}

}  // namespace

std::string baselineReportHeader() {
  return toLatin1Text("Fichier;Date;Numéro de série;Plaque ou détecteur;Format;Référence;"
                      "Date de la référence;Grandeur;Critère;Valeur;Valeur de référence;Écart;"
                      "Tolérance;Résultat") +
         kLineEnd;
}

std::string baselineReportLines(const ImageRecord& image, const Reference* reference,
                                const BaselineComparison& comparison) {
  // The first seven of the fourteen columns, shared by the image's lines and ending with a
  // separator. Without a reference its two cells stay empty, so the columns after them do not
  // shift.
  const std::string start = csvTextField(pathAsLatin1(image.path)) + ";" + cell(exportDateTime(image.acquired)) + ";" +
                            cell(image.serialNumber) + ";" + cell(image.detectorId) + ";" + cell(image.sizeClass) + ";" +
                            (reference ? csvTextField(pathAsLatin1(reference->image.path)) + ";" +
                                             cell(exportDateTime(reference->image.acquired))
                                       : std::string(";")) +
                            ";";
  // The image's uniformity verdict with the criteria that judged it, which a later change of the
  // settings leaves as they were.
  std::string verdict;
  if (image.uniformity) {
    std::string criteria = criteriaSummary(image.uniformity->criteria);
    // ISO-8859-1 has no "≤", so "<=" is written instead. Searching on from the same place still
    // ends, because the replacement does not contain the sign looked for.
    for (std::size_t at = criteria.find("≤"); at != std::string::npos; at = criteria.find("≤", at))
      criteria.replace(at, std::string("≤").size(), "<=");
    const ImageRecord::Uniformity& u = *image.uniformity;
    verdict = start + toLatin1Text("Homogénéité;") + cell(criteria) + ";;;;;" +
              cell(u.verdict + (u.failedCriteria.empty() ? "" : " : " + u.failedCriteria)) + kLineEnd;
  }
  // Six separators leave columns 8 to 13 empty and put the text in the result column. The
  // comparison is not read on this path or the next.
  if (!reference)
    return start + toLatin1Text(";;;;;;date inconnue : comparée à aucune référence") + kLineEnd + verdict;
  if (image.sopInstanceUid == reference->image.sopInstanceUid)
    return start + toLatin1Text("Référence;;;;;;image de référence") + kLineEnd + verdict;
  std::string lines;
  for (const BaselineDeviation& d : comparison.deviations)
    lines += start + cell(d.quantity) + ";" + cell(criterionText(d.criterion)) + ";" + figure(d.value, d.result) + ";" +
             figure(d.reference, d.result) + ";" + (std::isnan(d.deviation) ? std::string() : frenchNumber(d.deviation, 2)) +
             ";" + frenchNumber(d.tolerance, 2) + ";" + cell(resultText(d.result)) + kLineEnd;
  for (const std::string& warning : comparison.warnings)
    lines += start + toLatin1Text("Réglages;") + toLatin1Text("identique à la référence;") + cell(warning) + ";;;;" +
             toLatin1Text("à vérifier") + kLineEnd;
  return lines + verdict;
}

std::string baselineReport(HistoryDatabase& history, const std::vector<std::string>& uids,
                           const BaselineCriteria& criteria) {
  std::vector<ImageRecord> images;
  std::vector<std::string> seen = uids;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // A UID the history does not return is skipped without a line, and one given twice is reported
  // once.
  for (const std::string& uid : seen)
    if (std::optional<ImageRecord> image = history.find(uid))
      images.push_back(std::move(*image));
  // Unit, plate, size class, then date (unknown last) and UID: nothing of the order of the files.
  const auto key = [](const ImageRecord& image) {
    // false sorts before true, so the emptiness flag puts undated images after the dated ones; an
    // empty date string alone would come first.
    return std::make_tuple(image.serialNumber, image.detectorId, image.sizeClass, image.acquired.empty(),
                           image.acquired, image.sopInstanceUid);
  };
  std::sort(images.begin(), images.end(),
            [&key](const ImageRecord& a, const ImageRecord& b) { return key(a) < key(b); });
  std::string report;
  for (const ImageRecord& image : images) {
    const std::optional<Reference> reference = history.baselineOf(image);
    // With the tolerances the image was judged with.
    const BaselineCriteria own = reproducibilityOf(image.uniformity ? image.uniformity->criteria : std::string(), criteria);
    report += baselineReportLines(image, reference ? &*reference : nullptr,
                                  reference ? compareWithBaseline(image, reference->image, own) : BaselineComparison());
  }
  return report;
}
