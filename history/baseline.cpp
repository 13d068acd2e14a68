#include "baseline.h"

#include <cmath>
#include <cstdio>

namespace {

BaselineDeviation deviation(const std::string& quantity, double value, double reference, double tolerancePct) {
  BaselineDeviation d{quantity, value, reference, std::nan(""), true};
  if (std::isfinite(value) && std::isfinite(reference) && reference != 0.0) {
    d.deviationPct = std::abs(value - reference) / std::abs(reference) * 100.0;
    d.exceeds = d.deviationPct > tolerancePct;
  }
  return d;
}

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

bool BaselineComparison::exceeds() const {
  for (const BaselineDeviation& d : deviations)
    if (d.exceeds)
      return true;
  return false;
}

BaselineComparison compareWithBaseline(const ImageRecord& image, const ImageRecord& reference, double tolerancePct) {
  BaselineComparison comparison;
  for (const ImageRecord::Circle& circle : image.circles)
    for (const ImageRecord::Circle& then : reference.circles)
      if (then.label == circle.label) {
        const std::string roi = "ROI " + std::to_string(circle.label);
        comparison.deviations.push_back(deviation(roi + " moyenne", circle.mean, then.mean, tolerancePct));
        comparison.deviations.push_back(deviation(roi + " RSB", circle.snr, then.snr, tolerancePct));
      }
  comparison.deviations.push_back(deviation("mAs", image.mas, reference.mas, tolerancePct));
  if (image.uniformity && reference.uniformity) {
    const ImageRecord::Uniformity &now = *image.uniformity, &then = *reference.uniformity;
    comparison.deviations.push_back(deviation("PV moyenne", now.pvMean, then.pvMean, tolerancePct));
    comparison.deviations.push_back(deviation("RSB moyen", now.snrMean, then.snrMean, tolerancePct));
    comparison.deviations.push_back(deviation("\xC3\x89" "cart PV max", now.maxDPv, then.maxDPv, tolerancePct));
    comparison.deviations.push_back(deviation("\xC3\x89" "cart RSB max", now.maxDSnr, then.maxDSnr, tolerancePct));
  }
  if (image.kvp != reference.kvp && !(std::isnan(image.kvp) && std::isnan(reference.kvp)))
    comparison.warnings.push_back("kV diff\xC3\xA9rent de la r\xC3\xA9" "f\xC3\xA9rence (" + shown(image.kvp) + " au lieu de " +
                                  shown(reference.kvp) + ")");
  if (image.anode != reference.anode)
    comparison.warnings.push_back("anode diff\xC3\xA9rente de la r\xC3\xA9" "f\xC3\xA9rence (" + image.anode + " au lieu de " +
                                  reference.anode + ")");
  if (image.filter != reference.filter)
    comparison.warnings.push_back("filtre diff\xC3\xA9rent de la r\xC3\xA9" "f\xC3\xA9rence (" + image.filter + " au lieu de " +
                                  reference.filter + ")");
  return comparison;
}
