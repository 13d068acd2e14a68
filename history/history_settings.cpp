#include "history_settings.h"

#include "uniformity_settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <sys/stat.h>

#include <cmath>
#include <limits>

bool isServerLocation(const std::string& location) {
  const QString text = QString::fromStdString(location).trimmed();
  return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

const NumberRange& toleranceRange() {
  static const NumberRange range{0, std::numeric_limits<double>::infinity()};
  return range;
}

std::optional<double> toleranceValue(const std::string& text) {
  return numberInRange(QString::fromStdString(text), toleranceRange());
}

std::string shownLocation(const std::string& location) {
  QString text = QString::fromStdString(location);
  // Any address "scheme://user:password@host", valid or not and whatever the case of its scheme:
  // a mistyped address is shown too, and its password never is. The last '@' ends the user's
  // part, as a password may hold '/' or '@' written as they are.
  static const QRegularExpression scheme(QStringLiteral("^\\s*[A-Za-z][A-Za-z0-9+.-]*://"));
  const QRegularExpressionMatch start = scheme.match(text);
  if (!start.hasMatch())
    return location;
  const int authority = start.capturedEnd();
  const int at = text.lastIndexOf(QLatin1Char('@'));
  if (at >= authority) {
    const int colon = text.indexOf(QLatin1Char(':'), authority);
    if (colon >= 0 && colon < at)
      text.remove(colon, at - colon);
  }
  // libpq also takes a password among the address's parameters.
  static const QRegularExpression parameter(QStringLiteral("([?&]password=)[^&#]*"),
                                            QRegularExpression::CaseInsensitiveOption);
  text.replace(parameter, QStringLiteral("\\1…"));
  return text.toStdString();
}

HistorySettings readHistorySettings(const std::string& path, std::vector<std::string>& problems) {
  HistorySettings settings;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");  // as editors write it
  file.beginGroup(QStringLiteral("historique"));
  const auto refused = [&](const QString& key, const QString& value) {
    problems.push_back(path + " [historique] " + key.toStdString() + " : valeur refusée « " +
                       shownLocation(value.toStdString()) + " »");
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
      // A database named by base is used whatever the order of the two keys.
      if (!isServerLocation(settings.database))
        settings.database = QFile::encodeName(value).toStdString();
    } else if (key == QLatin1String("base")) {
      if (isServerLocation(value.toStdString()))
        settings.database = value.trimmed().toStdString();
      else
        refused(key, value);
    } else if (key == QLatin1String("mot_de_passe")) {
      settings.password = value.toStdString();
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
  // A password is only taken from a file that no one else may read, as ssh and libpq ask.
  struct stat status {};
  if (!settings.password.empty() && ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    settings.password.clear();
    problems.push_back("[historique] mot_de_passe ignoré : " + path +
                       " est lisible par d'autres utilisateurs (chmod 600 " + path + ")");
  }
  return settings;
}

// Reads the settings file again at each call, so the permission check above applies each time and
// the caller gets an empty text when it fails.
std::string historyPassword() {
  std::vector<std::string> problems;  // said by the program when it reads its settings
  return readHistorySettings(uniformitySettingsPath(), problems).password;
}
