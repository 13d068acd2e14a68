/*
 * Turns the INI file into NodeSettings by walking the keys present in each section and giving each
 * text to the reader registered under its name. A reader either stores the value in its field or
 * returns false and leaves the default, so absent and refused keys end alike except for the
 * problem reported. The checks and ranges are also exported, so a value can be judged elsewhere by
 * the rule used here. What depends on several keys, the default node name and the password's file
 * permissions, is settled after both sections are read.
 */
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
#include <type_traits>
#include <map>

namespace {

bool readYesNo(const QString& text, bool& into) {
  // " Oui " is taken as true; "yes" is refused and leaves `into` untouched.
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
  // Paths are cut at commas only, so that a folder may hold spaces: "/a b, /c" gives "/a b" and
  // "/c", while "A B,C" read as titles gives three items. Paths are encoded as file names, the
  // other items as UTF-8.
  const QRegularExpression separators(paths ? QStringLiteral(",") : QStringLiteral("[,\\s]+"));
  for (const QString& item : text.split(separators, Qt::SkipEmptyParts))
    if (!item.trimmed().isEmpty())
      items.push_back(paths ? QFile::encodeName(item.trimmed()).toStdString() : item.trimmed().toStdString());
  return items;
}

// Each number with the range the node takes: a port of TCP, sizes in MB, durations in seconds.
struct NumberKey {
  const char* section;
  const char* key;
  NumberRange range;
};

// Each key read through number() in readNodeSettings() needs its row here. The third value is set
// on the keys stored in an int: port, associations_max and smtp_port. The longest `verification`
// is 604800 seconds, seven days.
const NumberKey kNumberKeys[] = {
    {"reception", "port", {0, 65535, true}},
    {"reception", "taille_max", {0.001, 1e6}},
    {"reception", "espace_libre_min", {0, 1e9}},
    {"reception", "stabilite", {0.1, 3600}},
    {"reception", "associations_max", {1, 256, true}},
    {"reception", "delai_inactivite", {1, 3600}},
    {"alertes", "smtp_port", {0, 65535, true}},
    {"alertes", "verification", {0.1, 86400 * 7}},
    {"alertes", "nouvel_essai", {0.1, 86400}},
};

using Reader = std::function<bool(const QString&)>;

void readSection(QSettings& file, const std::string& path, const char* section, const std::map<QString, Reader>& keys,
                 const QString& secret, std::vector<std::string>& problems) {
  file.beginGroup(QString::fromLatin1(section));
  // Only the keys written in the file are visited, which is why a missing file gives the defaults
  // without any problem.
  for (const QString& key : file.childKeys()) {
    const auto reader = keys.find(key);
    // The match is exact, capitals included: "Port" is unknown. The value is left out of the
    // message, so a password under a misspelt key is not copied into the journal.
    if (reader == keys.end()) {
      problems.push_back(path + " [" + section + "] réglage inconnu « " + key.toStdString() + " »");
      continue;
    }
    // QSettings reads an unquoted value with commas as a list of strings, while the readers take a
    // single text.
    const QString value = settingText(file.value(key));
    if (!reader->second(value))
      problems.push_back(path + " [" + section + "] " + key.toStdString() + " : valeur refusée" +
                         (key == secret ? std::string() : " « " + value.toStdString() + " »"));
  }
  // The same QSettings object reads the next section; without this, [alertes] would be looked for
  // inside [reception].
  file.endGroup();
}

}  // namespace

// Section and key must both match: "alertes" with "smtp_port" gives 0 to 65535, "reception" with
// "aet" gives nothing because it is not a number.
std::optional<NumberRange> nodeSettingRange(const std::string& section, const std::string& key) {
  for (const NumberKey& number : kNumberKeys)
    if (section == number.section && key == number.key)
      return number.range;
  return std::nullopt;
}

bool validAeTitle(const QString& text) {
  // Blanks are cut before counting, so only those inside the title use up the 16 characters.
  const QString title = text.trimmed();
  if (title.isEmpty() || title.size() > 16)
    return false;
  for (const QChar c : title)
    if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('\\'))
      return false;
  return true;
}

// One bad title refuses the whole list. An empty text has no title to refuse and is accepted,
// which means any sender.
bool validCallingAeTitles(const QString& text) {
  for (const std::string& title : readList(text, false))
    if (!validAeTitle(QString::fromStdString(title)))
      return false;
  return true;
}

bool validListeningAddress(const QString& text) {
  if (text.trimmed().isEmpty())
    return true;
  // Checks the form only: the first branch covers IPv4 addresses and host names, the second IPv6
  // with an optional zone such as %eth0. Whether the host can listen there is known only when the
  // port is opened.
  static const QRegularExpression ipOrName(QStringLiteral("^([0-9A-Za-z.-]+|[0-9A-Fa-f:.]+(%[0-9A-Za-z]+)?)$"));
  return ipOrName.match(text.trimmed()).hasMatch();
}

bool validNodeName(const QString& text) {
  // The register lists a unit's nodes with commas between them.
  const QString name = text.trimmed();
  return !name.isEmpty() && !name.contains(QLatin1Char(',')) && !name.contains(QLatin1Char('\n')) &&
         !name.contains(QLatin1Char('\r'));
}

bool validStorageFolder(const QString& text) {
  const std::string folder = QFile::encodeName(text.trimmed()).toStdString();
  // A relative path would depend on the folder the node was started from. "~/images" is refused as
  // well, since the tilde is expanded by a shell and not here.
  return folder.empty() || std::filesystem::path(folder).is_absolute();
}

std::optional<AlertSettings::Security> securityValue(const QString& text) {
  // " TLS " is taken as tls; "ssl" gives nothing, and readNodeSettings() then keeps StartTls.
  const QString word = text.trimmed().toLower();
  if (word == QLatin1String("aucune"))
    return AlertSettings::Security::None;
  if (word == QLatin1String("starttls"))
    return AlertSettings::Security::StartTls;
  if (word == QLatin1String("tls"))
    return AlertSettings::Security::Tls;
  return std::nullopt;
}

std::string defaultNodeName(const std::string& aeTitle) {
  // Follows both the aet setting and the host: unless nom is set, changing either one changes the
  // name the node gives itself in the history.
  return aeTitle + "@" + QSysInfo::machineHostName().toStdString();
}

NodeSettings readNodeSettings(const std::string& path, std::vector<std::string>& problems) {
  NodeSettings settings;
  // The readers below write through these references, straight into the result.
  ReceptionSettings& r = settings.reception;
  AlertSettings& a = settings.alerts;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  // Folders with accents, a password with any character: the file is read as the UTF-8 it is.
  file.setIniCodec("UTF-8");
  // A number within the range of its key (see nodeSettingRange).
  const auto number = [](const char* section, const char* key, auto& into) {
    // Dereferenced without a test: a key missing from kNumberKeys would be undefined behaviour,
    // not a refused value.
    const NumberRange range = *nodeSettingRange(section, key);
    return [range, &into](const QString& text) {
      const std::optional<double> value = numberInRange(text, range);
      if (value)
        into = static_cast<std::remove_reference_t<decltype(into)>>(*value);
      return value.has_value();
    };
  };
  // A reader that also marks `refused` when it refuses its value.
  const auto refusedMarks = [](Reader reader, bool& refused) {
    return [reader, &refused](const QString& value) {
      const bool taken = reader(value);
      // The mark is only ever raised. port and adresse share networkRefused, so with port=70000
      // and a good adresse the flag must stay true whichever is read first.
      refused = refused || !taken;
      return taken;
    };
  };
  const auto text = [](std::string& into) {
    return [&into](const QString& value) {
      into = value.trimmed().toStdString();
      return true;
    };
  };
  // Only port, adresse and stockage are wrapped in refusedMarks(). For the other keys a refused
  // value leaves its default in use and the node carries on.
  readSection(file, path, "reception",
              {{QStringLiteral("aet"),
                [&](const QString& value) {
                  if (!validAeTitle(value))
                    return false;
                  r.aeTitle = value.trimmed().toStdString();
                  return true;
                }},
               {QStringLiteral("port"), refusedMarks(number("reception", "port", r.port), r.networkRefused)},
               {QStringLiteral("adresse"), refusedMarks(
                                               [&](const QString& value) {
                                                 if (!validListeningAddress(value))
                                                   return false;
                                                 r.address = value.trimmed().toStdString();
                                                 return true;
                                               },
                                               r.networkRefused)},
               {QStringLiteral("appelants"),
                [&](const QString& value) {
                  if (!validCallingAeTitles(value))
                    return false;
                  r.callingAeTitles = readList(value, false);
                  return true;
                }},
               {QStringLiteral("stockage"), refusedMarks(
                                                [&](const QString& value) {
                                                  if (!validStorageFolder(value))
                                                    return false;
                                                  r.storage = QFile::encodeName(value.trimmed()).toStdString();
                                                  return true;
                                                },
                                                r.storageRefused)},
               {QStringLiteral("taille_max"), number("reception", "taille_max", r.largestFileMb)},
               {QStringLiteral("espace_libre_min"), number("reception", "espace_libre_min", r.smallestFreeSpaceMb)},
               {QStringLiteral("dossiers"),
                [&](const QString& value) {
                  r.watchedFolders = readList(value, true);
                  return true;
                }},
               {QStringLiteral("stabilite"), number("reception", "stabilite", r.stableSeconds)},
               {QStringLiteral("associations_max"), number("reception", "associations_max", r.largestAssociations)},
               {QStringLiteral("delai_inactivite"), number("reception", "delai_inactivite", r.idleSeconds)},
               {QStringLiteral("nom"),
                [&](const QString& value) {
                  // A refused name leaves nodeName empty, and the default name is then given after
                  // both sections.
                  if (!validNodeName(value))
                    return false;
                  r.nodeName = value.trimmed().toStdString();
                  return true;
                }}},
              QString(), problems);
  // periodicite has a reader that accepts anything, so that older files do not have it reported as
  // unknown.
  readSection(file, path, "alertes",
              {{QStringLiteral("smtp"), text(a.smtpHost)},
               {QStringLiteral("smtp_port"), number("alertes", "smtp_port", a.smtpPort)},
               {QStringLiteral("securite"),
                [&](const QString& value) {
                  const std::optional<AlertSettings::Security> security = securityValue(value);
                  if (security)
                    a.security = *security;
                  return security.has_value();
                }},
               {QStringLiteral("utilisateur"), text(a.user)},
               {QStringLiteral("mot_de_passe"),
                [&](const QString& value) {
                  // Not trimmed, unlike the other texts: a blank can be part of a password.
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
               {QStringLiteral("verification"), number("alertes", "verification", a.checkSeconds)},
               {QStringLiteral("nouvel_essai"), number("alertes", "nouvel_essai", a.retrySeconds)}},
              QStringLiteral("mot_de_passe"), problems);
  // Done once the section is read, because the name is built from aet whatever the order of the
  // keys: RX1 on the host poste3 gives RX1@poste3.
  if (r.nodeName.empty())
    r.nodeName = defaultNodeName(r.aeTitle);
  // A password is only taken from a file that no one else may read, as ssh and libpq ask.
  struct stat status {};
  // Any right of the group or of others counts, not just reading. Mode 0640 leaves 040 after the
  // mask and the password is dropped; 0600 leaves 0 and it is kept. The other alert settings stay
  // as read.
  if (!a.password.empty() && ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    a.password.clear();
    problems.push_back("[alertes] mot_de_passe ignoré : " + path +
                       " est lisible par d'autres utilisateurs (chmod 600 " + path + ")");
  }
  return settings;
}

std::string storageFolder(const ReceptionSettings& settings) {
  // A refused stockage also leaves this text empty, so storageRefused must be tested first, as
  // run() does; otherwise the default folder would be returned in its place.
  if (!settings.storage.empty())
    return std::filesystem::path(settings.storage).lexically_normal().string();
  return (std::filesystem::path(userDataHome()) / "falvane" / "recus").string();
}

// Only builds the path; run() creates the folder before writing its files there.
std::string nodeStateFolder() { return (std::filesystem::path(userStateHome()) / "falvane").string(); }
