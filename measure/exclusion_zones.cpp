/*
 * Keeps rectangular zones per detector in one section of a settings file. Reading splits each
 * value into zones and collects a problem for each refused one; writing sets or removes a single
 * detector's key in the existing text. Lookups use the key from detectorKey, so a change to its
 * form would orphan the zones already saved.
 */
#include "exclusion_zones.h"

#include "dicom_file.h"
#include "ini_text.h"
#include "uniformity_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace {

const QString kSection = QStringLiteral("zones_exclues");

// A number as a settings file reads it back: a decimal point, no more decimals than it has.
std::string plainNumber(double value) {
  // The classic locale keeps the point, since a decimal comma would read as a field separator in a
  // zone; ten significant digits turn 12.50 into "12.5".
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(10);
  out << value;
  return out.str();
}

}  // namespace

std::vector<ExclusionZone> ExclusionZones::zonesFor(const DicomFile& file) const {
  std::vector<ExclusionZone> zones;
  const auto found = byDetector.find(detectorKey(file));
  if (found != byDetector.end())
    zones = found->second;
  // The run's own zones apply whatever the detector, even one with no entry.
  zones.insert(zones.end(), forRun.begin(), forRun.end());
  return zones;
}

std::string detectorKey(const std::string& serialNumber, const std::string& detectorId) {
  const auto part = [](std::string value) {
    value = QString::fromStdString(value).trimmed().toStdString();
    // A "/" would split the key into groups of the settings file.
    std::replace(value.begin(), value.end(), '/', '_');
    // An empty part becomes "-", so the key keeps its two parts; images with neither value share
    // "-/-".
    return value.empty() ? std::string("-") : value;
  };
  return part(serialNumber) + "/" + part(detectorId);
}

std::string detectorKey(const DicomFile& file) {
  return detectorKey(file.getTrimmed(HeaderField::DeviceSerialNumber), file.getPlateOrDetectorId());
}

bool parseZone(const std::string& text, ExclusionZone& zone, std::string& problem) {
  const QStringList fields = QString::fromStdString(text).split(QLatin1Char(','));
  double values[4] = {0, 0, 0, 0};
  bool ok = fields.size() == 4;
  for (int i = 0; ok && i < 4; ++i) {
    values[i] = fields[i].trimmed().toDouble(&ok);
    ok = ok && std::isfinite(values[i]) && std::abs(values[i]) <= 1e5;
  }
  if (!ok) {
    problem = "zone refusée « " + text + " » (X1,Y1,X2,Y2 en mm, point décimal)";
    return false;
  }
  // Opposite corners may come in any order: "30,40,10,20" gives x from 10 to 30 and y from 20 to
  // 40.
  zone = {std::min(values[0], values[2]), std::min(values[1], values[3]), std::max(values[0], values[2]),
          std::max(values[1], values[3])};
  if (!(zone.x2 > zone.x1) || !(zone.y2 > zone.y1)) {
    problem = "zone refusée « " + text + " » (sans surface)";
    return false;
  }
  return true;
}

std::string zoneText(const ExclusionZone& zone) {
  return plainNumber(zone.x1) + "," + plainNumber(zone.y1) + "," + plainNumber(zone.x2) + "," + plainNumber(zone.y2);
}

ExclusionZones readExclusionZones(const std::string& path, std::vector<std::string>& problems) {
  ExclusionZones zones;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");
  file.beginGroup(kSection);
  for (const QString& key : file.allKeys()) {
    // The entry is made before its zones are read, so a key whose zones are all refused stays with
    // an empty list.
    std::vector<ExclusionZone>& detector = zones.byDetector[key.toStdString()];
    for (const QString& text : settingText(file.value(key)).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
      ExclusionZone zone;
      std::string problem;
      if (parseZone(text.trimmed().toStdString(), zone, problem))
        detector.push_back(zone);
      else
        problems.push_back(path + " [zones_exclues] " + key.toStdString() + " : " + problem);
    }
  }
  return zones;
}

bool writeDetectorZones(const std::string& path, const std::string& key, const std::vector<ExclusionZone>& zones) {
  // Edited line by line, so that the user's comments and the keys of other programs stay.
  const QString name = QFile::decodeName(path.c_str());
  QFile existing(name);
  std::string bytes;
  if (existing.exists()) {
    // Going on without the old text would replace the whole file with this one key.
    if (!existing.open(QIODevice::ReadOnly))
      return false;
    bytes = existing.readAll().toStdString();
    existing.close();
  }
  IniText text(bytes);
  const std::string written = IniText::encodedKey(key);
  if (zones.empty()) {
    text.remove(kSection.toStdString(), written);
  } else {
    std::string value;
    for (const ExclusionZone& zone : zones)
      value += (value.empty() ? "" : " | ") + zoneText(zone);
    // Two zones give "0,0,10,20 | 30,40,50,60", which readExclusionZones splits at the bar and
    // trims.
    text.set(kSection.toStdString(), written, value);
  }
  QDir().mkpath(QFileInfo(name).absolutePath());
  QSaveFile file(name);  // written aside and renamed, with the existing file's permissions
  const std::string out = text.text();
  // The old file is replaced only at the commit, after a complete write; a failure before it
  // leaves the file as it was.
  return file.open(QIODevice::WriteOnly) &&
         file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size()) && file.commit();
}
