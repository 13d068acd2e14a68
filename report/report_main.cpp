// falvane-report: the PDF report of the results database over a period, without a window.
#include "app_version.h"
#include "export_target.h"
#include "french_catalogue.h"
#include "history_copy.h"
#include "history_dates.h"
#include "history_database.h"
#include "history_settings.h"
#include "pdf_report.h"
#include "uniformity_settings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

namespace {

// Goes to standard error with a refused command line; --help prints the fuller text that the
// parser builds from its options.
const char kUsage[] =
    "Utilisation : falvane-report [--history FICHIER] [--from DATE] [--to DATE] [--site SITE]... [--unit SERIE]...\n"
    "                             [--plate PLAQUE]... [--baseline-tolerance VALEUR] -o RAPPORT.pdf\n"
    "              falvane-report --copy-history SOURCE DESTINATION\n";

// Qt wants a private runtime folder and, when the session has none (cron, ssh), says so on
// standard error at every run, which cron mails. A folder of our own, made as Qt would make it
// (owned by the user, mode 0700), is given before Qt looks.
void prepareRuntimeFolder() {
  // A folder given by the session is kept as it is.
  if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    return;
  // The user's number is part of the name, so two users sharing a temporary folder get separate
  // ones: user 1000 under /tmp gets /tmp/runtime-1000.
  const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/runtime-" + QByteArray::number(::getuid());
  ::mkdir(folder.constData(), 0700);
  // The result of mkdir is not looked at, because it also fails when an earlier run already made
  // the folder. What counts is what is there now: lstat does not follow a symbolic link, so a link
  // is not taken for a folder, and another owner or mode leaves the variable unset.
  struct stat status {};
  if (::lstat(folder.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
      (status.st_mode & 0777) == 0700)
    qputenv("XDG_RUNTIME_DIR", folder);
}

// falvane-report --copy-history SOURCE DESTINATION: moves a history from an SQLite file into a
// PostgreSQL database, or back, and says what was copied and checked.
int copyHistories(const QString& source, const QStringList& rest) {
  // The parser takes SOURCE as the option's own value, so DESTINATION is what remains among the
  // positional arguments, and there must be exactly one.
  if (rest.size() != 1) {
    std::cerr << "falvane-report : --copy-history : attendu SOURCE DESTINATION\n" << kUsage;
    return 2;
  }
  const std::string from = QFile::encodeName(source).toStdString(), to = QFile::encodeName(rest.front()).toStdString();
  HistoryDatabase original, copy;
  // The source is opened first: when it cannot be, the run ends before the destination is touched.
  if (!original.open(from)) {
    std::cerr << "falvane-report : historique inutilisable : " << original.error() << "\n";
    return 2;
  }
  if (!copy.open(to)) {
    std::cerr << "falvane-report : historique inutilisable : " << copy.error() << "\n";
    return 2;
  }
  // Filled by copyHistory with the counts printed below.
  HistoryCopyCheck check;
  std::string problem;
  if (!copyHistory(original, copy, check, problem)) {
    std::cerr << "falvane-report : copie de l'historique interrompue : " << problem << "\n";
    return 2;
  }
  // French keeps the singular for 0 and 1, hence the test on more than 1.
  std::cout << check.images << " images, " << check.comments << (check.comments > 1 ? " commentaires" : " commentaire")
            << " et " << check.marks << " références copiés de " << shownLocation(from)
            << " vers " << shownLocation(to) << " (vérifiées : toutes retrouvées, " << check.compared
            << " comparées valeur par valeur)\n";
  return 0;
}

}  // namespace

// Reads the command line, then the settings file, then lets the options given override the
// settings, and at last opens the history and writes the report. A refused option, an unusable
// history or a failed report returns 2 with the reason on standard error; a written report returns
// 0.
int main(int argc, char** argv) {
  // Drawing a PDF needs fonts, not a screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Must come before the application object, as must the platform name above: Qt reads both
  // variables while it is being constructed.
  prepareRuntimeFolder();
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("falvane-report"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  installFrenchCatalogue(app);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Écrit le rapport PDF de l'historique des mesures de Falvane sur une période (par défaut : tout)."));
  // Declared by hand rather than with addHelpOption(), which gives the description its own words;
  // the option then has to be handled here after parsing.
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
  parser.addOptions({help, history, from, to, site, unit, plate, tolerance, points, output, copy});
  // The settings of [uniformite] for this run, as falvane-export takes them: the maps are drawn as
  // the images were judged.
  std::vector<std::pair<std::string, QCommandLineOption>> settingOptions;
  // One option for each key, with hyphens for underscores: a key a_b would be typed --a-b.
  for (const std::string& key : uniformitySettingKeys()) {
    const QCommandLineOption setting(QString::fromStdString(key).replace(QLatin1Char('_'), QLatin1Char('-')),
                                     QStringLiteral("Réglage %1 de [uniformite] pour cette exécution.")
                                         .arg(QString::fromStdString(key)),
                                     QStringLiteral("VALEUR"));
    parser.addOption(setting);
    // The key is kept beside its option because setUniformitySetting is given the key, not the
    // hyphenated name.
    settingOptions.emplace_back(key, setting);
  }
  parser.addVersionOption();
  // parse() reports a bad command line by returning false, where process() would print its own
  // message and exit; the program's prefix, the usage and the code 2 are given here instead.
  if (!parser.parse(QCoreApplication::arguments()) ||
      (!parser.isSet(help) && !parser.isSet(output) && !parser.isSet(copy))) {
    std::cerr << "falvane-report : " << parser.errorText().toStdString() << "\n" << kUsage;
    return 2;
  }
  // Tested before the copy and the report, so --help wins over both and nothing is opened or
  // written.
  if (parser.isSet(help)) {
    std::cout << parser.helpText().toStdString();
    return 0;
  }
  if (parser.isSet(QStringLiteral("version")))
    parser.showVersion();
  // A copy ends the run here, before the settings file is read: the period, the filters and the
  // tolerances have no part in it.
  if (parser.isSet(copy))
    return copyHistories(parser.value(copy), parser.positionalArguments());

  // The field today keeps its default, the day of the run, against which late plates are judged.
  ReportRequest request;
  // Days typed by hand are read as days, or refused: a period that cannot be read must not
  // become the whole history.
  for (const auto& [option, day] : {std::pair{&from, &request.from}, std::pair{&to, &request.to}}) {
    // An absent option leaves its date invalid, which means an open end.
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
  // Compared only when both ends are given. Equal days pass and make a period of one day, since
  // both ends are included.
  if (request.from.isValid() && request.to.isValid() && request.from > request.to) {
    std::cerr << "falvane-report : --from est après --to\n" << kUsage;
    return 2;
  }
  // A repeated option adds a name each time, and the spaces around a name are dropped. Without the
  // option the list stays empty, which selects everything.
  for (const QString& name : parser.values(site))
    request.sites.push_back(name.trimmed().toStdString());
  for (const QString& name : parser.values(unit))
    request.units.push_back(name.trimmed().toStdString());
  for (const QString& name : parser.values(plate))
    request.plates.push_back(name.trimmed().toStdString());

  // Shared by the four readers below, which all read the same settings file and add their
  // complaints to it.
  std::vector<std::string> problems;
  const HistorySettings settings = readHistorySettings(uniformitySettingsPath(), problems);
  // The settings are copied into the request before the options are applied; the other way round,
  // they would overwrite what was typed.
  request.criteria = settings.criteria;
  request.uniformity = readUniformitySettings(uniformitySettingsPath(), problems);
  request.zones = readExclusionZones(uniformitySettingsPath(), problems);
  request.signOff = readReportSettings(uniformitySettingsPath(), problems);
  // A bad value in the settings file is reported and the run goes on, whereas a bad value on the
  // command line stops it.
  for (const std::string& problem : problems)
    std::cerr << "falvane-report : " << problem << ", valeur par défaut gardée\n";
  // Each option is paired with the criterion it replaces, so a criterion whose option is absent
  // keeps the value from the settings.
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
  // Applied over the settings file's values, for this run alone. The setter is called just for
  // options that were given, and its reason is printed when it refuses one.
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
  // The file named on the command line comes first, then the database named in the settings, then
  // the default place.
  const std::string path = parser.isSet(history)          ? QFile::encodeName(parser.value(history)).toStdString()
                           : !settings.database.empty() ? settings.database
                                                        : HistoryDatabase::defaultPath();
  if (!database.open(path)) {
    std::cerr << "falvane-report : historique inutilisable : " << database.error() << "\n";
    return 2;
  }
  std::string problem;
  // The name is encoded as the file system expects it, so accents in it survive.
  const std::string report = QFile::encodeName(parser.value(output)).toStdString();
  // An interrupted run leaves the previous report, and no temporary file beside it.
  removeTemporariesOnInterrupt();
  // No progress callback is set in the request, so this run has no means of cancelling the report
  // by itself.
  if (!writePdfReport(database, request, report, problem)) {
    std::cerr << "falvane-report : impossible d'écrire " << report << " : " << problem << "\n";
    return 2;
  }
  return 0;
}
