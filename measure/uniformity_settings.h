#pragma once

#include "uniformity.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

// The values a number of the settings file may take, as its reader checks them: from `lowest` to
// `highest` (infinite: no upper bound), a whole number when `whole`.
struct NumberRange {
  double lowest;
  double highest;
  bool whole = false;
};

// The range as the user reads it: "un nombre de 0,5 à 100", "un nombre entier de 1 à 256",
// "un nombre de 0 ou plus" (decimal comma).
std::string rangeText(const NumberRange& range);
// A number as a French desktop or a script writes it ("12,5" or "12.5"), within the range.
std::optional<double> numberInRange(const QString& text, const NumberRange& range);

// The settings file of the user: $XDG_CONFIG_HOME/falvane/falvane.ini (by default
// ~/.config/falvane/falvane.ini); the uniformity settings are in its section [uniformite].
std::string uniformitySettingsPath();

// The text of a value read by QSettings, which takes a text with commas for a list.
QString settingText(const QVariant& value);

// The keys of the section, in the order of UniformitySettings: roi_mm, step_mm, margin_mm,
// offset, pixel_pct, tolerance_pv, tolerance_snr, unexposed_pct, excluded_pct, line_mm,
// cluster_px, isolated_max (absent: any count of isolated defective pixels passes), min_squares,
// min_field_cm2, saturation_px, artefact_pct, artefact_mm2, artefacts_non_conformes (oui or non).
const std::vector<std::string>& uniformitySettingKeys();

// The range of a number of [uniformite] (see setUniformitySetting); nothing for another key.
std::optional<NumberRange> uniformityRange(const std::string& key);

// The value of one setting by its key (1 or 0 for yes or no; NaN for an unknown key).
double uniformitySettingValue(const UniformitySettings& settings, const std::string& key);

// Sets one setting from its text ("12.5" or "12,5"). Each number has its range: roi_mm 1 to 100,
// step_mm 0.5 to 100, margin_mm 0 to 100, offset -1e6 to 1e6, pixel_pct 0.1 to 100, the
// tolerances and shares 0 to 100, line_mm 0.1 to 1000, cluster_px 0 to 10000, isolated_max 0 to
// 1e9, min_squares 0 to 1e6, min_field_cm2 0 to 2000, saturation_px 0 to 1e7, artefact_pct 0.1 to
// 100, artefact_mm2 0 to 10000; a yes or no "oui" or "non" (or 1 and 0). False, with the reason
// in French (UTF-8), when the key is unknown or the value is not one it takes; the setting then
// keeps its value.
bool setUniformitySetting(UniformitySettings& settings, const std::string& key, const std::string& text,
                          std::string& problem);

// The settings of the section [uniformite] of an INI file, the defaults for what it does not
// set. A value it cannot take is left at its default and named in `problems`. A missing file
// gives the defaults.
UniformitySettings readUniformitySettings(const std::string& path, std::vector<std::string>& problems);
