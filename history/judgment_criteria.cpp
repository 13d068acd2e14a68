#include "judgment_criteria.h"

#include "exclusion_zones.h"
#include "uniformity_settings.h"

#include <QString>
#include <QStringList>

#include <cmath>

const char* const kCriteriaNotKept = "critères non enregistrés (jugement d'une version précédente de Falvane)";

namespace {

// Numbers as C writes them, whatever the desktop's language: the text is compared, not shown.
std::string plain(double value) {
  return std::isinf(value) ? std::string("illimité") : QString::number(value, 'g', 12).toStdString();
}

std::string shown(const std::string& criteria, const std::string& key, const char* unit = "") {
  const std::string value = criteriaValue(criteria, key);
  bool isNumber = false;
  const double number = QString::fromStdString(value).toDouble(&isNumber);
  return (isNumber ? QString::number(number, 'g', 12).replace(QLatin1Char('.'), QLatin1Char(',')).toStdString() : value) + unit;
}

}  // namespace

std::string judgmentCriteria(const UniformitySettings& uniformity, const DetectorResponse& response,
                             const std::vector<ExclusionZone>& zones, const BaselineCriteria& reproducibility,
                             const std::string& roiSet, const std::string& version,
                             const TomosynthesisSettings* volume) {
  std::string text;
  for (const std::string& key : uniformitySettingKeys())
    text += key + "=" + plain(uniformitySettingValue(uniformity, key)) + "\n";
  text += "reponse=" + responseKey(response) + "\n";
  std::string zoneList;
  for (const ExclusionZone& zone : zones)
    zoneList += (zoneList.empty() ? "" : "|") + zoneText(zone);
  text += "zones=" + zoneList + "\n";
  text += "tolerance=" + plain(reproducibility.relativePct) + "\n";
  text += "tolerance_points=" + plain(reproducibility.points) + "\n";
  // One line each: a name holding a line break would end the text's line early.
  text += "rois=" + QString::fromStdString(roiSet).simplified().toStdString() + "\n";
  text += "version=" + version + "\n";
  if (volume) {
    text += "epaisseur_bloc_mm=" + plain(volume->blockThicknessMm) + "\n";
    text += "plan_mm=" + plain(volume->chosenHeightMm()) + "\n";
  }
  return text;
}

std::string criteriaValue(const std::string& criteria, const std::string& key) {
  const std::string wanted = key + "=";
  std::size_t start = 0;
  while (start < criteria.size()) {
    std::size_t end = criteria.find('\n', start);
    if (end == std::string::npos)
      end = criteria.size();
    if (criteria.compare(start, wanted.size(), wanted) == 0)
      return criteria.substr(start + wanted.size(), end - start - wanted.size());
    start = end + 1;
  }
  return std::string();
}

BaselineCriteria reproducibilityOf(const std::string& criteria, const BaselineCriteria& fallback) {
  BaselineCriteria found = fallback;
  bool ok = false;
  if (const double value = QString::fromStdString(criteriaValue(criteria, "tolerance")).toDouble(&ok); ok)
    found.relativePct = value;
  if (const double value = QString::fromStdString(criteriaValue(criteria, "tolerance_points")).toDouble(&ok); ok)
    found.points = value;
  return found;
}

std::string criteriaSummary(const std::string& criteria) {
  if (criteriaValue(criteria, "tolerance_pv").empty())
    return kCriteriaNotKept;
  const std::string isolated = criteriaValue(criteria, "isolated_max");
  const std::string zones = criteriaValue(criteria, "zones");
  const std::string rois = criteriaValue(criteria, "rois");
  return "|d_PV| ≤ " + shown(criteria, "tolerance_pv", " %") + ", |d_SNR| ≤ " + shown(criteria, "tolerance_snr", " %") +
         " ; ROI de " + shown(criteria, "roi_mm", " mm") + " au pas de " + shown(criteria, "step_mm", " mm") +
         ", marge " + shown(criteria, "margin_mm", " mm") + " ; offset " + shown(criteria, "offset") +
         (criteriaValue(criteria, "reponse").empty() ? std::string() : " ; réponse " + shown(criteria, "reponse")) +
         " ; pixel défectueux à " + shown(criteria, "pixel_pct", " %") + " ; non exposé sous " +
         shown(criteria, "unexposed_pct", " %") + " ; exclu au-delà de " + shown(criteria, "excluded_pct", " %") +
         " ; ligne dès " + shown(criteria, "line_mm", " mm") + " ; amas au-delà de " + shown(criteria, "cluster_px", " px") +
         " ; pixels isolés : " + (isolated == "illimité" || isolated.empty() ? "admis" : "au plus " + shown(criteria, "isolated_max")) +
         " ; au moins " + shown(criteria, "min_squares") + " carrés ; zones exclues : " +
         (zones.empty() ? std::string("aucune") : zones) + " ; reproductibilité ≤ " + shown(criteria, "tolerance", " %") +
         " et ≤ " + shown(criteria, "tolerance_points", " points") + " ; ROIs : " + (rois.empty() ? "—" : rois) +
         (criteriaValue(criteria, "plan_mm").empty()
              ? std::string()
              : " ; plan à " + shown(criteria, "plan_mm", " mm") + " du support, bloc de " +
                    shown(criteria, "epaisseur_bloc_mm", " mm")) +
         " ; Falvane " + criteriaValue(criteria, "version");
}
