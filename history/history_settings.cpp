#include "history_settings.h"

#include "uniformity_settings.h"

#include <QFile>
#include <QSettings>

#include <cmath>

std::optional<double> toleranceValue(const std::string& text) {
  bool ok = false;
  const double number = QString::fromStdString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
  return ok && std::isfinite(number) && number >= 0 ? std::optional<double>(number) : std::nullopt;
}

HistorySettings readHistorySettings(const std::string& path, std::vector<std::string>& problems) {
  HistorySettings settings;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");  // as editors write it
  file.beginGroup(QStringLiteral("historique"));
  const auto refused = [&](const QString& key, const QString& value) {
    problems.push_back(path + " [historique] " + key.toStdString() + " : valeur refusée « " +
                       value.toStdString() + " »");
  };
  for (const QString& key : file.childKeys()) {
    const QString value = settingText(file.value(key));
    if (key == QLatin1String("enregistrer")) {
      const QString word = value.trimmed().toLower();
      if (word == QLatin1String("oui") || word == QLatin1String("true") || word == QLatin1String("1"))
        settings.record = true;
      else if (word == QLatin1String("non") || word == QLatin1String("false") || word == QLatin1String("0"))
        settings.record = false;
      else
        refused(key, value);
    } else if (key == QLatin1String("fichier")) {
      settings.database = QFile::encodeName(value).toStdString();
    } else if (key == QLatin1String("tolerance") || key == QLatin1String("tolerance_points")) {
      const std::optional<double> number = toleranceValue(value.toStdString());
      if (number)
        (key == QLatin1String("tolerance") ? settings.criteria.relativePct : settings.criteria.points) = *number;
      else
        refused(key, value);
    } else {
      problems.push_back(path + " [historique] réglage inconnu « " + key.toStdString() + " »");
    }
  }
  return settings;
}
