// The comparison with the reference over a year of weekly QC, through falvane-export and
// falvane-report as a scheduled job runs them: two sites, a CR reader with three plates (a slow
// drift on one, a 15 % step on another, no exposure in its headers), a DR unit with realistic
// noise, a changed kV and a changed filter, a DR unit of another site whose headers hold only an
// Acquisition Date and an Exposure in mAs, and an image without any date. Runs with no display.
#include "french_messages.h"
#include "baseline.h"
#include "dicom_fixture.h"
#include "due_periods.h"
#include "history_database.h"
#include "planted_field.h"
#include "report_periods.h"
#include "scoped_environment.h"
#include "synthetic_volume.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace {

const char* const kSmallSet = "ROI,x,y,radius\n1,0,1,0.5\n2,-1,1,0.5\n3,1,1.5,0.4\n";
const char* const kLargeSet = "ROI,x,y,radius\n1,0,6,1\n2,-6,6,1\n3,6,6,1\n";

// Where the year's images are, as a user names a folder.
const char* const kYearFolder = "année 2025";

constexpr int kWeeks = 52;
constexpr int kDriftCrossing = 24;  // 1 + 0.0043 w: 9.89 % at week 23, 10.32 % at week 24
constexpr int kStep = 30;           // PL02 is 15 % brighter from week 30 on
constexpr int kKvChanged = 40;      // DR-7 at 29 kV instead of 28, that week only
constexpr int kFilterChanged = 45;  // DR-7 with a silver filter instead of rhodium, that week only

enum class Exposure { MicroAs, MilliAs, None };

struct Detector {
  const char* site;
  const char* model;
  const char* serial;
  const char* plate;
  Exposure exposure;
  bool acquisitionDateOnly;  // Acquisition Date and Time, no Series Date
  double drift;              // per week
  double step;               // from kStep on
  double weekly;             // the spread of the week-to-week exposure, a fraction
};

const Detector kDetectors[] = {
    {"CHU Nord", "CR 2", "CR-9", "PL01", Exposure::None, false, 0.0043, 0.0, 0.0},
    {"CHU Nord", "CR 2", "CR-9", "PL02", Exposure::None, false, 0.0, 0.15, 0.012},
    {"CHU Nord", "CR 2", "CR-9", "PL03", Exposure::None, false, 0.0, 0.0, 0.012},
    {"CHU Nord", "DR 1", "DR-7", "DET-A", Exposure::MicroAs, false, 0.0, 0.0, 0.012},
    {"Clinique Sud", "DR 5", "DR-8", "DET-B", Exposure::MilliAs, true, 0.0, 0.0, 0.012},
};

QDate weekDay(int week) { return QDate(2025, 1, 6).addDays(7 * week); }

// The exposure of a week against week 0 (the reference, taken at 1): the drift, the step, and
// a spread of the output from week to week, kept within 2.5 %.
double gainOf(const Detector& detector, int week, std::mt19937& random) {
  double spread = 0.0;
  if (week > 0 && detector.weekly > 0) {
    std::normal_distribution<double> normal(0.0, detector.weekly);
    spread = std::clamp(normal(random), -0.025, 0.025);
  }
  return (1.0 + detector.drift * week) * (week >= kStep ? 1.0 + detector.step : 1.0) * (1.0 + spread);
}

// A flat field with a heel effect of 3 % across the image and quantum noise (SD the square root
// of the signal times 0.6), 300 x 240 pixels at 0.1 mm.
DicomFixture weeklyImage(const Detector& detector, int week, double gain, std::uint32_t seed) {
  DicomFixture image = smallImage();
  const QDate day = weekDay(week);
  const std::string date = day.toString(QStringLiteral("yyyyMMdd")).toStdString();
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0008, 0x0080, detector.site)
      .set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, detector.model).set(0x0018, 0x1000, detector.serial)
      .set(0x0018, 0x1004, detector.plate)
      .set(0x0018, 0x0060, detector.plate == std::string("DET-A") && week == kKvChanged ? "29" : "28")
      .set(0x0018, 0x1191, "TUNGSTEN")
      .set(0x0018, 0x7050, detector.plate == std::string("DET-A") && week == kFilterChanged ? "SILVER" : "RHODIUM")
      .set(0x0008, 0x0018, "1.2.250.1.99." + std::to_string(&detector - kDetectors) + "." + std::to_string(week));
  if (detector.acquisitionDateOnly)
    image.set(0x0008, 0x0022, date).set(0x0008, 0x0032, "141000");
  else
    image.set(0x0008, 0x0021, date).set(0x0008, 0x0031, "141000");
  if (detector.exposure == Exposure::MicroAs)
    image.set(0x0018, 0x1153, "63500");
  if (detector.exposure == Exposure::MilliAs)
    image.set(0x0018, 0x1152, "71.2");
  auto random = std::make_shared<std::mt19937>(seed);
  auto noise = std::make_shared<std::normal_distribution<double>>(0.0, 1.0);
  image.pixel = [gain, random, noise](unsigned x, unsigned) {
    const double signal = gain * 1000.0 * (1.0 + 0.03 * (x / 300.0 - 0.5));
    return std::round(signal + 0.6 * std::sqrt(signal) * (*noise)(*random));
  };
  return image;
}

// The settings of every run: these images of 7.2 cm² are judged whatever the size of their
// field; `more` is added for one test.
void writeSettings(const std::string& folder, const std::string& more = std::string()) {
  std::filesystem::create_directories(folder + "/config/falvane");
  std::ofstream(folder + "/config/falvane/falvane.ini") << "[uniformite]\nmin_field_cm2=0\n" << more;
}

struct Year {
  std::string folder;
  std::vector<std::string> files;                   // every image, in date order, the undated one last
  std::map<std::string, std::pair<int, int>> week;  // file name: detector, week
};

Year writeYear(const std::string& folder) {
  Year year;
  year.folder = folder;
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << kSmallSet;
  std::ofstream(folder + "/ROIs/set CR et DR(24x30).csv") << kLargeSet;
  writeSettings(folder);
  std::filesystem::create_directories(folder + "/" + kYearFolder);
  std::mt19937 random(20250106);
  for (int week = 0; week < kWeeks; ++week)
    for (const Detector& detector : kDetectors) {
      const double gain = gainOf(detector, week, random);
      const std::string name = std::string(detector.plate) + "-" +
                               weekDay(week).toString(QStringLiteral("yyyyMMdd")).toStdString() + ".dcm";
      const std::string path = folder + "/" + kYearFolder + "/" + name;
      weeklyImage(detector, week, gain, static_cast<std::uint32_t>(random())).write(path);
      year.files.push_back(path);
      year.week[name] = {static_cast<int>(&detector - kDetectors), week};
    }
  // An image of DR-7 whose header holds no date at all.
  DicomFixture undated = weeklyImage(kDetectors[3], 20, 1.0, 5);
  undated.values.erase({0x0008, 0x0021});
  undated.values.erase({0x0008, 0x0031});
  undated.set(0x0008, 0x0018, "1.2.250.1.99.3.999");
  undated.write(folder + "/" + kYearFolder + "/DET-A-sans-date.dcm");
  year.files.push_back(folder + "/" + kYearFolder + "/DET-A-sans-date.dcm");
  return year;
}

struct Run {
  int status;
  QString errors;  // standard error
};

// Runs a program in `folder` as cron does: no display, no runtime folder.
Run runProgram(const QString& program, const std::string& folder, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
    environment.remove(QString::fromLatin1(name));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(folder + "/config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(folder + "/data"));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(folder));
  process.start(program, arguments);
  process.waitForFinished(600000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          messagesOf(process.readAllStandardError())};
}

Run runExport(const std::string& folder, const QStringList& arguments) {
  return runProgram(QStringLiteral(FALVANE_EXPORT_PATH), folder, arguments);
}

Run runReport(const std::string& folder, const QStringList& arguments) {
  return runProgram(QStringLiteral(FALVANE_REPORT_PATH), folder, arguments);
}

QStringList csvLines(const std::string& path) {
  return QString::fromLatin1(QByteArray::fromStdString(readFileBytes(path))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QString fileName(const QString& line) { return line.section(';', 0, 0).section('/', -1); }

// The text of a PDF, or a null text when pdftotext is not there.
QString pdfText(const std::string& path) {
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {QString::fromStdString(path), QStringLiteral("-")});
  if (!pdftotext.waitForFinished(30000) || pdftotext.exitStatus() != QProcess::NormalExit || pdftotext.exitCode() != 0)
    return QString();
  return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// The pages of a PDF as pdftotext lays them out (-layout keeps a table's row on one line), or
// nothing when pdftotext is not there.
QStringList pdfPages(const std::string& path, const QString& mode = QStringLiteral("-layout")) {
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {mode, QString::fromStdString(path), QStringLiteral("-")});
  if (!pdftotext.waitForFinished(60000) || pdftotext.exitStatus() != QProcess::NormalExit || pdftotext.exitCode() != 0)
    return {};
  QStringList pages = QString::fromUtf8(pdftotext.readAllStandardOutput()).split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
    pages.pop_back();
  return pages;
}

// A page of a PDF rendered at 75 dpi by pdftoppm, as its RGB pixels: width, height and the
// bytes, row after row; nothing when pdftoppm is not there.
struct Rendered {
  int width = 0, height = 0;
  QByteArray rgb;
};
Rendered renderPage(const std::string& path, int page) {
  QProcess pdftoppm;
  const QString number = QString::number(page);
  pdftoppm.start(QStringLiteral("pdftoppm"), {"-r", "75", "-f", number, "-l", number, QString::fromStdString(path)});
  if (!pdftoppm.waitForFinished(60000) || pdftoppm.exitStatus() != QProcess::NormalExit || pdftoppm.exitCode() != 0)
    return {};
  // A binary PPM: "P6", the width, the height and the largest value, each followed by a blank.
  const QByteArray ppm = pdftoppm.readAllStandardOutput();
  QList<QByteArray> fields;
  int at = 0;
  while (fields.size() < 4 && at < ppm.size()) {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at])))
      ++at;
    const int start = at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at])))
      ++at;
    fields << ppm.mid(start, at - start);
  }
  if (fields.size() < 4 || fields[0] != "P6")
    return {};
  Rendered rendered{fields[1].toInt(), fields[2].toInt(), ppm.mid(at + 1)};
  return rendered.rgb.size() == rendered.width * rendered.height * 3 ? rendered : Rendered();
}

// A flat image of a unit on a day, `gain` times the first week's exposure.
DicomFixture dayImage(const std::string& serial, const std::string& plate, const QDate& day, double gain,
                      const std::string& uid) {
  DicomFixture image = weeklyImage(kDetectors[3], 0, gain, 1);
  image.set(0x0018, 0x1000, serial).set(0x0018, 0x1004, plate).set(0x0008, 0x0018, uid)
      .set(0x0008, 0x0021, day.toString(QStringLiteral("yyyyMMdd")).toStdString());
  image.pixel = [gain](unsigned x, unsigned y) { return gain * 1000.0 + (x + y) % 2; };
  return image;
}

// The lines of a PDF's pages as pdftotext -layout gives them.
QStringList pdfLines(const std::string& path) { return pdfPages(path).join(QLatin1Char('\n')).split(QLatin1Char('\n')); }

QString shown(const QDate& day) { return day.toString(QStringLiteral("dd/MM/yyyy")); }

std::vector<std::pair<QDate, QDate>> expectedMissedWeeks(const std::vector<QDate>& images, const QDate& from,
                                                         const QDate& to, const QDate& today);

QStringList asArguments(const std::vector<std::string>& files) {
  QStringList arguments;
  for (const std::string& file : files)
    arguments << QString::fromStdString(file);
  return arguments;
}

}  // namespace

class TestBaseline : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase() { std::filesystem::remove_all(year.folder); }
  void onlyTheRealEventsAreFlagged();
  void missingTagsAreJudgedOnWhatIsThere();
  void referenceMarkedInAugustLeavesTheEarlierJudgements();
  void anyOrderOfTheFilesGivesTheSameReport();
  void reportPeriodTypedAsAUserTypesIt_data();
  void reportPeriodTypedAsAUserTypesIt();
  void siteAndUnitFilters();
  void batchReportCoversItsOwnImagesWithItsSettings();
  void twoSizeClassesAreTwoSeries();
  void yearReportAPhysicistCanSign();
  void noBodyTextInThePageBands();
  void trendPlotsDrawEachPlateInItsColour();
  void longFileNamesAreWrittenInFull();
  void missedWeeksAreListedInTheMonthTheyEnd();
  void monthWithoutImagesIsReportedAllTheSame();
  void dueWeeksAtTheEdges_data();
  void dueWeeksAtTheEdges();
  void eachImageShownWithItsOwnCriteria();
  void imagesJudgedAgainAreSaidWithWhoAndWhen();
  void tubeChangeMarkedAsReferenceStaysListed();
  void registerListedAndChanged();
  void registerChangesRefused_data();
  void registerChangesRefused();
  void rejudgeNeedsBothDays();
  void rejudgeCommandJudgesThePeriodAgain();
  void aDbtUnitsYearFollowsBothTests();
  void projectionsOfTheLastAcquisitionAreListed();

private:
  Year year;
  QStringList yearLines;  // the baseline report of the year
};

void TestBaseline::initTestCase() {
  year = writeYear(makeTempFolder());
  const Run run = runExport(year.folder, {"-o", "out.csv", "--history=h.sqlite", "--baseline-report", "ref.csv",
                                          QString::fromUtf8(kYearFolder)});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  yearLines = csvLines(year.folder + "/ref.csv");
  QVERIFY(yearLines.size() > kWeeks * 5);
}

void TestBaseline::onlyTheRealEventsAreFlagged() {
  // Worked out from the exposures the images were made with: the drift crosses 10 % at week 24,
  // the step is 15 % from week 30; the kV and the filter changed on one week each.
  for (int week = 0; week < kWeeks; ++week) {
    const double drift = 0.0043 * week;
    QCOMPARE(drift > 0.10, week >= kDriftCrossing);
  }
  std::set<QString> beyond, settings, expectedBeyond, expectedSettings;
  for (const QString& line : yearLines.mid(1)) {
    if (line.endsWith(QStringLiteral(";hors tolérance")))
      beyond.insert(fileName(line));
    if (line.endsWith(QStringLiteral(";à vérifier")))
      settings.insert(fileName(line) + " : " + line.section(';', 9, 9));
  }
  for (int week = 0; week < kWeeks; ++week) {
    const QString day = weekDay(week).toString(QStringLiteral("yyyyMMdd"));
    if (week >= kDriftCrossing)
      expectedBeyond.insert("PL01-" + day + ".dcm");
    if (week >= kStep)
      expectedBeyond.insert("PL02-" + day + ".dcm");
  }
  expectedSettings = {"DET-A-" + weekDay(kKvChanged).toString(QStringLiteral("yyyyMMdd")) +
                          ".dcm : kV différent de la référence (29 au lieu de 28)",
                      "DET-A-" + weekDay(kFilterChanged).toString(QStringLiteral("yyyyMMdd")) +
                          ".dcm : filtre différent de la référence (SILVER au lieu de RHODIUM)"};
  QCOMPARE(QStringList(beyond.begin(), beyond.end()), QStringList(expectedBeyond.begin(), expectedBeyond.end()));
  QCOMPARE(QStringList(settings.begin(), settings.end()), QStringList(expectedSettings.begin(), expectedSettings.end()));
  // The drifting plate is flagged on its ROI means and mean PV, never on a uniformity maximum.
  for (const QString& line : yearLines)
    if (line.endsWith(QStringLiteral(";hors tolérance")))
      QVERIFY2(!line.contains(QStringLiteral(";Écart PV max;")) && !line.contains(QStringLiteral(";Écart RSB max;")),
               qPrintable(line));
  // Every quantity is shown with its criterion.
  for (const QString& line : yearLines.filter(QStringLiteral(";Écart PV max;")))
    QVERIFY2(line.contains(QStringLiteral(";Écart PV max;différence (points de %);")), qPrintable(line));
  for (const QString& line : yearLines.filter(QStringLiteral(";ROI 1 RSB;")))
    QVERIFY2(line.contains(QStringLiteral(";ROI 1 RSB;écart relatif (%);")), qPrintable(line));
  // One reference line per plate or detector, the first week's.
  QStringList references;
  for (const QString& line : yearLines.filter(QStringLiteral(";image de référence")))
    references << fileName(line);
  references.sort();
  QCOMPARE(references, (QStringList{"DET-A-20250106.dcm", "DET-B-20250106.dcm", "PL01-20250106.dcm",
                                    "PL02-20250106.dcm", "PL03-20250106.dcm"}));
}

void TestBaseline::missingTagsAreJudgedOnWhatIsThere() {
  int absent = 0, measured = 0;
  for (const QString& line : yearLines.filter(QStringLiteral(";mAs;"))) {
    const QStringList cells = line.split(';');
    if (cells[2] == QLatin1String("CR-9")) {
      // The CR reader's headers hold no exposure: absent, neither within nor beyond.
      QCOMPARE(cells.mid(9), (QStringList{"absent", "absent", "", "10,00", "absent"}));
      ++absent;
    } else {
      // DR-7 from Exposure in uAs, DR-8 from Exposure in mAs.
      QCOMPARE(cells[9], QString(cells[2] == QLatin1String("DR-7") ? "63,50" : "71,20"));
      QCOMPARE(cells[13], QStringLiteral("dans la tolérance"));
      ++measured;
    }
  }
  QCOMPARE(absent, 3 * (kWeeks - 1));
  QCOMPARE(measured, 2 * (kWeeks - 1));  // DR-7's undated image is compared with nothing
  // The images of DR-8 hold an Acquisition Date and no Series Date: placed at their week.
  const QStringList second = yearLines.filter(QStringLiteral("/DET-B-20250113.dcm;"));
  QVERIFY(!second.isEmpty());
  QVERIFY2(second.front().section(';', 1, 1) == QStringLiteral("13/01/2025 14:10:00"), qPrintable(second.front()));
  QVERIFY2(second.front().section(';', 6, 6) == QStringLiteral("06/01/2025 14:10:00"), qPrintable(second.front()));
  // The image without a date: recorded, said so, compared with nothing and never a reference.
  const QStringList undated = yearLines.filter(QStringLiteral("DET-A-sans-date.dcm"));
  QCOMPARE(undated.size(), 2);  // and its uniformity verdict
  QVERIFY2(undated.back().contains(QStringLiteral(";Homogénéité;\"|d_PV| <= 15 %, |d_SNR| <= 15 % ; ROI de 10 mm")),
           qPrintable(undated.back()));
  QVERIFY2(undated.front().endsWith(QStringLiteral(";date inconnue;DR-7;DET-A;18x24;;;;;;;;;date inconnue : comparée à "
                                                   "aucune référence")),
           qPrintable(undated.front()));
  HistoryDatabase history;
  QVERIFY(history.open(year.folder + "/h.sqlite"));
  QVERIFY(history.find("1.2.250.1.99.3.999"));
  QVERIFY(!history.find("1.2.250.1.99.3.999")->baseline);
  QCOMPARE(history.baselineOf(*history.find("1.2.250.1.99.3.1"))->image.sopInstanceUid, std::string("1.2.250.1.99.3.0"));
}

void TestBaseline::referenceMarkedInAugustLeavesTheEarlierJudgements() {
  // A copy of the year's history, where PL01's image of 4 August (week 30) becomes a reference.
  const std::string copy = year.folder + "/august.sqlite";
  std::filesystem::copy_file(year.folder + "/h.sqlite", copy, std::filesystem::copy_options::overwrite_existing);
  const QString august = QStringLiteral("PL01-20250804.dcm");
  QCOMPARE(year.week.at(august.toStdString()).second, 30);
  {
    HistoryDatabase history;
    QVERIFY(history.open(copy));
    QVERIFY2(history.markBaseline("1.2.250.1.99.0.30", "plaque nettoyée", "marie"), history.error().c_str());
  }
  // The same images again, into that history.
  const Run run = runExport(year.folder, {"-o", "out2.csv", "--history=august.sqlite", "--baseline-report", "ref2.csv",
                                          QString::fromUtf8(kYearFolder)});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList after = csvLines(year.folder + "/ref2.csv");
  QCOMPARE(after.size() - after.filter(QStringLiteral("/PL01-")).size(),
           yearLines.size() - yearLines.filter(QStringLiteral("/PL01-")).size());
  for (const QString& line : yearLines.mid(1)) {
    const auto found = year.week.find(fileName(line).toStdString());
    if (found == year.week.end() || found->second.first != 0 || found->second.second < 30) {
      // Every image of another plate, and PL01's before August: judged as before, byte for byte.
      QVERIFY2(after.contains(line), qPrintable(line));
    }
  }
  // From August on, PL01 against its new reference: 0.0043 a week is no 10 % within the year.
  for (const QString& line : after.filter(QStringLiteral("/PL01-"))) {
    const int week = year.week.at(fileName(line).toStdString()).second;
    if (week < 30)
      continue;
    QCOMPARE(line.section(';', 5, 5).section('/', -1), august);
    QVERIFY2(!line.endsWith(QStringLiteral(";hors tolérance")), qPrintable(line));
  }
}

void TestBaseline::anyOrderOfTheFilesGivesTheSameReport() {
  // Ten weeks of every detector and the undated image, given in date order, newest first (as
  // PACS names them) and shuffled, each into a history of its own.
  std::vector<std::string> files;
  for (const std::string& file : year.files) {
    const auto found = year.week.find(std::filesystem::path(file).filename().string());
    if (found == year.week.end() || (found->second.second < 6 || (found->second.second >= 28 && found->second.second < 32)))
      files.push_back(file);
  }
  std::vector<std::vector<std::string>> orders = {files, std::vector<std::string>(files.rbegin(), files.rend()), files};
  std::mt19937 random(42);
  std::shuffle(orders[2].begin(), orders[2].end(), random);
  std::vector<std::string> reports;
  for (std::size_t order = 0; order < orders.size(); ++order) {
    const QString history = QStringLiteral("--history=order%1.sqlite").arg(order);
    const QString report = QStringLiteral("order%1.csv").arg(order);
    const Run run = runExport(year.folder, QStringList{"-o", "order.csv", history, "--baseline-report", report} +
                                               asArguments(orders[order]));
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    reports.push_back(readFileBytes(year.folder + "/" + report.toStdString()));
  }
  QCOMPARE(reports[1], reports[0]);
  QCOMPARE(reports[2], reports[0]);
  const QStringList lines = csvLines(year.folder + "/order0.csv");
  QCOMPARE(lines.filter(QStringLiteral(";image de référence")).size(), 5);
  QVERIFY(lines.filter(QStringLiteral("/PL02-2025")).filter(QStringLiteral(";hors tolérance")).size() > 0);
}

void TestBaseline::reportPeriodTypedAsAUserTypesIt_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("said");  // the period in the report, or the message
  QTest::newRow("French days") << "01/03/2025" << "31/03/2025" << 0 << "Période : du 01/03/2025 au 31/03/2025";
  QTest::newRow("ISO days") << "2025-03-01" << "2025-03-30" << 0 << "Période : du 01/03/2025 au 30/03/2025";
  QTest::newRow("one open end") << "15/12/2025" << "" << 0 << "Période : du 15/12/2025 au 29/12/2025 (fin : date de la dernière image trouvée)";
  QTest::newRow("slashes in ISO order") << "2025/03/01" << "31/03/2025" << 2
                                        << "falvane-report : --from : date refusée « 2025/03/01 », attendu JJ/MM/AAAA ou "
                                           "AAAA-MM-JJ\n";
  QTest::newRow("no such day") << "01/03/2025" << "31/02/2025" << 2
                               << "falvane-report : --to : date refusée « 31/02/2025 », attendu JJ/MM/AAAA ou AAAA-MM-JJ\n";
  QTest::newRow("the wrong way round") << "31/03/2025" << "01/03/2025" << 2 << "falvane-report : --from est après --to\n";
}

void TestBaseline::reportPeriodTypedAsAUserTypesIt() {
  QFETCH(QString, from);
  QFETCH(QString, to);
  QFETCH(int, status);
  QFETCH(QString, said);
  const std::string pdf = year.folder + "/period.pdf";
  std::filesystem::remove(pdf);
  QStringList arguments = {"--history", "h.sqlite", "--from", from, "-o", "period.pdf"};
  if (!to.isEmpty())
    arguments << "--to" << to;
  const Run run = runReport(year.folder, arguments);
  QCOMPARE(run.status, status);
  if (status != 0) {
    QVERIFY2(run.errors.startsWith(said), qPrintable(run.errors));
    QVERIFY(run.errors.contains(QStringLiteral("Utilisation : falvane-report")));
    QVERIFY(!std::filesystem::exists(pdf));
    return;
  }
  // A clean run says nothing: cron would mail it.
  QCOMPARE(run.errors, QString());
  const QString pages = pdfText(pdf);
  if (pages.isNull())
    QSKIP("pdftotext is not installed (poppler-utils)");
  QVERIFY2(pages.contains(said), qPrintable(pages.left(400)));
}

void TestBaseline::siteAndUnitFilters() {
  const Run south = runReport(year.folder, {"--history", "h.sqlite", "--site", "Clinique Sud", "-o", "sud.pdf"});
  QCOMPARE(south.status, 0);
  QCOMPARE(south.errors, QString());
  const Run units = runReport(year.folder, {"--history", "h.sqlite", "--unit", "DR-7", "--unit", "DR-8", "--from",
                                            "01/01/2025", "--to", "31/01/2025", "-o", "dr.pdf"});
  QCOMPARE(units.status, 0);
  const QString sud = pdfText(year.folder + "/sud.pdf"), dr = pdfText(year.folder + "/dr.pdf");
  if (sud.isNull())
    QSKIP("pdftotext is not installed (poppler-utils)");
  QVERIFY2(sud.contains(QStringLiteral("Site : Clinique Sud")), qPrintable(sud.left(400)));
  // Without bounds, the days of the images found, said as such.
  QVERIFY2(sud.contains(QStringLiteral("Période : du %1 au %2 (dates des images trouvées)")
                            .arg(shown(weekDay(0)), shown(weekDay(kWeeks - 1)))),
           qPrintable(sud.left(400)));
  QVERIFY(sud.contains(QStringLiteral("n° de série DR-8")));
  QVERIFY(!sud.contains(QStringLiteral("CHU Nord")));
  QVERIFY(!sud.contains(QStringLiteral("DR-7")) && !sud.contains(QStringLiteral("CR-9")));
  QVERIFY(dr.contains(QStringLiteral("n° de série DR-7")) && dr.contains(QStringLiteral("n° de série DR-8")));
  QVERIFY(!dr.contains(QStringLiteral("CR-9")));
  QVERIFY2(dr.contains(QStringLiteral("Période : du 01/01/2025 au 31/01/2025")), qPrintable(dr.left(400)));
  // The undated image belongs to no period.
  QVERIFY(!dr.contains(QStringLiteral("DET-A-sans-date.dcm")));
  // A site without images: a report that says so.
  const Run nobody = runReport(year.folder, {"--history", "h.sqlite", "--site", "Ailleurs", "-o", "nobody.pdf"});
  QCOMPARE(nobody.status, 0);
  QVERIFY(pdfText(year.folder + "/nobody.pdf").contains(QStringLiteral("Aucune image enregistrée sur la période.")));
}

void TestBaseline::batchReportCoversItsOwnImagesWithItsSettings() {
  // Two weeks of one plate into the year's history, 7 % apart, with a 5 % tolerance and a
  // uniformity tolerance of 3 % that a heel effect of 30 % across the image exceeds (its squares
  // are 5 % off the mean, within the default 15 %).
  const std::string folder = year.folder + "/two";
  std::filesystem::create_directories(folder);
  const std::string history = year.folder + "/two.sqlite";
  std::filesystem::copy_file(year.folder + "/h.sqlite", history, std::filesystem::copy_options::overwrite_existing);
  for (int week = 0; week < 2; ++week) {
    DicomFixture image = weeklyImage(kDetectors[4], week, week ? 1.07 : 1.0, 11);
    image.set(0x0018, 0x1004, "DET-C").set(0x0008, 0x0018, "1.2.250.1.98." + std::to_string(week))
        .set(0x0008, 0x0022, week ? "20250908" : "20250901");
    const double gain = week ? 1.07 : 1.0;
    image.pixel = [gain](unsigned x, unsigned y) { return gain * (1000.0 + 300.0 * (x / 300.0 - 0.5)) + (x + y) % 2; };
    image.write(folder + "/week" + std::to_string(week) + ".dcm");
  }
  const Run run = runExport(year.folder, {"-o", "two.csv", "--history=two.sqlite", "--baseline-tolerance", "5",
                                          "--tolerance-pv", "3", "--baseline-report", "two-ref.csv", "--report",
                                          "two.pdf", "two"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList lines = csvLines(year.folder + "/two-ref.csv");
  // About 7 % (the pixels are whole numbers), judged against 5 %, not the settings' 10 %.
  const QStringList roi1 = lines.filter(QStringLiteral(";ROI 1 moyenne;")).front().split(';');
  const double deviation = QString(roi1[11]).replace(',', '.').toDouble();
  QVERIFY2(deviation > 6.5 && deviation < 7.5, qPrintable(roi1.join(';')));
  QCOMPARE(roi1.mid(12), (QStringList{"5,00", "hors tolérance"}));
  const QString pages = pdfText(year.folder + "/two.pdf");
  if (pages.isNull())
    QSKIP("pdftotext is not installed (poppler-utils)");
  const QString flat = pages.simplified();
  // The PDF says and applies the run's tolerance.
  QVERIFY2(flat.contains(QStringLiteral("|X - Xréf| / Xréf ≤ 5,0 %")), qPrintable(flat.left(800)));
  QVERIFY2(flat.contains(QStringLiteral("hors tolérance")), qPrintable(flat));
  // The table and the map's caption agree: both judged with a 3 % tolerance on d_PV.
  QVERIFY2(flat.contains(QStringLiteral("DET-C : Non conforme")), qPrintable(flat));
  QVERIFY2(!flat.contains(QStringLiteral("DET-C : Conforme")), qPrintable(flat));
  // Only the unit and plate of the run, over the days of its images, though the history holds a
  // year of two sites.
  QVERIFY2(flat.contains(QStringLiteral("Période : du 01/09/2025 au 08/09/2025")), qPrintable(flat.left(400)));
  QVERIFY(!flat.contains(QStringLiteral("CHU Nord")));
  QVERIFY(!flat.contains(QStringLiteral("DET-B")));
  QVERIFY(flat.contains(QStringLiteral("week0.dcm")) && flat.contains(QStringLiteral("week1.dcm")));
}

void TestBaseline::twoSizeClassesAreTwoSeries() {
  // One DR detector imaged in 24 x 30 and 18 x 24: two series, each with its own reference.
  const std::string folder = year.folder + "/sizes";
  std::filesystem::create_directories(folder);
  for (int week = 0; week < 3; ++week)
    for (const bool large : {true, false}) {
      DicomFixture image = weeklyImage(kDetectors[3], week, 1.0, 3);
      image.set(0x0018, 0x1004, "DET-S").set(0x0018, 0x1000, "DR-S")
          .set(0x0008, 0x0018, "1.2.250.1.97." + std::to_string(large) + "." + std::to_string(week));
      if (large) {
        image.columns = 240;
        image.rows = 300;
        image.spacing("1");
      }
      const double level = large ? 2000.0 : 1000.0;
      image.pixel = [level](unsigned x, unsigned y) { return level + (x + y) % 2; };
      image.write(folder + "/" + (large ? "large" : "small") + std::to_string(week) + ".dcm");
    }
  const Run run = runExport(year.folder, {"-o", "sizes.csv", "--history=sizes.sqlite", "--baseline-report", "sizes-ref.csv",
                                          "--report", "sizes.pdf", "sizes"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  // Each size class against its own first image: 2000 against 1000 would be 100 % off.
  const QStringList lines = csvLines(year.folder + "/sizes-ref.csv");
  QCOMPARE(lines.filter(QStringLiteral(";image de référence")).size(), 2);
  QVERIFY(lines.filter(QStringLiteral(";hors tolérance")).isEmpty());
  for (const QString& line : lines.mid(1))
    QCOMPARE(line.section(';', 5, 5).section('/', -1).left(5), line.section(';', 0, 0).section('/', -1).left(5));
  const QString pages = pdfText(year.folder + "/sizes.pdf");
  if (pages.isNull())
    QSKIP("pdftotext is not installed (poppler-utils)");
  const QString flat = pages.simplified();
  QVERIFY2(flat.contains(QStringLiteral("Référence de DET-S (18x24)")), qPrintable(flat));
  QVERIFY2(flat.contains(QStringLiteral("Référence de DET-S (24x30)")), qPrintable(flat));
  QVERIFY2(flat.contains(QStringLiteral("DET-S (18x24)")) && flat.contains(QStringLiteral("DET-S (24x30)")), qPrintable(flat));
}

void TestBaseline::noBodyTextInThePageBands() {
  // The year's report: every word of every page lies below its header line and above its page
  // number, as pdftotext places them.
  const Run run = runReport(year.folder, {"--history", "h.sqlite", "--from", "01/01/2025", "--to", "31/01/2026",
                                          "--today", "01/03/2026", "-o", "bands.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-bbox"), QString::fromStdString(year.folder + "/bands.pdf"), QStringLiteral("-")});
  QVERIFY(pdftotext.waitForFinished(60000) && pdftotext.exitCode() == 0);
  const QString html = QString::fromUtf8(pdftotext.readAllStandardOutput());
  const QStringList pages = html.split(QStringLiteral("<page "), Qt::SkipEmptyParts).mid(1);
  QVERIFY2(pages.size() >= 3, qPrintable(QString::number(pages.size())));
  const QRegularExpression word(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                                               "yMax=\"([0-9.]+)\">([^<]*)</word>"));
  const QRegularExpression pageNumber(QStringLiteral("^\\d+$"));
  for (int p = 0; p < pages.size(); ++p) {
    struct Word {
      double top, bottom;
      QString text;
    };
    std::vector<Word> words;
    for (auto match = word.globalMatch(pages[p]); match.hasNext();) {
      const QRegularExpressionMatch m = match.next();
      words.push_back({m.captured(2).toDouble(), m.captured(4).toDouble(), m.captured(5)});
    }
    QVERIFY(words.size() > 3);
    // The header: the line of the page's first word ("Falvane"); the footer: "n / N", the last
    // three words, the number of this page first.
    const Word& first = words.front();
    QCOMPARE(first.text, QStringLiteral("Falvane"));
    const std::size_t n = words.size();
    QCOMPARE(words[n - 3].text, QString::number(p + 1));
    QCOMPARE(words[n - 2].text, QStringLiteral("/"));
    QVERIFY(pageNumber.match(words[n - 1].text).hasMatch());
    double headerBottom = 0;
    std::size_t headerWords = 0;
    while (headerWords < n && std::abs(words[headerWords].top - first.top) < 1.0)
      headerBottom = std::max(headerBottom, words[headerWords++].bottom);
    const double footerTop = std::min({words[n - 3].top, words[n - 2].top, words[n - 1].top});
    for (std::size_t w = headerWords; w + 3 < n; ++w)
      QVERIFY2(words[w].top >= headerBottom && words[w].bottom <= footerTop,
               qPrintable(QStringLiteral("page %1 : « %2 » (%3 à %4) hors de %5 à %6")
                              .arg(p + 1)
                              .arg(words[w].text)
                              .arg(words[w].top)
                              .arg(words[w].bottom)
                              .arg(headerBottom)
                              .arg(footerTop)));
  }
}

void TestBaseline::yearReportAPhysicistCanSign() {
  // The year's history where PL01 got a new reference in August, a comment written on one of its
  // images, and the names of who signs in the settings.
  const std::string copy = year.folder + "/signed.sqlite";
  std::filesystem::copy_file(year.folder + "/h.sqlite", copy, std::filesystem::copy_options::overwrite_existing);
  const QString stepDay = weekDay(kStep).toString(QStringLiteral("yyyyMMdd"));
  {
    HistoryDatabase history;
    QVERIFY(history.open(copy));
    QVERIFY(history.markBaseline("1.2.250.1.99.0.30", "plaque nettoyée", "marie"));
    QVERIFY(history.setComment("1.2.250.1.99.1." + std::to_string(kStep), "écran changé le 05/08, contrôle refait", "paul"));
  }
  writeSettings(year.folder, "[rapport]\noperateur=Hélène Martin\nphysicien=Jacques Roux\nperiodicite=7\n");
  // What each plate's images should say, from the baseline report of the year (a line per
  // quantity beyond its tolerance or setting changed) and the images' uniformity verdicts.
  std::map<QString, std::set<QString>> flagged;  // plate: files
  for (const QString& line : yearLines.mid(1))
    if (line.endsWith(QStringLiteral(";hors tolérance")) || line.endsWith(QStringLiteral(";à vérifier")))
      flagged[line.section(';', 3, 3)].insert(fileName(line));
  // Without the new reference PL01 drifts out from week 24; with it, back within after August's
  // image, itself judged against the reference it replaces.
  std::set<QString> pl01;
  for (int week = kDriftCrossing; week <= kStep; ++week)
    pl01.insert("PL01-" + weekDay(week).toString(QStringLiteral("yyyyMMdd")) + ".dcm");
  flagged[QStringLiteral("PL01")] = pl01;

  const QDate from(2025, 1, 1), to(2026, 1, 31), today(2026, 3, 1);
  const Run run = runReport(year.folder, {"--history", "signed.sqlite", "--from", shown(from), "--to", shown(to), "--today",
                                          shown(today), "-o", "year.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList pages = pdfPages(year.folder + "/year.pdf");
  if (pages.isEmpty())
    QSKIP("pdftotext is not installed (poppler-utils)");
  // Read in the order it is drawn, a wrapped cell's lines together.
  const QString flat = pdfPages(year.folder + "/year.pdf", QStringLiteral("-raw")).join(QLatin1Char('\n')).simplified();
  // The first page: protocol, criteria, and one line per unit, plate and size class with its
  // count, last image and verdict (the weeks of January 2026 have no image).
  const QString first = pages.front();
  QVERIFY2(first.simplified().contains(QStringLiteral("Protocole : Décision ANSM du 15 janvier 2020 – contrôle de qualité "
                                                       "interne, test 8.6.4 Homogénéité du récepteur")),
           qPrintable(first));
  QVERIFY2(first.simplified().contains(QStringLiteral("|X - Xréf| / Xréf ≤ 10,0 %")), qPrintable(first));
  QVERIFY2(first.simplified().contains(QStringLiteral("|X - Xréf| ≤ 5,0 points")), qPrintable(first));
  const QDate last = weekDay(kWeeks - 1);
  std::vector<QDate> weeks;
  for (int week = 0; week < kWeeks; ++week)
    weeks.push_back(weekDay(week));
  const std::vector<std::pair<QDate, QDate>> missed = expectedMissedWeeks(weeks, from, to, today);
  QCOMPARE(int(missed.size()), 3);
  for (const Detector& detector : kDetectors) {
    const QString plate = QString::fromLatin1(detector.plate);
    const QStringList lines =
        first.split(QLatin1Char('\n')).filter(QRegularExpression("\\b" + plate + "\\s+18x24\\s+\\d+\\s"));
    QVERIFY2(lines.size() == 1, qPrintable(plate + "\n" + first));
    const QStringList cells = lines.front().trimmed().split(QRegularExpression(QStringLiteral("\\s{2,}")));
    const int count = static_cast<int>(flagged[plate].size());
    QString verdict = count ? QStringLiteral("Non-conformités : %1 ; ").arg(count) : QString();
    verdict += QStringLiteral("Contrôles manquants : %1").arg(missed.size());
    QVERIFY2(cells.join(' ').endsWith(QStringLiteral("%1 18x24 %2 %3 %4").arg(plate).arg(kWeeks)
                                          .arg(last.toString(QStringLiteral("dd/MM/yyyy")), verdict)),
             qPrintable(lines.front()));
    QVERIFY2(lines.front().trimmed().startsWith(QString::fromLatin1(detector.site) + " "), qPrintable(lines.front()));
  }
  const QStringList summaryWords = first.split(QRegularExpression(QStringLiteral("\\s+")));
  for (const char* word : {"Site", "Appareil", "Plaque", "détecteur", "Format", "Images", "Dernière", "image", "Verdict", "période"})
    QVERIFY2(summaryWords.contains(QString::fromUtf8(word)), word);
  // French months on the trends' date axis.
  QVERIFY2(flat.contains(QStringLiteral("janv. 2025")), qPrintable(flat));
  // The non-conformities, each with its figures, and the comment written for one.
  QVERIFY2(flat.contains(QStringLiteral("kV différent de la référence (29 au lieu de 28)")), qPrintable(flat));
  QVERIFY(flat.contains(QStringLiteral("filtre différent de la référence (SILVER au lieu de RHODIUM)")));
  QVERIFY(flat.contains(QStringLiteral("Commentaire / action corrective")));
  QVERIFY2(flat.contains(QStringLiteral("écran changé le 05/08, contrôle refait")), qPrintable(flat));
  for (const auto& [plate, files] : flagged)
    for (const QString& file : files)
      QVERIFY2(flat.contains(file), qPrintable(file));
  // PL02's step: its ROI 1 mean about 15 % above its reference's, against 10 %.
  const QRegularExpression step(QStringLiteral("ROI 1 moyenne : [\\d ,]+ pour [\\d ,]+ à la référence du 06/01/2025, écart "
                                               "(1[4-6],\\d) % > 10,0 %"));
  QVERIFY2(step.match(flat).hasMatch(), qPrintable(flat));
  // Each reference used over the period, with its date, who set it and why.
  QVERIFY2(flat.contains(QStringLiteral("Référence de PL01 (18x24) à partir du 06/01/2025 14:10 : PL01-20250106.dcm")),
           qPrintable(flat));
  QVERIFY2(flat.contains(QStringLiteral("Référence de PL01 (18x24) à partir du 04/08/2025 14:10 : PL01-20250804.dcm")),
           qPrintable(flat));
  QVERIFY2(flat.contains(QStringLiteral("par marie : plaque nettoyée")), qPrintable(flat));
  // Every page has its number out of the count, the title and the period.
  for (int page = 0; page < pages.size(); ++page) {
    QVERIFY2(pages[page].contains(QStringLiteral("%1 / %2").arg(page + 1).arg(pages.size())), qPrintable(pages[page]));
    QVERIFY2(pages[page].simplified().contains(QStringLiteral("Période : du 01/01/2025 au 31/01/2026")), qPrintable(pages[page]));
  }
  // The table's headers are whole words, read where the table starts.
  const QStringList headerWords = {"Date", "Fichier", "kV", "mAs", "ROI", "1", "moy.", "RSB", "PV", "Écart", "max", "(%)",
                                   "Homogénéité", "Référence", "du", "Résultat"};
  int tables = 0;
  for (const QString& page : pages) {
    const QStringList lines = page.split(QLatin1Char('\n'));
    for (int l = 0; l < lines.size(); ++l)
      if (lines[l].contains(QRegularExpression(QStringLiteral("^\\s*Date\\s+Fichier\\s")))) {
        ++tables;
        QStringList words = lines.mid(l, 3).join(' ').split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (const QString& word : headerWords)
          QVERIFY2(words.contains(word), qPrintable(word + " in " + lines.mid(l, 3).join('\n')));
      }
  }
  QVERIFY2(tables >= 5, qPrintable(QString::number(tables)));
  // A page with rows of an image table has the table's header and names its unit; no page ends
  // on a heading.
  const QRegularExpression imageRow(QStringLiteral("^\\s*\\d\\d/\\d\\d/\\d{4}\\s+\\S+\\.dcm\\s"));
  const QRegularExpression heading(QStringLiteral("^\\s*(Appareil : |Plaque ou détecteur |Tendances : |Cartes des écarts|"
                                                  "Non-conformités|Synthèse|Visa)"));
  for (const QString& page : pages) {
    const QStringList lines = page.split(QLatin1Char('\n'));
    const bool rows = std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return imageRow.match(line).hasMatch(); });
    if (rows) {
      QVERIFY2(page.contains(QRegularExpression(QStringLiteral("^\\s*Date\\s+Fichier\\s"), QRegularExpression::MultilineOption)),
               qPrintable(page));
      QVERIFY2(page.contains(QStringLiteral("n° de série")), qPrintable(page));
    }
    QStringList filled;
    for (const QString& line : lines)
      if (!line.trimmed().isEmpty())
        filled << line;
    QVERIFY(filled.size() >= 2);
    QVERIFY2(!heading.match(filled[filled.size() - 2]).hasMatch(), qPrintable(page));  // the last is "n / N"
  }
  // Maps only where they matter: each flagged image's and each plate's last; the year stays a
  // few pages.
  std::set<QString> maps, expectedMaps;
  const QRegularExpression caption(QStringLiteral("(\\d\\d/\\d\\d/\\d{4}) (\\S+) : (Conforme|Non conforme|Non évaluable)"));
  for (auto match = caption.globalMatch(flat); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    maps.insert(found.captured(2) + " " + found.captured(1));
  }
  for (const auto& [plate, files] : flagged)
    for (const QString& file : files) {
      const QDate day = QDate::fromString(file.section('-', -1).left(8), QStringLiteral("yyyyMMdd"));
      expectedMaps.insert(plate + " " + day.toString(QStringLiteral("dd/MM/yyyy")));
    }
  for (const Detector& detector : kDetectors)
    expectedMaps.insert(QString::fromLatin1(detector.plate) + " " + last.toString(QStringLiteral("dd/MM/yyyy")));
  QCOMPARE(QStringList(maps.begin(), maps.end()), QStringList(expectedMaps.begin(), expectedMaps.end()));
  QVERIFY2(pages.size() <= kWeeks * 5 / 10, qPrintable(QString::number(pages.size())));
  // The maps are kept exact: their flat colours and small type are not blurred into JPEG.
  QProcess images;
  images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), QString::fromStdString(year.folder + "/year.pdf")});
  QVERIFY(images.waitForFinished(60000) && images.exitCode() == 0);
  const QStringList listed = QString::fromUtf8(images.readAllStandardOutput()).split(QLatin1Char('\n')).mid(2);
  int embedded = 0;
  for (const QString& line : listed) {
    const QStringList columns = line.simplified().split(QLatin1Char(' '));
    if (columns.size() < 10 || columns[2] != QLatin1String("image"))
      continue;
    ++embedded;
    QVERIFY2(columns[8] != QLatin1String("jpeg"), qPrintable(line));
  }
  QCOMPARE(embedded, int(expectedMaps.size()));
  // The sign-off with the names of the settings.
  QVERIFY2(pages.back().simplified().contains(QStringLiteral("Opérateur : Hélène Martin")), qPrintable(pages.back()));
  QVERIFY(pages.back().simplified().contains(QStringLiteral("Physicien médical : Jacques Roux")));
  writeSettings(year.folder);
}

void TestBaseline::trendPlotsDrawEachPlateInItsColour() {
  // The three plates of the CR reader over the first quarter: each one's line crosses the plot in
  // its own colour (the first three of the report's plate colours).
  const Run run = runReport(year.folder, {"--history", "h.sqlite", "--unit", "CR-9", "--from", "01/01/2025", "--to",
                                          "31/03/2025", "-o", "cr.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList pages = pdfPages(year.folder + "/cr.pdf");
  if (pages.isEmpty())
    QSKIP("pdftotext is not installed (poppler-utils)");
  int trendPage = 0;
  for (int page = 0; page < pages.size() && !trendPage; ++page)
    if (pages[page].contains(QStringLiteral("ROI 1 : moyenne")))
      trendPage = page + 1;
  QVERIFY(trendPage > 0);
  // French months on the date axis.
  QVERIFY2(pages[trendPage - 1].contains(QRegularExpression(QStringLiteral("(^|\\s)\\d\\d/0[1-3](\\s|$)"))),
           qPrintable(pages[trendPage - 1]));
  const Rendered page = renderPage(year.folder + "/cr.pdf", trendPage);
  if (page.width == 0)
    QSKIP("pdftoppm is not installed (poppler-utils)");
  const int colours[3][3] = {{31, 119, 180}, {255, 127, 14}, {44, 160, 44}};
  for (const auto& colour : colours) {
    int count = 0, leftmost = page.width, rightmost = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        const char* pixel = page.rgb.constData() + (y * page.width + x) * 3;
        bool near = true;
        for (int c = 0; c < 3; ++c)
          near = near && std::abs(static_cast<unsigned char>(pixel[c]) - colour[c]) <= 30;
        if (near) {
          ++count;
          leftmost = std::min(leftmost, x), rightmost = std::max(rightmost, x);
        }
      }
    // Along the plot, from its first week to its last, on each of the plots side by side.
    QVERIFY2(count > 100, qPrintable(QString::number(count)));
    QVERIFY2(rightmost - leftmost > page.width / 2, qPrintable(QStringLiteral("%1 %2").arg(leftmost).arg(rightmost)));
  }
}

void TestBaseline::longFileNamesAreWrittenInFull() {
  // Two images whose names are UIDs, alike up to their last digits, as PACS names them.
  const std::string folder = year.folder + "/uids";
  std::filesystem::create_directories(folder);
  // Longer than the table's column for them: each on a line of its own.
  std::string stem = "1.2.826.0.1.3680043.8.498.";
  while (stem.size() < 170)
    stem += "1047612846213745602";
  QStringList names;
  for (int week = 0; week < 2; ++week) {
    DicomFixture image = weeklyImage(kDetectors[3], week, 1.0, 5);
    image.set(0x0018, 0x1000, "DR-U").set(0x0008, 0x0018, "1.2.250.1.96." + std::to_string(week));
    const std::string name = stem + std::to_string(week) + "5.dcm";
    image.write(folder + "/" + name);
    names << QString::fromStdString(name);
  }
  const Run run = runExport(year.folder, {"-o", "uids.csv", "--history=uids.sqlite", "--report", "uids.pdf", "uids"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList pages = pdfPages(year.folder + "/uids.pdf");
  if (pages.isEmpty())
    QSKIP("pdftotext is not installed (poppler-utils)");
  // Each name whole, on one line, so that the two can be told apart.
  const QStringList lines = pages.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
  for (const QString& name : names)
    QVERIFY2(!lines.filter(name).isEmpty(), qPrintable(name + "\n" + pages.join('\n')));
  QVERIFY2(!lines.filter(QStringLiteral("(ci-dessous)")).isEmpty(), qPrintable(pages.join('\n')));
}

namespace {

// The weeks (Monday to Sunday) whose Sunday falls from `from` to `to`, ended before `today`, from
// the week of the first image on, without an image.
std::vector<std::pair<QDate, QDate>> expectedMissedWeeks(const std::vector<QDate>& images, const QDate& from,
                                                         const QDate& to, const QDate& today) {
  std::vector<std::pair<QDate, QDate>> missed;
  const QDate first = *std::min_element(images.begin(), images.end());
  for (QDate sunday = from; sunday <= to; sunday = sunday.addDays(1)) {
    if (sunday.dayOfWeek() != 7 || sunday >= today || sunday < first)
      continue;
    const QDate monday = sunday.addDays(-6);
    if (std::none_of(images.begin(), images.end(), [&](const QDate& d) { return d >= monday && d <= sunday; }))
      missed.emplace_back(monday, sunday);
  }
  return missed;
}

// A history of one unit's images on those days, recorded by falvane-export.
void recordDays(const std::string& root, const std::string& name, const std::string& serial,
                const std::vector<QDate>& days, const QStringList& options = {}) {
  const std::string folder = root + "/" + name;
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < days.size(); ++i)
    dayImage(serial, "DET-" + serial, days[i], 1.0, "1.2.250.1.95." + serial.substr(3) + "." + std::to_string(i))
        .write(folder + "/" + serial + "-" + std::to_string(i) + ".dcm");
  const Run run = runExport(root, QStringList{"-o", QString::fromStdString(name + ".csv"),
                                              QString::fromStdString("--history=" + name + ".sqlite")} +
                                      options + QStringList{QString::fromStdString(name)});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
}

QString rawText(const std::string& pdf) {
  return pdfPages(pdf, QStringLiteral("-raw")).join(QLatin1Char('\n')).simplified();
}

}  // namespace

void TestBaseline::missedWeeksAreListedInTheMonthTheyEnd() {
  // Images on 26 October (its week ends on 1 November), 10 November and 30 November (its week
  // ends in December): three weeks of November without one.
  const std::vector<QDate> days = {QDate(2026, 10, 26), QDate(2026, 11, 10), QDate(2026, 11, 30)};
  recordDays(year.folder, "mois", "DR-M", days);
  const QDate from(2026, 11, 1), to(2026, 11, 30);
  for (const QDate& today : {QDate(2026, 12, 15), QDate(2026, 11, 25)}) {
    const Run run = runReport(year.folder, {"--history", "mois.sqlite", "--from", shown(from), "--to", shown(to),
                                            "--today", shown(today), "-o", "mois.pdf"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    const std::vector<std::pair<QDate, QDate>> missed = expectedMissedWeeks(days, from, to, today);
    QCOMPARE(int(missed.size()), today == QDate(2026, 12, 15) ? 3 : 2);
    const QString flat = rawText(year.folder + "/mois.pdf");
    QVERIFY2(flat.contains(QStringLiteral("Période : du 01/11/2026 au 30/11/2026")), qPrintable(flat.left(400)));
    const QStringList summary = pdfLines(year.folder + "/mois.pdf").filter(QRegularExpression("DET-DR-M\\s+18x24"));
    QCOMPARE(summary.size(), 1);
    QVERIFY2(summary.front().trimmed().endsWith(QStringLiteral("Contrôles manquants : %1").arg(missed.size())),
             qPrintable(summary.front()));
    for (const auto& [monday, sunday] : missed)
      QVERIFY2(flat.contains(QStringLiteral("Contrôle manquant : semaine du %1 au %2").arg(shown(monday), shown(sunday))),
               qPrintable(flat));
    QCOMPARE(flat.count(QStringLiteral("Contrôle manquant : ")), int(missed.size()));
  }
}

void TestBaseline::monthWithoutImagesIsReportedAllTheSame() {
  const std::vector<QDate> days = {QDate(2026, 10, 26), QDate(2026, 11, 10), QDate(2026, 11, 30)};
  recordDays(year.folder, "vide", "DR-V", days);
  const QDate from(2027, 3, 1), to(2027, 3, 31), today(2027, 4, 15);
  const Run run = runReport(year.folder, {"--history", "vide.sqlite", "--from", shown(from), "--to", shown(to), "--today",
                                          shown(today), "-o", "vide.pdf"});
  QCOMPARE(run.status, 0);
  QCOMPARE(run.errors, QString());
  const QString flat = rawText(year.folder + "/vide.pdf");
  QVERIFY2(flat.contains(QStringLiteral("Période : du 01/03/2027 au 31/03/2027")), qPrintable(flat.left(400)));
  QVERIFY2(flat.contains(QStringLiteral("Aucune image enregistrée sur la période.")), qPrintable(flat));
  // The unit of the register is reported without images, with the weeks it missed.
  const std::vector<std::pair<QDate, QDate>> missed = expectedMissedWeeks(days, from, to, today);
  const QStringList summary = pdfLines(year.folder + "/vide.pdf").filter(QStringLiteral("DET-DR-V"));
  QVERIFY(!summary.isEmpty());
  QVERIFY2(summary.front().contains(QStringLiteral("aucune image")), qPrintable(summary.front()));
  QVERIFY2(summary.front().trimmed().endsWith(QStringLiteral("Contrôles manquants : %1").arg(missed.size())),
           qPrintable(summary.front()));
  QCOMPARE(flat.count(QStringLiteral("Contrôle manquant : semaine du ")), int(missed.size()));
  // A site the register does not hold: a report that says it found nothing.
  const Run nobody = runReport(year.folder, {"--history", "vide.sqlite", "--site", "Ailleurs", "-o", "rien.pdf"});
  QCOMPARE(nobody.status, 0);
  const QString none = rawText(year.folder + "/rien.pdf");
  QVERIFY2(none.contains(QStringLiteral("Aucune image enregistrée sur la période.")), qPrintable(none));
  QVERIFY(!none.contains(QStringLiteral("DR-V")));
}

void TestBaseline::dueWeeksAtTheEdges_data() {
  QTest::addColumn<int>("periodicity");
  QTest::addColumn<QDate>("from");
  QTest::addColumn<QDate>("to");
  QTest::addColumn<QDate>("today");
  QTest::addColumn<QDate>("retired");  // invalid: in service
  QTest::addColumn<QStringList>("missed");
  // The unit's images: Monday 5 and Wednesday 21 October 2026.
  const QDate from(2026, 10, 1), to(2026, 10, 31);
  QTest::newRow("a month's weeks") << kWeekly << from << to << QDate(2026, 12, 1) << QDate()
                                   << QStringList{"semaine du 12/10/2026 au 18/10/2026"};
  QTest::newRow("the week straddling the end in the next report")
      << kWeekly << QDate(2026, 11, 1) << QDate(2026, 11, 8) << QDate(2026, 12, 1) << QDate()
      << QStringList{"semaine du 26/10/2026 au 01/11/2026", "semaine du 02/11/2026 au 08/11/2026"};
  QTest::newRow("a week not yet ended") << kWeekly << QDate(2026, 11, 1) << QDate(2026, 11, 8) << QDate(2026, 11, 8)
                                        << QDate() << QStringList{"semaine du 26/10/2026 au 01/11/2026"};
  QTest::newRow("out of service since 4 November") << kWeekly << QDate(2026, 11, 1) << QDate(2026, 11, 30)
                                                   << QDate(2026, 12, 1) << QDate(2026, 11, 4)
                                                   << QStringList{"semaine du 26/10/2026 au 01/11/2026"};
  QTest::newRow("before the first image") << kWeekly << QDate(2026, 9, 1) << QDate(2026, 9, 30) << QDate(2026, 12, 1)
                                          << QDate() << QStringList{};
  QTest::newRow("monthly") << kMonthly << QDate(2026, 10, 1) << QDate(2026, 12, 31) << QDate(2027, 1, 1) << QDate()
                           << QStringList{"mois du 01/11/2026 au 30/11/2026", "mois du 01/12/2026 au 31/12/2026"};
}

void TestBaseline::dueWeeksAtTheEdges() {
  QFETCH(int, periodicity);
  QFETCH(QDate, from);
  QFETCH(QDate, to);
  QFETCH(QDate, today);
  QFETCH(QDate, retired);
  QFETCH(QStringList, missed);
  UnitEntry unit;
  unit.periodicity = periodicity;
  unit.firstAcquired = "2026-10-05T09:00:00";
  unit.inService = !retired.isValid();
  std::vector<UnitChange> changes;
  if (retired.isValid())
    changes.push_back({QDateTime(retired, QTime(12, 0)).toUTC().toString(Qt::ISODate).toStdString(), "marie",
                       "en_service", "oui", "non"});
  const std::vector<QDate> judged = {QDate(2026, 10, 5), QDate(2026, 10, 21)};
  QStringList found;
  for (const DuePeriod& period : missedInReport(unit, judged, outOfServiceGaps(changes), from, to, today))
    found << QString::fromStdString(duePeriodText(period, periodicity));
  QCOMPARE(found, missed);
  QCOMPARE(periodVerdict(0, static_cast<int>(missed.size())),
           missed.isEmpty() ? std::string("Conforme") : "Contrôles manquants : " + std::to_string(missed.size()));
}

namespace {

// Eight weeks of one unit from 5 January 2026, every other week 6 % brighter than the first:
// the first four judged with a 15 % tolerance, the next four after it was changed to 5 %.
constexpr double kBrighter = 1.06;
QDate toleranceWeek(int week) { return QDate(2026, 1, 5).addDays(7 * week); }
QString toleranceFile(int week) { return QStringLiteral("T-%1.dcm").arg(week); }

void recordToleranceChange(const std::string& root, const std::string& name = "tol") {
  for (int batch = 0; batch < 2; ++batch) {
    const std::string folder = root + "/" + name + std::to_string(batch);
    std::filesystem::create_directories(folder);
    for (int week = 4 * batch; week < 4 * batch + 4; ++week)
      dayImage("DR-T", "DET-T", toleranceWeek(week), week % 2 ? kBrighter : 1.0, "1.2.250.1.94." + std::to_string(week))
          .write(folder + "/" + toleranceFile(week).toStdString());
    const Run run = runExport(root, {"-o", QString::fromStdString(name + ".csv"),
                                     QString::fromStdString("--history=" + name + ".sqlite"), "--baseline-tolerance",
                                     batch ? "5" : "15", QString::fromStdString(name + std::to_string(batch))});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
  }
}

// The line of an image's row in the report's tables.
QString rowOf(const QStringList& lines, const QString& file) {
  const QStringList found = lines.filter(QRegularExpression("^\\s*\\d\\d/\\d\\d/\\d{4}\\s+" + QRegularExpression::escape(file)));
  return found.size() == 1 ? found.front() : QString();
}

}  // namespace

void TestBaseline::eachImageShownWithItsOwnCriteria() {
  recordToleranceChange(year.folder);
  const Run run = runReport(year.folder, {"--history", "tol.sqlite", "--from", "01/01/2026", "--to", "28/02/2026",
                                          "--today", "01/03/2026", "-o", "tol.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList lines = pdfLines(year.folder + "/tol.pdf");
  const QString flat = rawText(year.folder + "/tol.pdf");
  // Each set once, with its tolerance and the images it judged.
  QCOMPARE(flat.count(QStringLiteral("Critères n° 1 : ")), 1);
  QCOMPARE(flat.count(QStringLiteral("Critères n° 2 : ")), 1);
  QVERIFY2(flat.contains(QRegularExpression(QStringLiteral("Critères n° 1 : [^§]*reproductibilité ≤ 15 % et ≤ 5 points"))),
           qPrintable(flat));
  QVERIFY2(flat.contains(QRegularExpression(QStringLiteral("Critères n° 2 : [^§]*reproductibilité ≤ 5 % et ≤ 5 points"))),
           qPrintable(flat));
  QVERIFY(!flat.contains(QStringLiteral("Critères n° 3")));
  for (int batch = 0; batch < 2; ++batch)
    QVERIFY2(flat.contains(QStringLiteral("Verdicts faits avec ces critères : DR-T DET-T : 4 images du %1 au %2")
                               .arg(shown(toleranceWeek(4 * batch)), shown(toleranceWeek(4 * batch + 3)))),
             qPrintable(flat));
  // The rules of the first page, each with the number of its set.
  QVERIFY2(flat.contains(QStringLiteral("critères n° 1 : moyennes et RSB des ROIs, mAs, PV et RSB moyens : |X - Xréf| / "
                                        "Xréf ≤ 15,0 %")),
           qPrintable(flat.left(1500)));
  QVERIFY2(flat.contains(QStringLiteral("critères n° 2 : moyennes et RSB des ROIs, mAs, PV et RSB moyens : |X - Xréf| / "
                                        "Xréf ≤ 5,0 %")),
           qPrintable(flat.left(1500)));
  // Each image beside its own set, its result as that set's tolerance makes it.
  int beyond = 0;
  for (int week = 1; week < 8; ++week) {
    const QString row = rowOf(lines, toleranceFile(week));
    QVERIFY2(!row.isEmpty(), qPrintable(toleranceFile(week)));
    const double tolerance = week < 4 ? 15.0 : 5.0;
    const double deviation = (week % 2 ? kBrighter : 1.0) * 100.0 - 100.0;
    const bool exceeds = deviation > tolerance;
    beyond += exceeds;
    QVERIFY2(row.contains(QStringLiteral("n° %1").arg(week < 4 ? 1 : 2)), qPrintable(row));
    QVERIFY2(row.trimmed().endsWith(exceeds ? QStringLiteral("hors tolérance") : QStringLiteral("dans la tolérance")),
             qPrintable(row));
  }
  QCOMPARE(beyond, 2);
  const QStringList summary = lines.filter(QRegularExpression("DET-T\\s+18x24"));
  QCOMPARE(summary.size(), 1);
  QVERIFY2(summary.front().trimmed().endsWith(QStringLiteral("Non-conformités : %1").arg(beyond)), qPrintable(summary.front()));
}

void TestBaseline::imagesJudgedAgainAreSaidWithWhoAndWhen() {
  // The history of the tolerance change, where the first batch's brighter images are judged
  // again with the second batch's criteria by claire.
  const std::string copy = year.folder + "/again.sqlite";
  if (!std::filesystem::exists(year.folder + "/tol.sqlite"))
    recordToleranceChange(year.folder);
  std::filesystem::copy_file(year.folder + "/tol.sqlite", copy, std::filesystem::copy_options::overwrite_existing);
  {
    HistoryDatabase history;
    QVERIFY(history.open(copy));
    const std::string newer = history.find("1.2.250.1.94.5")->uniformity->criteria;
    for (const int week : {1, 3}) {
      const ImageRecord image = *history.find("1.2.250.1.94." + std::to_string(week));
      ImageRecord::Uniformity judgment = *image.uniformity;
      judgment.criteria = newer;
      judgment.judgedAt = "2026-12-01T10:00:00Z";
      QVERIFY2(history.rejudge(image.sopInstanceUid, judgment, image.circles, "claire"), history.error().c_str());
    }
  }
  const Run run = runReport(year.folder, {"--history", "again.sqlite", "--from", "01/01/2026", "--to", "28/02/2026",
                                          "--today", "01/03/2026", "-o", "again.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList lines = pdfLines(year.folder + "/again.pdf");
  const QString flat = rawText(year.folder + "/again.pdf");
  for (const int week : {1, 3}) {
    const QString row = rowOf(lines, toleranceFile(week));
    QVERIFY2(row.contains(QStringLiteral("Conforme (rejugé)")) && row.contains(QStringLiteral("n° 2")), qPrintable(row));
    QVERIFY2(row.trimmed().endsWith(QStringLiteral("hors tolérance")), qPrintable(row));
  }
  QVERIFY2(!rowOf(lines, toleranceFile(2)).contains(QStringLiteral("rejugé")), qPrintable(rowOf(lines, toleranceFile(2))));
  // Both sets, the first now for two images judged before and for those never judged again.
  QVERIFY2(flat.contains(QStringLiteral("Verdicts faits avec ces critères : DR-T DET-T : 2 images du 05/01/2026 au "
                                        "19/01/2026")),
           qPrintable(flat));
  QVERIFY2(flat.contains(QStringLiteral("Jugements antérieurs faits avec ces critères, remplacés depuis : DR-T DET-T : 2 "
                                        "images du 12/01/2026 au 26/01/2026")),
           qPrintable(flat));
  QVERIFY2(flat.contains(QStringLiteral("Images jugées de nouveau (rejugées) le 01/12/2026 par claire : DR-T DET-T : 2 "
                                        "images du 12/01/2026 au 26/01/2026")),
           qPrintable(flat));
}

void TestBaseline::tubeChangeMarkedAsReferenceStaysListed() {
  // Four weeks of a unit; from the third the tube's filter is silver and the exposure 15 % higher,
  // and the third is marked as the new reference.
  const std::string folder = year.folder + "/tube";
  std::filesystem::create_directories(folder);
  const double microAs[2] = {63500, 73025};
  for (int week = 0; week < 4; ++week) {
    DicomFixture image = dayImage("DR-R", "DET-R", QDate(2026, 3, 2).addDays(7 * week), 1.0, "1.2.250.1.93." + std::to_string(week));
    if (week >= 2)
      image.set(0x0018, 0x7050, "SILVER").set(0x0018, 0x1153, std::to_string(static_cast<int>(microAs[1])));
    image.write(folder + "/R-" + std::to_string(week) + ".dcm");
  }
  const Run recorded = runExport(year.folder, {"-o", "tube.csv", "--history=tube.sqlite", "tube"});
  QVERIFY2(recorded.status == 0, qPrintable(recorded.errors));
  {
    HistoryDatabase history;
    QVERIFY(history.open(year.folder + "/tube.sqlite"));
    QVERIFY2(history.markBaseline("1.2.250.1.93.2", "tube changé", "marie"), history.error().c_str());
  }
  const Run run = runReport(year.folder, {"--history", "tube.sqlite", "--from", "01/03/2026", "--to", "31/03/2026",
                                          "--today", "01/04/2026", "-o", "tube.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QStringList lines = pdfLines(year.folder + "/tube.pdf");
  const QString flat = rawText(year.folder + "/tube.pdf");
  const QLocale french(QLocale::French);
  const double step = (microAs[1] - microAs[0]) / microAs[0] * 100.0;
  QVERIFY2(flat.contains(QStringLiteral("filtre différent de la référence (SILVER au lieu de RHODIUM) à la référence du "
                                        "02/03/2026")),
           qPrintable(flat));
  QVERIFY2(flat.contains(QStringLiteral("mAs : %1 pour %2 à la référence du 02/03/2026, écart %3 % > 10,0 %")
                             .arg(french.toString(microAs[1] / 1000, 'f', 1), french.toString(microAs[0] / 1000, 'f', 1),
                                  french.toString(step, 'f', 1))),
           qPrintable(flat));
  // The new reference's row says it is one and how it was judged; the week after it is judged
  // against it, and conforming.
  const QString marked = rowOf(lines, QStringLiteral("R-2.dcm"));
  QVERIFY2(marked.contains(QStringLiteral("02/03/2026")) && marked.trimmed().endsWith(QStringLiteral("référence ; hors tolérance (réglages)")),
           qPrintable(marked));
  const QString after = rowOf(lines, QStringLiteral("R-3.dcm"));
  QVERIFY2(after.contains(QStringLiteral("16/03/2026")) && after.trimmed().endsWith(QStringLiteral("dans la tolérance")),
           qPrintable(after));
  QVERIFY2(flat.contains(QStringLiteral("par marie : tube changé")), qPrintable(flat));
  const QStringList summary = lines.filter(QRegularExpression("DET-R\\s+18x24"));
  QCOMPARE(summary.size(), 1);
  QVERIFY2(summary.front().trimmed().endsWith(QStringLiteral("Non-conformités : 1")), qPrintable(summary.front()));
}

namespace {

struct Printed {
  int status;
  QString output, errors;
};

Printed runReportPrinting(const std::string& folder, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(folder + "/config"));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(folder));
  process.start(QStringLiteral(FALVANE_REPORT_PATH), arguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()), messagesOf(process.readAllStandardError())};
}

}  // namespace

void TestBaseline::registerListedAndChanged() {
  const std::string copy = year.folder + "/register.sqlite";
  std::filesystem::copy_file(year.folder + "/h.sqlite", copy, std::filesystem::copy_options::overwrite_existing);
  long long detB = 0;
  {
    HistoryDatabase history;
    QVERIFY(history.open(copy));
    for (const UnitEntry& unit : history.units())
      detB = unit.detectorId == "DET-B" ? unit.id : detB;
  }
  QVERIFY(detB > 0);
  const Printed set = runReportPrinting(year.folder, {"--history", "register.sqlite", "--set-unit", QString::number(detB),
                                                      "site=Clinique Sud-Est", "nom=Salle 2", "periodicite=mensuelle",
                                                      "noeuds=A,B"});
  QVERIFY2(set.status == 0, qPrintable(set.errors));
  const Printed retire = runReportPrinting(year.folder, {"--history", "register.sqlite", "--set-unit", "CR-9/PL02", "en_service=non"});
  QVERIFY2(retire.status == 0, qPrintable(retire.errors));
  {
    HistoryDatabase history;
    QVERIFY(history.open(copy));
    const UnitEntry unit = *history.unit(detB);
    QCOMPARE(unit.site, std::string("Clinique Sud-Est"));
    QCOMPARE(unit.name, std::string("Salle 2"));
    QCOMPARE(unit.periodicity, kMonthly);
    QCOMPARE(unit.nodes, (std::vector<std::string>{"A", "B"}));
    const std::vector<UnitChange> changes = history.unitChanges(detB);
    QCOMPARE(int(changes.size()), 4);
    QStringList fields;
    for (const UnitChange& change : changes) {
      QCOMPARE(change.changedBy, currentUserName());
      QVERIFY(!change.changedAt.empty());
      fields << QString::fromStdString(change.field + "=" + change.newValue);
    }
    fields.sort();
    QCOMPARE(fields.front(), QStringLiteral("noeuds=A,B"));
    QVERIFY2(fields.contains(QStringLiteral("site=Clinique Sud-Est")), qPrintable(fields.join('|')));
    for (const UnitEntry& other : history.units())
      QCOMPARE(other.inService, other.detectorId != "PL02");
  }
  // The register, one aligned line per unit: each column starts where its header does.
  const Printed listed = runReportPrinting(year.folder, {"--history", "register.sqlite", "--units"});
  QVERIFY2(listed.status == 0, qPrintable(listed.errors));
  const QStringList lines = listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 1 + int(std::size(kDetectors)));
  const QStringList headers = {"n°", "site", "nom", "fabricant", "modèle", "n° de série", "plaque ou détecteur", "type",
                               "périodicité", "en service", "nœuds", "images", "dernière image"};
  for (const QString& header : headers)
    QVERIFY2(lines.front().contains(header), qPrintable(header));
  const int serialColumn = lines.front().indexOf(QStringLiteral("n° de série"));
  const int imagesColumn = lines.front().indexOf(QStringLiteral("images  "));
  for (const Detector& detector : kDetectors) {
    const QStringList rows = lines.filter(QStringLiteral(" %1 ").arg(QString::fromLatin1(detector.plate)));
    QCOMPARE(rows.size(), 1);
    const QString& row = rows.front();
    QCOMPARE(row.indexOf(QString::fromLatin1(detector.serial) + " "), serialColumn);
    const int images = kWeeks + (detector.plate == std::string("DET-A") ? 1 : 0);  // and the undated image
    QCOMPARE(row.mid(imagesColumn).section(QLatin1Char(' '), 0, 0), QString::number(images));
    QVERIFY2(row.trimmed().endsWith(shown(weekDay(kWeeks - 1))), qPrintable(row));
    const bool retired = detector.plate == std::string("PL02"), b = detector.plate == std::string("DET-B");
    QVERIFY2(row.contains(retired ? QStringLiteral(" non ") : QStringLiteral(" oui ")), qPrintable(row));
    QVERIFY2(row.contains(b ? QStringLiteral("Salle 2") : QStringLiteral("hebdomadaire")), qPrintable(row));
    if (b)
      QVERIFY2(row.contains(QStringLiteral("mensuelle")) && row.contains(QStringLiteral("A,B")), qPrintable(row));
  }
}

void TestBaseline::registerChangesRefused_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("said");
  QTest::newRow("unknown field") << QStringList{"CR-9/PL01", "couleur=rouge"} << "champ inconnu « couleur »";
  QTest::newRow("periodicity") << QStringList{"CR-9/PL01", "site=Nord", "periodicite=parfois"}
                               << "periodicite : valeur refusée « parfois »";
  QTest::newRow("in service") << QStringList{"CR-9/PL01", "en_service=peut-être"} << "en_service : valeur refusée « peut-être »";
  QTest::newRow("a plane beyond the block's range") << QStringList{"CR-9/PL01", "epaisseur_bloc_mm=40", "plan_mm=300"}
                                                   << "plan_mm : valeur refusée « 300 » (un nombre de mm de 0 à 200";
  QTest::newRow("no block") << QStringList{"CR-9/PL01", "epaisseur_bloc_mm=0"}
                            << "epaisseur_bloc_mm : valeur refusée « 0 » (un nombre de mm de 1 à 200";
  QTest::newRow("no value") << QStringList{"CR-9/PL01", "site"} << "attendu champ=valeur";
  QTest::newRow("unknown unit") << QStringList{"CR-9/PL99", "site=Nord"} << "aucun appareil « CR-9/PL99 »";
  QTest::newRow("unknown number") << QStringList{"999", "site=Nord"} << "aucun appareil n° 999";
}

void TestBaseline::registerChangesRefused() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, said);
  const std::string copy = year.folder + "/refused.sqlite";
  std::filesystem::copy_file(year.folder + "/h.sqlite", copy, std::filesystem::copy_options::overwrite_existing);
  const Printed run = runReportPrinting(year.folder, QStringList{"--history", "refused.sqlite", "--set-unit"} + arguments);
  QCOMPARE(run.status, 2);
  QVERIFY2(run.errors.startsWith(QStringLiteral("falvane-report : --set-unit : ")) && run.errors.contains(said),
           qPrintable(run.errors));
  // Nothing changed, not even the fields named before the refused one.
  HistoryDatabase history;
  QVERIFY(history.open(copy));
  for (const UnitEntry& unit : history.units()) {
    QVERIFY(history.unitChanges(unit.id).empty());
    QVERIFY(unit.site != "Nord");
  }
}

void TestBaseline::rejudgeNeedsBothDays() {
  const Run run = runReport(year.folder, {"--history", "h.sqlite", "--rejudge", "--from", "01/01/2025"});
  QCOMPARE(run.status, 2);
  QVERIFY2(run.errors.startsWith(QStringLiteral("falvane-report : --rejudge : attendu --from et --to")), qPrintable(run.errors));
}

void TestBaseline::rejudgeCommandJudgesThePeriodAgain() {
  // The tolerance change in a history of its own; January's images judged again with today's
  // 5 %, one of their files gone since.
  recordToleranceChange(year.folder, "rejuger");
  const std::string gone = year.folder + "/rejuger0/" + toleranceFile(2).toStdString();
  std::filesystem::remove(gone);
  writeSettings(year.folder, "[historique]\ntolerance=5\n");
  const Printed run = runReportPrinting(year.folder, {"--history", "rejuger.sqlite", "--rejudge", "--from", "01/01/2026",
                                                      "--to", "31/01/2026"});
  writeSettings(year.folder);
  QCOMPARE(run.status, 1);
  QCOMPARE(run.output, QStringLiteral("3 images jugées de nouveau du 01/01/2026 au 31/01/2026\n"));
  QVERIFY2(run.errors.contains(QString::fromStdString(toleranceFile(2).toStdString())), qPrintable(run.errors));
  const Run report = runReport(year.folder, {"--history", "rejuger.sqlite", "--from", "01/01/2026", "--to", "28/02/2026",
                                             "--today", "01/03/2026", "-o", "rejuger.pdf"});
  QVERIFY2(report.status == 0, qPrintable(report.errors));
  const QStringList lines = pdfLines(year.folder + "/rejuger.pdf");
  const QString flat = rawText(year.folder + "/rejuger.pdf");
  // Both sets, each once, by the tolerance each holds.
  std::map<int, QString> numberOf;  // tolerance: "n° k"
  const QRegularExpression set(QStringLiteral("Critères n° (\\d+) : .*?reproductibilité ≤ (\\d+) %"));
  for (auto match = set.globalMatch(flat); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    QVERIFY2(!numberOf.count(found.captured(2).toInt()), qPrintable(flat));
    numberOf[found.captured(2).toInt()] = QStringLiteral("n° ") + found.captured(1);
  }
  QCOMPARE(int(numberOf.size()), 2);
  QVERIFY(numberOf.count(5) && numberOf.count(15));
  // The brighter images of January now beyond 5 %, under the criteria of their new judgment; the
  // one whose file is gone keeps its judgment and criteria.
  for (const int week : {1, 3}) {
    const QString row = rowOf(lines, toleranceFile(week));
    QVERIFY2(row.contains(QStringLiteral("(rejugé)")) && row.contains(numberOf[5] + " "), qPrintable(row));
    QVERIFY2(row.trimmed().endsWith(QStringLiteral("hors tolérance")), qPrintable(row));
  }
  const QString kept = rowOf(lines, toleranceFile(2));
  QVERIFY2(!kept.contains(QStringLiteral("rejugé")) && kept.contains(numberOf[15] + " "), qPrintable(kept));
  QVERIFY2(flat.contains(QRegularExpression(QStringLiteral("Images jugées de nouveau \\(rejugées\\) le \\d\\d/\\d\\d/\\d{4} par ") +
                                            QRegularExpression::escape(QString::fromStdString(currentUserName())) +
                                            QStringLiteral(" : DR-T DET-T : 3 images du 05/01/2026 au 26/01/2026"))),
           qPrintable(flat));
}

QTEST_GUILESS_MAIN(TestBaseline)
namespace {

// The DBT unit of the year: its site and keys, as its headers give them.
DicomFixture& dbtHeader(DicomFixture& image, const QDateTime& acquired, const std::string& uid) {
  image.set(0x0008, 0x0005, "ISO_IR 192").set(0x0008, 0x0080, "Centre Hélène-Boucher").set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, "Tomo 5")
      .set(0x0018, 0x1000, "DBT-1").set(0x0018, 0x700A, "DET-T").set(0x0018, 0x0060, "29")
      .set(0x0008, 0x0022, acquired.toString(QStringLiteral("yyyyMMdd")).toStdString())
      .set(0x0008, 0x0032, acquired.toString(QStringLiteral("HHmmss")).toStdString()).set(0x0008, 0x0018, uid);
  return image;
}

// A volume's headers, the same unit's.
SyntheticVolume& dbtHeader(SyntheticVolume& volume, const QDateTime& acquired, const std::string& uid) {
  volume.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0008, 0x0005, "ISO_IR 192")
      .set(0x0008, 0x0080, "Centre Hélène-Boucher")
      .set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, "Tomo 5").set(0x0018, 0x1000, "DBT-1")
      .set(0x0018, 0x700A, "DET-T").set(0x0018, 0x0060, "29")
      .set(0x0008, 0x0022, acquired.toString(QStringLiteral("yyyyMMdd")).toStdString())
      .set(0x0008, 0x0032, acquired.toString(QStringLiteral("HHmmss")).toStdString()).set(0x0008, 0x0018, uid);
  return volume;
}

// A reconstructed volume of the uniform block, 12 planes of 30 x 24 mm from 1.5 mm every 4 mm
// (the plane nearest half the 45 mm block is the sixth, at 21.5 mm), written in a shuffled order:
// each plane a fine checkerboard of `level` ± `swing`, whose SNR over any ROI is level / swing,
// known here exactly; `bright` (a height) one plane `brightPct` % brighter.
SyntheticVolume dbtVolume(double level, double swing, double bright = -1, double brightPct = 0) {
  SyntheticVolume volume;
  volume.columns = 300;
  volume.rows = 240;
  volume.spacingMm = 0.1;
  for (int plane = 0; plane < 12; ++plane)
    volume.positions.push_back(1.5 + 4.0 * plane);
  std::shuffle(volume.positions.begin(), volume.positions.end(), std::mt19937(11));
  volume.pixel = [=](double height, unsigned x, unsigned y) {
    const double gain = height == bright ? 1.0 + brightPct / 100.0 : 1.0;
    return gain * (level + ((x + y) % 2 ? swing : -swing));
  };
  return volume;
}

constexpr int kTomoPlanes = 12;

}  // namespace

void TestBaseline::aDbtUnitsYearFollowsBothTests() {
  // A year of weekly QC of one DBT unit, written as its files and recorded by falvane-export in a
  // shuffled order: each week a 2D flat field and a reconstructed volume, taken on the Monday at
  // 08:00, on the Sunday at 23:30 (the last half-hour of the ISO week) or on the Thursday at
  // 14:10, in turn. The 2D test steady; the planes' SNR rising by 0.45 % a week (the unit's
  // exposure drifts); one week with its 2D test only; the last volume with a plane artefact.
  const std::string folder = year.folder + "/dbt";
  std::filesystem::create_directories(folder + "/ROIs");
  std::filesystem::create_directories(folder + "/images");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << kSmallSet;
  writeSettings(folder);
  const QDate first(2026, 1, 5);  // a Monday
  constexpr int kSkipped = 30, kWeeksOfDbt = 52, kArtefactWeek = kWeeksOfDbt - 1;
  constexpr double kLevel = 20000.0, kBrightHeight = 37.5;
  // The swing written, in whole values: the SNR each plane has.
  const auto swing = [](int week) { return std::round(kLevel / 50.0 / (1.0 + 0.0045 * week)); };
  const auto planeSnr = [&](int week) { return kLevel / swing(week); };
  const auto acquiredIn = [&](int week, int minutes) {
    const QDate monday = first.addDays(7 * week);
    const QDateTime at = week % 3 == 0   ? QDateTime(monday, QTime(8, 0))
                         : week % 3 == 1 ? QDateTime(monday.addDays(6), QTime(23, 30))
                                         : QDateTime(monday.addDays(3), QTime(14, 10));
    return at.addSecs(60 * minutes);
  };
  std::vector<std::string> files;
  for (int week = 0; week < kWeeksOfDbt; ++week) {
    PlantedField field;
    field.widthMm = 30;
    field.heightMm = 24;
    field.seed = static_cast<unsigned>(week + 1);
    DicomFixture flat = field.image();
    dbtHeader(flat, acquiredIn(week, 0), "2.25.7." + std::to_string(week));
    files.push_back(folder + "/images/2d-" + std::to_string(week) + ".dcm");
    flat.write(files.back());
    if (week == kSkipped)
      continue;
    SyntheticVolume volume = week == kArtefactWeek ? dbtVolume(kLevel, swing(week), kBrightHeight, 8.0)
                                                   : dbtVolume(kLevel, swing(week));
    dbtHeader(volume, acquiredIn(week, 9), "2.25.8." + std::to_string(week));
    files.push_back(folder + "/images/volume-" + std::to_string(week) + ".dcm");
    volume.write(files.back());
  }
  // Each Sunday's images are in their own ISO week.
  QCOMPARE(acquiredIn(1, 9).date().weekNumber(), first.addDays(7).weekNumber());
  std::shuffle(files.begin(), files.end(), std::mt19937(52));
  const Run exported =
      runExport(folder, QStringList{"-o", "dbt.csv", "--history=dbt.sqlite"} + asArguments(files));
  QVERIFY2(exported.status == 0, qPrintable(exported.errors));

  // Worked out here from the swings written: the planes beyond 10 % of the first plane's SNR,
  // each far enough from the tolerance that the measure's rounding cannot move it.
  std::vector<int> beyond;
  for (int week = 1; week < kWeeksOfDbt; ++week) {
    const double deviation = std::abs(planeSnr(week) - planeSnr(0)) / planeSnr(0) * 100.0;
    QVERIFY2(std::abs(deviation - 10.0) > 0.05, qPrintable(QString::number(week)));
    if (week != kSkipped && deviation > 10.0)
      beyond.push_back(week);
  }
  QCOMPARE(beyond.front(), 23);
  const Run run = runReport(folder, {"--history", "dbt.sqlite", "--from", shown(first), "--to",
                                     shown(first.addDays(7 * kWeeksOfDbt - 1)), "--today",
                                     shown(first.addDays(7 * (kWeeksOfDbt + 1))), "-o", "dbt.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QString flat = rawText(folder + "/dbt.pdf");
  if (flat.isEmpty())
    QSKIP("pdftotext is not installed (poppler-utils)");
  // Each plane beyond is a non-conformity against the tomosynthesis reference, none before.
  QCOMPARE(flat.count(QStringLiteral("ROI 1 RSB : ")), int(beyond.size()));
  const QLocale french(QLocale::French);
  const auto decimal = [&](double value) { return french.toString(value, 'f', 1); };
  const double crossingPct = (planeSnr(23) - planeSnr(0)) / planeSnr(0) * 100.0;
  const QString crossing = QStringLiteral("ROI 1 RSB : %1 pour %2 à la référence du %3, écart %4 % > 10,0 %")
                               .arg(decimal(planeSnr(23)), decimal(planeSnr(0)), shown(first), decimal(crossingPct));
  QVERIFY2(flat.contains(crossing), qPrintable(crossing + " / " + flat.mid(flat.indexOf(QStringLiteral("ROI 1 RSB : ")) - 200, 600)));
  const double withinPct = (planeSnr(22) - planeSnr(0)) / planeSnr(0) * 100.0;
  QVERIFY(withinPct < 10.0);
  QVERIFY(!flat.contains(QStringLiteral("écart %1 % > 10,0 %").arg(decimal(withinPct))));  // week 22, within
  // A verdict of the reconstructed plane that conforms is no finding.
  QVERIFY2(!flat.contains(QStringLiteral("Homogénéité homogénéité")), qPrintable(flat.left(3000)));
  // The week with only its 2D test has its tomosynthesis test missed; the 2D test never is.
  const QDate monday = first.addDays(7 * kSkipped);
  QVERIFY2(flat.contains(QStringLiteral("Contrôle de tomosynthèse manquant : semaine du %1 au %2")
                             .arg(shown(monday), shown(monday.addDays(6)))),
           qPrintable(flat));
  QCOMPARE(flat.count(QStringLiteral("Contrôle de tomosynthèse manquant : ")), 1);
  QCOMPARE(flat.count(QStringLiteral("Contrôle manquant : ")), 0);
  // The summary lists both tests of the unit, each with its own verdict.
  const QStringList lines = pdfLines(folder + "/dbt.pdf");
  const QStringList flatRow = lines.filter(QRegularExpression(QStringLiteral("DET-T \\(2D\\)\\s+18x24\\s+52\\s")));
  QCOMPARE(flatRow.size(), 1);
  QVERIFY2(flatRow.front().trimmed().endsWith(QStringLiteral("Conforme")), qPrintable(flatRow.front()));
  const QStringList planeRow =
      lines.filter(QRegularExpression(QStringLiteral("DET-T \\(tomosynthèse\\)\\s+18x24\\s+51\\s")));
  QCOMPARE(planeRow.size(), 1);
  QVERIFY2(planeRow.front().trimmed().endsWith(
               QStringLiteral("Non-conformités : %1 ; Contrôles manquants : 1").arg(beyond.size())),
           qPrintable(planeRow.front()));
  // The plane's section, its index and height, its verdict and its own trends.
  QVERIFY(flat.contains(QStringLiteral("Tomosynthèse, image reconstruite : Plaque ou détecteur DET-T")));
  QVERIFY(flat.contains(QStringLiteral("plan 6 (21,5 mm)")));
  // The plane's verdict on its row (recorded as the uniformity analysis gives it).
  const QStringList firstPlane = lines.filter(QStringLiteral("volume-0.dcm, plan 6 (21,5 mm)"));
  QCOMPARE(firstPlane.size(), 1);
  QVERIFY2(firstPlane.front().contains(QRegularExpression(QStringLiteral("\\sConforme\\s"))), qPrintable(firstPlane.front()));
  QVERIFY2(flat.contains(QStringLiteral("Site : Centre Hélène-Boucher")), qPrintable(flat.left(400)));
  QVERIFY(flat.contains(QStringLiteral("Tendances de la tomosynthèse (plan reconstruit) : Acme Tomo 5")));

  // The z profile of the period's last volume, drawn and listed: its file, its planes and
  // tolerance, the plane analysed, and the one plane artefact with its height and departure.
  const QString profileHeading = QStringLiteral("Profil en z du dernier volume reconstruit : DET-T (tomosynthèse)");
  QVERIFY2(flat.contains(profileHeading), qPrintable(flat.right(3000)));
  QVERIFY(flat.contains(QStringLiteral("volume-%1.dcm, %2, %3 plans, tolérance ± 5,0 %")
                            .arg(kArtefactWeek)
                            .arg(acquiredIn(kArtefactWeek, 9).date().toString(QStringLiteral("dd/MM/yyyy")))
                            .arg(kTomoPlanes)));
  QVERIFY(flat.contains(QStringLiteral("plan analysé : plan 6 (21,5 mm)")));
  QVERIFY(flat.contains(QStringLiteral("Artefacts de plan : 1")));
  const QStringList artefactRow =
      lines.filter(QRegularExpression(QStringLiteral("^\\s*10\\s+37,5\\s+\\+8,0\\s+± 5,0\\s*$")));
  QVERIFY2(artefactRow.size() == 1, qPrintable(lines.filter(QStringLiteral("37,5")).join('\n')));
  // The plots, on the page of the heading: their titles, the heights' axis and its numbers.
  const QStringList pages = pdfPages(folder + "/dbt.pdf");
  int profilePage = 0;
  for (int page = 0; page < pages.size() && !profilePage; ++page)
    if (pages[page].contains(QStringLiteral("Profil en z du dernier volume")))
      profilePage = page + 1;
  QVERIFY(profilePage > 0);
  const QString page = pages[profilePage - 1];
  for (const QString& words : {QStringLiteral("Moyenne par plan"), QStringLiteral("RSB par plan"),
                               QStringLiteral("Hauteur au-dessus du support (mm)"), QStringLiteral("ROI de référence"),
                               QStringLiteral("champ analysé"), QStringLiteral("artefact de plan")})
    QVERIFY2(page.contains(words), qPrintable(words + " / " + page));
  QVERIFY2(page.contains(QRegularExpression(QStringLiteral("(^|\\s)20(\\s|$)"))) &&
               page.contains(QRegularExpression(QStringLiteral("(^|\\s)40(\\s|$)"))),
           qPrintable(page));
  // Drawn: the two series' colours along the plots, the artefact ringed in red.
  const Rendered rendered = renderPage(folder + "/dbt.pdf", profilePage);
  if (rendered.width == 0)
    QSKIP("pdftoppm is not installed (poppler-utils)");
  const auto pixelsNear = [&](const int (&colour)[3]) {
    int count = 0;
    for (int i = 0; i + 2 < rendered.rgb.size(); i += 3) {
      bool near = true;
      for (int c = 0; c < 3; ++c)
        near = near && std::abs(static_cast<unsigned char>(rendered.rgb[i + c]) - colour[c]) <= 30;
      count += near;
    }
    return count;
  };
  const int roiColour[3] = {31, 119, 180}, fieldColour[3] = {255, 127, 14}, red[3] = {214, 0, 0};
  QVERIFY2(pixelsNear(roiColour) > 100, qPrintable(QString::number(pixelsNear(roiColour))));
  QVERIFY2(pixelsNear(fieldColour) > 50, qPrintable(QString::number(pixelsNear(fieldColour))));
  QVERIFY2(pixelsNear(red) > 10, qPrintable(QString::number(pixelsNear(red))));
}

void TestBaseline::projectionsOfTheLastAcquisitionAreListed() {
  // A unit's projections (for processing), 13 from -12° to 12°, the one at 6° 15 % short: its
  // central projection judged as a 2D image, every projection listed in the report with its
  // figures, the abnormal one in words.
  const std::string folder = year.folder + "/projections";
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << kSmallSet;
  writeSettings(folder);
  SyntheticVolume projections = dbtVolume(20000.0, 400.0);
  projections.sopClass = "1.2.840.10008.5.1.4.1.1.13.1.5";
  projections.projections = true;
  projections.positions.clear();
  for (int angle = -12; angle <= 12; angle += 2)
    projections.positions.push_back(angle);
  std::shuffle(projections.positions.begin(), projections.positions.end(), std::mt19937(3));
  const double pi = 3.14159265358979323846;
  projections.pixel = [pi](double angle, unsigned x, unsigned y) {
    return (20000.0 + ((x + y) % 2 ? 400.0 : -400.0)) * std::cos(angle * pi / 180) * (angle == 6 ? 0.85 : 1.0);
  };
  dbtHeader(projections, QDateTime(QDate(2026, 3, 2), QTime(8, 0)), "2.25.9.1");
  projections.write(folder + "/projections.dcm");
  const Run exported = runExport(folder, {"-o", "p.csv", "--history=p.sqlite", "projections.dcm"});
  QVERIFY2(exported.status == 0, qPrintable(exported.errors));
  const Run run = runReport(folder, {"--history", "p.sqlite", "--from", "01/03/2026", "--to", "31/03/2026", "-o", "p.pdf"});
  QVERIFY2(run.status == 0, qPrintable(run.errors));
  const QString flat = rawText(folder + "/p.pdf");
  if (flat.isEmpty())
    QSKIP("pdftotext is not installed (poppler-utils)");
  QVERIFY2(flat.contains(QStringLiteral("Projections de la dernière acquisition : DET-T")), qPrintable(flat));
  QVERIFY(flat.contains(QStringLiteral("projections.dcm, 02/03/2026, 13 projections, tolérance ± 10,0 %")));
  QVERIFY(flat.contains(QStringLiteral("projection analysée : projection 7 (0,0°)")));
  QVERIFY2(flat.contains(QRegularExpression(QStringLiteral("Projections anormales : projection 10 \\(6,0°\\) : "
                                                           "écart -1[45],\\d %"))),
           qPrintable(flat));
  QVERIFY(!flat.contains(QStringLiteral("Profil en z")));
  // Every projection on its row, with its angle and its field's mean (French numbers), the
  // abnormal one said so.
  const QStringList lines = pdfLines(folder + "/p.pdf");
  for (int angle = -12; angle <= 12; angle += 2) {
    const QString row = QStringLiteral("^\\s*%1\\s+%2\\s+").arg((angle + 12) / 2 + 1).arg(QLocale(QLocale::French).toString(double(angle), 'f', 1));
    QCOMPARE(lines.filter(QRegularExpression(row)).size(), 1);
  }
  const QStringList abnormal = lines.filter(QRegularExpression(QStringLiteral("^\\s*10\\s+6,0\\s+")));
  QVERIFY2(abnormal.front().trimmed().endsWith(QStringLiteral("projection anormale")), qPrintable(abnormal.front()));
  const QString page = pdfPages(folder + "/p.pdf").join('\n');
  for (const QString& words : {QStringLiteral("Moyenne par projection"), QStringLiteral("RSB par projection"),
                               QStringLiteral("Angle (°)")})
    QVERIFY2(page.contains(words), qPrintable(words));
}

#include "test_baseline.moc"
