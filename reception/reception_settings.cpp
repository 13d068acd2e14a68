#include "reception_settings.h"

#include <sys/stat.h>

#include "uniformity_settings.h"
#include "user_folders.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

namespace {

// A number as a French desktop or a script writes it, within [low, high].
bool readNumber(const QString& text, double low, double high, double& into) {
  bool ok = false;
  const double value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < low || value > high)
    return false;
  into = value;
  return true;
}

bool readYesNo(const QString& text, bool& into) {
  const QString word = text.trimmed().toLower();
  if (word == QLatin1String("oui") || word == QLatin1String("true") || word == QLatin1String("1"))
    into = true;
  else if (word == QLatin1String("non") || word == QLatin1String("false") || word == QLatin1String("0"))
    into = false;
  else
    return false;
  return true;
}

// A list written with commas between its items (spaces too, for AE titles and addresses).
std::vector<std::string> readList(const QString& text, bool paths) {
  std::vector<std::string> items;
  const QRegularExpression separators(paths ? QStringLiteral(",") : QStringLiteral("[,\\s]+"));
  for (const QString& item : text.split(separators, Qt::SkipEmptyParts))
    if (!item.trimmed().isEmpty())
      items.push_back(paths ? QFile::encodeName(item.trimmed()).toStdString() : item.trimmed().toStdString());
  return items;
}

// An AE title: 1 to 16 characters of the default repertoire, no backslash, not only spaces.
bool validAeTitle(const QString& text) {
  const QString title = text.trimmed();
  if (title.isEmpty() || title.size() > 16)
    return false;
  for (const QChar c : title)
    if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('\\'))
      return false;
  return true;
}

using Reader = std::function<bool(const QString&)>;

void readSection(QSettings& file, const std::string& path, const char* section, const std::map<QString, Reader>& keys,
                 const QString& secret, std::vector<std::string>& problems) {
  file.beginGroup(QString::fromLatin1(section));
  for (const QString& key : file.childKeys()) {
    const auto reader = keys.find(key);
    if (reader == keys.end()) {
      problems.push_back(path + " [" + section + "] réglage inconnu « " + key.toStdString() + " »");
      continue;
    }
    const QString value = settingText(file.value(key));
    if (!reader->second(value))
      problems.push_back(path + " [" + section + "] " + key.toStdString() + " : valeur refusée" +
                         (key == secret ? std::string() : " « " + value.toStdString() + " »"));
  }
  file.endGroup();
}

}  // namespace

std::string defaultNodeName(const std::string& aeTitle) {
  return aeTitle + "@" + QSysInfo::machineHostName().toStdString();
}

NodeSettings readNodeSettings(const std::string& path, std::vector<std::string>& problems) {
  NodeSettings settings;
  ReceptionSettings& r = settings.reception;
  AlertSettings& a = settings.alerts;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  // Folders with accents, a password with any character: the file is read as the UTF-8 it is.
  file.setIniCodec("UTF-8");
  const auto number = [](double low, double high, double& into) {
    return [low, high, &into](const QString& text) { return readNumber(text, low, high, into); };
  };
  const auto whole = [](int low, int high, int& into) {
    return [low, high, &into](const QString& text) {
      double value = 0;
      if (!readNumber(text, low, high, value) || value != std::floor(value))
        return false;
      into = static_cast<int>(value);
      return true;
    };
  };
  const auto text = [](std::string& into) {
    return [&into](const QString& value) {
      into = value.trimmed().toStdString();
      return true;
    };
  };
  readSection(file, path, "reception",
              {{QStringLiteral("aet"),
                [&](const QString& value) {
                  if (!validAeTitle(value))
                    return false;
                  r.aeTitle = value.trimmed().toStdString();
                  return true;
                }},
               {QStringLiteral("port"), whole(1, 65535, r.port)},
               {QStringLiteral("adresse"), text(r.address)},
               {QStringLiteral("appelants"),
                [&](const QString& value) {
                  r.callingAeTitles = readList(value, false);
                  for (const std::string& title : r.callingAeTitles)
                    if (!validAeTitle(QString::fromStdString(title))) {
                      r.callingAeTitles.clear();
                      return false;
                    }
                  return true;
                }},
               {QStringLiteral("stockage"),
                [&](const QString& value) {
                  r.storage = QFile::encodeName(value.trimmed()).toStdString();
                  return r.storage.empty() || std::filesystem::path(r.storage).is_absolute();
                }},
               {QStringLiteral("taille_max"), number(0.001, 1e6, r.largestFileMb)},
               {QStringLiteral("espace_libre_min"), number(0, 1e9, r.smallestFreeSpaceMb)},
               {QStringLiteral("dossiers"),
                [&](const QString& value) {
                  r.watchedFolders = readList(value, true);
                  return true;
                }},
               {QStringLiteral("stabilite"), number(0.1, 3600, r.stableSeconds)},
               {QStringLiteral("nom"),
                [&](const QString& value) {
                  // The register lists a unit's nodes with commas between them.
                  const QString name = value.trimmed();
                  if (name.isEmpty() || name.contains(QLatin1Char(',')) || name.contains(QLatin1Char('\n')) ||
                      name.contains(QLatin1Char('\r')))
                    return false;
                  r.nodeName = name.toStdString();
                  return true;
                }}},
              QString(), problems);
  readSection(file, path, "alertes",
              {{QStringLiteral("smtp"), text(a.smtpHost)},
               {QStringLiteral("smtp_port"), whole(0, 65535, a.smtpPort)},
               {QStringLiteral("securite"),
                [&](const QString& value) {
                  const QString word = value.trimmed().toLower();
                  if (word == QLatin1String("aucune"))
                    a.security = AlertSettings::Security::None;
                  else if (word == QLatin1String("starttls"))
                    a.security = AlertSettings::Security::StartTls;
                  else if (word == QLatin1String("tls"))
                    a.security = AlertSettings::Security::Tls;
                  else
                    return false;
                  return true;
                }},
               {QStringLiteral("utilisateur"), text(a.user)},
               {QStringLiteral("mot_de_passe"),
                [&](const QString& value) {
                  a.password = value.toStdString();
                  return true;
                }},
               {QStringLiteral("expediteur"), text(a.sender)},
               {QStringLiteral("destinataires"),
                [&](const QString& value) {
                  a.recipients = readList(value, false);
                  return true;
                }},
               {QStringLiteral("bureau"), [&](const QString& value) { return readYesNo(value, a.desktop); }},
               {QStringLiteral("periodicite"), [](const QString&) { return true; }},
               {QStringLiteral("verification"), number(0.1, 86400 * 7, a.checkSeconds)},
               {QStringLiteral("nouvel_essai"), number(0.1, 86400, a.retrySeconds)}},
              QStringLiteral("mot_de_passe"), problems);
  if (r.nodeName.empty())
    r.nodeName = defaultNodeName(r.aeTitle);
  // A password is only taken from a file that no one else may read, as ssh and libpq ask.
  struct stat status {};
  if (!a.password.empty() && ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    a.password.clear();
    problems.push_back("[alertes] mot_de_passe ignoré : " + path +
                       " est lisible par d'autres utilisateurs (chmod 600 " + path + ")");
  }
  return settings;
}

std::string storageFolder(const ReceptionSettings& settings) {
  if (!settings.storage.empty())
    return std::filesystem::path(settings.storage).lexically_normal().string();
  return (std::filesystem::path(userDataHome()) / "falvane" / "recus").string();
}

std::string nodeStateFolder() { return (std::filesystem::path(userStateHome()) / "falvane").string(); }
