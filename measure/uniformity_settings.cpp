/*
 * Reads the uniformity section of the user's INI file into a UniformitySettings, and names, reads
 * and sets single settings by key. Two tables of pointers to members tie each key to its field,
 * one for numbers with their range, one for yes or no, and the lookups walk them. A value goes
 * from QSettings through settingText to setUniformitySetting, which checks it before storing it. A
 * refused value becomes a French message for the caller, and the reading goes on with the next
 * key.
 */
#include "uniformity_settings.h"

#include "user_folders.h"

#include <QFile>
#include <QSettings>

#include <cmath>
#include <filesystem>

namespace {

// Each number with the range it may take: a value outside it would make the analysis meaningless
// or out of proportion (a step of 1e-9 mm asks for billions of squares).
struct Key {
  const char* name;
  double UniformitySettings::*member;
  NumberRange range;
};

// The rows give only the two bounds, so `whole` keeps its default, false, and fractions pass. A
// new row is enough for a key to be listed, read, set and ranged.
const Key kKeys[] = {
    {"roi_mm", &UniformitySettings::roiMm, {1, 100}},
    {"step_mm", &UniformitySettings::stepMm, {0.5, 100}},
    {"margin_mm", &UniformitySettings::marginMm, {0, 100}},
    {"offset", &UniformitySettings::offset, {-1e6, 1e6}},
    {"pixel_pct", &UniformitySettings::pixelPct, {0.1, 100}},
    {"tolerance_pv", &UniformitySettings::tolerancePv, {0, 100}},
    {"tolerance_snr", &UniformitySettings::toleranceSnr, {0, 100}},
    {"unexposed_pct", &UniformitySettings::unexposedPct, {0, 100}},
    {"excluded_pct", &UniformitySettings::excludedPct, {0, 100}},
    {"line_mm", &UniformitySettings::lineMm, {0.1, 1000}},
    {"cluster_px", &UniformitySettings::clusterPx, {0, 10000}},
    {"isolated_max", &UniformitySettings::isolatedMax, {0, 1e9}},
    {"min_squares", &UniformitySettings::minSquares, {0, 1e6}},
    {"min_field_cm2", &UniformitySettings::minFieldCm2, {0, 2000}},
    {"saturation_px", &UniformitySettings::saturationPx, {0, 1e7}},
    {"artefact_pct", &UniformitySettings::artefactPct, {0.1, 100}},
    {"artefact_mm2", &UniformitySettings::artefactMm2, {0, 10000}},
};


// The settings that are yes or no ("oui" or "non"), after the numbers.
struct YesNoKey {
  const char* name;
  bool UniformitySettings::*member;
};

const YesNoKey kYesNoKeys[] = {
    {"artefacts_non_conformes", &UniformitySettings::artefactsNonConforming},
};

// "oui" or "non" (any case), or 1 and 0 as a number's value reads; false when it is neither.
bool readYesNo(const std::string& text, bool& value) {
  // Case and surrounding spaces do not matter: " OUI " gives true. A number must be the bare
  // digit: "1.0" is refused, and `value` is then left as it was.
  const QString word = QString::fromStdString(text).trimmed().toLower();
  if (word == QLatin1String("oui") || word == QLatin1String("1"))
    value = true;
  else if (word == QLatin1String("non") || word == QLatin1String("0"))
    value = false;
  else
    return false;
  return true;
}

}  // namespace

std::string rangeText(const NumberRange& range) {
  // A bound as the user types it: "0,5", "1000000".
  const auto shown = [](double value) {
    // Ten significant digits keep the large bounds out of exponent form: 1e6 shows as 1000000,
    // where six digits would give 1e+06.
    return QString::number(value, 'g', 10).replace(QLatin1Char('.'), QLatin1Char(',')).toStdString();
  };
  const std::string kind = range.whole ? "un nombre entier de " : "un nombre de ";
  if (!std::isfinite(range.highest))
    return kind + shown(range.lowest) + " ou plus";
  return kind + shown(range.lowest) + " à " + shown(range.highest);
}

std::optional<double> numberInRange(const QString& text, const NumberRange& range) {
  // A French desktop writes a decimal comma; both are read, whatever the locale.
  bool ok = false;
  const double value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < range.lowest || value > range.highest ||
      (range.whole && value != std::floor(value)))
    return std::nullopt;
  return value;
}

std::optional<NumberRange> uniformityRange(const std::string& name) {
  for (const Key& key : kKeys)
    if (name == key.name)
      return key.range;
  return std::nullopt;
}

std::string uniformitySettingsPath() {
  return (std::filesystem::path(userConfigHome()) / "falvane" / "falvane.ini").string();
}

// An unquoted 12,5 in the file arrives as the list "12", "5", whose toString() is empty: without
// the join the number would be lost.
QString settingText(const QVariant& value) {
  // A value with a comma is a list to QSettings: it is joined back into its text.
  return value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

const std::vector<std::string>& uniformitySettingKeys() {
  // Built on the first call and kept for the whole run, so the reference returned stays valid.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> names;
    for (const Key& key : kKeys)
      names.push_back(key.name);
    for (const YesNoKey& key : kYesNoKeys)
      names.push_back(key.name);
    return names;
  }();
  return keys;
}

double uniformitySettingValue(const UniformitySettings& settings, const std::string& name) {
  for (const Key& key : kKeys)
    if (name == key.name)
      return settings.*key.member;
  for (const YesNoKey& key : kYesNoKeys)
    if (name == key.name)
      return settings.*key.member ? 1.0 : 0.0;
  return std::nan("");
}

bool setUniformitySetting(UniformitySettings& settings, const std::string& name, const std::string& text,
                          std::string& problem) {
  for (const Key& key : kKeys) {
    if (name != key.name)
      continue;
    const std::optional<double> value = numberInRange(QString::fromStdString(text), key.range);
    if (!value) {
      problem = std::string("valeur refusée « ") + text + " » (" + rangeText(key.range) + ")";
      return false;
    }
    settings.*key.member = *value;
    return true;
  }
  for (const YesNoKey& key : kYesNoKeys) {
    if (name != key.name)
      continue;
    bool value = false;
    if (!readYesNo(text, value)) {
      problem = std::string("valeur refusée « ") + text + " » (oui ou non)";
      return false;
    }
    settings.*key.member = value;
    return true;
  }
  problem = "réglage inconnu « " + name + " »";
  return false;
}

UniformitySettings readUniformitySettings(const std::string& path, std::vector<std::string>& problems) {
  UniformitySettings settings;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");  // as editors write it
  // A missing file is no error to QSettings, so it adds no problem here.
  if (file.status() != QSettings::NoError)
    problems.push_back(path + " : fichier illisible");
  file.beginGroup(QStringLiteral("uniformite"));
  // The loop goes over the keys the file holds, not over the tables: a misspelt key is thus
  // reported as unknown, and a key left out keeps its default.
  for (const QString& name : file.childKeys()) {
    const QString text = settingText(file.value(name));
    std::string problem;
    if (!setUniformitySetting(settings, name.toStdString(), text.toStdString(), problem))
      problems.push_back(path + " [uniformite] " + name.toStdString() + " : " + problem);
  }
  return settings;
}
