/*
 * One table ties each key to a member of the settings and its bounds. Finding a range, reading a
 * value and setting one from text all walk that table, so a new setting is known to them once it
 * has a row there. The INI reader puts each key through the same check as a single edit, and a
 * unit's own values can then be laid over a copy of the result.
 */
#include "tomosynthesis_settings.h"

#include "uniformity_settings.h"

#include <QFile>
#include <QSettings>

#include <cmath>

const std::vector<TomosynthesisSettingRange>& tomosynthesisSettingRanges() {
  static const std::vector<TomosynthesisSettingRange> ranges = {
      {"epaisseur_bloc_mm", &TomosynthesisSettings::blockThicknessMm, 1, 200},
      {"plan_mm", &TomosynthesisSettings::planeMm, 0, 200},
      {"tolerance_pv", &TomosynthesisSettings::tolerancePv, 0, 100},
      {"tolerance_snr", &TomosynthesisSettings::toleranceSnr, 0, 100},
      {"tolerance_plan_pct", &TomosynthesisSettings::tolerancePlanePct, 0.1, 100},
      {"tolerance_projection_pct", &TomosynthesisSettings::toleranceProjectionPct, 0.1, 100},
  };
  return ranges;
}

// The pointer leads into the static table, so it outlives the call and is not the caller's to
// free.
const TomosynthesisSettingRange* tomosynthesisSettingRange(const std::string& key) {
  for (const TomosynthesisSettingRange& range : tomosynthesisSettingRanges())
    if (key == range.key)
      return &range;
  return nullptr;
}

TomosynthesisSettings tomosynthesisSettingsOfUnit(const TomosynthesisSettings& file, const UnitTomosynthesis& unit) {
  TomosynthesisSettings settings = file;
  if (!std::isnan(unit.blockThicknessMm)) {
    settings.blockThicknessMm = unit.blockThicknessMm;
    settings.planeMm = -1.0;  // the file's plane was chosen for the file's block
  }
  // After the block, so that a unit's own plane replaces the -1 above: a block of 60 alone gives
  // 30 mm, with a plane of 20 it gives 20.
  if (!std::isnan(unit.planeMm))
    settings.planeMm = unit.planeMm;
  return settings;
}

double tomosynthesisSettingValue(const TomosynthesisSettings& settings, const std::string& key) {
  // The member itself may hold -1, outside the range 0 to 200; the defaults give 45 / 2 = 22.5
  // here.
  if (key == "plan_mm")
    return settings.chosenHeightMm();
  for (const TomosynthesisSettingRange& range : tomosynthesisSettingRanges())
    if (key == range.key)
      return settings.*range.member;
  return std::nan("");
}

bool setTomosynthesisSetting(TomosynthesisSettings& settings, const std::string& key, const std::string& text,
                             std::string& problem) {
  for (const TomosynthesisSettingRange& range : tomosynthesisSettingRanges()) {
    if (key != range.key)
      continue;
    // A French desktop writes a decimal comma; both are read, whatever the locale.
    const QString number = QString::fromStdString(text).trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    // NaN would pass both comparisons, hence the test for a finite value; the bounds themselves
    // are accepted.
    if (!ok || !std::isfinite(value) || value < range.lowest || value > range.highest) {
      const auto shown = [](double bound) {
        return QString::number(bound, 'g', 10).replace(QLatin1Char('.'), QLatin1Char(',')).toStdString();
      };
      problem = "valeur refusée « " + text + " » (un nombre de " + shown(range.lowest) + " à " + shown(range.highest) + ")";
      return false;
    }
    settings.*range.member = value;
    return true;
  }
  problem = "réglage inconnu « " + key + " »";
  return false;
}

TomosynthesisSettings readTomosynthesisSettings(const std::string& path, std::vector<std::string>& problems) {
  TomosynthesisSettings settings;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");  // as editors write it
  file.beginGroup(QStringLiteral("tomosynthese"));
  // Going over the keys present, not the table, gets a misspelt key reported; an absent one keeps
  // its default.
  for (const QString& key : file.childKeys()) {
    std::string problem;
    if (!setTomosynthesisSetting(settings, key.toStdString(), settingText(file.value(key)).toStdString(), problem))
      problems.push_back(path + " [tomosynthese] " + key.toStdString() + " : " + problem);
  }
  return settings;
}
