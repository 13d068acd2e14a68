#pragma once

#include <limits>
#include <string>
#include <vector>

// The settings of the weekly tomosynthesis test, from the section [tomosynthese] of the settings
// file: the uniform PMMA block, the reconstructed plane analysed, and the tolerances.
struct TomosynthesisSettings {
  double blockThicknessMm = 45.0;  // epaisseur_bloc_mm
  double planeMm = -1.0;           // plan_mm: the height of the plane analysed; negative: half the block
  double tolerancePv = 15.0;       // tolerance_pv: largest |d_PV| on the plane, in %
  double toleranceSnr = 15.0;      // tolerance_snr: largest |d_SNR| on the plane, in %
  double tolerancePlanePct = 5.0;  // tolerance_plan_pct: a plane further from its neighbours is a plane artefact
  double toleranceProjectionPct = 10.0;  // tolerance_projection_pct: the same for a projection

  // The height above the support of the plane to analyse, in mm.
  double chosenHeightMm() const { return planeMm >= 0 ? planeMm : blockThicknessMm / 2; }
};

// A unit's own calibration block and plane height, from the register of units: the sites' blocks
// differ. NaN: not set, the settings file's.
struct UnitTomosynthesis {
  double blockThicknessMm = std::numeric_limits<double>::quiet_NaN();
  double planeMm = std::numeric_limits<double>::quiet_NaN();
};

// The settings of the file with the unit's block and plane where it has them; a unit with its own
// block and no plane of its own has its plane at half its block.
TomosynthesisSettings tomosynthesisSettingsOfUnit(const TomosynthesisSettings& file, const UnitTomosynthesis& unit);

// One setting with the range it may take: the single source that the settings file and any
// dialog that edits it read.
struct TomosynthesisSettingRange {
  const char* key;
  double TomosynthesisSettings::*member;
  double lowest;
  double highest;
};

// epaisseur_bloc_mm 1 to 200, plan_mm 0 to 200, tolerance_pv and tolerance_snr 0 to 100,
// tolerance_plan_pct and tolerance_projection_pct 0.1 to 100.
const std::vector<TomosynthesisSettingRange>& tomosynthesisSettingRanges();

// The range of one setting by its key; nullptr for an unknown key.
const TomosynthesisSettingRange* tomosynthesisSettingRange(const std::string& key);

// The value of one setting by its key (plan_mm: the height it gives); NaN for an unknown key.
double tomosynthesisSettingValue(const TomosynthesisSettings& settings, const std::string& key);

// Sets one setting from its text ("22.5" or "22,5"). False, with the reason in French (UTF-8),
// when the key is unknown or the value outside its range; the setting then keeps its value.
bool setTomosynthesisSetting(TomosynthesisSettings& settings, const std::string& key, const std::string& text,
                             std::string& problem);

// The section [tomosynthese] of an INI file; a value it cannot take is left at its default and
// named in `problems`. A missing file gives the defaults.
TomosynthesisSettings readTomosynthesisSettings(const std::string& path, std::vector<std::string>& problems);
