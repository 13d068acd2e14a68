#include "baseline.h"

#include "header_text.h"
#include "uniformity.h"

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
    comparison.deviations.push_back(deviation("Écart PV max", now.maxDPv, then.maxDPv, tolerancePct));
    comparison.deviations.push_back(deviation("Écart RSB max", now.maxDSnr, then.maxDSnr, tolerancePct));
  }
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

}  // namespace

std::string baselineReportHeader() {
  return toLatin1Text("Fichier;Date;Numéro de série;Plaque ou détecteur;Format;Référence;"
                      "Date de la référence;Grandeur;Valeur;Valeur de référence;Écart (%);"
                      "Tolérance (%);Résultat") +
         kLineEnd;
}

std::string baselineReportLines(const ImageRecord& image, const ImageRecord& reference,
                                const BaselineComparison& comparison, double tolerancePct) {
  const std::string start = csvTextField(pathAsLatin1(image.path)) + ";" + cell(image.acquired) + ";" +
                            cell(image.serialNumber) + ";" + cell(image.detectorId) + ";" + image.sizeClass + ";" +
                            csvTextField(pathAsLatin1(reference.path)) + ";" + cell(reference.acquired) + ";";
  std::string lines;
  if (image.sopInstanceUid == reference.sopInstanceUid)
    return start + toLatin1Text("Référence;;;;;image de référence") + kLineEnd;
  for (const BaselineDeviation& d : comparison.deviations)
    lines += start + cell(d.quantity) + ";" + frenchNumber(d.value, 2) + ";" + frenchNumber(d.reference, 2) + ";" +
             frenchNumber(d.deviationPct, 2) + ";" + frenchNumber(tolerancePct, 2) + ";" +
             toLatin1Text(std::isnan(d.deviationPct) ? "non calculable" : d.exceeds ? "hors tolérance" : "dans la tolérance") +
             kLineEnd;
  for (const std::string& warning : comparison.warnings)
    lines += start + toLatin1Text("Réglages;") + cell(warning) + ";;;;" + toLatin1Text("à vérifier") + kLineEnd;
  return lines;
}
