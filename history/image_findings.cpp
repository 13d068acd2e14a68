#include "image_findings.h"

#include "header_text.h"
#include "history_dates.h"
#include "judgment_criteria.h"
#include "uniformity.h"

#include <QLocale>
#include <QString>

#include <cmath>

namespace {

std::string number(double value, int decimals) {
  return std::isnan(value) ? std::string("—")
                           : withoutSignedZero(QLocale(QLocale::French).toString(value, 'f', decimals).toStdString());
}

std::string day(const std::string& iso) {
  const QDate date = dayOf(iso);
  return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")).toStdString() : std::string(kUnknownDate);
}

}  // namespace

std::vector<std::string> imageFindings(const ImageRecord& image, const Reference* reference,
                                       const BaselineCriteria& fallback) {
  std::vector<std::string> findings;
  if (!image.uniformity)
    findings.push_back("Homogénéité non analysée");
  else if (const ImageRecord::Uniformity& u = *image.uniformity; !conformingVerdict(u.verdict))
    // A plane of a tomosynthesis volume says so: a unit has both tests, and the finding is read
    // without the record beside it (a mail, the report's list).
    findings.push_back(std::string(image.test.empty() ? "Homogénéité " : "Homogénéité de l'image reconstruite ") +
                       QString::fromStdString(u.verdict).toLower().toStdString() +
                       (u.failedCriteria.empty() ? std::string() : " : " + u.failedCriteria));
  if (!reference || reference->image.sopInstanceUid == image.sopInstanceUid)
    return findings;
  const BaselineCriteria criteria = reproducibilityOf(image.uniformity ? image.uniformity->criteria : std::string(), fallback);
  const BaselineComparison comparison = compareWithBaseline(image, reference->image, criteria);
  const std::string since = " à la référence du " + day(reference->image.acquired);
  for (const BaselineDeviation& d : comparison.deviations) {
    if (!d.exceeds())
      continue;
    const std::string unit = d.criterion == Criterion::Points ? " points" : " %";
    findings.push_back(d.quantity + " : " + number(d.value, 1) + " pour " + number(d.reference, 1) + since +
                       ", écart " + number(d.deviation, 1) + unit + " > " + number(d.tolerance, 1) + unit);
  }
  for (const std::string& warning : comparison.warnings)
    findings.push_back(warning + since);
  return findings;
}
