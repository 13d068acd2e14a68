#pragma once

#include "history_database.h"

#include <QString>

#include <string>
#include <tuple>
#include <vector>

// The units of the history as the "Suivi" window lists them, apart from its widgets.

// A unit as the history and the report key it: two models may share a serial number.
struct UnitKey {
  std::string manufacturer;
  std::string model;
  std::string serialNumber;

  bool operator<(const UnitKey& other) const {
    return std::tie(manufacturer, model, serialNumber) < std::tie(other.manufacturer, other.model, other.serialNumber);
  }
};

// The images of one plate or detector of a unit in one size class, in acquisition order: one
// series of the trends, judged against references of its own.
struct PlateSeries {
  std::string detectorId;
  std::string sizeClass;
  QString name;  // the plate, with its size class when the plate has two
  std::vector<ImageRecord> images;
};

// A unit, named from its images, and its plates or detectors by name then size class.
struct TrendUnit {
  UnitKey key;
  QString name;  // "Centre X – Orvanel Mammo DR 24 n° de série OM24-104520"
  std::vector<PlateSeries> plates;
};

// An entry of the unit chooser: one plate or detector of a unit, or all of them side by side.
struct TrendChoice {
  QString label;  // the unit's name, then " : " and the plate or "toutes les plaques ou détecteurs"
  std::size_t unit = 0;  // in the units it was made from
  bool allPlates = false;
  std::string detectorId;  // when not all plates
};

// The records grouped by unit, then by plate or detector and size class, each keeping the order
// it was given in; the units in key order.
std::vector<TrendUnit> trendUnits(std::vector<ImageRecord> records);

// Each unit's entries: first "all plates" when it has several plates or detectors, then each one.
// A plate or detector that the register names reads its site and name there ("Hôpital Nord –
// Salle 2 : PL01"), and the site the register gives replaces the one of the images.
std::vector<TrendChoice> trendChoices(const std::vector<TrendUnit>& units,
                                      const std::vector<UnitEntry>& registered = {});

// The series a choice shows: the plates of its unit it names.
std::vector<const PlateSeries*> seriesOf(const std::vector<TrendUnit>& units, const TrendChoice& choice);

// A unit's readable name: its site when known (the last one its images name), its manufacturer
// and model, and its serial number.
QString unitName(const UnitKey& key, const std::vector<ImageRecord>& images);

// A plate or detector's identifier as shown, also when its images name none.
QString plateName(const std::string& detectorId);
