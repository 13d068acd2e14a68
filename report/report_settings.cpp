/*
 * Builds the report's settings by starting from the defaults and replacing them with the keys
 * found in the section [rapport]. A refused value or an unknown key adds a line to the caller's
 * list and reading goes on, so a result is returned in every case.
 */
#include "report_settings.h"

#include "uniformity_settings.h"

#include <QFile>
#include <QSettings>

const char* const kDefaultProtocol =
    "Décision ANSM du 15 janvier 2020 – contrôle de qualité interne, test 8.6.4 Homogénéité du récepteur";

ReportSettings readReportSettings(const std::string& path, std::vector<std::string>& problems) {
  ReportSettings settings;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");  // names with accents, as a French desktop writes them
  file.beginGroup(QStringLiteral("rapport"));
  for (const QString& key : file.childKeys()) {
    const QString value = settingText(file.value(key)).trimmed();
    if (key == QLatin1String("protocole")) {
      // An empty value keeps the default protocol, while an empty name below is taken as it is.
      if (!value.isEmpty())
        settings.protocol = value.toStdString();
    } else if (key == QLatin1String("periodicite")) {
      bool ok = false;
      // The whole text must be a number above zero: "10" is taken, "10 jours", "0" and "-3" are
      // refused.
      const int days = value.toInt(&ok);
      if (ok && days > 0)
        settings.periodicityDays = days;
      else
        problems.push_back(path + " [rapport] periodicite : valeur refusée « " + value.toStdString() + " »");
    } else if (key == QLatin1String("operateur")) {
      settings.operatorName = value.toStdString();
    } else if (key == QLatin1String("physicien")) {
      settings.physicistName = value.toStdString();
    } else {
      problems.push_back(path + " [rapport] réglage inconnu « " + key.toStdString() + " »");
    }
  }
  return settings;
}
