/*
 * Groups image records into units and plate series, builds the chooser's entries from them and
 * resolves an entry back to its series. Sorted maps give the order of units and plates, while the
 * images of a series keep the order they came in. A choice holds an index into the units and
 * seriesOf returns pointers into them, so that vector must stay alive and unchanged while either
 * is in use.
 */
#include "trend_units.h"

#include <QStringList>

#include <map>
#include <utility>

namespace {

UnitKey keyOf(const ImageRecord& image) { return {image.manufacturer, image.model, image.serialNumber}; }

// The site of the unit's latest image that names one: a unit moved keeps its new site.
QString siteOf(const std::vector<ImageRecord>& images) {
  // Read from the end, which is the latest image only if the records come in acquisition order.
  for (auto image = images.rbegin(); image != images.rend(); ++image)
    if (!image->institution.empty())
      return QString::fromStdString(image->institution);
  return QString();
}

// A unit's plates by identifier then size class; a plate seen in two formats names each series
// with its format.
std::vector<PlateSeries> platesOf(std::vector<ImageRecord> images) {
  std::map<std::pair<std::string, std::string>, std::vector<ImageRecord>> bySize;
  for (ImageRecord& image : images) {
    // The key is copied out before the record is moved, since its strings can't be relied on
    // afterwards.
    std::pair<std::string, std::string> place(image.detectorId, image.sizeClass);
    bySize[place].push_back(std::move(image));
  }
  std::map<std::string, int> formats;
  // Each key is a distinct pair, so this counts formats and not images: ten images of PL01 in two
  // size classes give 2, and both series then show their size class.
  for (const auto& entry : bySize)
    ++formats[entry.first.first];
  std::vector<PlateSeries> plates;
  for (auto& [place, plateImages] : bySize) {
    PlateSeries plate;
    plate.detectorId = place.first;
    plate.sizeClass = place.second;
    plate.name = plateName(place.first) + (formats[place.first] > 1
                                              ? QStringLiteral(" (") + QString::fromStdString(place.second) + QLatin1Char(')')
                                              : QString());
    plate.images = std::move(plateImages);
    plates.push_back(std::move(plate));
  }
  return plates;
}

// One identifier unlike the first is enough. Two formats of one plate do not count as several, and
// a unit without plates never reaches front().
bool hasSeveralPlates(const TrendUnit& unit) {
  for (const PlateSeries& plate : unit.plates)
    if (plate.detectorId != unit.plates.front().detectorId)
      return true;
  return false;
}

}  // namespace

QString plateName(const std::string& detectorId) {
  return detectorId.empty() ? QStringLiteral("plaque ou détecteur sans numéro") : QString::fromStdString(detectorId);
}

QString unitName(const UnitKey& key, const std::vector<ImageRecord>& images) {
  QStringList device;
  // Empty words are left out, so the join leaves no double space.
  for (const std::string& word : {key.manufacturer, key.model})
    if (!word.empty())
      device << QString::fromStdString(word);
  device << (key.serialNumber.empty() ? QStringLiteral("sans n° de série")
                                      : QStringLiteral("n° de série ") + QString::fromStdString(key.serialNumber));
  const QString site = siteOf(images);
  return (site.isEmpty() ? QString() : site + QStringLiteral(" – ")) + device.join(QLatin1Char(' '));
}

std::vector<TrendUnit> trendUnits(std::vector<ImageRecord> records) {
  std::map<UnitKey, std::vector<ImageRecord>> byUnit;
  for (ImageRecord& image : records) {
    const UnitKey key = keyOf(image);
    byUnit[key].push_back(std::move(image));
  }
  std::vector<TrendUnit> units;
  for (auto& [key, images] : byUnit) {
    TrendUnit unit;
    unit.key = key;
    // The name must be made before the next line moves the images away.
    unit.name = unitName(key, images);
    unit.plates = platesOf(std::move(images));
    units.push_back(std::move(unit));
  }
  return units;
}

namespace {

// The first match wins. The pointer is into the register passed in, and null means the plate is
// not registered.
const UnitEntry* entryOf(const std::vector<UnitEntry>& registered, const UnitKey& key, const std::string& detectorId) {
  for (const UnitEntry& entry : registered)
    if (entry.manufacturer == key.manufacturer && entry.model == key.model && entry.serialNumber == key.serialNumber &&
        entry.detectorId == detectorId)
      return &entry;
  return nullptr;
}

// The unit's name with the site its register entry gives, when it gives one.
QString withRegisteredSite(const TrendUnit& unit, const UnitEntry* entry) {
  if (!entry || entry->site.empty())
    return unit.name;
  // With no images unitName finds no site, so the registered one is not followed by a second.
  std::vector<ImageRecord> none;
  return QString::fromStdString(entry->site) + QStringLiteral(" – ") + unitName(unit.key, none);
}

}  // namespace

std::vector<TrendChoice> trendChoices(const std::vector<TrendUnit>& units, const std::vector<UnitEntry>& registered) {
  std::vector<TrendChoice> choices;
  for (std::size_t index = 0; index < units.size(); ++index) {
    const TrendUnit& unit = units[index];
    // The entry for all plates takes its site from the register entry of the first plate.
    const UnitEntry* first = unit.plates.empty() ? nullptr : entryOf(registered, unit.key, unit.plates.front().detectorId);
    if (hasSeveralPlates(unit))
      choices.push_back({withRegisteredSite(unit, first) + QStringLiteral(" : toutes les plaques ou détecteurs"), index,
                         true, std::string()});
    // A plate in two formats is one entry, with a series per format.
    for (std::size_t p = 0; p < unit.plates.size(); ++p) {
      // Looking at the previous plate is enough because platesOf sorts by identifier: PL01 in two
      // formats then PL02 gives two entries.
      if (p > 0 && unit.plates[p].detectorId == unit.plates[p - 1].detectorId)
        continue;
      const UnitEntry* entry = entryOf(registered, unit.key, unit.plates[p].detectorId);
      const QString plate = plateName(unit.plates[p].detectorId);
      QString label = withRegisteredSite(unit, entry) + QStringLiteral(" : ") + plate;
      // A registered name replaces the manufacturer, model and serial number. The site then comes
      // from the register alone, not from the images.
      if (entry && !entry->name.empty())
        label = (entry->site.empty() ? QString() : QString::fromStdString(entry->site) + QStringLiteral(" – ")) +
                QString::fromStdString(entry->name) + QStringLiteral(" : ") + plate;
      choices.push_back({label, index, false, unit.plates[p].detectorId});
    }
  }
  return choices;
}

std::vector<const PlateSeries*> seriesOf(const std::vector<TrendUnit>& units, const TrendChoice& choice) {
  std::vector<const PlateSeries*> shown;
  if (choice.unit >= units.size())
    return shown;
  // The flag is tested apart from the identifier because an empty identifier is also that of a
  // plate without a number. Every format of the chosen plate matches, so one choice may give
  // several series.
  for (const PlateSeries& plate : units[choice.unit].plates)
    if (choice.allPlates || plate.detectorId == choice.detectorId)
      shown.push_back(&plate);
  return shown;
}
