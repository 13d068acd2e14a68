#include "exclusion_zones.h"

#include "dicom_file.h"
#include "uniformity_settings.h"

#include <QFile>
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
  zones.insert(zones.end(), forRun.begin(), forRun.end());
  return zones;
}

std::string detectorKey(const std::string& serialNumber, const std::string& detectorId) {
  const auto part = [](std::string value) {
    value = QString::fromStdString(value).trimmed().toStdString();
    // A "/" would split the key into groups of the settings file.
    std::replace(value.begin(), value.end(), '/', '_');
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
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");
  file.beginGroup(kSection);
  if (zones.empty()) {
    file.remove(QString::fromStdString(key));
  } else {
    QStringList texts;
    for (const ExclusionZone& zone : zones)
      texts.push_back(QString::fromStdString(zoneText(zone)));
    file.setValue(QString::fromStdString(key), texts.join(QStringLiteral(" | ")));
  }
  file.endGroup();
  file.sync();
  return file.status() == QSettings::NoError;
}
