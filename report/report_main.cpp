// falvane-report: the PDF report of the results database over a period, without a window.
#include "app_version.h"
#include "admission.h"
#include "department_page.h"
#include "due_periods.h"
#include "examination.h"
#include "export_target.h"
#include "falvane_error.h"
#include "french_catalogue.h"
#include "french_standard_error.h"
#include "history_copy.h"
#include "history_dates.h"
#include "history_database.h"
#include "history_settings.h"
#include "pdf_report.h"
#include "rejudge.h"
#include "roi_folder.h"
#include "roi_placement.h"
#include "tomosynthesis_settings.h"
#include "uniformity_settings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace {

// The short reminder printed on standard error after a command line that cannot be used. It does
// not list every option: --baseline-tolerance-points and the settings of [uniformite] are
// described by --help, whose text the parser builds from the options declared in main.
const char kUsage[] =
    "Utilisation : falvane-report [--history FICHIER] [--from DATE] [--to DATE] [--today DATE] [--site SITE]...\n"
    "                             [--unit SERIE]... [--plate PLAQUE]... [--baseline-tolerance VALEUR] -o RAPPORT.pdf\n"
    "              falvane-report [--history FICHIER] [--today DATE] [--baseline-tolerance VALEUR] --dashboard DOSSIER\n"
    "              falvane-report [--history FICHIER] --units\n"
    "              falvane-report [--history FICHIER] --set-unit CLE champ=valeur...\n"
    "                             (champs : site, nom, periodicite=hebdomadaire|mensuelle|N, en_service=oui|non,\n"
    "                             noeuds=A,B ; CLE : le n° du registre, ou SERIE/PLAQUE)\n"
    "              falvane-report [--history FICHIER] --rejudge --from DATE --to DATE [--rois DOSSIER]\n"
    "              falvane-report --copy-history SOURCE DESTINATION\n";

// Qt wants a private runtime folder and, when the session has none (cron, ssh), says so on
// standard error at every run, which cron mails. A folder of our own, made as Qt would make it
// (owned by the user, mode 0700), is given before Qt looks.
void prepareRuntimeFolder() {
  // A folder already given by the session is kept as it is.
  if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    return;
  // The user's number is in the name, so that users sharing the temporary folder each have their
  // own: user 1000 gets runtime-1000.
  const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/runtime-" + QByteArray::number(::getuid());
  ::mkdir(folder.constData(), 0700);
  // The result of mkdir is not looked at, because the folder is normally there from an earlier
  // run. What decides is its state now: lstat does not follow a link, so only a real folder, owned
  // by this user and with mode 0700 exactly, is given to Qt. Otherwise the variable stays unset
  // and Qt does as it would have done.
  struct stat status {};
  if (::lstat(folder.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
      (status.st_mode & 0777) == 0700)
    qputenv("XDG_RUNTIME_DIR", folder);
}

// falvane-report --copy-history SOURCE DESTINATION: moves a history from an SQLite file into a
// PostgreSQL database, or back, and says what was copied and checked.
int copyHistories(const QString& source, const QStringList& rest) {
  // SOURCE is the value of the option itself, so exactly one argument, DESTINATION, must remain.
  if (rest.size() != 1) {
    std::cerr << "falvane-report : --copy-history : attendu SOURCE DESTINATION\n" << kUsage;
    return 2;
  }
  const std::string from = QFile::encodeName(source).toStdString(), to = QFile::encodeName(rest.front()).toStdString();
  // Both ends are opened before anything is copied, so a destination that cannot be used is
  // reported before the copy starts.
  HistoryDatabase original, copy;
  if (!original.open(from)) {
    std::cerr << "falvane-report : historique inutilisable : " << original.error() << "\n";
    return 2;
  }
  if (!copy.open(to)) {
    std::cerr << "falvane-report : historique inutilisable : " << copy.error() << "\n";
    return 2;
  }
  HistoryCopyCheck check;
  std::string problem;
  if (!copyHistory(original, copy, check, problem)) {
    std::cerr << "falvane-report : copie de l'historique interrompue : " << problem << "\n";
    return 2;
  }
  // The counts come from the check filled by copyHistory, and the line is printed only when it
  // succeeded. The comments are worded in the singular for 0 and 1, as French does.
  std::cout << check.images << " images, " << check.comments << (check.comments > 1 ? " commentaires" : " commentaire")
            << " et " << check.marks << " références copiés de " << shownLocation(from)
            << " vers " << shownLocation(to) << " (vérifiées : toutes retrouvées, " << check.compared
            << " comparées valeur par valeur)\n";
  return 0;
}

// 5 March 2024 is shown as 05/03/2024; a text from which dayOf gets no valid day, such as that of
// a unit without any image, is shown as a dash.
std::string shownDay(const std::string& iso) {
  const QDate date = dayOf(iso);
  return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")).toStdString() : std::string("—");
}

// Rows of text as columns, each as wide as its widest cell (counted in characters, not bytes).
void printAligned(const std::vector<std::vector<std::string>>& rows) {
  std::vector<int> widths;
  for (const std::vector<std::string>& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The list of widths only grows, up to the longest row, so rows may differ in length.
      widths.resize(std::max(widths.size(), row.size()), 0);
      // The size of the QString is taken because accented letters need two bytes in UTF-8:
      // "modèle" is 6 characters but 7 bytes, and counting bytes would shift the columns after it.
      widths[c] = std::max(widths[c], static_cast<int>(QString::fromStdString(row[c]).size()));
    }
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Each cell is filled up to its column's width plus two spaces: "site" in a column 6 wide
      // gets 4. The last cell gets none, so lines do not end in spaces.
      if (c + 1 < row.size())
        line += std::string(widths[c] - QString::fromStdString(row[c]).size() + 2, ' ');
    }
    std::cout << line << "\n";
  }
}

// Gives the same A,B form that noeuds= takes in --set-unit. No name gives an empty text, which
// printUnits shows as a dash.
std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names)
    all += (all.empty() ? "" : ",") + name;
  return all;
}

// falvane-report --units: the register, one line per unit, plate or detector.
int printUnits(HistoryDatabase& history) {
  // The headings are the first row, so that they count in the widths of the columns.
  std::vector<std::vector<std::string>> rows = {{"n°", "site", "nom", "fabricant", "modèle", "n° de série",
                                                 "plaque ou détecteur", "type", "périodicité", "en service", "nœuds",
                                                 "images", "dernière image"}};
  const auto orDash = [](const std::string& value) { return value.empty() ? std::string("—") : value; };
  for (const UnitEntry& unit : history.units())
    rows.push_back({std::to_string(unit.id), orDash(unit.site), orDash(unit.name), orDash(unit.manufacturer),
                    orDash(unit.model), orDash(unit.serialNumber), orDash(unit.detectorId), orDash(unit.kind),
                    periodicityText(unit.periodicity), unit.inService ? "oui" : "non", orDash(joined(unit.nodes)),
                    std::to_string(unit.images), shownDay(unit.lastAcquired)});
  // units() returns a list and cannot itself say that reading failed, so the database's error is
  // looked at afterwards, before anything is printed: a register read in part is not shown as if
  // it were whole.
  if (!history.error().empty()) {
    std::cerr << "falvane-report : registre illisible : " << history.error() << "\n";
    return 2;
  }
  printAligned(rows);
  return 0;
}

// The unit a user names: its number in the register, or SERIE/PLAQUE when that names one unit.
std::optional<UnitEntry> namedUnit(HistoryDatabase& history, const std::string& key, std::string& problem) {
  // The whole text must be a number to be taken as one, so "12" is looked up as n° 12 and nothing
  // else, while "12/3" goes on to the SERIE/PLAQUE form. A number missing from the register is an
  // error, not tried as a serial number.
  bool isNumber = false;
  const long long id = QString::fromStdString(key).toLongLong(&isNumber);
  if (isNumber) {
    if (std::optional<UnitEntry> unit = history.unit(id))
      return unit;
    problem = "aucun appareil n° " + key + " dans le registre";
    return std::nullopt;
  }
  // The first slash separates the two, so "S1/A/B" means serial number S1 and plate A/B. A unit
  // whose serial number itself holds a slash is named by its number in the register.
  const std::size_t slash = key.find('/');
  if (slash == std::string::npos) {
    problem = "appareil « " + key + " » : attendu le n° du registre ou SERIE/PLAQUE";
    return std::nullopt;
  }
  const std::string serial = key.substr(0, slash), plate = key.substr(slash + 1);
  // All the matches are collected rather than the first one, since changing a unit picked among
  // several could change the wrong one. The comparison is exact, case included.
  std::vector<UnitEntry> found;
  for (const UnitEntry& unit : history.units())
    if (unit.serialNumber == serial && unit.detectorId == plate)
      found.push_back(unit);
  if (found.size() == 1)
    return found.front();
  // None and several are told apart: in the second case the message gives how many units match and
  // sends the user to --units for the number.
  problem = found.empty() ? "aucun appareil « " + key + " » dans le registre"
                          : "« " + key + " » désigne " + std::to_string(found.size()) +
                                " appareils du registre : donner son n° (voir --units)";
  return std::nullopt;
}

// falvane-report --set-unit KEY champ=valeur...: every change checked before any is made, each
// recorded with who made it.
int setUnitFields(HistoryDatabase& history, const std::string& key, const QStringList& assignments) {
  std::string problem;
  // The unit is looked up before the assignments are read, so a wrong key is reported first,
  // whatever follows it.
  const std::optional<UnitEntry> unit = namedUnit(history, key, problem);
  if (!unit) {
    std::cerr << "falvane-report : --set-unit : " << problem << "\n";
    return 2;
  }
  if (assignments.isEmpty()) {
    std::cerr << "falvane-report : --set-unit : attendu au moins un champ=valeur\n" << kUsage;
    return 2;
  }
  // The accepted changes wait here while the rest of the list is checked: with one good and one
  // bad assignment, nothing is written.
  std::vector<std::pair<std::string, std::string>> changes;
  for (const QString& assignment : assignments) {
    // The first equals sign ends the field's name, so "nom=Salle=2" gives the field nom the value
    // "Salle=2". "nom=" gives an empty value, left to acceptedUnitValue to judge; a text without
    // the sign is refused before that.
    const int equal = assignment.indexOf(QLatin1Char('='));
    const std::string field = assignment.left(equal).trimmed().toStdString();
    const std::string value = equal < 0 ? std::string() : assignment.mid(equal + 1).trimmed().toStdString();
    if (equal < 0) {
      std::cerr << "falvane-report : --set-unit : « " << assignment.toStdString() << " » : attendu champ=valeur\n";
      return 2;
    }
    if (!acceptedUnitValue(field, value, problem)) {
      std::cerr << "falvane-report : --set-unit : " << problem << "\n";
      return 2;
    }
    changes.emplace_back(field, value);
  }
  // Reached only when the whole list was accepted. The changes are made in the order typed, and
  // the first one the database refuses ends the run with its reason.
  for (const auto& [field, value] : changes)
    if (!history.setUnit(unit->id, field, value)) {
      std::cerr << "falvane-report : --set-unit : " << history.error() << "\n";
      return 2;
    }
  std::cout << "Appareil n° " << unit->id << " (" << unit->serialNumber << "/" << unit->detectorId << ") : "
            << changes.size() << (changes.size() > 1 ? " champs changés" : " champ changé") << "\n";
  return 0;
}

// falvane-report --rejudge: the period's images judged again from their files with today's
// settings, as falvane-export reads them.
int rejudgeImages(HistoryDatabase& history, const QDate& from, const QDate& to, const std::string& roiFolder,
                  const BaselineCriteria& reproducibility) {
  // The four readers take their values from the same settings file and add to one list of
  // problems. A value they complain of does not stop the run: it is reported and the default is
  // used.
  std::vector<std::string> problems;
  ExaminationSettings settings;
  settings.uniformity = readUniformitySettings(uniformitySettingsPath(), problems);
  settings.zones = readExclusionZones(uniformitySettingsPath(), problems);
  settings.admission = readAdmissionSettings(uniformitySettingsPath(), problems);
  settings.tomosynthesis = readTomosynthesisSettings(uniformitySettingsPath(), problems);
  for (const std::string& problem : problems)
    std::cerr << "falvane-report : " << problem << ", valeur par défaut gardée\n";
  std::string folder = roiFolder.empty() ? findRoiFolder() : roiFolder;
  // The folder is given its closing slash here. An empty one, when none was typed and none was
  // found, must stay empty: with a slash added it would become the root folder.
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  RejudgeOutcome outcome;
  // Loading the ROI definitions and judging the images both lie in the block, so a FalvaneError
  // from either ends the run with status 2 and no summary line.
  try {
    settings.rois = roiSetIn(folder, settings.rois.option);
    outcome = rejudgePeriod(history, from, to, settings, reproducibility, currentUserName());
  } catch (const FalvaneError& error) {
    std::cerr << "falvane-report : --rejudge : " << error.what() << "\n";
    return 2;
  }
  std::cout << outcome.rejudged << (outcome.rejudged > 1 ? " images jugées de nouveau" : " image jugée de nouveau")
            << " du " << from.toString(QStringLiteral("dd/MM/yyyy")).toStdString() << " au "
            << to.toString(QStringLiteral("dd/MM/yyyy")).toStdString() << "\n";
  // A file that cannot be read does not stop the others: it is named on standard error, and its
  // image keeps the judgment it had.
  for (const std::string& unread : outcome.unread)
    std::cerr << "falvane-report : fichier illisible, jugement gardé : " << unread << "\n";
  // Status 1 tells a script that the period was judged but that some files could not be read; 2 is
  // kept for a run that could not be done.
  return outcome.unread.empty() ? 0 : 1;
}

// falvane-report --dashboard DIR: the department's status page, as the node writes it.
int writeDashboardPage(HistoryDatabase& history, const ReportRequest& report, const std::string& folder) {
  // The page takes only the day, the criteria, the last report and the version from the request.
  // The period and the filters by site, unit and plate have no effect on it.
  DashboardRequest request;
  request.folder = folder;
  request.today = report.today;
  request.criteria = report.criteria;
  request.lastReport = report.signOff.lastReport;
  request.version = report.version;
  // To be called before the writing starts, so that it covers the temporary files made on the way.
  removeTemporariesOnInterrupt();
  try {
    writeDashboard(history, request);
  } catch (const FalvaneError& error) {
    std::cerr << "falvane-report : --dashboard : " << error.what() << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

// Reads the command line, then the settings file, then lays the typed values over the file's,
// opens the history and carries out one action. The status returned is 0 when done, 1 when
// --rejudge left unreadable files aside, and 2 for a refused command line or a failure.
int main(int argc, char** argv) {
  // Drawing a PDF needs fonts, not a screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Like the platform above, the folder must be in the environment before the application object
  // is built, because Qt reads both from there.
  prepareRuntimeFolder();
  QGuiApplication app(argc, argv);
  // A named object, so that it lasts until main returns; a temporary would be gone at the end of
  // this line.
  const FrenchStandardError frenchMessages;
  QCoreApplication::setApplicationName(QStringLiteral("falvane-report"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  installFrenchCatalogue(app);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Écrit le rapport PDF de l'historique des mesures de Falvane sur une période (par défaut : tout)."));
  // Declared as an ordinary option, like the version further down: the parser does not act on
  // either by itself, and both are handled by hand after parsing.
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Affiche cette aide."));
  const QCommandLineOption history(QStringLiteral("history"),
                                   QStringLiteral("L'historique (par défaut ~/.local/share/falvane/historique.sqlite)."),
                                   QStringLiteral("FICHIER"));
  const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("Premier jour, JJ/MM/AAAA ou AAAA-MM-JJ."),
                                QStringLiteral("DATE"));
  const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Dernier jour, JJ/MM/AAAA ou AAAA-MM-JJ."),
                              QStringLiteral("DATE"));
  const QCommandLineOption site(QStringLiteral("site"), QStringLiteral("Seulement les images de ce site (répétable)."),
                                QStringLiteral("SITE"));
  const QCommandLineOption unit(QStringLiteral("unit"),
                                QStringLiteral("Seulement les images de cet appareil, par son numéro de série (répétable)."),
                                QStringLiteral("SERIE"));
  const QCommandLineOption plate(QStringLiteral("plate"),
                                 QStringLiteral("Seulement les images de cette plaque ou de ce détecteur (répétable)."),
                                 QStringLiteral("PLAQUE"));
  const QCommandLineOption tolerance(QStringLiteral("baseline-tolerance"),
                                     QStringLiteral("Écart relatif à la référence admis, en % (par défaut : [historique] "
                                                    "tolerance, 10)."),
                                     QStringLiteral("VALEUR"));
  const QCommandLineOption points(QStringLiteral("baseline-tolerance-points"),
                                  QStringLiteral("Différence admise avec la référence des écarts d'homogénéité max, en "
                                                 "points de % (par défaut : [historique] tolerance_points, 5)."),
                                  QStringLiteral("VALEUR"));
  const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                  QStringLiteral("Le fichier PDF à écrire."), QStringLiteral("RAPPORT.pdf"));
  const QCommandLineOption copy(QStringLiteral("copy-history"),
                               QStringLiteral("Copie tout l'historique SOURCE (fichier SQLite ou postgresql://...) dans "
                                              "DESTINATION, puis vérifie la copie."),
                               QStringLiteral("SOURCE"));
  const QCommandLineOption today(QStringLiteral("today"),
                                 QStringLiteral("Le jour où le rapport est établi (par défaut : aujourd'hui) : une période "
                                                "de contrôle pas encore finie ce jour-là n'est pas manquée."),
                                 QStringLiteral("DATE"));
  const QCommandLineOption units(QStringLiteral("units"),
                                 QStringLiteral("Affiche le registre des appareils, plaques et détecteurs."));
  // The option's value is only the key; the champ=valeur texts that follow are left as positional
  // arguments and read by setUnitFields.
  const QCommandLineOption setUnit(QStringLiteral("set-unit"),
                                   QStringLiteral("Change des champs d'un appareil du registre (son n°, ou SERIE/PLAQUE) : "
                                                  "site=, nom=, periodicite=hebdomadaire|mensuelle|N, en_service=oui|non, "
                                                  "noeuds=A,B, offset=N, reponse=lineaire|logarithmique A B|racine A B, "
                                                  "epaisseur_bloc_mm=N, plan_mm=N (vide : les réglages) ; chaque "
                                                  "changement est enregistré avec qui et quand."),
                                   QStringLiteral("CLE"));
  const QCommandLineOption rejudge(QStringLiteral("rejudge"),
                                   QStringLiteral("Juge de nouveau les images de --from à --to, depuis leurs fichiers, avec "
                                                  "les réglages d'aujourd'hui ; leurs jugements précédents restent."));
  const QCommandLineOption rois(QStringLiteral("rois"),
                                QStringLiteral("Pour --rejudge : le dossier des fichiers de définition des ROIs (par "
                                               "défaut : cherché comme falvane-export le cherche)."),
                                QStringLiteral("DOSSIER"));
  const QCommandLineOption dashboard(QStringLiteral("dashboard"),
                                     QStringLiteral("Écrit la page web de l'état des appareils du service (index.html) "
                                                    "dans DOSSIER."),
                                     QStringLiteral("DOSSIER"));
  parser.addOptions({help, history, from, to, today, site, unit, plate, tolerance, points, output, copy, units, setUnit,
                     rejudge, rois, dashboard});
  // The settings of [uniformite] for this run, as falvane-export takes them: the maps are drawn as
  // the images were judged.
  std::vector<std::pair<std::string, QCommandLineOption>> settingOptions;
  // The options are made from the list of keys, so a new key gets its option without a change
  // here. A key written a_b becomes --a-b. The names must differ from those declared above, since
  // the parser refuses an option whose name is already taken.
  for (const std::string& key : uniformitySettingKeys()) {
    const QCommandLineOption setting(QString::fromStdString(key).replace(QLatin1Char('_'), QLatin1Char('-')),
                                     QStringLiteral("Réglage %1 de [uniformite] pour cette exécution.")
                                         .arg(QString::fromStdString(key)),
                                     QStringLiteral("VALEUR"));
    parser.addOption(setting);
    // The key is kept with its option, because the value can be applied only later, once the
    // settings file has been read.
    settingOptions.emplace_back(key, setting);
  }
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Affiche la version."));
  parser.addOption(version);
  // parse() only answers false on an error, where process() would print and exit by itself, so the
  // message and the status stay in hand here. A command line that names no action, such as --from
  // alone, is refused too; the parser's error text is then empty and the usage does the
  // explaining.
  if (!parser.parse(QCoreApplication::arguments()) ||
      (!parser.isSet(help) && !parser.isSet(version) && !parser.isSet(output) && !parser.isSet(copy) &&
       !parser.isSet(units) && !parser.isSet(setUnit) && !parser.isSet(rejudge) && !parser.isSet(dashboard))) {
    std::cerr << "falvane-report : " << parser.errorText().toStdString() << "\n" << kUsage;
    return 2;
  }
  if (parser.isSet(help)) {
    std::cout << parser.helpText().toStdString();
    return 0;
  }
  if (parser.isSet(version)) {
    std::cout << "falvane-report " << kAppVersion << "\n";
    return 0;
  }
  // Done before the settings are read and the usual history is opened: a copy needs only the two
  // places named on the command line.
  if (parser.isSet(copy))
    return copyHistories(parser.value(copy), parser.positionalArguments());

  ReportRequest request;
  // Days typed by hand are read as days, or refused: a period that cannot be read must not
  // become the whole history.
  for (const auto& [option, day] :
       {std::pair{&from, &request.from}, std::pair{&to, &request.to}, std::pair{&today, &request.today}}) {
    // A day not typed leaves the request as it was built: from and to invalid, which means an open
    // end, and today the current day.
    if (!parser.isSet(*option))
      continue;
    const std::optional<QDate> typed = typedDay(parser.value(*option).toStdString());
    if (!typed) {
      std::cerr << "falvane-report : --" << option->names().first().toStdString() << " : date refusée « "
                << parser.value(*option).toStdString() << " », attendu " << kTypedDayForm << "\n"
                << kUsage;
      return 2;
    }
    *day = *typed;
  }
  // Compared only when both ends are given. The same day twice is accepted and makes a period of
  // one day.
  if (request.from.isValid() && request.to.isValid() && request.from > request.to) {
    std::cerr << "falvane-report : --from est après --to\n" << kUsage;
    return 2;
  }
  // The three filters may be repeated, and each value is added to its list. Spaces around a name
  // are removed, as a name pasted with one would match nothing.
  for (const QString& name : parser.values(site))
    request.sites.push_back(name.trimmed().toStdString());
  for (const QString& name : parser.values(unit))
    request.units.push_back(name.trimmed().toStdString());
  for (const QString& name : parser.values(plate))
    request.plates.push_back(name.trimmed().toStdString());

  std::vector<std::string> problems;
  // The settings file is read first and the command line applied after it: swapping the two would
  // let the file overwrite what was typed. Its problems are gathered and printed together, and the
  // run goes on with the defaults.
  const HistorySettings settings = readHistorySettings(uniformitySettingsPath(), problems);
  request.criteria = settings.criteria;
  request.uniformity = readUniformitySettings(uniformitySettingsPath(), problems);
  request.zones = readExclusionZones(uniformitySettingsPath(), problems);
  request.signOff = readReportSettings(uniformitySettingsPath(), problems);
  for (const std::string& problem : problems)
    std::cerr << "falvane-report : " << problem << ", valeur par défaut gardée\n";
  // Each option is paired with the field it replaces. One that is absent leaves the file's value;
  // one that cannot be read stops the run, unlike a bad value in the file, so that no report is
  // made with a tolerance other than the one asked for.
  for (const auto& [option, value] : {std::pair{&tolerance, &request.criteria.relativePct},
                                      std::pair{&points, &request.criteria.points}}) {
    if (!parser.isSet(*option))
      continue;
    const std::optional<double> number = toleranceValue(parser.value(*option).toStdString());
    if (!number) {
      std::cerr << "falvane-report : --" << option->names().first().toStdString() << " : valeur refusée « "
                << parser.value(*option).toStdString() << " »\n";
      return 2;
    }
    *value = *number;
  }
  // setUniformitySetting checks the value and changes the request in one call, and is called only
  // for the options typed.
  for (const auto& [key, setting] : settingOptions) {
    std::string problem;
    if (parser.isSet(setting) &&
        !setUniformitySetting(request.uniformity, key, parser.value(setting).toStdString(), problem)) {
      std::cerr << "falvane-report : --" << setting.names().first().toStdString() << " : " << problem << "\n";
      return 2;
    }
  }
  request.version = kAppVersion;

  HistoryDatabase database;
  // The history named on the command line comes first, then the one of the settings file, then the
  // default place. Only the typed one goes through encodeName, which turns it into the bytes the
  // file system uses.
  const std::string path = parser.isSet(history)          ? QFile::encodeName(parser.value(history)).toStdString()
                           : !settings.database.empty() ? settings.database
                                                        : HistoryDatabase::defaultPath();
  // An open end is fine for a report but not here, where it would judge the whole history again.
  // This is checked before the database is opened.
  if (parser.isSet(rejudge) && (!request.from.isValid() || !request.to.isValid())) {
    std::cerr << "falvane-report : --rejudge : attendu --from et --to\n" << kUsage;
    return 2;
  }
  if (!database.open(path)) {
    std::cerr << "falvane-report : historique inutilisable : " << database.error() << "\n";
    return 2;
  }
  // The first action found in this order is the only one done: --units together with -o prints the
  // register and writes no PDF.
  if (parser.isSet(units))
    return printUnits(database);
  if (parser.isSet(setUnit))
    return setUnitFields(database, parser.value(setUnit).trimmed().toStdString(), parser.positionalArguments());
  // Without --rois the folder is empty, and rejudgeImages then looks for one. The criteria passed
  // already hold the tolerances typed on the command line.
  if (parser.isSet(rejudge))
    return rejudgeImages(database, request.from, request.to, QFile::encodeName(parser.value(rois)).toStdString(),
                         request.criteria);
  if (parser.isSet(dashboard))
    return writeDashboardPage(database, request, QFile::encodeName(parser.value(dashboard)).toStdString());
  std::string problem;
  // The output is certain to be set here: parsing refused a command line without any action, and
  // each of the others has returned by now.
  const std::string report = QFile::encodeName(parser.value(output)).toStdString();
  // An interrupted run leaves the previous report, and no temporary file beside it.
  removeTemporariesOnInterrupt();
  if (!writePdfReport(database, request, report, problem)) {
    std::cerr << "falvane-report : impossible d'écrire " << report << " : " << problem << "\n";
    return 2;
  }
  return 0;
}
