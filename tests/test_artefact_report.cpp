// The low-contrast artefacts in the PDF report, through falvane-export --history and
// falvane-report as a scheduled job runs them: a clean field, a field with a dust spot judged
// "Conforme, à examiner", and the same flaw judged with artefacts_non_conformes=oui.
// The images' table shows each verdict as recorded; the conforming images with artefacts are
// listed apart, never among the non-conformities; the map of artefacts is drawn for the images
// whose verdict names some. Runs with no display.
#include "french_messages.h"
#include "artefacts.h"
#include "dicom_fixture.h"
#include "planted_field.h"
#include "report_periods.h"
#include "uniformity.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

const char* const kRoiSet = "ROI,x,y,radius\n1,0,2,0.5\n";

struct Run {
  int status;
  QString errors;
};

// Runs a program in `folder` as cron does: no display, no runtime folder, the folder's settings.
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
  process.waitForFinished(300000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          messagesOf(process.readAllStandardError())};
}

// What a program prints, or a null text when it cannot be run (poppler-utils missing).
QString output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return QString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The lines of a PDF as pdftotext -layout gives them: a table's row on one line.
QStringList pdfLines(const std::string& path) {
  return output(QStringLiteral("pdftotext"), {"-layout", QString::fromStdString(path), "-"}).split(QLatin1Char('\n'));
}

// The text of a PDF in the order it is drawn, on one line: a wrapped caption's lines together.
QString pdfFlat(const std::string& path) {
  return output(QStringLiteral("pdftotext"), {"-raw", QString::fromStdString(path), "-"}).simplified();
}

// The lines after a heading (a line that is that text alone) up to the next heading.
QStringList section(const QStringList& lines, const QString& heading) {
  static const QRegularExpression next(QStringLiteral(
      "^\\s*(Non-conformités|Artefacts à examiner|Critères des jugements|Appareil : |Plaque ou détecteur |Tendances : |"
      "Cartes des |Visa)"));
  QStringList found;
  bool inside = false;
  for (const QString& line : lines) {
    if (inside && next.match(line).hasMatch())
      break;
    if (line.trimmed() == heading)
      inside = true;
    else if (inside)
      found << line;
  }
  return found;
}

// The cells of a table's row as -layout lays them out: two spaces or more between cells.
QStringList cellsOf(const QString& line) { return line.trimmed().split(QRegularExpression(QStringLiteral("\\s{2,}"))); }

// The row of a file in some lines, or nothing; the test fails when there are two.
QString rowOf(const QStringList& lines, const QString& file) {
  const QStringList found = lines.filter(QRegularExpression("^\\s*\\d\\d/\\d\\d/\\d{4}\\s.*\\s" + QRegularExpression::escape(file) + "\\s"));
  return found.size() == 1 ? found.front() : found.isEmpty() ? QString() : QStringLiteral("(twice)");
}

// The images a PDF embeds, as pdfimages -list counts them; -1 without pdfimages.
int embeddedImages(const std::string& pdf) {
  const QString listed = output(QStringLiteral("pdfimages"), {"-list", QString::fromStdString(pdf)});
  if (listed.isNull())
    return -1;
  int count = 0;
  for (const QString& line : listed.split(QLatin1Char('\n')).mid(2))
    count += line.simplified().split(QLatin1Char(' ')).value(2) == QLatin1String("image");
  return count;
}

// A unit's flat field of a day, with those flaws, its noise its own.
DicomFixture dayField(const char* date, const char* uid, std::vector<PlantedFlaw> flaws, unsigned seed) {
  PlantedField field;
  field.flaws = std::move(flaws);
  field.seed = seed;
  DicomFixture image = field.image();
  image.set(0x0008, 0x0021, date).set(0x0008, 0x0031, "090000").set(0x0008, 0x0018, uid)
      .set(0x0008, 0x0080, "CHU Nord").set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, "DR 1")
      .set(0x0018, 0x1000, "DR-A").set(0x0018, 0x1004, "DET-1");
  return image;
}

// The pixels of a map that are a strong blue: the deepest deviations below the background.
int strongBlue(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      count += c.blue() > 200 && c.red() < 90 && c.green() < 90;
    }
  return count;
}

}  // namespace

class TestArtefactReport : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase() { std::filesystem::remove_all(folder); }
  void artefactRules_data();
  void artefactRules();
  void verdictsAsRecorded();
  void toExamineListedApart();
  void artefactMapsOfTheImagesThatNameThem();
  void cleanPeriodHasNoArtefactSection();

private:
  std::string folder;
  QStringList lines;  // the report of the three images, as laid out
  QString flat;       // and as drawn
};

void TestArtefactReport::initTestCase() {
  folder = makeTempFolder();
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << kRoiSet;
  for (const char* batch : {"premiers", "stricts"})
    std::filesystem::create_directories(folder + "/" + batch);
  // A clean field, then the same unit with a dust spot, judged as by default (a spot that moves
  // none of the figures compared with the reference beyond its tolerance)...
  // The fields are 10 x 8 cm: judged whatever the size of their field.
  std::filesystem::create_directories(folder + "/config/falvane");
  const std::string ini = folder + "/config/falvane/falvane.ini";
  std::ofstream(ini) << "[uniformite]\nmin_field_cm2=0\n";
  dayField("20260302", "2.25.100", {}, 1).write(folder + "/premiers/propre.dcm");
  dayField("20260309", "2.25.101", {dustSpot(-20.3, 40.6)}, 2).write(folder + "/premiers/poussiere.dcm");
  const Run first = runProgram(QStringLiteral(FALVANE_EXPORT_PATH), folder,
                               {"-o", "premiers.csv", "--history=h.sqlite", "premiers"});
  QVERIFY2(first.status == 0, qPrintable(first.errors));
  // ...and a week later judged with artefacts that fail.
  dayField("20260316", "2.25.102", {dustSpot(-20.3, 40.6)}, 3).write(folder + "/stricts/stricte.dcm");
  std::ofstream(ini) << "[uniformite]\nmin_field_cm2=0\nartefacts_non_conformes=oui\n";
  const Run strict = runProgram(QStringLiteral(FALVANE_EXPORT_PATH), folder,
                                {"-o", "stricts.csv", "--history=h.sqlite", "stricts"});
  QVERIFY2(strict.status == 0, qPrintable(strict.errors));
  // The report made with today's settings, which judge nothing again.
  std::ofstream(ini) << "[uniformite]\nmin_field_cm2=0\n";
  const Run report = runProgram(QStringLiteral(FALVANE_REPORT_PATH), folder,
                                {"--history", "h.sqlite", "--from", "02/03/2026", "--to", "22/03/2026", "--today",
                                 "01/04/2026", "-o", "rapport.pdf"});
  QVERIFY2(report.status == 0, qPrintable(report.errors));
  QVERIFY2(report.errors.isEmpty(), qPrintable(report.errors));
  lines = pdfLines(folder + "/rapport.pdf");
  flat = pdfFlat(folder + "/rapport.pdf");
  if (lines.size() < 2)
    QSKIP("pdftotext is not installed (poppler-utils)");
}

void TestArtefactReport::artefactRules_data() {
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<QString>("failed");
  QTest::addColumn<bool>("toExamine");
  QTest::addColumn<bool>("names");
  QTest::newRow("conforming") << "Conforme" << "" << false << false;
  QTest::newRow("one to look at") << "Conforme, à examiner : 1 artefact" << "" << true << true;
  QTest::newRow("three to look at") << "Conforme, à examiner : 3 artefacts" << "" << true << true;
  QTest::newRow("failing for artefacts") << "Non conforme" << "artefacts : 2 (point -7,9 %, ligne -4,8 %)" << false
                                         << true;
  QTest::newRow("failing for d_PV and artefacts")
      << "Non conforme" << "écart de PV 23,4 % > 15,0 % ; artefacts : 1 (point -7,9 %)" << false << true;
  QTest::newRow("failing for d_PV") << "Non conforme" << "écart de PV 23,4 % > 15,0 %" << false << false;
  QTest::newRow("not evaluable") << "Non évaluable" << "aucun champ exposé" << false << false;
  QTest::newRow("judged before artefacts were looked for") << "Conforme" << "" << false << false;
}

void TestArtefactReport::artefactRules() {
  QFETCH(QString, verdict);
  QFETCH(QString, failed);
  QFETCH(bool, toExamine);
  QFETCH(bool, names);
  ImageRecord::Uniformity judgment;
  judgment.verdict = verdict.toStdString();
  judgment.failedCriteria = failed.toStdString();
  QCOMPARE(artefactsToExamine(judgment), toExamine);
  QCOMPARE(judgmentNamesArtefacts(judgment), names);
  // To look at is conforming, always.
  if (toExamine)
    QVERIFY(conformingVerdict(judgment.verdict));
}

void TestArtefactReport::verdictsAsRecorded() {
  // Each image's row of its plate's table, its verdict as recorded in the "Homogénéité" column.
  const QStringList table = section(lines, QStringLiteral("Plaque ou détecteur DET-1, format 18x24 (Acme DR 1, n° de série DR-A)"));
  QVERIFY2(!table.isEmpty(), qPrintable(lines.join('\n')));
  const std::pair<const char*, const char*> verdicts[] = {{"propre.dcm", "Conforme"},
                                                          {"poussiere.dcm", "Conforme, à examiner : 1 artefact"},
                                                          {"stricte.dcm", "Non conforme"}};
  for (const auto& [file, verdict] : verdicts) {
    const QString inTable = rowOf(table, QString::fromLatin1(file));
    QVERIFY2(!inTable.isEmpty() && inTable != QStringLiteral("(twice)"), qPrintable(QString::fromLatin1(file) + "\n" + lines.join('\n')));
    const QStringList cells = cellsOf(inTable);
    QCOMPARE(cells.size(), 14);
    QCOMPARE(cells[1], QString::fromLatin1(file));
    QCOMPARE(cells[9], QString::fromUtf8(verdict));
  }
  // The summary counts the failing image only: a spot to look at is no non-conformity.
  const QStringList summary = lines.filter(QRegularExpression(QStringLiteral("DET-1\\s+18x24\\s+3\\s")));
  QCOMPARE(summary.size(), 1);
  QVERIFY2(summary.front().trimmed().endsWith(QStringLiteral("Non-conformités : 1")), qPrintable(summary.front()));
}

void TestArtefactReport::toExamineListedApart() {
  const QStringList examine = section(lines, QStringLiteral("Artefacts à examiner"));
  const QStringList findings = section(lines, QStringLiteral("Non-conformités"));
  QVERIFY2(!examine.isEmpty() && !findings.isEmpty(), qPrintable(lines.join('\n')));
  // The conforming image with an artefact: date, unit, plate, file and its verdict, and only there.
  const QString row = rowOf(examine, QStringLiteral("poussiere.dcm"));
  QVERIFY2(!row.isEmpty() && row != QStringLiteral("(twice)"), qPrintable(examine.join('\n')));
  QCOMPARE(cellsOf(row), (QStringList{"09/03/2026", "DR-A", "DET-1", "poussiere.dcm", "Conforme, à examiner : 1 artefact"}));
  QVERIFY2(!findings.join(' ').contains(QStringLiteral("poussiere.dcm")), qPrintable(findings.join('\n')));
  // The clean image is in neither list; the failing one among the non-conformities only, with why.
  for (const QStringList* list : {&examine, &findings})
    QVERIFY(!list->join(' ').contains(QStringLiteral("propre.dcm")));
  QVERIFY(!examine.join(' ').contains(QStringLiteral("stricte.dcm")));
  const QStringList failing = findings.filter(QStringLiteral("stricte.dcm"));
  QCOMPARE(failing.size(), 1);
  QVERIFY2(QRegularExpression(QStringLiteral("^16/03/2026 DR-A DET-1 stricte\\.dcm Homogénéité non conforme : artefacts : 1 "
                                             "\\(point -[5-8],\\d %\\)$"))
               .match(cellsOf(failing.front()).join(' '))
               .hasMatch(),
           qPrintable(failing.front()));
}

void TestArtefactReport::artefactMapsOfTheImagesThatNameThem() {
  // The d_PV map of the failing image, which is also the plate's last; then, under their own
  // heading, the maps of artefacts of the two images whose verdict names one.
  const QString pvHeading = QStringLiteral("Cartes des écarts de PV"), heading = QStringLiteral("Cartes des artefacts");
  const int pvMaps = flat.indexOf(pvHeading), artefactMaps = flat.indexOf(heading);
  QVERIFY2(pvMaps > 0 && artefactMaps > pvMaps, qPrintable(flat));
  QCOMPARE(flat.count(heading), 1);
  const QString pvCaptions = flat.mid(pvMaps, artefactMaps - pvMaps);
  QCOMPARE(pvCaptions.count(QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d{4} DET-1 : "))), 1);
  QVERIFY2(pvCaptions.contains(QStringLiteral("16/03/2026 DET-1 : Non conforme")), qPrintable(pvCaptions));
  const QString captions = flat.mid(artefactMaps, flat.indexOf(QStringLiteral("Visa"), artefactMaps) - artefactMaps);
  QCOMPARE(captions.count(QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d{4} DET-1 : "))), 2);
  QVERIFY2(captions.contains(QStringLiteral("09/03/2026 DET-1 : Conforme, à examiner : 1 artefact")), qPrintable(captions));
  QVERIFY2(captions.contains(QStringLiteral("16/03/2026 DET-1 : Non conforme")), qPrintable(captions));
  const int embedded = embeddedImages(folder + "/rapport.pdf");
  if (embedded < 0)
    QSKIP("pdfimages is not installed (poppler-utils)");
  QCOMPARE(embedded, 3);
  // In the order drawn: the d_PV map, then the maps of artefacts. The dust spot, 8 % darker than
  // its neighbourhood, is a strong blue on a scale of -6 to +6 %, where it is a fraction of its
  // square's deviation on the d_PV scale of -30 to +30 %.
  const QString images = QString::fromStdString(folder + "/cartes");
  QDir().mkpath(images);
  QProcess extract;
  extract.start(QStringLiteral("pdfimages"), {"-png", QString::fromStdString(folder + "/rapport.pdf"), images + "/carte"});
  QVERIFY(extract.waitForFinished(60000) && extract.exitStatus() == QProcess::NormalExit && extract.exitCode() == 0);
  const QImage pv(images + "/carte-000.png"), toExamine(images + "/carte-001.png"), failing(images + "/carte-002.png");
  QVERIFY(!pv.isNull() && !toExamine.isNull() && !failing.isNull());
  QCOMPARE(failing.size(), pv.size());
  for (const QImage* map : {&toExamine, &failing})
    QVERIFY2(strongBlue(*map) > strongBlue(pv) + 20,
             qPrintable(QStringLiteral("%1 against %2").arg(strongBlue(*map)).arg(strongBlue(pv))));
}

void TestArtefactReport::cleanPeriodHasNoArtefactSection() {
  // The first week alone: the clean image.
  const Run report = runProgram(QStringLiteral(FALVANE_REPORT_PATH), folder,
                                {"--history", "h.sqlite", "--from", "02/03/2026", "--to", "08/03/2026", "--today",
                                 "01/04/2026", "-o", "propre.pdf"});
  QVERIFY2(report.status == 0, qPrintable(report.errors));
  const QStringList clean = pdfLines(folder + "/propre.pdf");
  const QStringList examine = section(clean, QStringLiteral("Artefacts à examiner"));
  QCOMPARE(examine.join(' ').simplified(), QStringLiteral("Aucun artefact à examiner sur la période."));
  QCOMPARE(section(clean, QStringLiteral("Non-conformités")).join(' ').simplified(),
           QStringLiteral("Aucune non-conformité sur la période."));
  QVERIFY(!clean.join(' ').contains(QStringLiteral("Cartes des artefacts")));
  const int embedded = embeddedImages(folder + "/propre.pdf");
  if (embedded < 0)
    QSKIP("pdfimages is not installed (poppler-utils)");
  QCOMPARE(embedded, 1);  // the plate's last image's d_PV map
}

QTEST_APPLESS_MAIN(TestArtefactReport)
#include "test_artefact_report.moc"
