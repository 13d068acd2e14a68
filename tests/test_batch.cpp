// falvane-export: the same file as the window's export, its reports and exit statuses, and a
// run with no display at all.
#include "french_messages.h"
#include "app_version.h"
#include "dicom_file.h"
#include "exclusion_zones.h"
#include "falvane_window.h"
#include "modal_answerer.h"
#include "history_database.h"
#include "judgment_criteria.h"
#include "scoped_environment.h"
#include "uniformity_png.h"
#include "uniformity_settings.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSurfaceFormat>
#include <QSet>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Three discs in centimetres, all inside the 3 x 2.4 cm small image: ROI 3 reaches x = 1 + 0.4 =
// 1.4 of the 1.5 cm half-width, and y = 1.5 + 0.4 = 1.9 of the 2.4 cm height. A disc moved past
// those limits would change what the tests expect to be measured.
const char* const kSet = "ROI,x,y,radius\n1,0,1,0.5\n2,-1,1,0.5\n3,1,1.5,0.4\n";

// The pattern repeats modulo 50, so pixels run from `base` to `base + 49`: x = 3, y = 5 gives 21 +
// 65 = 86, hence `base + 36`. `base` is captured by value because the lambda outlives this call
// inside the returned fixture. Tests tell images apart by their base.
DicomFixture image(double base) {
  DicomFixture fixture = smallImage();
  fixture.set(0x0008, 0x0080, "Centre").set(0x0018, 0x1153, "80000");
  fixture.pixel = [base](unsigned x, unsigned y) { return base + (x * 7 + y * 13) % 50; };
  return fixture;
}

struct Run {
  // The program's exit code, or -1 when it was ended by a signal, so that a crash can't be taken
  // for one of its own statuses 0, 1 and 2.
  int status;
  QString report;     // standard error
  QByteArray output;  // standard output
};

// Runs falvane-export in `folder` with no display at all, in the given locale (or the test's).
Run runExport(const std::string& folder, const QStringList& arguments, const QString& locale = QString()) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (!locale.isEmpty()) {
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("LC_ALL"), locale);
  }
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(folder));
  process.start(QStringLiteral(FALVANE_EXPORT_PATH), arguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          messagesOf(process.readAllStandardError()), process.readAllStandardOutput()};
}

// A temporary working folder whose ROIs/ holds the small set and, when given, a large one.
std::string folderWithRois(const std::string& largeSet = std::string()) {
  // The caller owns the folder and removes it at the end of its test. The format in each file
  // name, 18x24 or 24x30, is what ties a set to an image size, so an image of 30 x 24 cm has no
  // set unless `largeSet` is given.
  const std::string folder = makeTempFolder();
  std::filesystem::create_directories(folder + "/ROIs");
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before any child process opens it. The same idiom is used throughout the tests.
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << kSet;
  if (!largeSet.empty())
    std::ofstream(folder + "/ROIs/set CR et DR(24x30).csv") << largeSet;
  return folder;
}

// Mounts a tmpfs of `size` at `folder`, to fill a disk for real; true when it could. Mounting needs
// root: a test skips without it, except in CI, which runs as root and must run it.
bool mountSmallFileSystem(const std::string& folder, const char* size) {
  std::filesystem::create_directories(folder);
  return ::geteuid() == 0 && QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", QStringLiteral("size=") + QLatin1String(size),
                                                                        "tmpfs", QString::fromStdString(folder)}) == 0;
}

#define MOUNT_SMALL_OR_SKIP(folder, size)                                      \
  do {                                                                         \
    if (!mountSmallFileSystem(folder, size)) {                                 \
      if (qgetenv("CI") == "true")                                             \
        QFAIL("CI runs as root: a small file system must be mounted");         \
      QSKIP("a small file system needs root");                                 \
    }                                                                          \
  } while (false)

// The names left in a folder, below it, sorted.
std::vector<std::string> namesBelow(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class TestBatch : public QObject {
  Q_OBJECT

private slots:
  void sameFileAsTheWindow();
  void refusalsAndFailuresAreReported();
  void usageAndOutputErrors();
  void unwritableOutputSaysWhy_data();
  void unwritableOutputSaysWhy();
  void frenchDesktopWritesTheSameBytes();
  void everyFailureIsAFailure();
  void uniformityFile();
  void uniformitySettingsFromFileAndOptions();
  void uniformityMaps();
  void mapsThatCannotBeWrittenAreSaidForTheirImage();
  void mapsOfANativeImageBeforeACompressedOne();
  void leadMarkerLeftOutByAZone();
  void crClassAdmittedBySetting();
  void historyAndBaselineReport();
  void unusableHistoryKeepsTheExport();
  void threeWeeksReport();
  void outputsNeverDestroyInputs_data();
  void outputsNeverDestroyInputs();
  void oneFailedOutputKeepsTheOthers();
  void interruptedRunLeavesNoTemporaryFile();
  void fullDiskLeavesThePreviousReportAndMaps();
  void fullDiskLeavesThePreviousPdfReport_data();
  void fullDiskLeavesThePreviousPdfReport();
  void reportDrawsHeaderValuesOnOneLine();
  void registerResponseJudgesTheExport();
  void mapsOfAPortraitImageNotTurned();
};

// The window's export is made first and serves as the expected bytes; the command line then has to
// reproduce them from the same images and ROI folder. Nothing here states the content itself, so a
// change made to both exports alike passes this test.
void TestBatch::sameFileAsTheWindow() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSet);
  fixture.show();
  std::filesystem::create_directories(fixture.path("images/b"));
  const std::string first = fixture.writeImage("images/a.dcm", image(1000));
  const std::string second = fixture.writeImage("images/b/c.dcm", image(3000));
  DicomFixture mono = image(2000);
  // One image is MONOCHROME1, where low values are displayed bright, so that both programs are
  // also compared on a photometric interpretation other than the fixture's own.
  mono.photometric = "MONOCHROME1";
  const std::string third = fixture.writeImage("images/b/d.dcm", mono);
  // The files are added in the order in which the folder walk will later find them. The exports
  // are compared byte by byte, so another order here would make them differ.
  fixture.window().addFiles({QString::fromStdString(first), QString::fromStdString(second),
                             QString::fromStdString(third)}, false);

  ModalAnswerer answerer;
  // The answers are set up before the click, because the export opens its dialogs modally and the
  // call doesn't return until they have been closed.
  const std::string windowFile = fixture.path("window.csv");
  answerer.handleDialog([&windowFile](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    typeFileName(dialog, QString::fromStdString(windowFile));
    // QFileDialog declares done() protected, while it is public in QDialog. The cast makes the
    // call legal, and as the method is virtual the file dialog's own version still runs, with the
    // typed name.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  answerer.answerBox(QMessageBox::Ok);
  fixture.window().onExportBtnClick();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);

  // The folder is walked recursively in name order: a.dcm, b/c.dcm, b/d.dcm.
  const Run run = runExport(fixture.folder, {"-o", "batch.csv", QString::fromStdString(fixture.path("images"))});
  QCOMPARE(run.report, QStringLiteral("falvane-export : 3 images exportées, 0 refusée, 0 en échec ; fichier : batch.csv\n"));
  QCOMPARE(run.status, 0);
  // When the output is a file, standard output stays empty: the summary goes to standard error, so
  // a pipeline never mixes it with data.
  QCOMPARE(run.output, QByteArray());
  const std::string expected = readFileBytes(windowFile);
  // Guards the comparison below: without it, two empty or truncated files would be equal and pass.
  // The third image is the last one exported, so its presence shows that the window's file goes to
  // the end.
  QVERIFY(expected.find(third) != std::string::npos);
  // The export writes each image's path as it was given. The bytes can match only because the
  // folder is passed here as an absolute path, like the files given to the window.
  QCOMPARE(readFileBytes(fixture.path("batch.csv")), expected);

  // "-o -": the same bytes on standard output, and nothing else there.
  const Run piped = runExport(fixture.folder, {"-o", "-", QString::fromStdString(fixture.path("images"))});
  QCOMPARE(piped.status, 0);
  QCOMPARE(piped.output.toStdString(), expected);
  QCOMPARE(piped.report, QStringLiteral("falvane-export : 3 images exportées, 0 refusée, 0 en échec ; fichier : sortie standard\n"));
  // A lone "-" must not be taken as a file name, which would have left a file of that name in the
  // working folder.
  QVERIFY(!QFileInfo::exists(QString::fromStdString(fixture.path("-"))));

  // --verbose names the ROI folder and its files, on standard error only.
  const Run verbose = runExport(fixture.folder, {"--verbose", "-o", "-", QString::fromStdString(fixture.path("images"))});
  QCOMPARE(verbose.output.toStdString(), expected);
  QVERIFY(verbose.report.startsWith(QString::fromStdString("Dossier des ROIs : " + fixture.folder + "/ROIs/\n"
                                                           "set CR et DR(18x24).csv\n")));
}

// Covers the two ways an image can be left out. Refused images are turned away before measuring: a
// presentation image, a duplicate, a wrong extension. A failed one is accepted but can't be
// measured. Here that gives 3 refused and 1 failed, and the good image is still exported.
void TestBatch::refusalsAndFailuresAreReported() {
  const std::string folder = makeTempFolder();
  std::filesystem::create_directories(folder + "/sets");
  // The ROI folder is called "sets" and there is no ROIs/ beside it, so the run can succeed only
  // if --rois is obeyed.
  std::ofstream(folder + "/sets/only CR et DR(18x24).csv") << kSet;
  const std::string good = folder + "/good.dcm";
  image(1000).write(good);
  DicomFixture large = image(1000);
  // 3000 x 2400 pixels at 0.1 mm make 30 x 24 cm, the format for which sets/ has no file. The
  // image itself is valid, which is why it counts as failed and not as refused.
  large.columns = 3000;
  large.rows = 2400;
  const std::string noSet = folder + "/large.dcm";
  large.write(noSet);
  DicomFixture presentation = image(1000);
  presentation.sopClass = "1.2.840.10008.5.1.4.1.1.1.2";
  const std::string refused = folder + "/presentation.dcm";
  presentation.write(refused);

  const Run run = runExport(folder, {"--rois", "sets", "-o", "out.csv", QString::fromStdString(good),
                                     QString::fromStdString(refused), QString::fromStdString(noSet),
                                     QString::fromStdString(good), "image.DCM"});
  QCOMPARE(run.status, 1);
  // Dropping empty parts removes the one after the final newline; the list then holds one entry
  // for each message, followed by the summary.
  const QStringList lines = run.report.split('\n', Qt::SkipEmptyParts);
  const QString g = QString::fromStdString(good), r = QString::fromStdString(refused), n = QString::fromStdString(noSet);
  // Messages come in the order of the arguments. "image.DCM" is never created in the folder: the
  // message about its extension doesn't depend on the file being there. The parentheses around the
  // list are needed, since the preprocessor would otherwise split the macro's arguments at the
  // commas between braces.
  QCOMPARE(lines, (QStringList{
      r + ": L'image: " + r + " n'a pas été chargée car elle est de type ''for presentation'' Classe SOP : Digital "
              "Mammography X-Ray Image Storage - For Presentation (1.2.840.10008.5.1.4.1.1.1.2)",
      n + ": Aucun fichier de ROIs n'a été trouvé. Dossier cherché : " + QString::fromStdString(folder) + "/sets/",
      g + ": Le fichier que vous essayez d'ajouter est déjà présent dans la liste.",
      QStringLiteral("image.DCM: Impossible d'ouvrir le fichier image.DCM. Veuillez vous assurer qu'il s'agit bien "
                     "d'un fichier DICOM, puis réessayez. Seuls les fichiers sans extension ou d'extension « .dcm » "
                     "en minuscules sont acceptés : renommez-le en « image.dcm »."),
      "falvane-export : 1 image exportée, 3 refusées, 1 en échec ; fichier : out.csv"}));
  const std::string written = readFileBytes(folder + "/out.csv");
  QVERIFY(written.find("Nom du fichier;" + good) != std::string::npos);
  // An image that failed leaves no trace in the export, not even a block with its name and no
  // measurements.
  QVERIFY(written.find(noSet) == std::string::npos);
  std::filesystem::remove_all(folder);
}

// Usage errors all give status 2: no output named, no image given, an unknown option. --help and
// --version are no errors, and write to standard output.
void TestBatch::usageAndOutputErrors() {
  const std::string folder = folderWithRois();
  const std::string good = folder + "/good.dcm";
  image(1000).write(good);
  QCOMPARE(runExport(folder, {QString::fromStdString(good)}).status, 2);
  QCOMPARE(runExport(folder, {"-o", "out.csv"}).status, 2);
  QCOMPARE(runExport(folder, {"--unknown", "-o", "out.csv", QString::fromStdString(good)}).status, 2);
  const Run usage = runExport(folder, {"--unknown", "-o", "out.csv", QString::fromStdString(good)});
  // Only the first line is compared, so that whatever usage text follows can change without
  // breaking the test.
  QCOMPARE(usage.report.split('\n').first(), QStringLiteral("falvane-export : Option inconnue \"unknown\"."));
  QCOMPARE(usage.output, QByteArray());

  const Run help = runExport(folder, {"--help"});
  QCOMPARE(help.status, 0);
  // The variable is expected unexpanded: the help names the rule for finding the ROI folder, not
  // the path it gives on this machine.
  QVERIFY(help.output.contains("$XDG_DATA_HOME/falvane/ROIs"));
  QVERIFY(help.output.contains("Affiche cette aide."));

  QProcess version;
  // Started directly, without the helper: this run needs neither a working folder nor a changed
  // environment.
  version.start(QStringLiteral(FALVANE_EXPORT_PATH), {"--version"});
  version.waitForFinished();
  QCOMPARE(QString::fromUtf8(version.readAllStandardOutput()).trimmed(),
           QStringLiteral("falvane-export ") + QLatin1String(kAppVersion));
  std::filesystem::remove_all(folder);
}

// Each row makes the system refuse the output for a different reason, using what the test has put
// in the folder: good.dcm is a file used as a folder, and ROIs is a folder used as a file.
void TestBatch::unwritableOutputSaysWhy_data() {
  QTest::addColumn<QString>("output");  // relative to the working folder
  QTest::addColumn<QString>("reason");  // as the system says it on a French desktop
  QTest::addColumn<bool>("needsNonRoot");
  QTest::newRow("folder missing") << "missing/out.csv" << "Aucun fichier ou dossier de ce type" << false;
  QTest::newRow("folder is a file") << "good.dcm/out.csv" << "N'est pas un dossier" << false;
  QTest::newRow("output is a folder") << "ROIs" << "est un dossier" << false;
  // Linux's /dev/full can be opened, but every write to it fails with "no space left", so this row
  // covers an error that shows only once data is written.
  QTest::newRow("disk full") << "/dev/full" << "Aucun espace disponible sur le périphérique" << false;
  QTest::newRow("read-only file") << "read-only.csv" << "Permission non accordée" << true;
}

void TestBatch::unwritableOutputSaysWhy() {
  QFETCH(QString, output);
  QFETCH(QString, reason);
  QFETCH(bool, needsNonRoot);
  // Root isn't held back by permission bits, so the read-only row would succeed and prove nothing;
  // it is skipped, not failed.
  if (needsNonRoot && ::geteuid() == 0)
    QSKIP("the administrator may write any file");
  const std::string folder = folderWithRois();
  const std::string good = folder + "/good.dcm";
  image(1000).write(good);
  // Made for every row, not only the read-only one, so the check at the end also shows that a
  // failed output leaves its neighbours alone.
  std::ofstream(folder + "/read-only.csv") << "kept";
  std::filesystem::permissions(folder + "/read-only.csv", std::filesystem::perms::owner_read);
  // The expected reasons are the system's own messages in French, so this run must have the French
  // locale whatever the tests run in.
  const Run run = runExport(folder, {"-o", output, QString::fromStdString(good)}, QStringLiteral("fr_FR.UTF-8"));
  QCOMPARE(run.status, 2);
  // The output is named as it was typed, relative or not, and the system's reason follows it. This
  // is the whole of standard error: no summary comes after it.
  QCOMPARE(run.report, "falvane-export : impossible d'écrire " + output + " : " + reason + "\n");
  QCOMPARE(readFileBytes(folder + "/read-only.csv"), std::string("kept"));
  std::filesystem::remove_all(folder);
}

// The C run gives the reference bytes and the French run must repeat them. A decimal comma, a
// digit separator or an encoding taken from the locale would show as a difference. The checks at
// the end then look at the bytes themselves, in case both runs were wrong in the same way.
void TestBatch::frenchDesktopWritesTheSameBytes() {
  const std::string folder = folderWithRois("ROI,x,y,radius\n1,7.5,1.5,1.5\n");
  // The accents are written as UTF-8 bytes, as they stand in a file name on disk; the export has
  // to turn them into ISO-8859-1.
  const std::string images = folder + "/Contr\xC3\xB4le qualit\xC3\xA9";
  std::filesystem::create_directories(images);
  // 30 x 24 cm at 1 mm, not turned; the value tells where it was read.
  DicomFixture large;
  large.columns = 300;
  large.rows = 240;
  large.spacing("1.0\\1.0").set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // The raw setter is used because the header announces Latin-1 and the bytes must be stored
  // exactly so: 0xE9 and 0xE8 alone aren't valid UTF-8. The second image holds its centre name in
  // UTF-8, so one file receives both character sets.
  large.set(0x0008, 0x0005, "ISO_IR 100").setRaw(0x0008, 0x0080, "Clinique Sainte-Th\xE9r\xE8se");
  large.pixel = [](unsigned x, unsigned y) { return x + 256.0 * y; };
  large.write(images + "/grand \xC3\xA9t\xC3\xA9.dcm");
  DicomFixture small = image(1000);
  small.set(0x0008, 0x0005, "ISO_IR 192").set(0x0008, 0x0080, "H\xC3\xB4pital");
  small.write(images + "/petit.dcm");

  const QStringList arguments = {"-o", "out.csv", QString::fromStdString(images)};
  QCOMPARE(runExport(folder, arguments, QStringLiteral("C")).status, 0);
  // Read before the French run, which writes to the same out.csv.
  const std::string inC = readFileBytes(folder + "/out.csv");
  // Made only to learn whether the locale exists, then freed. If it were missing, the child
  // couldn't switch to it and would write the C locale's bytes, and the comparison would pass
  // without testing anything.
  const locale_t frenchLocale = newlocale(LC_ALL_MASK, "fr_FR.UTF-8", static_cast<locale_t>(nullptr));
  QVERIFY2(frenchLocale, "the fr_FR.UTF-8 locale is not installed (scripts/setup generates it)");
  freelocale(frenchLocale);
  const Run french = runExport(folder, arguments, QStringLiteral("fr_FR.UTF-8"));
  QCOMPARE(french.report, QStringLiteral("falvane-export : 2 images exportées, 0 refusée, 0 en échec ; fichier : out.csv\n"));
  QCOMPARE(french.status, 0);
  QCOMPARE(readFileBytes(folder + "/out.csv"), inC);

  // The disc at x 7.5 cm, y 1.5 cm, radius 1.5 cm: centre column 150 + 75, row 15 counted from
  // the bottom row, which the reader puts first; the mean of a linear ramp is its centre value.
  QVERIFY(inC.find("Dimensions;300.0 x 240.0mm\r\n") != std::string::npos);
  // Worked out, 239 - 15 = 224 and 225 + 256 x 224 = 57569, so the line sought is
  // "Moyenne;57569,00". Reading the image upside down or mirrored would give another number.
  QVERIFY(inC.find("\r\nROI;1\r\nMoyenne;" + std::to_string(225 + 256 * (239 - 15)) + ",00\r\n") !=
          std::string::npos);
  // One encoding, ISO-8859-1, for the path and for both header character sets.
  QVERIFY(inC.find("Nom du centre;Clinique Sainte-Th\xE9r\xE8se\r\n") != std::string::npos);
  QVERIFY(inC.find("Nom du centre;H\xF4pital\r\n") != std::string::npos);
  const std::size_t name = inC.find("Nom du fichier;");
  // "Nom du fichier;" has 15 characters, so the path starts at `name + 15` and runs to the end of
  // the line. The first match is the large image, as "grand" sorts before "petit".
  const std::string line = inC.substr(name + 15, inC.find("\r\n", name) - name - 15);
  QCOMPARE(QString::fromLatin1(line.c_str()), QString::fromUtf8((images + "/grand \xC3\xA9t\xC3\xA9.dcm").c_str()));
  std::filesystem::remove_all(folder);
}

// Three kinds of run with nothing or not everything to export, each with status 1, then an output
// that would overwrite an input, with status 2. In the first the good image is still written; in
// the others the earlier file must survive.
void TestBatch::everyFailureIsAFailure() {
  // The large set places nothing on the image.
  const std::string folder = folderWithRois("ROI,x,y,radius\n1,40,1,0.5\n");
  std::filesystem::create_directories(folder + "/images/empty");
  const std::string good = folder + "/images/a-good.dcm";
  image(1000).write(good);
  DicomFixture large = image(1000);
  large.columns = 3000;
  large.rows = 2400;
  const std::string outside = folder + "/images/b-outside.dcm";
  large.write(outside);
  // The name has an accepted extension, so the refusal can come only from the content. The
  // prefixes a-, b- and c- fix the order of the walk and so that of the messages.
  const std::string text = folder + "/images/c-text.dcm";
  std::ofstream(text) << "plain text";
  const std::string missing = folder + "/missing.dcm";

  // An earlier file is put in place to show that a run with at least one measured image does
  // replace it, even though other images were refused or failed.
  std::ofstream(folder + "/out.csv") << "previous";
  const Run run = runExport(folder, {"-o", "out.csv", QString::fromStdString(folder + "/images"),
                                     QString::fromStdString(missing)});
  QCOMPARE(run.status, 1);
  QCOMPARE(run.report.split('\n', Qt::SkipEmptyParts), (QStringList{
      QString::fromStdString(outside) + ": Aucune ROI n'a pu être placée sur l'image.",
      QString::fromStdString(text) + ": Impossible de lire le fichier " + QString::fromStdString(text) +
          " : ce n'est pas un fichier DICOM",
      QString::fromStdString(missing) + ": Impossible de lire le fichier " + QString::fromStdString(missing) +
          " : fichier introuvable",
      "falvane-export : 1 image exportée, 2 refusées, 1 en échec ; fichier : out.csv"}));
  // The run went to its end: the file holds the one image that could be measured.
  const std::string written = readFileBytes(folder + "/out.csv");
  // One block of 21 lines means one image: neither the failed image nor the refused ones add a
  // line, and nothing of the earlier content remains after it.
  QCOMPARE(int(std::count(written.begin(), written.end(), '\n')), 21);
  // Position 0, and not merely somewhere in the file: the block has replaced the old content
  // instead of being added to it.
  QVERIFY(written.find("Nom du fichier;" + good) == 0);

  // A run that exports nothing (a mistyped folder) leaves the file that was there.
  std::ofstream(folder + "/none.csv") << "previous";
  const Run nothing = runExport(folder, {"-o", "none.csv", QString::fromStdString(folder + "/images/empty")});
  // Nothing exported counts as a shortfall, status 1, although no image was refused or failed. A
  // script would otherwise take a mistyped folder for a successful export.
  QCOMPARE(nothing.status, 1);
  QCOMPARE(nothing.report, QStringLiteral("falvane-export : aucune image à exporter\n"
                                          "falvane-export : 0 image exportée, 0 refusée, 0 en échec ; fichier inchangé : "
                                          "none.csv\n"));
  QCOMPARE(readFileBytes(folder + "/none.csv"), std::string("previous"));
  // A mistyped folder, named with its final "/", is said to be missing.
  const Run typo = runExport(folder, {"-o", "none.csv", QString::fromStdString(folder + "/imagse/")});
  QCOMPARE(typo.status, 1);
  QCOMPARE(typo.report, QString::fromStdString(folder + "/imagse/: Dossier introuvable : " + folder + "/imagse/\n") +
                            QStringLiteral("falvane-export : 0 image exportée, 1 refusée, 0 en échec ; fichier inchangé : "
                                           "none.csv\n"));
  QCOMPARE(readFileBytes(folder + "/none.csv"), std::string("previous"));

  // An output that is one of the images is refused before anything is written.
  const std::string before = readFileBytes(good);
  // The output is given as a file and the images as a folder, so the clash is found only if the
  // folder has been walked before the output is opened.
  const Run overwrite = runExport(folder, {"-o", QString::fromStdString(good), QString::fromStdString(folder + "/images")});
  QCOMPARE(overwrite.status, 2);
  QCOMPARE(overwrite.report, QString::fromStdString("falvane-export : " + good + " est l'une des images à exporter (" +
                                                    good + ") : rien n'a été écrit\n"));
  QCOMPARE(readFileBytes(good), before);
  std::filesystem::remove_all(folder);
}

namespace {

// Two 3 x 2.4 cm images at 0.1 mm, not turned: a checkerboard of 1000 and 1020, whose every 10 mm
// square has a mean of 1010, a standard deviation of 10 and an SNR of 101; and a flat field of
// 500, whose squares have no SNR.
std::string writeUniformityImages(const std::string& folder) {
  std::filesystem::create_directories(folder + "/images");
  // The orientation and laterality tags make this an image that needs no turning, so stored rows
  // and columns can be related directly to the millimetres expected in the results.
  DicomFixture checkerboard = smallImage();
  checkerboard.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0008, 0x0021, "20261201")
      .set(0x0008, 0x0031, "093000").set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01");
  checkerboard.pixel = [](unsigned x, unsigned y) { return 1000.0 + 20 * ((x + y) % 2); };
  checkerboard.write(folder + "/images/a.dcm");
  // Copied from the checkerboard, so date, orientation and size are shared and only the unit, the
  // plate and the pixels differ.
  DicomFixture flat = checkerboard;
  // A serial number of odd length, padded with a space as units write it.
  flat.set(0x0018, 0x1004, "PL02").set(0x0018, 0x1000, "87654");
  flat.pixel = [](unsigned, unsigned) { return 500.0; };
  flat.write(folder + "/images/b.dcm");
  return folder + "/images";
}

}  // namespace

void TestBatch::uniformityFile() {
  const std::string folder = folderWithRois();
  const std::string images = writeUniformityImages(folder);
  const Run plain = runExport(folder, {"-o", "plain.csv", QString::fromStdString(images)});
  QCOMPARE(plain.status, 0);
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  // Images of 7.2 cm², judged whatever the size of their field.
  const Run run = runExport(folder, {"-o", "out.csv", "--uniformity", "unif.csv", "--min-field-cm2", "0",
                                     QString::fromStdString(images)});
  QCOMPARE(run.status, 0);
  // The export file is the same with or without the analysis.
  QCOMPARE(readFileBytes(folder + "/out.csv"), readFileBytes(folder + "/plain.csv"));
  // The settings, the analysed area (the image less 5 mm on each side: 20 x 14 mm, 38.89 % of
  // it, six squares, the last row flush against the far edge), and the settings that came with
  // the exposed field and the defective pixels.
  const std::string settings = ";10,00;5,00;5,00;0,00;20,00;15,00;15,00;20,00 x 14,00;38,89;6;0;0;0,00;";
  // Then no zone, and no artefact: a local noise of 0, the threshold and the artefact settings;
  // then the response (CR plates that the register says nothing of) and the saturated areas (none).
  const std::string defectSettings = ";50,00;0,00;10,00;3,00;;4,00;;0;;0,00;3,00;3,00;1,00;non;"
                                     "r\xE9ponse du d\xE9tecteur non renseign\xE9" "e : valeurs brutes;\r\n";
  // Squares centred 10 mm from the chest wall and 5 mm left of the image's centre line.
  const std::string extremes = "0,00;-5,00;10,00;0,00;-5,00;10,00;";
  const std::string expected =
      "Fichier;Date;Num\xE9ro de s\xE9rie;Plaque ou d\xE9tecteur;Format;PV moyenne;RSB moyen;"
      "\xC9" "cart PV max (%);PV x (mm);PV y (mm);\xC9" "cart RSB max (%);RSB x (mm);RSB y (mm);"
      "Pixels d\xE9viants;Verdict;Crit\xE8res non respect\xE9s;ROI (mm);Pas (mm);Marge (mm);"
      "D\xE9" "calage;Seuil pixels (%);Tol\xE9rance PV (%);Tol\xE9rance RSB (%);"
      "Zone analys\xE9" "e (mm);Zone analys\xE9" "e (% de l'image);Carr\xE9s analys\xE9s;Carr\xE9s \xE9" "cart\xE9s;"
      "Carr\xE9s hors tol\xE9rance;Carr\xE9s hors tol\xE9rance (%);"
      "\xC9" "cart PV le plus bas (%);PV bas x (mm);PV bas y (mm);\xC9" "cart PV le plus haut (%);PV haut x (mm);"
      "PV haut y (mm);\xC9" "cart RSB le plus bas (%);RSB bas x (mm);RSB bas y (mm);\xC9" "cart RSB le plus haut (%);"
      "RSB haut x (mm);RSB haut y (mm);Pixels isol\xE9s;Amas;Plus grand amas (pixels);Lignes d\xE9" "fectueuses;"
      "Pixels d\xE9viants (x y, mm);Amas (x y, pixels, largeur x hauteur);Lignes (x1 y1 - x2 y2, mm);"
      "Seuil non expos\xE9 (%);Part exclue admise (%);Longueur de ligne (mm);Amas admis (pixels);"
      "Pixels isol\xE9s admis;Carr\xE9s minimum;Zones exclues (x1 y1 x2 y2, mm);"
      "Artefacts;Artefacts (x y, mm, surface mm\xB2, longueur x largeur mm, contraste %, type);Bruit local (%);"
      "Seuil artefacts appliqu\xE9 (%);Seuil artefacts (%);Surface artefact minimale (mm\xB2);Artefacts non conformes;"
      "R\xE9ponse du d\xE9tecteur;Zones satur\xE9" "es exclues\r\n" +
      images + "/a.dcm;01/12/2026 09:30:00;SN42;PL01;18x24;1010,00;101,00;0,00;-5,00;10,00;0,00;-5,00;10,00;0;"
      "Conforme;" + settings + extremes + extremes + "0;0;0;0;;;" + defectSettings +
      // A flat image has no noise: it cannot be judged, and the figures it has not are empty cells.
      images + "/b.dcm;01/12/2026 09:30:00;87654;PL02;18x24;500,00;;0,00;-5,00;10,00;;;;0;"
      "Non \xE9valuable;image sans bruit (\xE9" "cart-type nul dans tous les carr\xE9s)" + settings + extremes +
      ";;;;;;0;0;0;0;;;" + defectSettings;
  QCOMPARE(readFileBytes(folder + "/unif.csv"), expected);
  // The export file keeps the value's bytes, padding included; the uniformity file names the unit.
  QVERIFY(readFileBytes(folder + "/out.csv").find("rie;87654 \r\n") != std::string::npos);
  std::filesystem::remove_all(folder);
}

void TestBatch::uniformitySettingsFromFileAndOptions() {
  const std::string folder = folderWithRois();
  const std::string images = writeUniformityImages(folder);
  std::filesystem::create_directories(folder + "/config/falvane");
  const std::string ini = folder + "/config/falvane/falvane.ini";
  std::ofstream(ini) << "[uniformite]\ntolerance_pv=10\npixel_pct=0,5\nroi_mm=abc\nfoo=1\nmin_field_cm2=0\n";
  std::vector<std::string> problems;
  const UniformitySettings read = readUniformitySettings(ini, problems);
  QCOMPARE(read.tolerancePv, 10.0);
  QCOMPARE(read.pixelPct, 0.5);
  QCOMPARE(read.roiMm, UniformitySettings().roiMm);
  QCOMPARE(problems.size(), std::size_t(2));

  // The file's settings, one of them replaced by an option for this run.
  const ScopedEnvironment config("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  QCOMPARE(uniformitySettingsPath(), ini);
  const Run run = runExport(folder, {"-o", "out.csv", "--uniformity", "-", "--tolerance-pv", "12,5",
                                     QString::fromStdString(images + "/a.dcm")});
  QCOMPARE(run.status, 0);
  const QStringList lines = QString::fromLatin1(run.output).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 2);
  // Every pixel is 0.99 % from its square's mean, beyond 0.5 %: the 200 x 140 pixels of the area
  // are defective, every row (20 mm) and every column (14 mm) a defective line.
  QVERIFY2(lines[1].contains(QStringLiteral(";28000;Non conforme;340 lignes de pixels défectueux (> 10,0 mm);"
                                            "10,00;5,00;5,00;0,00;0,50;12,50;15,00;")), qPrintable(lines[1]));
  QVERIFY(run.report.contains(QStringLiteral("[uniformite] roi_mm : valeur refusée « abc »")));
  QVERIFY(run.report.contains(QStringLiteral("[uniformite] foo : réglage inconnu")));
  QCOMPARE(runExport(folder, {"-o", "out.csv", "--offset", "x", QString::fromStdString(images)}).status, 2);
  // A step of a billionth of a millimetre, given for the run: refused with its range, nothing done.
  const Run tiny = runExport(folder, {"-o", "tiny.csv", "--uniformity", "-", "--step-mm", "1e-9", QString::fromStdString(images)});
  QCOMPARE(tiny.status, 2);
  QVERIFY2(tiny.report.contains(QStringLiteral("--step-mm : valeur refusée « 1e-9 » (un nombre de 0,5 à 100)")),
           qPrintable(tiny.report));
  QVERIFY(!std::filesystem::exists(folder + "/tiny.csv"));
  // In the settings file: named, and the default step used.
  std::ofstream(ini) << "[uniformite]\nstep_mm=1e-9\nmin_field_cm2=0\n";
  const Run fromFile = runExport(folder, {"-o", "out.csv", "--uniformity", "-", QString::fromStdString(images + "/a.dcm")});
  QCOMPARE(fromFile.status, 0);
  QVERIFY2(fromFile.report.contains(QStringLiteral("[uniformite] step_mm : valeur refusée « 1e-9 » (un nombre de 0,5 à 100), "
                                                   "valeur par défaut gardée")),
           qPrintable(fromFile.report));
  QVERIFY2(QString::fromLatin1(fromFile.output).contains(QStringLiteral(";10,00;5,00;5,00;")), fromFile.output.constData());
  std::filesystem::remove_all(folder);
}

void TestBatch::mapsThatCannotBeWrittenAreSaidForTheirImage() {
  // An image's maps are written while the next image is examined: a map that cannot be written
  // is still said on its own image's line, the last image's before the run's summary, and the
  // run is incomplete; every block is exported and the other maps are written.
  const std::string folder = folderWithRois();
  const std::string images = writeUniformityImages(folder);
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  std::filesystem::create_directories(folder + "/cartes/a-ecart-rsb.png/taken");
  std::filesystem::create_directories(folder + "/cartes/b-artefacts.png/taken");
  const Run run = runExport(folder, {"-o", "out.csv", "--maps", "cartes", QString::fromStdString(images)});
  QCOMPARE(run.status, 1);
  const QStringList lines = run.report.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const auto lineOf = [&](const QString& start) {
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i].startsWith(start))
        return i;
    return -1;
  };
  const int first = lineOf(QString::fromStdString(images + "/a.dcm: impossible d'écrire cartes/a-ecart-rsb.png"));
  const int last = lineOf(QString::fromStdString(images + "/b.dcm: impossible d'écrire cartes/b-artefacts.png"));
  const int summary = lineOf(QStringLiteral("falvane-export : 2 images exportées"));
  QVERIFY2(first >= 0 && last >= 0 && summary >= 0, qPrintable(run.report));
  QVERIFY2(last < summary, qPrintable(run.report));
  QCOMPARE(lines.filter(QStringLiteral("impossible d'écrire")).size(), 2);
  for (const char* written : {"a-ecart-pv.png", "a-artefacts.png", "b-ecart-pv.png", "b-ecart-rsb.png"})
    QVERIFY2(!QImage(QString::fromStdString(folder + "/cartes/" + written)).isNull(), written);
  const std::string exported = readFileBytes(folder + "/out.csv");
  QVERIFY(exported.find("a.dcm") != std::string::npos && exported.find("b.dcm") != std::string::npos);
  std::filesystem::remove_all(folder);
}

void TestBatch::mapsOfANativeImageBeforeACompressedOne() {
  // A compressed image is decoded in a child process: the maps of the native images before it
  // are written first, so that no lock of theirs is held in the child, and its own are written
  // there. Each image has its three maps, made as the native image's are.
  const std::string folder = folderWithRois();
  const std::string images = writeUniformityImages(folder);
  DicomFixture compressed = smallImage();
  compressed.transferSyntax = "1.2.840.10008.1.2.5";
  compressed.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01");
  compressed.pixel = [](unsigned x, unsigned y) { return 1000.0 + 20 * ((x + y) % 2); };
  compressed.write(images + "/c.dcm");
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  const Run run = runExport(folder, {"-o", "out.csv", "--maps", "cartes", QString::fromStdString(images)});
  QVERIFY2(run.status == 0, qPrintable(run.report));
  for (const char* name : {"a", "b", "c"})
    for (const char* kind : {"-ecart-pv.png", "-ecart-rsb.png", "-artefacts.png"}) {
      const std::string map = folder + "/cartes/" + name + kind;
      QVERIFY2(!QImage(QString::fromStdString(map)).isNull(), map.c_str());
    }
  // The checkerboard compressed draws the native checkerboard's map, its name aside.
  const QImage native(QString::fromStdString(folder + "/cartes/a-ecart-pv.png"));
  const QImage decoded(QString::fromStdString(folder + "/cartes/c-ecart-pv.png"));
  QCOMPARE(decoded.size(), native.size());
  std::filesystem::remove_all(folder);
}

void TestBatch::uniformityMaps() {
  const std::string folder = folderWithRois();
  const std::string images = writeUniformityImages(folder);
  // A second a.dcm in another folder: its maps must not take the place of the first one's.
  std::filesystem::create_directories(images + "/other");
  std::filesystem::copy_file(images + "/a.dcm", images + "/other/a.dcm");
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  // A link named like a map is replaced by the map; the file it points to is left alone.
  std::filesystem::create_directories(folder + "/cartes");
  std::ofstream(folder + "/victim.txt") << "mine";
  std::filesystem::create_symlink(folder + "/victim.txt", folder + "/cartes/b-ecart-pv.png");
  const Run run = runExport(folder, {"-o", "out.csv", "--maps", "cartes", QString::fromStdString(images)});
  QCOMPARE(run.status, 0);
  QCOMPARE(readFileBytes(folder + "/victim.txt"), std::string("mine"));
  QVERIFY(!std::filesystem::is_symlink(folder + "/cartes/b-ecart-pv.png"));
  QVERIFY(!QImage(QString::fromStdString(folder + "/cartes/b-ecart-pv.png")).isNull());
  const QDir maps(QString::fromStdString(folder + "/cartes"));
  QCOMPARE(maps.entryList(QDir::Files, QDir::Name),
           (QStringList{"a-2-artefacts.png", "a-2-ecart-pv.png", "a-2-ecart-rsb.png", "a-artefacts.png", "a-ecart-pv.png",
                        "a-ecart-rsb.png", "b-artefacts.png", "b-ecart-pv.png", "b-ecart-rsb.png"}));
  QVERIFY(!QImage(QString::fromStdString(folder + "/cartes/a-artefacts.png")).isNull());
  // The checkerboard's six squares are at the average: white, the first (the worst of equals)
  // outlined in yellow; the 5 mm margins hatched; the chest-wall edge under the map in black.
  // The flat image's squares have no SNR: grey.
  UniformityResult image;
  image.storedWidth = 300;
  image.storedHeight = 240;
  image.spacing = {0.1, 0.1};
  const MapGeometry map = mapGeometry(image);
  const QImage checkerboard(maps.filePath(QStringLiteral("a-ecart-pv.png")));
  QVERIFY(!checkerboard.isNull());
  QCOMPARE(checkerboard.size(), QSize(map.width, map.height));
  QCOMPARE(checkerboard.pixelColor(map.x(200.5), map.y(150.5)), QColor(255, 255, 255));
  QCOMPARE(checkerboard.pixelColor(map.x(50) + 1, map.y(100)), QColor(240, 200, 0));
  QSet<QRgb> margin;
  for (int x = map.x(0); x < map.x(40); ++x)
    margin.insert(checkerboard.pixel(x, map.y(120)));
  QCOMPARE(margin, (QSet<QRgb>{qRgb(235, 235, 235), qRgb(150, 150, 150)}));
  QCOMPARE(checkerboard.pixelColor(map.x(150), map.top + map.mapHeight + 1), QColor(0, 0, 0));
  const QImage flat(maps.filePath(QStringLiteral("b-ecart-rsb.png")));
  QCOMPARE(flat.pixelColor(map.x(200.5), map.y(150.5)), QColor(160, 160, 160));
  std::filesystem::remove_all(folder);
}

void TestBatch::leadMarkerLeftOutByAZone() {
  // A 6 x 4.8 cm flat field with a lead letter: 6 x 8 mm at 40 mm from the left edge (10 mm right
  // of the centre line) and 10 mm from the chest wall (the last stored row of an image that is
  // not turned).
  const std::string folder = folderWithRois();
  DicomFixture marked = image(1000);
  marked.columns = 600;
  marked.rows = 480;
  marked.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01");
  marked.pixel = [](unsigned x, unsigned y) {
    return x >= 400 && x < 460 && y >= 300 && y < 380 ? 100.0 : 1000.0 + (x * 7 + y * 13) % 50;
  };
  std::filesystem::create_directories(folder + "/images");
  marked.write(folder + "/images/marked.dcm");
  const ScopedEnvironment config("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  const auto line = [&folder](QStringList options) {
    // A field of 28.8 cm², judged whatever its size.
    options << "-o" << "out.csv" << "--uniformity" << "-" << "--min-field-cm2" << "0" << "images";
    const Run run = runExport(folder, options);
    return std::make_pair(run.status, QString::fromLatin1(run.output).split(QStringLiteral("\r\n")).value(1));
  };
  const auto [plainStatus, plain] = line({});
  QCOMPARE(plainStatus, 0);
  QVERIFY2(plain.contains(QStringLiteral(";Non conforme;")), qPrintable(plain));
  // A zone 1 mm around the letter, for this run: the squares it reaches are left out.
  const auto [zoneStatus, zoned] = line({"--exclude", "9,9,17,19"});
  QCOMPARE(zoneStatus, 0);
  QVERIFY2(zoned.contains(QStringLiteral(";Conforme;")), qPrintable(zoned));
  // The zones' cell, before the seven cells of the artefacts; then the response (a CR plate the
  // register says nothing of) and the saturated areas (none).
  const QString rawValues = QStringLiteral(";réponse du détecteur non renseignée : valeurs brutes;");
  QVERIFY2(zoned.section(QLatin1Char(';'), -10, -10) == QStringLiteral("9,00 9,00 17,00 19,00"), qPrintable(zoned));
  QVERIFY2(zoned.endsWith(rawValues), qPrintable(zoned));
  // The same zone kept for this unit and plate in the settings file, as a user writes it; a zone
  // of another plate is not this image's.
  std::filesystem::create_directories(folder + "/config/falvane");
  std::ofstream(folder + "/config/falvane/falvane.ini") << "[zones_exclues]\nSN42\\PL01=17,19,9,9 | -30,0,-29,1\n"
                                                           "SN42\\PL02=-30,0,30,48\n";
  std::vector<std::string> problems;
  const ExclusionZones kept = readExclusionZones(folder + "/config/falvane/falvane.ini", problems);
  QVERIFY(problems.empty());
  QCOMPARE(kept.byDetector.at("SN42/PL01").front(), (ExclusionZone{9, 9, 17, 19}));
  const auto [keptStatus, fromSettings] = line({});
  QCOMPARE(keptStatus, 0);
  QVERIFY2(fromSettings.contains(QStringLiteral(";Conforme;")), qPrintable(fromSettings));
  QVERIFY2(fromSettings.section(QLatin1Char(';'), -10, -10) == QStringLiteral("9,00 9,00 17,00 19,00 | -30,00 0,00 -29,00 1,00") &&
               fromSettings.endsWith(rawValues),
           qPrintable(fromSettings));
  // Written back by the program, then removed.
  QVERIFY(writeDetectorZones(folder + "/config/falvane/falvane.ini", "SN42/PL01", {{1.5, 2, 3, 4.25}}));
  QCOMPARE(readExclusionZones(folder + "/config/falvane/falvane.ini", problems).byDetector.at("SN42/PL01"),
           (std::vector<ExclusionZone>{{1.5, 2, 3, 4.25}}));
  QVERIFY(writeDetectorZones(folder + "/config/falvane/falvane.ini", "SN42/PL01", {}));
  QCOMPARE(readExclusionZones(folder + "/config/falvane/falvane.ini", problems).byDetector.count("SN42/PL01"),
           std::size_t(0));
  // A zone that is not four numbers is refused before anything is done.
  const Run refused = runExport(folder, {"-o", "out.csv", "--exclude", "1,2,3", "images"});
  QCOMPARE(refused.status, 2);
  QVERIFY2(refused.report.contains(QStringLiteral("--exclude : zone refusée « 1,2,3 »")), qPrintable(refused.report));
  std::filesystem::remove_all(folder);
}

void TestBatch::crClassAdmittedBySetting() {
  const std::string folder = folderWithRois();
  DicomFixture dx = image(1000);
  dx.sopClass = kDigitalXRayForProcessingUid;
  dx.set(0x0008, 0x0068, "FOR PROCESSING");
  dx.write(folder + "/dx.dcm");
  // The settings folder isn't created until later in the test, so the first run sees no setting
  // and shows the default refusal.
  const ScopedEnvironment config("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  // Refused by default, naming the class it is of.
  const Run refused = runExport(folder, {"-o", "out.csv", "dx.dcm"});
  QCOMPARE(refused.status, 1);
  QVERIFY2(refused.report.contains(QStringLiteral("Classe SOP : Digital X-Ray Image Storage - For Processing "
                                                  "(1.2.840.10008.5.1.4.1.1.1.1.1), Presentation Intent Type FOR PROCESSING")),
           qPrintable(refused.report));
  // Admitted when the site says so.
  std::filesystem::create_directories(folder + "/config/falvane");
  // Only this setting changes between the two runs, and the same image goes from refused with
  // status 1 to exported with status 0.
  std::ofstream(folder + "/config/falvane/falvane.ini") << "[admission]\ncr=oui\n";
  const Run admitted = runExport(folder, {"-o", "out.csv", "dx.dcm"});
  QCOMPARE(admitted.status, 0);
  QVERIFY(readFileBytes(folder + "/out.csv").find("Nom du fichier;dx.dcm") != std::string::npos);
  std::filesystem::remove_all(folder);
}

namespace {

// Three weeks of one plate: 1000, then 5 % and 15 % brighter.
std::vector<std::string> writeThreeWeeks(const std::string& folder) {
  // Creates one file a week with the same unit, plate and exposure, so the pixel gain is the only
  // quantity that drifts. The paths are returned in order of date, the first being the one that
  // later becomes the reference.
  std::filesystem::create_directories(folder + "/weeks");
  std::vector<std::string> paths;
  const char* const dates[] = {"20261201", "20261208", "20261215"};
  const double gains[] = {1.0, 1.05, 1.15};
  for (int week = 0; week < 3; ++week) {
    DicomFixture image = smallImage();
    // Each image has its own SOP instance UID. An exposure of 50000 microampere-seconds is 50 mAs,
    // the value expected in the baseline report.
    image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0008, 0x0021, dates[week])
        .set(0x0008, 0x0031, "093000").set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01")
        .set(0x0018, 0x0060, "28").set(0x0018, 0x1153, "50000").set(0x0008, 0x0018, "1.2.3." + std::to_string(week + 1));
    const double gain = gains[week];
    // The gain multiplies the whole checkerboard: means of 1010, 1060.5 and 1161.5, that is +5 %
    // and +15 %. Mean and deviation grow together, so the SNR stays at 101.
    image.pixel = [gain](unsigned x, unsigned y) { return gain * (1000.0 + 20 * ((x + y) % 2)); };
    paths.push_back(folder + "/weeks/week" + std::to_string(week + 1) + ".dcm");
    image.write(paths.back());
  }
  return paths;
}

}  // namespace

// The run is made twice with the same arguments, and the history and the baseline report are then
// read back. Everything below describes the state after the second run.
void TestBatch::historyAndBaselineReport() {
  const std::string folder = folderWithRois();
  const std::vector<std::string> weeks = writeThreeWeeks(folder);
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  const QStringList arguments = {"-o", "out.csv", "--history=h.sqlite", "--baseline-report", "ref.csv",
                                 QString::fromStdString(folder + "/weeks")};
  for (int run = 0; run < 2; ++run) {  // the second run replaces the records, never doubles them
    const Run batch = runExport(folder, arguments);
    QCOMPARE(batch.status, 0);
  }
  HistoryDatabase history;
  QVERIFY(history.open(folder + "/h.sqlite"));
  // Three images, not six: running again over the same files updates their records.
  QCOMPARE(history.records("SN42", "PL01").size(), std::size_t(3));
  // Each record holds the SHA-256 of its file's bytes.
  for (const ImageRecord& record : history.records("SN42", "PL01"))
    QCOMPARE(QString::fromStdString(record.sha256),
             QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(readFileBytes(record.path)),
                                                          QCryptographicHash::Sha256).toHex()));
  const QStringList lines = QString::fromLatin1(QByteArray::fromStdString(readFileBytes(folder + "/ref.csv")))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // The first week is the reference; ROI 1's mean is 5 % then 15 % above it.
  const QString week1 = QString::fromStdString(weeks[0]);
  QVERIFY2(lines[1].startsWith(week1 + ";01/12/2026 09:30:00;SN42;PL01;18x24;" + week1 + ";01/12/2026 09:30:00;"),
           qPrintable(lines[1]));
  // The reference image is compared with nothing, so its value and deviation cells are empty; the
  // next check makes sure that the empty cells still keep the row as wide as the heading.
  QVERIFY2(lines[1].endsWith(";Référence;;;;;;image de référence"), qPrintable(lines[1]));
  QCOMPARE(lines[0].split(';').size(), lines[1].split(';').size());
  // Finds the row of one image and one quantity. When there is none it returns an empty string,
  // for which the endsWith checks fail, so a missing row can't pass.
  const auto line = [&lines](const std::string& week, const QString& quantity) {
    for (const QString& l : lines)
      if (l.startsWith(QString::fromStdString(week) + ";") && l.contains(";" + quantity + ";"))
        return l;
    return QString();
  };
  QVERIFY2(line(weeks[1], "ROI 1 moyenne").endsWith(";5,00;10,00;dans la tolérance"),
           qPrintable(line(weeks[1], "ROI 1 moyenne")));
  QVERIFY2(line(weeks[2], "ROI 1 moyenne").endsWith(";15,00;10,00;hors tolérance"),
           qPrintable(line(weeks[2], "ROI 1 moyenne")));
  QVERIFY(line(weeks[2], "PV moyenne").endsWith(";15,00;10,00;hors tolérance"));
  // The exposure is the same every week, so the deviation is 0,00 and the row stays within
  // tolerance even on the image whose mean is beyond it.
  QVERIFY(line(weeks[2], "mAs").endsWith(";50,00;50,00;0,00;10,00;dans la tolérance"));
  std::filesystem::remove_all(folder);
}

// The history is an addition to the export. When it can't be used, the export must be byte for
// byte what it would have been without it, and only the message and status 1 tell the difference.
void TestBatch::unusableHistoryKeepsTheExport() {
  const std::string folder = folderWithRois();
  writeThreeWeeks(folder);
  // Two different obstacles: a folder can't be opened as a database file, and 4096 letters x don't
  // begin with the header that SQLite requires. The space in the first name also checks that a
  // path given as a separate argument arrives whole.
  std::filesystem::create_directories(folder + "/a folder.sqlite");
  std::ofstream(folder + "/corrupt.sqlite") << std::string(4096, 'x');
  const Run plain = runExport(folder, {"-o", "plain.csv", QString::fromStdString(folder + "/weeks")});
  for (const char* database : {"a folder.sqlite", "corrupt.sqlite"}) {
    const Run run = runExport(folder, {"-o", "out.csv", "--history-file", database, QString::fromStdString(folder + "/weeks")});
    QCOMPARE(run.status, 1);
    QCOMPARE(readFileBytes(folder + "/out.csv"), readFileBytes(folder + "/plain.csv"));
    const QStringList report = run.report.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(report.size(), 2);  // said once, then the summary
    QVERIFY2(report[0].startsWith(QStringLiteral("falvane-export : historique inutilisable, les images ne sont pas "
                                                 "enregistrées : ") + QString::fromStdString(database) + " : "),
             qPrintable(report[0]));
  }
  std::filesystem::remove_all(folder);
}

// Follows nine images from the files through the export, the history and the baseline report to
// the text of the PDF, then makes a second PDF from the history alone with the separate report
// program.
void TestBatch::threeWeeksReport() {
  // Three weeks of one DR unit and of a CR unit's two plates; the second plate drifts 6 % a week.
  const std::string folder = folderWithRois();
  std::filesystem::create_directories(folder + "/weeks");
  const char* const dates[] = {"20261201", "20261208", "20261215"};
  const struct {
    const char* model;
    const char* serial;
    const char* plate;
    double drift;
  } detectors[] = {{"DR 1", "DR-7", "DET-A", 0.0}, {"CR 2", "CR-9", "PL01", 0.0}, {"CR 2", "CR-9", "PL02", 0.06}};
  // Gives every image of the run its own instance UID, across weeks and detectors alike.
  int uid = 0;
  for (int week = 0; week < 3; ++week)
    for (const auto& d : detectors) {
      DicomFixture image = smallImage();
      // For PL02 the gain is 1.00, 1.06 and 1.12: 6 % above the reference in the second week and
      // 12 % in the third, so only the third passes the 10 % tolerance. The other two detectors
      // stay at 1.00.
      const double gain = 1.0 + d.drift * week;
      image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0008, 0x0021, dates[week])
          .set(0x0008, 0x0031, "093000").set(0x0008, 0x1090, d.model).set(0x0018, 0x1000, d.serial)
          .set(0x0018, 0x1004, d.plate).set(0x0008, 0x0080, "CHU Test").set(0x0018, 0x1153, "50000")
          .set(0x0008, 0x0018, "2.25." + std::to_string(++uid));
      image.pixel = [gain](unsigned x, unsigned y) { return gain * (1000.0 + 20 * ((x + y) % 2)); };
      // The DR unit's images are RLE-compressed: decoded, measured and recorded in a child process.
      if (d.model == std::string("DR 1"))
        image.transferSyntax = "1.2.840.10008.1.2.5";
      image.write(folder + "/weeks/" + d.plate + "-" + dates[week] + ".dcm");
    }
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  // The images named from the working folder, as a user types them.
  const Run run = runExport(folder, {"-o", "out.csv", "--history=h.sqlite", "--baseline-report", "ref.csv", "--report",
                                     "rapport.pdf", "weeks"});
  QCOMPARE(run.status, 0);
  // The image that crosses the tolerance is flagged against its reference: PL02's third week.
  const QString references = QString::fromLatin1(QByteArray::fromStdString(readFileBytes(folder + "/ref.csv")));
  // Collects every row beyond tolerance for this quantity, so the comparison below also fails if
  // another image is flagged, not only if the expected one is missing.
  QStringList beyond;
  for (const QString& line : references.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
    if (line.endsWith(QStringLiteral(";hors tolérance")) && line.contains(QStringLiteral(";ROI 1 moyenne;")))
      beyond << QFileInfo(line.section(';', 0, 0)).fileName();
  QCOMPARE(beyond, QStringList{"PL02-20261215.dcm"});
  HistoryDatabase history;
  QVERIFY(history.open(folder + "/h.sqlite"));
  QCOMPARE(history.records().size(), std::size_t(9));
  QCOMPARE(history.records("DR-7", "DET-A").size(), std::size_t(3));
  QVERIFY(QFileInfo(QString::fromStdString(folder + "/rapport.pdf")).size() > 1000);
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {QString::fromStdString(folder + "/rapport.pdf"), QStringLiteral("-")});
  // Waiting returns false when the program couldn't be started, which is how a machine without
  // pdftotext is recognised. The checks made before this point have already counted.
  if (!pdftotext.waitForFinished(30000) || pdftotext.exitStatus() != QProcess::NormalExit)
    QSKIP("pdftotext is not installed (poppler-utils)");
  const QString pages = QString::fromUtf8(pdftotext.readAllStandardOutput());
  QVERIFY(pages.contains(QStringLiteral("Site : CHU Test")));
  QVERIFY(pages.contains(QStringLiteral("n° de série DR-7")));
  QVERIFY(pages.contains(QStringLiteral("n° de série CR-9")));
  QVERIFY(pages.contains(QStringLiteral("Période : du 01/12/2026 au 15/12/2026")));
  QVERIFY(pages.contains(QStringLiteral("hors tolérance")));
  // The images were named relative to the working folder, and still each map could be drawn.
  QVERIFY(!pages.contains(QStringLiteral("Fichier illisible")));

  // Made from another folder once an image whose map it shows (the last of its plate) has gone,
  // the report finds the others and says which one has no map.
  std::filesystem::remove(folder + "/weeks/PL01-20261215.dcm");
  // Working from "/" means that a relative path kept in the history would lead nowhere, so the
  // images are found only if it holds full paths.
  QProcess report;
  report.setWorkingDirectory(QStringLiteral("/"));
  // The report program is found from the export program's own location, in the sibling folder
  // "report" of the build tree; moving either one in the build requires a change here.
  report.start(QFileInfo(QStringLiteral(FALVANE_EXPORT_PATH)).dir().filePath(QStringLiteral("../report/falvane-report")),
               {"--history", QString::fromStdString(folder + "/h.sqlite"), "--from", "2026-12-01", "--to", "2026-12-31",
                "-o", QString::fromStdString(folder + "/rapport2.pdf")});
  QVERIFY(report.waitForFinished(120000));
  QCOMPARE(report.exitCode(), 0);
  pdftotext.start(QStringLiteral("pdftotext"), {QString::fromStdString(folder + "/rapport2.pdf"), QStringLiteral("-")});
  QVERIFY(pdftotext.waitForFinished(30000));
  // A long sentence is broken over several lines in the PDF. Reducing each run of white space to
  // one space lets the message and path be sought as a single string.
  const QString later = QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
  QCOMPARE(later.count(QStringLiteral("Fichier illisible")), 1);
  QVERIFY2(later.contains(QStringLiteral("Fichier illisible ou déplacé, pas de carte : ") +
                          QString::fromStdString(folder + "/weeks/PL01-20261215.dcm")),
           qPrintable(later));
  std::filesystem::remove_all(folder);
}

void TestBatch::outputsNeverDestroyInputs_data() {
  // Arguments, with IMAGE for an image of the run, SET for the ROI set and HISTORY for the history;
  // the message names the output and what it would destroy.
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("message");
  const QString image = "IMAGE est l'une des images à exporter (IMAGE)";
  QTest::newRow("-o over an image") << QStringList{"-o", "IMAGE"} << image;
  QTest::newRow("uniformity over an image") << QStringList{"-o", "out.csv", "--uniformity", "IMAGE"} << image;
  QTest::newRow("baseline report over an image")
      << QStringList{"-o", "out.csv", "--history=HISTORY", "--baseline-report", "IMAGE"} << image;
  QTest::newRow("PDF over an image") << QStringList{"-o", "out.csv", "--history=HISTORY", "--report", "IMAGE"} << image;
  QTest::newRow("-o over the history") << QStringList{"-o", "HISTORY", "--history=HISTORY"}
                                       << "HISTORY est l'historique (HISTORY)";
  QTest::newRow("PDF over the history") << QStringList{"-o", "out.csv", "--history=HISTORY", "--report", "HISTORY"}
                                        << "HISTORY est l'historique (HISTORY)";
  QTest::newRow("history over an image") << QStringList{"-o", "out.csv", "--history=IMAGE"} << image;
  QTest::newRow("history over the ROI set") << QStringList{"-o", "out.csv", "--history=SET"}
                                           << "SET est un fichier de ROIs (ROIs/set CR et DR(18x24).csv)";
  QTest::newRow("-o over the ROI set") << QStringList{"-o", "SET"}
                                      << "SET est un fichier de ROIs (ROIs/set CR et DR(18x24).csv)";
  QTest::newRow("-o and uniformity the same") << QStringList{"-o", "x.csv", "--uniformity", "./x.csv"}
                                              << "./x.csv est demandé deux fois (-o et --uniformity)";
  QTest::newRow("-o and baseline report the same")
      << QStringList{"-o", "x.csv", "--history=HISTORY", "--baseline-report", "x.csv"}
      << "x.csv est demandé deux fois (-o et --baseline-report)";
  QTest::newRow("PDF and -o the same") << QStringList{"-o", "x.csv", "--history=HISTORY", "--report", "x.csv"}
                                       << "x.csv est demandé deux fois (-o et --report)";
  // The history's side files are the history too.
  for (const char* side : {"-wal", "-shm", "-journal"})
    QTest::newRow(qPrintable(QStringLiteral("-o over the history's %1").arg(side)))
        << QStringList{"-o", "HISTORY" + QLatin1String(side), "--history=HISTORY"}
        << "HISTORY" + QLatin1String(side) + " est un fichier de l'historique (HISTORY)";
  QTest::newRow("PDF over the history's -wal") << QStringList{"-o", "out.csv", "--history=HISTORY", "--report", "HISTORY-wal"}
                                               << "HISTORY-wal est un fichier de l'historique (HISTORY)";
  // A second hard link is the same file under another name.
  QTest::newRow("-o over a link to an image") << QStringList{"-o", "image-link.dcm"}
                                              << "image-link.dcm est l'une des images à exporter (IMAGE)";
  QTest::newRow("-o over a link to the history") << QStringList{"-o", "history-link", "--history=HISTORY"}
                                                 << "history-link est l'historique (HISTORY)";
  QTest::newRow("uniformity over a link to -o") << QStringList{"-o", "x.csv", "--uniformity", "x-link.csv"}
                                                << "x-link.csv est demandé deux fois (-o et --uniformity)";
}

void TestBatch::outputsNeverDestroyInputs() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, message);
  const std::string folder = folderWithRois();
  std::filesystem::create_directories(folder + "/images");
  image(1000).write(folder + "/images/a.dcm");
  const QString imagePath = QString::fromStdString(folder + "/images/a.dcm");
  const QString setPath = QString::fromStdString(folder + "/ROIs/set CR et DR(18x24).csv");
  const QString historyPath = QString::fromStdString(folder + "/h.sqlite");
  // An existing history, so that its bytes can be compared.
  QCOMPARE(runExport(folder, {"-o", "first.csv", "--history=" + historyPath, imagePath}).status, 0);
  std::ofstream(folder + "/x.csv") << "previous";
  std::filesystem::create_hard_link(imagePath.toStdString(), folder + "/image-link.dcm");
  std::filesystem::create_hard_link(historyPath.toStdString(), folder + "/history-link");
  std::filesystem::create_hard_link(folder + "/x.csv", folder + "/x-link.csv");
  const auto replaced = [&](QString text) {
    return text.replace("IMAGE", imagePath).replace("SET", setPath).replace("HISTORY", historyPath);
  };
  QStringList withPaths;
  for (const QString& argument : arguments)
    withPaths << replaced(argument);
  const std::map<std::string, std::string> before = {
      {"image", readFileBytes(imagePath.toStdString())}, {"set", readFileBytes(setPath.toStdString())},
      {"history", readFileBytes(historyPath.toStdString())}, {"x", readFileBytes(folder + "/x.csv")}};
  const Run run = runExport(folder, withPaths + QStringList{imagePath});
  QCOMPARE(run.status, 2);
  QCOMPARE(run.report, QStringLiteral("falvane-export : ") + replaced(message) + QStringLiteral(" : rien n'a été écrit\n"));
  const std::map<std::string, std::string> after = {
      {"image", readFileBytes(imagePath.toStdString())}, {"set", readFileBytes(setPath.toStdString())},
      {"history", readFileBytes(historyPath.toStdString())}, {"x", readFileBytes(folder + "/x.csv")}};
  QVERIFY(before == after);
  QVERIFY(!std::filesystem::exists(folder + "/out.csv"));
  std::filesystem::remove_all(folder);
}

void TestBatch::oneFailedOutputKeepsTheOthers() {
  const std::string folder = folderWithRois();
  std::filesystem::create_directories(folder + "/images");
  for (int i = 0; i < 40; ++i)
    image(1000 + i).write(folder + "/images/" + std::to_string(100 + i) + ".dcm");
  const Run plain = runExport(folder, {"-o", "plain.csv", "images"});
  QCOMPARE(plain.status, 0);
  // An output that cannot even be begun stops the run before anything is written.
  std::ofstream(folder + "/out.csv") << "previous";
  const Run full = runExport(folder, {"-o", "out.csv", "--uniformity", "/dev/full", "images"});
  QCOMPARE(full.status, 2);
  QVERIFY2(full.report.startsWith(QStringLiteral("falvane-export : impossible d'écrire /dev/full : ")), qPrintable(full.report));
  QCOMPARE(readFileBytes(folder + "/out.csv"), std::string("previous"));

  // A disk that fills up during the run: the uniformity file on a small file system of its own.
  const std::string small = folder + "/small";
  MOUNT_SMALL_OR_SKIP(small, "8k");
  std::ofstream(small + "/unif.csv") << "previous";
  const Run run = runExport(folder, {"-o", "out.csv", "--uniformity", "small/unif.csv", "images"});
  const std::vector<std::string> left = [&small] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(small))
      names.push_back(entry.path().filename().string());
    return names;
  }();
  const std::string previous = readFileBytes(small + "/unif.csv");
  QProcess::execute(QStringLiteral("umount"), {QString::fromStdString(small)});
  QCOMPARE(run.status, 2);
  QVERIFY2(run.report.contains(QStringLiteral("falvane-export : impossible d'écrire small/unif.csv : ")), qPrintable(run.report));
  // The export file is whole and named; the previous uniformity file stays, with no temporary file.
  QVERIFY2(run.report.endsWith(QStringLiteral("; fichier : out.csv\n")), qPrintable(run.report));
  QCOMPARE(readFileBytes(folder + "/out.csv"), readFileBytes(folder + "/plain.csv"));
  QCOMPARE(previous, std::string("previous"));
  QCOMPARE(left, std::vector<std::string>{"unif.csv"});
  std::filesystem::remove_all(folder);
}

void TestBatch::interruptedRunLeavesNoTemporaryFile() {
  // Compressed images, each decoded in a process of its own: a run long enough to be interrupted.
  const std::string folder = folderWithRois();
  std::filesystem::create_directories(folder + "/images");
  for (int i = 0; i < 60; ++i) {
    DicomFixture compressed = image(1000 + i);
    compressed.transferSyntax = "1.2.840.10008.1.2.5";
    compressed.write(folder + "/images/" + std::to_string(100 + i) + ".dcm");
  }
  std::ofstream(folder + "/out.csv") << "previous";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder));
    // Started directly because the helper waits for the end of the run, and this one has to be
    // interrupted while it works.
    process.start(QStringLiteral(FALVANE_EXPORT_PATH), {"-o", "out.csv", "--uniformity", "unif.csv", "images"});
    QVERIFY(process.waitForStarted());
    // Interrupted once its temporary files are there.
    const auto temporaries = [&folder] {
      // Counts names that begin with ".out.csv." or ".unif.csv."; rfind with position 0 tests only
      // the start. One of each is expected while the run works, which is the 2 awaited below.
      int count = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().rfind(".out.csv.", 0) == 0 ||
                 entry.path().filename().string().rfind(".unif.csv.", 0) == 0;
      return count;
    };
    // The wait also ends when the process stops, so a run that is over too soon is reported by the
    // next check with its own message and not as a timeout of 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(temporaries() == 2 || process.state() == QProcess::NotRunning, 20000);
    QVERIFY2(process.state() == QProcess::Running, "the run ended before it could be interrupted");
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    // Qt reports CrashExit for a process ended by a signal. The program therefore cleans up and
    // still dies of the signal, so that a calling shell or script sees an interruption and not an
    // ordinary exit.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(temporaries(), 0);
    // The same earlier file serves for all three signals, so each interruption must leave it whole
    // for the next turn of the loop.
    QCOMPARE(readFileBytes(folder + "/out.csv"), std::string("previous"));
    QVERIFY(!std::filesystem::exists(folder + "/unif.csv"));
  }
  std::filesystem::remove_all(folder);
}

void TestBatch::fullDiskLeavesThePreviousReportAndMaps() {
  const std::string folder = folderWithRois();
  const std::string images = writeUniformityImages(folder);
  const std::string small = folder + "/small";
  MOUNT_SMALL_OR_SKIP(small, "8k");
  std::filesystem::create_directories(small + "/cartes");
  std::ofstream(small + "/rapport.pdf") << "previous report";
  std::ofstream(small + "/cartes/a-ecart-pv.png") << "previous map";
  const Run run = runExport(folder, {"-o", "out.csv", "--history=h.sqlite", "--report", "small/rapport.pdf", "--maps",
                                     "small/cartes", QString::fromStdString(images)});
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(small))
    left.push_back(entry.path().lexically_relative(small).string());
  std::sort(left.begin(), left.end());
  const std::string report = readFileBytes(small + "/rapport.pdf");
  const std::string map = readFileBytes(small + "/cartes/a-ecart-pv.png");
  QProcess::execute(QStringLiteral("umount"), {QString::fromStdString(small)});
  // A report that cannot be written fails the run, as any other output does.
  QCOMPARE(run.status, 2);
  QVERIFY2(run.report.contains(QStringLiteral("le rapport small/rapport.pdf n'a pas pu être écrit")), qPrintable(run.report));
  QVERIFY2(run.report.contains(QStringLiteral("impossible d'écrire small/cartes/")), qPrintable(run.report));
  // The previous files are whole, and no temporary file is left beside them.
  QCOMPARE(report, std::string("previous report"));
  QVERIFY(map == "previous map" || QImage::fromData(QByteArray::fromStdString(map)).width() > 0);
  for (const std::string& name : left)
    QVERIFY2(name.find("/.") == std::string::npos && name.front() != '.', name.c_str());
  // The export file, on a healthy disk, is written.
  QVERIFY(readFileBytes(folder + "/out.csv").find("Nom du fichier;") == 0);
  std::filesystem::remove_all(folder);
}

void TestBatch::fullDiskLeavesThePreviousPdfReport_data() {
  // Disks that fill at different points of the report.
  QTest::addColumn<QString>("size");
  for (const char* size : {"8k", "16k", "24k", "40k", "64k"})
    QTest::newRow(size) << QString::fromLatin1(size);
}

void TestBatch::fullDiskLeavesThePreviousPdfReport() {
  QFETCH(QString, size);
  // A history of two images, on a healthy disk; the report goes to a disk too small for it.
  const std::string folder = folderWithRois();
  const std::string images = writeUniformityImages(folder);
  QCOMPARE(runExport(folder, {"-o", "out.csv", "--history=h.sqlite", QString::fromStdString(images)}).status, 0);
  const std::string small = folder + "/small";
  MOUNT_SMALL_OR_SKIP(small, size.toLatin1().constData());
  std::ofstream(small + "/rapport.pdf") << "previous report";
  QProcess report;
  QProcessEnvironment french = QProcessEnvironment::systemEnvironment();
  french.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
  french.insert(QStringLiteral("LC_ALL"), QStringLiteral("fr_FR.UTF-8"));
  report.setProcessEnvironment(french);
  report.setWorkingDirectory(QString::fromStdString(folder));
  report.start(QFileInfo(QStringLiteral(FALVANE_EXPORT_PATH)).dir().filePath(QStringLiteral("../report/falvane-report")),
               {"--history", "h.sqlite", "-o", "small/rapport.pdf"});
  const bool finished = report.waitForFinished(120000);
  const QString reportErrors = messagesOf(report.readAllStandardError());
  const std::string afterReport = readFileBytes(small + "/rapport.pdf");
  const std::vector<std::string> leftByReport = namesBelow(small);
  // And through falvane-export, which has the report written.
  const Run run = runExport(folder, {"-o", "out2.csv", "--history=h.sqlite", "--report", "small/rapport.pdf",
                                     QString::fromStdString(images)}, QStringLiteral("fr_FR.UTF-8"));
  const std::string afterExport = readFileBytes(small + "/rapport.pdf");
  const std::vector<std::string> leftByExport = namesBelow(small);
  QProcess::execute(QStringLiteral("umount"), {QString::fromStdString(small)});

  QVERIFY(finished);
  QCOMPARE(report.exitStatus(), QProcess::NormalExit);
  QCOMPARE(report.exitCode(), 2);
  QCOMPARE(reportErrors, QStringLiteral("falvane-report : impossible d'écrire small/rapport.pdf : "
                                        "Aucun espace disponible sur le périphérique\n"));
  QCOMPARE(afterReport, std::string("previous report"));
  QCOMPARE(leftByReport, std::vector<std::string>{"rapport.pdf"});
  QCOMPARE(run.status, 2);
  QVERIFY2(run.report.contains(QStringLiteral("falvane-report : impossible d'écrire small/rapport.pdf : "
                                              "Aucun espace disponible sur le périphérique\n")),
           qPrintable(run.report));
  QVERIFY2(run.report.contains(QStringLiteral("falvane-export : le rapport small/rapport.pdf n'a pas pu être écrit\n")),
           qPrintable(run.report));
  QCOMPARE(afterExport, std::string("previous report"));
  QCOMPARE(leftByExport, std::vector<std::string>{"rapport.pdf"});
  // The export file itself, on the healthy disk, is whole.
  QCOMPARE(readFileBytes(folder + "/out2.csv"), readFileBytes(folder + "/out.csv"));
  std::filesystem::remove_all(folder);
}

void TestBatch::reportDrawsHeaderValuesOnOneLine() {
  // A plate ID with a right-to-left override and a site name with a line break, in UTF-8.
  const std::string folder = folderWithRois();
  std::filesystem::create_directories(folder + "/images");
  DicomFixture image = smallImage();
  image.set(0x0008, 0x0005, "ISO_IR 192").set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L")
      .set(0x0008, 0x0021, "20261201").set(0x0008, 0x0031, "093000").set(0x0018, 0x1000, "SN42")
      .set(0x0018, 0x1004, "PL\u202E01").set(0x0008, 0x0080, "CHU\r\nNord");
  image.pixel = [](unsigned x, unsigned y) { return 1000.0 + 20 * ((x + y) % 2); };
  image.write(folder + "/images/a.dcm");
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  const Run run = runExport(folder, {"-o", "out.csv", "--history=h.sqlite", "--report", "r.pdf", "--min-field-cm2", "0",
                                     "images"});
  QCOMPARE(run.status, 0);
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {QString::fromStdString(folder + "/r.pdf"), QStringLiteral("-")});
  if (!pdftotext.waitForFinished(30000) || pdftotext.exitStatus() != QProcess::NormalExit)
    QSKIP("pdftotext is not installed (poppler-utils)");
  const QString pages = QString::fromUtf8(pdftotext.readAllStandardOutput());
  QVERIFY2(!pages.contains(QChar(0x202E)), qPrintable(pages));
  QVERIFY2(pages.contains(QStringLiteral("Site : CHU  Nord")) || pages.contains(QStringLiteral("Site : CHU Nord")),
           qPrintable(pages));
  QVERIFY2(pages.contains(QStringLiteral("PL01")), qPrintable(pages));
  QVERIFY2(pages.contains(QStringLiteral("Conforme")), qPrintable(pages));
  std::filesystem::remove_all(folder);
}

namespace {

// A value of the standard normal distribution that looks random and is the same on every machine.
double gaussian(unsigned x, unsigned y) {
  const auto uniform = [](std::uint32_t h) {
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 100000 + 0.5) / 100000.0;
  };
  const double u1 = uniform(x * 73856093u ^ y * 19349663u), u2 = uniform(x * 83492791u ^ y * 2654435761u);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

// The dose of a flat field at stored pixel (x, y), the chest wall at the last stored row: 2000
// quanta there, 12 % fewer at the far edge, and their quantum noise.
double heelDose(unsigned x, unsigned y, unsigned rows) {
  const double mean = 2000 * (1.0 - 0.12 * (rows - 1.0 - y) / rows);
  return mean + std::sqrt(mean) * gaussian(x, y);
}

Run runReport(const std::string& folder, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(QString::fromStdString(folder));
  process.start(QStringLiteral(FALVANE_REPORT_PATH), arguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          messagesOf(process.readAllStandardError()), process.readAllStandardOutput()};
}

// The image's line of a uniformity file, as fields.
QStringList uniformityFields(const std::string& path) {
  const QStringList lines =
      QString::fromLatin1(QByteArray::fromStdString(readFileBytes(path))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  return lines.value(1).split(QLatin1Char(';'));
}

}  // namespace

void TestBatch::registerResponseJudgesTheExport() {
  // A CR plate of 24 x 18 cm at 0.2 mm storing value = -1000·ln(K) + 11700 (MONOCHROME1). Until
  // the register knows it, its first image is judged on its raw values and its line says so; once
  // its dark level (50) and its response are set with falvane-report --set-unit, falvane-export
  // --history judges its next image with them: PV moyenne is the mean of the squares' signal K,
  // and the judgment keeps both.
  const std::string folder = folderWithRois();
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  const unsigned columns = 1200, rows = 900;
  const auto stored = [](unsigned x, unsigned y) {
    return std::clamp(std::round(-1000 * std::log(heelDose(x, y, rows)) + 11700), 0.0, 16383.0);
  };
  DicomFixture plate;
  plate.columns = columns;
  plate.rows = rows;
  plate.bitsStored = 14;
  plate.photometric = "MONOCHROME1";
  plate.spacing("0.2");
  plate.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0018, 0x1000, "SN77").set(0x0018, 0x1004, "PL07")
      .set(0x0008, 0x0018, "2.25.5501").set(0x0008, 0x0021, "20261201").set(0x0008, 0x0031, "093000");
  plate.pixel = stored;
  std::filesystem::create_directories(folder + "/premier");
  std::filesystem::create_directories(folder + "/suivant");
  plate.write(folder + "/premier/plaque.dcm");
  plate.set(0x0008, 0x0018, "2.25.5502").set(0x0008, 0x0021, "20261208");
  plate.write(folder + "/suivant/plaque.dcm");
  const QStringList run = {"-o", "out.csv", "--history=h.sqlite"};
  QCOMPARE(runExport(folder, QStringList(run) << "--uniformity" << "brut.csv" << "premier").status, 0);
  const QStringList raw = uniformityFields(folder + "/brut.csv");
  QCOMPARE(raw.value(raw.size() - 2), QStringLiteral("réponse du détecteur non renseignée : valeurs brutes"));

  const Run set = runReport(folder, {"--history", "h.sqlite", "--set-unit", "SN77/PL07", "offset=50",
                                     "reponse=logarithmique -1000 11700"});
  QVERIFY2(set.status == 0, qPrintable(set.report));
  QCOMPARE(runExport(folder, QStringList(run) << "--uniformity" << "signal.csv" << "suivant").status, 0);
  const QStringList fields = uniformityFields(folder + "/signal.csv");
  QCOMPARE(fields.value(fields.size() - 2), QStringLiteral("logarithmique (A=-1000, B=11700)"));
  QCOMPARE(fields.value(19), QStringLiteral("50,00"));  // Décalage: the unit's dark level
  // The squares' mean signal exp((value - B) / A).
  const double pvMean = meanOfSquares(columns, rows, [&stored](unsigned x, unsigned y) {
    return std::exp((stored(x, y) - 11700) / -1000.0);
  });
  QVERIFY2(std::abs(QString(fields.value(5)).replace(',', '.').toDouble() - pvMean) < 0.006,
           qPrintable(fields.value(5) + QStringLiteral(" for ") + QString::number(pvMean, 'f', 3)));
  HistoryDatabase history;
  QVERIFY(history.open(folder + "/h.sqlite"));
  QVERIFY(history.find("2.25.5501")->uniformity->pvMean > 10000);  // 16383 less the values
  const ImageRecord record = *history.find("2.25.5502");
  QVERIFY2(std::abs(record.uniformity->pvMean - pvMean) < 1e-3, qPrintable(QString::number(record.uniformity->pvMean, 'f', 6) + " " + QString::number(pvMean, 'f', 6)));
  QCOMPARE(criteriaValue(record.uniformity->criteria, "offset"), std::string("50"));
  QCOMPARE(criteriaValue(record.uniformity->criteria, "reponse"), std::string("logarithmique -1000 11700"));
  std::filesystem::remove_all(folder);
}

void TestBatch::mapsOfAPortraitImageNotTurned() {
  // A portrait image of 18 x 24 cm at 0.2 mm that its orientation leaves as it is, dead over
  // 20 mm at the chest wall and 12 mm at the far edge, with a patch 40 % darker inside the field
  // near each end: its map shows the whole image upright, the chest wall at the bottom, both dead
  // ends hatched and both patches blue where they are.
  const std::string folder = folderWithRois();
  const ScopedEnvironment noSettings("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  const unsigned columns = 900, rows = 1200;
  const auto patch = [](unsigned x, unsigned y) { return x >= 350 && x < 550 && ((y >= 80 && y < 150) || (y >= 1020 && y < 1080)); };
  DicomFixture image;
  image.columns = columns;
  image.rows = rows;
  image.bitsStored = 12;
  image.spacing("0.2");
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  image.pixel = [&](unsigned x, unsigned y) {
    if (y < 60 || y >= 1100)
      return 0.0;
    return std::round(heelDose(x, y, rows) * (patch(x, y) ? 0.6 : 1.0));
  };
  std::filesystem::create_directories(folder + "/images");
  image.write(folder + "/images/portrait.dcm");
  QCOMPARE(runExport(folder, {"-o", "out.csv", "--maps", "cartes", "images"}).status, 0);
  const QImage map(QString::fromStdString(folder + "/cartes/portrait-ecart-pv.png"));
  QVERIFY(!map.isNull());
  UniformityResult whole;
  whole.storedWidth = int(columns);
  whole.storedHeight = int(rows);
  whole.spacing = {0.2, 0.2};
  const MapGeometry g = mapGeometry(whole);
  QCOMPARE(map.size(), QSize(g.width, g.height));
  QVERIFY(g.mapHeight > g.mapWidth);
  // Turned sample (p, q) is stored pixel (p, rows - 1 - q).
  const auto at = [&](unsigned x, unsigned y) {
    const double p = x + 0.5, q = rows - 1 - y + 0.5;
    return map.pixelColor(g.x(p), g.y(q) - 1);
  };
  const QSet<QRgb> hatched = {qRgb(235, 235, 235), qRgb(150, 150, 150)};
  QSet<QRgb> chestWall, farEdge;
  for (unsigned x = 300; x < 600; x += 7) {
    chestWall.insert(at(x, 1150).rgb());
    farEdge.insert(at(x, 30).rgb());
  }
  QCOMPARE(chestWall, hatched);
  QCOMPARE(farEdge, hatched);
  const auto blue = [](const QColor& c) { return c.blue() - c.red() > 80 && c.blue() - c.green() > 80; };
  QVERIFY2(blue(at(450, 115)), qPrintable(at(450, 115).name()));
  QVERIFY2(blue(at(450, 1050)), qPrintable(at(450, 1050).name()));
  // Beside each patch, and in the middle, the squares are near the average: not blue.
  for (const auto& [x, y] : {std::pair{150u, 115u}, {750u, 1050u}, {450u, 600u}})
    QVERIFY2(!blue(at(x, y)), qPrintable(at(x, y).name()));
  std::filesystem::remove_all(folder);
}

// The class is defined in this source file and not in a header, so the code that moc generates for
// it has to be included below, after the definition; without it the class wouldn't link.
FALVANE_GUI_TEST_MAIN(TestBatch)
#include "test_batch.moc"
