/*
 * Reads the section [rapport] of an INI file into a ReportSettings. The struct starts with its
 * defaults, and each key found then overwrites one field or adds a line to the problems. Reading
 * goes on after a refused value, so one pass reports them all.
 */
#include "report_settings.h"

#include "uniformity_settings.h"

#include <QDir>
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
      // An empty protocol keeps the default, while an empty operator or physicist is stored as it
      // is.
      if (!value.isEmpty())
        settings.protocol = value.toStdString();
    } else if (key == QLatin1String("periodicite")) {
      bool ok = false;
      const int days = value.toInt(&ok);
      // Text such as "7 jours" fails the conversion, and 0 or a negative count is refused too: the
      // default of 7 stays.
      if (ok && days > 0)
        settings.periodicityDays = days;
      else
        problems.push_back(path + " [rapport] periodicite : valeur refusée « " + value.toStdString() + " »");
    } else if (key == QLatin1String("operateur")) {
      settings.operatorName = value.toStdString();
    } else if (key == QLatin1String("physicien")) {
      settings.physicistName = value.toStdString();
    } else if (key == QLatin1String("tableau_de_bord") || key == QLatin1String("dernier_rapport")) {
      // A relative path would name a folder of whichever program reads it, the node's or a shell's.
      std::string& named = key == QLatin1String("tableau_de_bord") ? settings.dashboardFolder : settings.lastReport;
      // Empty is accepted and means none. Paths are stored in the file system's encoding, unlike
      // the other texts, which are UTF-8.
      if (value.isEmpty() || QDir::isAbsolutePath(value))
        named = QFile::encodeName(value).toStdString();
      else
        problems.push_back(path + " [rapport] " + key.toStdString() + " : valeur refusée « " + value.toStdString() +
                           " » (un chemin absolu est attendu)");
    } else {
      problems.push_back(path + " [rapport] réglage inconnu « " + key.toStdString() + " »");
    }
  }
  return settings;
}
