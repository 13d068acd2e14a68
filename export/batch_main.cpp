// falvane-export: the window's statistics export, without a window.
#include "batch_export.h"
#include "export_target.h"
#include "app_version.h"
#include "french_catalogue.h"
#include "french_standard_error.h"
#include "history_database.h"
#include "history_settings.h"
#include "uniformity_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>

namespace {

// Each image needs a few buffers of its own size. They come from the heap and are kept there for
// the next image instead of going back to the system, and the heap asks for huge pages, so that
// filling them costs few page faults.
void prepareImageMemory() {
  // Both sizes are powers of two: 256 << 20 is 268435456 bytes and 2 << 20 is 2097152. The
  // rounding masks below need kHugePage to stay a power of two.
  constexpr std::size_t kHeap = std::size_t(256) << 20;
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  // The thresholds are set before the malloc below because they govern only later allocations and
  // frees. mallopt takes an int: 1024 << 20 is 2^30 and fits, while 2048 << 20 would overflow.
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  void* block = std::malloc(kHeap);
  if (!block)
    return;
  // madvise needs a page-aligned start, which malloc does not give, so start is rounded up and end
  // down to whole 2 MiB pages lying inside the block. A block at 0x200010 gives start 0x400000 and
  // end 0x10200000, so 254 of the 256 MiB are advised.
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + kHeap) & ~(kHugePage - 1);
  // The addresses are unsigned, so without this test a kHeap too small to hold one aligned page
  // could make end - start wrap to a huge length. The result of madvise is ignored: a refusal
  // costs speed, not correctness.
  if (end > start)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  // The block was only needed to obtain the address range. The advice belongs to the pages, not to
  // the allocation, so it outlives this free for as long as the heap keeps them.
  std::free(block);
}

// Short reminder printed on standard error when the line cannot be parsed, when the output or the
// paths are missing, or when two files claim standard output. The full option list comes from the
// parser's help text instead.
const char kUsage[] =
    "Utilisation : falvane-export [--rois DOSSIER] [--option TEXTE] [--verbose] [--uniformity HOMOGENEITE.csv]\n"
    "                             [--tomo-profile PROFIL.csv]\n"
    "                             [--maps DOSSIER] [--history[=FICHIER]] [--baseline-report REFERENCE.csv]\n"
    "                             [--report RAPPORT.pdf] [--exclude X1,Y1,X2,Y2]...\n"
    "                             -o SORTIE.csv CHEMIN...\n";

}  // namespace

// Turns the command line into a BatchRequest and hands it to runBatchExport. Values are laid down
// in layers: the defaults of the request, then the settings file, then the options of this run, so
// the order of the blocks decides which one wins. An option value that is refused ends the program
// with kBatchFailed before any image is opened, whereas a problem in the settings file is only
// reported.
int main(int argc, char** argv) {
  // Must exist before QCoreApplication::arguments() is read and before the catalogue is installed
  // on it.
  QCoreApplication app(argc, argv);
  // A named object, so that it lives until main returns; an unnamed temporary would be destroyed
  // at the end of this statement.
  const FrenchStandardError frenchMessages;
  QCoreApplication::setApplicationName(QStringLiteral("falvane-export"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  installFrenchCatalogue(app);

  QCommandLineParser parser;
  // The exit codes in this text repeat the values of BatchStatus and have to change with them.
  parser.setApplicationDescription(QStringLiteral(
      "Mesure les ROIs d'images DICOM de mammographie « For Processing » et écrit leurs statistiques\n"
      "dans un fichier CSV, comme l'exportation de la fenêtre de Falvane.\n"
      "\n"
      "Dossier des fichiers de ROIs, sans --rois : ROIs/ du dossier de travail s'il existe ; sinon\n"
      "$XDG_DATA_HOME/falvane/ROIs (par défaut ~/.local/share/falvane/ROIs) s'il existe ; sinon les\n"
      "jeux installés avec le programme (share/falvane/ROIs).\n"
      "\n"
      "Analyse d'homogénéité (--uniformity) : réglages de la section [uniformite] de\n"
      "$XDG_CONFIG_HOME/falvane/falvane.ini (par défaut ~/.config/falvane/falvane.ini), que les\n"
      "options ci-dessous remplacent pour cette exécution.\n"
      "\n"
      "Code de sortie : 0 toutes les images exportées ; 1 des images refusées ou en échec, ou\n"
      "aucune image ; 2 erreur d'utilisation ou fichier de sortie impossible à écrire."));
  // Qt's own help option has no French text; this one has.
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Affiche cette aide."));
  parser.addOption(help);
  parser.addVersionOption();
  const QCommandLineOption rois(QStringLiteral("rois"),
                                QStringLiteral("Dossier des fichiers de définition des ROIs (par défaut : cherché comme ci-dessus)."),
                                QStringLiteral("DOSSIER"));
  // The default given here is the one in effect: the value is copied into the request whether or
  // not the option was typed, replacing the default of BatchRequest::option.
  const QCommandLineOption option(QStringLiteral("option"), QStringLiteral("Jeu de ROIs (par défaut : CR et DR)."),
                                  QStringLiteral("TEXTE"), QStringLiteral("CR et DR"));
  const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                  QStringLiteral("Le fichier CSV à écrire ; « - » pour la sortie standard."),
                                  QStringLiteral("SORTIE.csv"));
  // Long name only, since addVersionOption already takes -v along with --version.
  const QCommandLineOption verbose(QStringList{QStringLiteral("verbose")},
                                   QStringLiteral("Nomme le dossier des ROIs et liste ses fichiers sur la sortie d'erreur."));
  const QCommandLineOption uniformity(QStringLiteral("uniformity"),
                                      QStringLiteral("Écrit aussi l'analyse d'homogénéité de chaque image dans ce fichier CSV."),
                                      QStringLiteral("HOMOGENEITE.csv"));
  const QCommandLineOption tomoProfile(QStringLiteral("tomo-profile"),
                                       QStringLiteral("Écrit le profil de chaque objet de tomosynthèse (moyenne et RSB "
                                                      "de chaque plan ou projection) dans ce fichier CSV."),
                                       QStringLiteral("PROFIL.csv"));
  const QCommandLineOption maps(QStringLiteral("maps"),
                                QStringLiteral("Écrit dans ce dossier les cartes des écarts de PV et de RSB de chaque image (PNG)."),
                                QStringLiteral("DOSSIER"));
  // Declared without a value name, so it is a plain flag: QCommandLineParser has no options with
  // an optional value. The form with a file is rewritten to --history-file before parsing.
  const QCommandLineOption history(QStringLiteral("history"),
                                   QStringLiteral("Enregistre chaque image dans l'historique (par défaut "
                                                  "~/.local/share/falvane/historique.sqlite ; --history=FICHIER pour un autre)."));
  const QCommandLineOption historyFile(QStringLiteral("history-file"),
                                       QStringLiteral("Enregistre chaque image dans cet historique."), QStringLiteral("FICHIER"));
  const QCommandLineOption baselineReport(QStringLiteral("baseline-report"),
                                          QStringLiteral("Écrit l'écart de chaque image à sa référence dans ce fichier CSV "
                                                         "(enregistre aussi les images dans l'historique)."),
                                          QStringLiteral("REFERENCE.csv"));
  const QCommandLineOption baselineTolerance(QStringLiteral("baseline-tolerance"),
                                             QStringLiteral("Écart relatif à la référence admis, en % (10) : moyennes et RSB "
                                                            "des ROIs, mAs, PV et RSB moyens."),
                                             QStringLiteral("VALEUR"));
  const QCommandLineOption baselinePoints(QStringLiteral("baseline-tolerance-points"),
                                          QStringLiteral("Différence admise avec la référence des écarts d'homogénéité "
                                                         "max, en points de % (5)."),
                                          QStringLiteral("VALEUR"));
  const QCommandLineOption pdfReport(QStringLiteral("report"),
                                     QStringLiteral("Écrit le rapport PDF des jours des images enregistrées "
                                                    "(enregistre aussi les images dans l'historique)."),
                                     QStringLiteral("RAPPORT.pdf"));
  // No default value is declared; without the option the request keeps its own 120.0, which the
  // help text repeats.
  const QCommandLineOption decodeLimit(QStringLiteral("decode-limit"),
                                       QStringLiteral("Durée maximale du décodage d'une image compressée, en secondes "
                                                      "(120) ; au-delà, l'image est signalée et l'exportation continue."),
                                       QStringLiteral("SECONDES"));
  const QCommandLineOption exclude(QStringLiteral("exclude"),
                                   QStringLiteral("Laisse hors de l'analyse d'homogénéité de chaque image ce rectangle, en mm "
                                                  "(x depuis l'axe central, y depuis le bord thoracique, point décimal) ; "
                                                  "peut être répété."),
                                   QStringLiteral("X1,Y1,X2,Y2"));
  parser.addOptions({rois, option, output, verbose, uniformity, tomoProfile, maps, history, historyFile, baselineReport,
                     baselineTolerance, baselinePoints, pdfReport, decodeLimit, exclude});
  // Each setting of [uniformite] in the settings file can be given for this run only.
  const char* const settingHelp[] = {
      "Côté des ROIs d'analyse, en mm (10).", "Pas entre ROIs d'analyse, en mm (5).",
      "Marge laissée sur chaque bord, en mm (5).", "Niveau sans signal retiré de chaque valeur (0) ; celui de l'appareil s'il est enregistré.",
      "Écart d'un pixel à la moyenne qui le rend déviant, en % (20).", "Tolérance sur l'écart de PV, en % (15).",
      "Tolérance sur l'écart de RSB, en % (15).",
      "Signal sous lequel un pixel n'est pas exposé, en % du niveau exposé (50).",
      "Part de pixels exclus au-delà de laquelle un carré est écarté, en % (0).",
      "Longueur au-delà de laquelle une suite de pixels défectueux est une ligne, en mm (10).",
      "Côté au-delà duquel un amas de pixels défectueux est non conforme, en pixels (3).",
      "Nombre de pixels défectueux isolés admis (par défaut : tous).",
      "Nombre de carrés analysés en dessous duquel l'image n'est pas évaluable (4).",
      "Surface du champ exposé en dessous de laquelle l'image n'est pas évaluable, en cm² (100).",
      "Taille au-delà de laquelle une zone saturée est exclue de l'analyse, en pixels (25).",
      "Écart local au fond au-delà duquel un bloc de 1 mm est un artefact, en % (3).",
      "Surface minimale d'un artefact, en mm² (1).",
      "oui : un artefact rend l'image non conforme ; non : il est à examiner (non)."};
  // Texts and keys are matched by position: settingHelp[i] describes uniformitySettingKeys()[i].
  // This check counts the texts only, so adding, removing or moving a key means changing the list
  // at the same index, and the count here with it.
  static_assert(std::size(settingHelp) == 18, "one help text for each setting of [uniformite]");
  // Keeps each key beside its option, because the two spellings differ: a key written a_b becomes
  // the option --a-b, while setUniformitySetting and falvane-report are given a_b.
  std::vector<std::pair<std::string, QCommandLineOption>> settingOptions;
  for (std::size_t i = 0; i < uniformitySettingKeys().size(); ++i) {
    const std::string& key = uniformitySettingKeys()[i];
    const QCommandLineOption setting(QString::fromStdString(key).replace(QLatin1Char('_'), QLatin1Char('-')),
                                     QString::fromUtf8(settingHelp[i]), QStringLiteral("VALEUR"));
    parser.addOption(setting);
    settingOptions.emplace_back(key, setting);
  }
  parser.addPositionalArgument(QStringLiteral("CHEMIN"), QStringLiteral("Fichiers d'images, ou dossiers d'images."),
                               QStringLiteral("CHEMIN..."));
  // "--history=FILE" names the database of "--history".
  QStringList arguments = QCoreApplication::arguments();
  // Starts at 1 to pass over the program name. "--history=" has 10 characters, so mid(10) is the
  // file: "--history=a.sqlite" becomes the two arguments "--history-file" and "a.sqlite". The list
  // grows by one inside the loop, which is why its size is read again on each turn.
  for (int i = 1; i < arguments.size(); ++i)
    if (arguments[i].startsWith(QLatin1String("--history="))) {
      const QString file = arguments[i].mid(10);
      arguments[i] = QStringLiteral("--history-file");
      arguments.insert(i + 1, file);
    }
  // parse() only records an error, whereas process() would exit by itself with status 1, which
  // here means an incomplete export. A usage error has to give 2.
  if (!parser.parse(arguments)) {
    std::cerr << "falvane-export : " << parser.errorText().toStdString() << "\n" << kUsage;
    return kBatchFailed;
  }
  // Tested before the required arguments, so that --help works alone. It goes to standard output
  // with status 0, as it is what was asked for.
  if (parser.isSet(help)) {
    std::cout << parser.helpText().toStdString();
    return kBatchDone;
  }
  // showVersion() prints the version set above and exits the program with success; it does not
  // return.
  if (parser.isSet(QStringLiteral("version")))
    parser.showVersion();
  if (!parser.isSet(output) || parser.positionalArguments().isEmpty()) {
    std::cerr << kUsage;
    return kBatchFailed;
  }

  BatchRequest request;
  // File names go through encodeName, which gives the bytes the file system uses, while plain text
  // such as the ROI set goes through toStdString as UTF-8.
  for (const QString& path : parser.positionalArguments())
    request.paths.push_back(QFile::encodeName(path).toStdString());
  if (parser.isSet(rois))
    request.roiFolder = QFile::encodeName(parser.value(rois)).toStdString();
  request.option = parser.value(option).toStdString();
  // "-" is kept as it is, as the mark for standard output that the count further down compares
  // against.
  request.output = parser.value(output) == QLatin1String("-") ? std::string("-")
                                                                : QFile::encodeName(parser.value(output)).toStdString();
  request.verbose = parser.isSet(verbose);
  if (parser.isSet(maps))
    request.mapsFolder = QFile::encodeName(parser.value(maps)).toStdString();
  {
    // Read for every run, since admission decides which images are processed whatever outputs are
    // asked for. The list is local to this block, so its problems are not printed again by the
    // later ones.
    std::vector<std::string> problems;
    request.admission = readAdmissionSettings(uniformitySettingsPath(), problems);
    request.tomosynthesis = readTomosynthesisSettings(uniformitySettingsPath(), problems);
    for (const std::string& problem : problems)
      std::cerr << "falvane-export : " << problem << ", valeur par défaut gardée\n";
  }
  if (parser.isSet(tomoProfile))
    request.tomoProfileOutput = parser.value(tomoProfile) == QLatin1String("-")
                                    ? std::string("-")
                                    : QFile::encodeName(parser.value(tomoProfile)).toStdString();
  // Any of these seven options loads the uniformity settings and the exclusion zones, but only
  // --uniformity names a uniformity file. With the others alone, uniformityOutput stays empty and
  // no such file is asked for.
  if (parser.isSet(uniformity) || parser.isSet(tomoProfile) || parser.isSet(maps) || parser.isSet(history) || parser.isSet(historyFile) ||
      parser.isSet(baselineReport) || parser.isSet(pdfReport)) {
    if (parser.isSet(uniformity))
      request.uniformityOutput = parser.value(uniformity) == QLatin1String("-")
                                     ? std::string("-")
                                     : QFile::encodeName(parser.value(uniformity)).toStdString();
    std::vector<std::string> problems;
    // These two assignments replace the whole structures, so they must come before the loops that
    // apply the single settings and --exclude; placed after them, they would wipe out the values
    // of this run.
    request.uniformity = readUniformitySettings(uniformitySettingsPath(), problems);
    request.zones = readExclusionZones(uniformitySettingsPath(), problems);
    for (const std::string& problem : problems)
      std::cerr << "falvane-export : " << problem << ", valeur par défaut gardée\n";
  }
  // The baseline report and the PDF report both rest on recorded images, so either one sets the
  // history file even without --history.
  if (parser.isSet(history) || parser.isSet(historyFile) || parser.isSet(baselineReport) || parser.isSet(pdfReport)) {
    std::vector<std::string> problems;
    const HistorySettings settings = readHistorySettings(uniformitySettingsPath(), problems);
    for (const std::string& problem : problems)
      std::cerr << "falvane-export : " << problem << ", valeur par défaut gardée\n";
    // The file given on the command line comes first, then the database of the settings file, then
    // the default path.
    request.historyFile = parser.isSet(historyFile) ? QFile::encodeName(parser.value(historyFile)).toStdString()
                          : !settings.database.empty() ? settings.database
                                                       : HistoryDatabase::defaultPath();
    // Copied before the tolerance loop, which then overwrites only the criteria given on the
    // command line.
    request.criteria = settings.criteria;
    if (parser.isSet(pdfReport))
      request.pdfReport = QFile::encodeName(parser.value(pdfReport)).toStdString();
    if (parser.isSet(baselineReport))
      request.baselineReport = parser.value(baselineReport) == QLatin1String("-")
                                   ? std::string("-")
                                   : QFile::encodeName(parser.value(baselineReport)).toStdString();
    // Pairs each option with the field it sets, by pointer, so that writing through value changes
    // the request itself and both tolerances share one check and one message.
    for (const auto& [tolerance, value] : {std::pair{&baselineTolerance, &request.criteria.relativePct},
                                           std::pair{&baselinePoints, &request.criteria.points}}) {
      if (!parser.isSet(*tolerance))
        continue;
      const std::optional<double> number = toleranceValue(parser.value(*tolerance).toStdString());
      if (!number) {
        std::cerr << "falvane-export : --" << tolerance->names().first().toStdString() << " : valeur refusée « "
                  << parser.value(*tolerance).toStdString() << " »\n";
        return kBatchFailed;
      }
      *value = *number;
    }
  }
  // Each comparison counts as 0 or 1: "-o - --uniformity -" gives 2 and is refused, since two CSV
  // files would be mixed in one stream. The maps folder, the history and the PDF report are not
  // counted because "-" has no special meaning for them.
  const int toStandardOutput = (request.output == "-") + (request.uniformityOutput == "-") +
                               (request.baselineReport == "-") + (request.tomoProfileOutput == "-");
  if (toStandardOutput > 1) {
    std::cerr << "falvane-export : un seul fichier peut aller sur la sortie standard\n" << kUsage;
    return kBatchFailed;
  }
  // The value is applied to the request here, and its text is stored only after it has been
  // accepted, so a refused value is not handed on to falvane-report.
  for (const auto& [key, setting] : settingOptions) {
    std::string problem;
    if (parser.isSet(setting) &&
        !setUniformitySetting(request.uniformity, key, parser.value(setting).toStdString(), problem)) {
      std::cerr << "falvane-export : --" << setting.names().first().toStdString() << " : " << problem << "\n";
      return kBatchFailed;
    }
    if (parser.isSet(setting))
      request.uniformityOptions.emplace_back(key, parser.value(setting).toStdString());
  }
  // values() returns every occurrence of the option, so each --exclude adds one zone to those of
  // the run. The first that cannot be parsed ends the program.
  for (const QString& text : parser.values(exclude)) {
    ExclusionZone zone;
    std::string problem;
    if (!parseZone(text.toStdString(), zone, problem)) {
      std::cerr << "falvane-export : --exclude : " << problem << "\n";
      return kBatchFailed;
    }
    request.zones.forRun.push_back(zone);
  }
  if (parser.isSet(decodeLimit)) {
    bool ok = false;
    // A decimal comma is accepted as well as a point: "1,5" gives 1.5 seconds.
    request.decodeLimitSeconds = parser.value(decodeLimit).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    // Written as !(x > 0) rather than x <= 0 so that NaN, for which both comparisons are false, is
    // refused along with zero and negative numbers.
    if (!ok || !(request.decodeLimitSeconds > 0)) {
      std::cerr << "falvane-export : --decode-limit : valeur refusée « " << parser.value(decodeLimit).toStdString()
                << " »\n";
      return kBatchFailed;
    }
  }
  // Progress is shown only when standard error is a terminal, which keeps it out of a redirected
  // report.
  request.showProgress = isatty(STDERR_FILENO);
  // Done once the options are accepted, so that a usage error does not pay for it, and before the
  // run makes its first image buffers.
  prepareImageMemory();
  // An interrupted run leaves the files that were there, and no temporary file beside them.
  removeTemporariesOnInterrupt();
  // The report goes to standard error because standard output may be carrying a CSV file. The
  // BatchStatus value becomes the exit status directly: 0, 1 or 2.
  return runBatchExport(request, std::cerr);
}
