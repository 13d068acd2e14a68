// The results database: recording, replacing, references, deviations from them, writers at the
// same time, damaged files and files of the first schema. Runs with no display, against an SQLite
// file, and again against a PostgreSQL server of its own when FALVANE_TEST_HISTORY=postgresql.
#include "baseline.h"
#include "bytes_in_flight.h"
#include "history_copy.h"
#include "history_settings.h"
#include "postgres_server.h"
#include "scoped_environment.h"
#include "shared_filesystem.h"
#include "dicom_fixture.h"
#include "history_dates.h"
#include "dicom_file.h"
#include "falvane_error.h"
#include "history_database.h"
#include "measurement.h"
#include "stored_pixels.h"
#include "due_periods.h"
#include "judgment_criteria.h"
#include "rejudge.h"
#include "roi_placement.h"
#include "export_run.h"
#include "image_findings.h"
#include "uniformity_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

namespace {

// The kind of history the suite runs against.
bool onServer() { return qEnvironmentVariable("FALVANE_TEST_HISTORY") == QLatin1String("postgresql"); }

// A connection of the test's own to a history, to write what an earlier version wrote.
QSqlDatabase rawDatabase(const std::string& location, const QString& name) {
  if (!isServerLocation(location)) {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database.setDatabaseName(QString::fromStdString(location));
    return database;
  }
  const QUrl url(QString::fromStdString(location));
  QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
  database.setHostName(url.host());
  database.setPort(url.port());
  database.setUserName(url.userName());
  database.setPassword(QString::fromLatin1(PostgresServer::password()));
  database.setDatabaseName(url.path().mid(1));
  return database;
}

// After rows written with their numbers by hand, PostgreSQL's next numbers follow them.
bool numbersFollow(QSqlQuery& query) {
  if (!onServer())
    return true;
  for (const char* table : {"units", "detectors", "images"})
    if (!query.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), (SELECT max(id) FROM %1))")
                        .arg(QLatin1String(table))))
      return false;
  return true;
}

ImageRecord image(const std::string& uid, const std::string& acquired, const std::string& plate = "PL01",
                  double mean = 1000.0) {
  ImageRecord record;
  record.sopInstanceUid = uid;
  record.institution = "Clinique Sainte-Thérèse";
  record.manufacturer = "Acme";
  record.model = "CR 3000";
  record.serialNumber = "SN42";
  record.detectorId = plate;
  record.acquired = acquired;
  record.kvp = 28;
  record.mas = 50;
  record.anode = "MOLYBDENUM";
  record.filter = "MOLYBDENUM";
  record.columns = 2400;
  record.rows = 3000;
  record.sizeClass = "24x30";
  record.path = "/images/" + uid + ".dcm";
  record.sha256 = "ab12";
  record.circles = {{1, mean, 10.0, mean / 10.0}, {2, mean * 1.01, 11.0, mean * 1.01 / 11.0}};
  record.uniformity = ImageRecord::Uniformity{mean, 100.0, 4.0, 6.0, 0, "Conforme", "", "", "", "", 1, {}};
  return record;
}

// Records the images numbered [first, first + count) of a writer; true when all were recorded.
bool recordMany(const std::string& path, const std::string& writer, int first, int count) {
  HistoryDatabase history;
  bool recorded = history.open(path);
  for (int i = first; recorded && i < first + count; ++i)
    recorded = history.record(image(writer + "." + std::to_string(i), "2026-12-01T09:00:00"));
  // A failure says why, from whichever process it happened in.
  if (!recorded)
    std::cerr << writer << " : " << history.error() << "\n";
  return recorded;
}

// Runs `each(i)` for i in [0, count), each in a child process, while `here()` runs in this one;
// true when every one of them succeeded.
bool atTheSameTime(int count, const std::function<bool(int)>& each, const std::function<bool()>& here) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child == 0)
      ::_exit(each(i) ? 0 : 1);
    children.push_back(child);
  }
  bool all = here();
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all;
}

// The window, a scheduled batch and this test recording `count` images each into one file at the
// same time, in three processes; true when all three recorded everything.
bool threeWritersAtOnce(const std::string& path, int count) {
  const char* const writers[] = {"window", "batch"};
  return atTheSameTime(
      2, [&](int i) { return recordMany(path, writers[i], 0, count); },
      [&] { return recordMany(path, "test", 0, count); });
}

}  // namespace

class TestHistory : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase();
  void init() {
    folder = makeTempFolder();
    locations.clear();
  }
  void cleanup() { std::filesystem::remove_all(folder); }
  void recordsAndReplacesTheSameImage();
  void recordKeepsEachFigureToTheBit();
  void referenceIsTheFirstUntilAnotherIsMarked();
  void imageWithoutDateIsNeverAReference();
  void markedReferenceLeavesEarlierJudgementsAsTheyWere();
  void reportIsTheSameWhateverTheRecordingOrder();
  void eachQuantityByItsCriterion_data();
  void eachQuantityByItsCriterion();
  void absentExposureIsNeitherWithinNorBeyond();
  void typedDays_data();
  void typedDays();
  void everyEarlierSchemaIsMigrated_data();
  void everyEarlierSchemaIsMigrated();
  void deviationsFromTheReference_data();
  void deviationsFromTheReference();
  void writersAtTheSameTimeLoseNothing();
  void unusableFilesSayWhy_data();
  void unusableFilesSayWhy();
  void firstSchemaIsMigrated();
  void recordOfAFileNamesItWhereverItIsRecordedFrom();
  void firstRunsAtTheSameTimeBothRecord();
  void newerFileIsLeftAsItWas();
  void commentsAreWrittenReplacedAndRemoved();
  void recordsOfAPeriod_data();
  void recordsOfAPeriod();

  void fileHashIsTheSha256OfItsBytes_data();
  void fileHashIsTheSha256OfItsBytes();
  void fileHashFromThePixelsReadIsOpenSslsOfTheFile_data();
  void fileHashFromThePixelsReadIsOpenSslsOfTheFile();
  void fileHashOfBytesInFlightTakesFromTheFileWhatNeverCame();
  void fileHashBesideAReadThatFailsIsTheFilesAsItIs();
  void referenceAtEachDateAsCountedByHand();
  void referenceLookupsUseThePlateIndex();
  void sqliteOnANetworkFileSystemIsRefused_data();
  void sqliteOnANetworkFileSystemIsRefused();
  void writersOfTheSameImagesNeitherLoseNorDouble();
  void aRecordReadsBackAsItWasWritten_data();
  void aRecordReadsBackAsItWasWritten();
  void twoWritersAtOnceEachGetTheirRows();
  void aRecordMeetingAnotherWriterOfTheSameImageKeepsOneJudgment();
  void referencesMarkedAtTheSameTime();
  void copiedThereAndBackGivesTheSameReport();
  void serverAddressesAndPasswords_data();
  void serverAddressesAndPasswords();
  void passwordOnlyFromAPrivateSettingsFile();
  void aStepWrittenInSqliteWordsServesBoth();
  void unitsEnterTheRegisterWithTheirFirstImage();
  void unitChangesAreCheckedAndRecorded_data();
  void unitChangesAreCheckedAndRecorded();
  void tomosynthesisFieldsKeepTheSettingsRanges_data();
  void tomosynthesisFieldsKeepTheSettingsRanges();
  void anAlertIsClaimedOnceForTheDepartment();
  void aJudgmentMadeAgainKeepsTheEarlierOnes();
  void aFindingNamesItsTest_data();
  void aFindingNamesItsTest();
  void aNewReferenceIsJudgedAgainstTheOneBefore();
  void imagesJudgedAgainFromTheirFiles();
  void baselineReportShowsEachImageWithItsOwnCriteria();
  void duePeriodsAreCalendarPeriods_data();
  void duePeriodsAreCalendarPeriods();
  void eachTestIsJudgedAgainstItsOwnReferences();
  void aPlaneKeepsItsTestAndHeightThroughARecordAndACopy();
  void aSixthVersionHistoryHoldsOnlyThe2DTest();
  void aJudgmentKeepsItsProfileThroughARecordAJudgmentAgainAndACopy();
  void aTomosynthesisUnitIsDueBothTests();
  void aRefusedRecordLeavesNothingAndTheNextIsWritten_data();
  void aRefusedRecordLeavesNothingAndTheNextIsWritten();

private:
  // A history of the test's own by name: an SQLite file in the test's folder, or a new database
  // of the server; the same name gives the same history within a test.
  std::string location(const std::string& name);

  std::string folder;
  std::map<std::string, std::string> locations;
  std::unique_ptr<PostgresServer> server;
  std::unique_ptr<ScopedEnvironment> passFile, configHome;
  std::string configFolder;
  int databases = 0;
};

void TestHistory::initTestCase() {
  // The settings file read for a password is the test's own.
  configFolder = makeTempFolder();
  configHome = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", QByteArray::fromStdString(configFolder));
  if (!onServer())
    return;
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
    const char* const absent = "le pilote PostgreSQL de Qt est absent (paquet libqt5sql5-psql)";
    if (!postgresRequired())
      QSKIP(absent);
    QFAIL(absent);
  }
  server = std::make_unique<PostgresServer>();
  if (!server->start()) {
    if (server->missing() && !postgresRequired())
      QSKIP(server->error().c_str());
    QFAIL(server->error().c_str());
  }
  // The password as a department gives it: libpq's password file.
  passFile = std::make_unique<ScopedEnvironment>("PGPASSFILE", QByteArray::fromStdString(server->passFile()));
}

void TestHistory::cleanupTestCase() {
  server.reset();
  passFile.reset();
  configHome.reset();
  std::filesystem::remove_all(configFolder);
}

std::string TestHistory::location(const std::string& name) {
  if (const auto known = locations.find(name); known != locations.end())
    return known->second;
  std::string made;
  if (server) {
    made = server->createDatabase("t" + std::to_string(++databases));
    if (made.empty())
      qWarning("%s", server->error().c_str());
  } else {
    made = folder + "/" + name + ".sqlite";
  }
  return locations[name] = made;
}

// Figures at the edges of a double (the smallest, the largest, the smallest normal one, one that
// needs all seventeen digits) read back with the same bits, on a file as on a server.
void TestHistory::recordKeepsEachFigureToTheBit() {
  const std::vector<double> figures = {5e-324, 1.7976931348623157e308, -2.5e-10, 0.1 + 0.2, -1.0 / 3.0, 2.2250738585072014e-308};
  ImageRecord record = image("1.2.250.77", "2026-05-04T10:11:12");
  record.circles.clear();
  for (std::size_t i = 0; i < figures.size(); ++i)
    record.circles.push_back({static_cast<int>(i) + 1, figures[i], figures[figures.size() - 1 - i], figures[i]});
  record.kvp = 0.1 + 0.2;
  record.uniformity->pvMean = -1.0 / 3.0;
  record.uniformity->maxDPv = 5e-324;
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  QVERIFY2(history.record(record), history.error().c_str());
  const std::optional<ImageRecord> found = history.find(record.sopInstanceUid);
  QVERIFY(found);
  const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  QCOMPARE(found->circles.size(), figures.size());
  for (std::size_t i = 0; i < figures.size(); ++i) {
    QVERIFY2(sameBits(found->circles[i].mean, figures[i]), std::to_string(found->circles[i].mean).c_str());
    QVERIFY(sameBits(found->circles[i].sd, figures[figures.size() - 1 - i]));
    QVERIFY(sameBits(found->circles[i].snr, figures[i]));
  }
  QVERIFY(sameBits(found->kvp, 0.1 + 0.2));
  QVERIFY(found->uniformity);
  QVERIFY(sameBits(found->uniformity->pvMean, -1.0 / 3.0));
  QVERIFY(sameBits(found->uniformity->maxDPv, 5e-324));
}

void TestHistory::recordsAndReplacesTheSameImage() {
  const std::string path = location("sub/historique");
  HistoryDatabase history;
  QVERIFY2(history.open(path), history.error().c_str());
  QCOMPARE(history.schemaVersion(), HistoryDatabase::kSchemaVersion);
  QVERIFY2(history.record(image("1.2.3", "2026-12-01T09:00:00")), history.error().c_str());
  QVERIFY(history.record(image("1.2.4", "2026-12-08T09:00:00")));
  // The same image measured again with the same criteria: its record is replaced, never doubled.
  QVERIFY(history.record(image("1.2.3", "2026-12-01T09:00:00", "PL01", 1200.0)));
  const std::vector<ImageRecord> all = history.records("SN42", "PL01");
  QCOMPARE(all.size(), std::size_t(2));
  const std::optional<ImageRecord> found = history.find("1.2.3");
  QVERIFY(found);
  QCOMPARE(found->circles.size(), std::size_t(2));
  QCOMPARE(found->circles[0].mean, 1200.0);
  QCOMPARE(found->uniformity->pvMean, 1200.0);
  QCOMPARE(found->uniformity->judgments, 1);
  // Measured again without its uniformity, or with other criteria: the judgment recorded stays,
  // and so do the circles it was made with; only a new judgment asked for changes them.
  ImageRecord unjudged = image("1.2.3", "2026-12-01T09:00:00", "PL01", 1300.0);
  unjudged.uniformity.reset();
  QVERIFY(history.record(unjudged));
  ImageRecord otherCriteria = image("1.2.3", "2026-12-01T09:00:00", "PL01", 1400.0);
  otherCriteria.uniformity->criteria = "tolerance_pv=5\n";
  otherCriteria.uniformity->verdict = "Non conforme";
  QVERIFY(history.record(otherCriteria));
  QCOMPARE(history.find("1.2.3")->uniformity->verdict, std::string("Conforme"));
  QCOMPARE(history.find("1.2.3")->uniformity->pvMean, 1200.0);
  QCOMPARE(history.find("1.2.3")->circles[0].mean, 1200.0);
  QCOMPARE(history.judgments("1.2.3").size(), std::size_t(1));
  QCOMPARE(found->acquired, std::string("2026-12-01T09:00:00"));
  QCOMPARE(found->anode, std::string("MOLYBDENUM"));
  QCOMPARE(found->institution, std::string("Clinique Sainte-Thérèse"));
  QCOMPARE(history.find("1.2.4")->uniformity->verdict, std::string("Conforme"));
  QVERIFY(!history.find("9.9.9"));
}

void TestHistory::referenceIsTheFirstUntilAnotherIsMarked() {
  HistoryDatabase history;
  QVERIFY(history.open(location("h")));
  // Recorded out of order: the reference is the first acquired.
  QVERIFY(history.record(image("b", "2026-12-08T09:00:00")));
  QVERIFY(history.record(image("a", "2026-12-01T09:00:00")));
  QVERIFY(history.record(image("c", "2026-12-15T09:00:00")));
  QVERIFY(history.record(image("other plate", "2026-12-20T09:00:00", "PL02")));
  ImageRecord small = image("small", "2026-12-21T09:00:00");
  small.sizeClass = "18x24";
  QVERIFY(history.record(small));
  QCOMPARE(history.baselineOf(image("c", ""))->image.sopInstanceUid, std::string("a"));
  QVERIFY(history.baselineOf(image("c", ""))->automatic);
  QCOMPARE(history.baselineOf(image("c", ""))->reason, std::string("première image"));
  // Each plate and each size class has its own reference.
  QCOMPARE(history.baselineOf(image("other plate", ""))->image.sopInstanceUid, std::string("other plate"));
  QCOMPARE(history.baselineOf(small)->image.sopInstanceUid, std::string("small"));

  // A reference marked applies from its date on: the images before it keep theirs.
  QVERIFY(history.markBaseline("b", "plaque réparée", "marie"));
  QCOMPARE(history.baselineOf(image("c", ""))->image.sopInstanceUid, std::string("b"));
  QCOMPARE(history.baselineOf(image("b", ""))->image.sopInstanceUid, std::string("b"));
  QCOMPARE(history.baselineOf(image("a", ""))->image.sopInstanceUid, std::string("a"));
  QVERIFY(history.find("b")->baseline);
  QVERIFY(history.find("a")->baseline);
  QVERIFY(!history.find("c")->baseline);
  const Reference marked = *history.baselineOf(image("c", ""));
  QVERIFY(!marked.automatic);
  QCOMPARE(marked.setBy, std::string("marie"));
  QCOMPARE(marked.reason, std::string("plaque réparée"));
  const QDateTime setAt = QDateTime::fromString(QString::fromStdString(marked.setAt), Qt::ISODate);
  QVERIFY2(std::abs(setAt.secsTo(QDateTime::currentDateTimeUtc())) < 60, marked.setAt.c_str());
  QCOMPARE(history.baselineOf(image("other plate", ""))->image.sopInstanceUid, std::string("other plate"));
  // Another one later: three periods, in acquisition order.
  QVERIFY(history.markBaseline("c"));
  QCOMPARE(history.baselineOf(image("a", ""))->image.sopInstanceUid, std::string("a"));
  QCOMPARE(history.baselineOf(image("b", ""))->image.sopInstanceUid, std::string("b"));
  QCOMPARE(history.baselineOf(image("c", ""))->setBy, currentUserName());
  QStringList periods;
  for (const Reference& reference : history.references(image("a", "")))
    periods << QString::fromStdString(reference.image.sopInstanceUid);
  QCOMPARE(periods, (QStringList{"a", "b", "c"}));
  QVERIFY(!history.markBaseline("unknown"));
  QVERIFY(!history.error().empty());
  QVERIFY(!history.baselineOf(image("unknown", "")));
}

void TestHistory::imageWithoutDateIsNeverAReference() {
  HistoryDatabase history;
  QVERIFY(history.open(location("h")));
  // The undated image is recorded first, and its UID sorts first: it is still never a reference.
  QVERIFY(history.record(image("0.undated", "")));
  QVERIFY(history.record(image("1.dated", "2025-01-06T14:10:00")));
  QVERIFY(history.record(image("2.later", "2025-01-13T14:10:00")));
  QVERIFY(history.find("0.undated"));
  QVERIFY(!history.find("0.undated")->baseline);
  QVERIFY(!history.baselineOf(image("0.undated", "")));
  QCOMPARE(history.baselineOf(image("2.later", ""))->image.sopInstanceUid, std::string("1.dated"));
  QVERIFY(!history.markBaseline("0.undated", "essai"));
  QVERIFY2(QString::fromStdString(history.error()).contains(QStringLiteral("sans date")), history.error().c_str());
  QCOMPARE(int(history.references(image("2.later", "")).size()), 1);
  // Listed after the dated images.
  QCOMPARE(history.records().back().sopInstanceUid, std::string("0.undated"));
  // Its line of the baseline report says why it is compared with nothing.
  const QString line = QString::fromLatin1(QByteArray::fromStdString(
      baselineReport(history, {"0.undated"}, BaselineCriteria())));
  QVERIFY2(line.contains(QStringLiteral(";date inconnue;")), qPrintable(line));
  QVERIFY2(line.section(QStringLiteral("\r\n"), 0, 0).endsWith(QStringLiteral(";date inconnue : comparée à aucune référence")),
           qPrintable(line));
  // Then its uniformity verdict, with the criteria that judged it.
  QVERIFY2(line.section(QStringLiteral("\r\n"), 1, 1).endsWith(QStringLiteral(";Homogénéité;critères non enregistrés "
                                                                               "(jugement d'une version précédente de Falvane);;;;;Conforme")),
           qPrintable(line));
  QCOMPARE(line.count(QStringLiteral("\r\n")), 2);
}

void TestHistory::markedReferenceLeavesEarlierJudgementsAsTheyWere() {
  HistoryDatabase history;
  QVERIFY(history.open(location("h")));
  std::vector<std::string> uids;
  // Twenty weeks, ROI 1 up 1 % a week; a new reference marked at week 12.
  for (int week = 0; week < 20; ++week) {
    const QDate day = QDate(2025, 1, 6).addDays(7 * week);
    uids.push_back("1.2.250." + std::to_string(100 + week));
    QVERIFY(history.record(image(uids.back(), day.toString(Qt::ISODate).toStdString() + "T14:10:00", "PL01",
                                 1000.0 * (1 + 0.01 * week))));
  }
  const auto linesOf = [&history](const std::string& uid) {
    return baselineReport(history, {uid}, BaselineCriteria());
  };
  std::vector<std::string> before;
  for (const std::string& uid : uids)
    before.push_back(linesOf(uid));
  QVERIFY2(QString::fromStdString(before[15]).contains(QStringLiteral("hors tol")), before[15].c_str());
  QVERIFY(history.markBaseline(uids[12], "nouvelle calibration", "marie"));
  for (std::size_t week = 0; week < 12; ++week)
    QCOMPARE(linesOf(uids[week]), before[week]);
  // From the new reference on, each image against it: week 15 is 3 % above week 12's mean.
  for (std::size_t week = 12; week < 20; ++week)
    QVERIFY(linesOf(uids[week]) != before[week]);
  const std::optional<Reference> now = history.baselineOf(image(uids[15], ""));
  QCOMPARE(now->image.sopInstanceUid, uids[12]);
  const BaselineComparison comparison = compareWithBaseline(*history.find(uids[15]), now->image, BaselineCriteria());
  QVERIFY(std::abs(comparison.deviations.front().deviation - 100.0 * (1.15 - 1.12) / 1.12) < 1e-9);
  QVERIFY(!comparison.exceeds());
}

void TestHistory::reportIsTheSameWhateverTheRecordingOrder() {
  // Two plates, a step on one; recorded in date order, reversed, and shuffled, into three files.
  std::vector<ImageRecord> images;
  for (int week = 0; week < 8; ++week)
    for (const char* plate : {"PL01", "PL02"}) {
      const double gain = plate == std::string("PL02") && week >= 5 ? 1.15 : 1.0 + 0.002 * week;
      images.push_back(image(std::string(plate) + ".w" + std::to_string(week),
                             QDate(2025, 3, 3).addDays(7 * week).toString(Qt::ISODate).toStdString() + "T09:00:00", plate,
                             1000.0 * gain));
    }
  std::vector<std::string> uids;
  for (const ImageRecord& record : images)
    uids.push_back(record.sopInstanceUid);
  std::vector<std::vector<ImageRecord>> orders = {images, std::vector<ImageRecord>(images.rbegin(), images.rend()), images};
  std::mt19937 random(7);
  std::shuffle(orders[2].begin(), orders[2].end(), random);
  std::vector<std::string> reports;
  for (std::size_t order = 0; order < orders.size(); ++order) {
    HistoryDatabase history;
    QVERIFY(history.open(location("order" + std::to_string(order))));
    std::vector<std::string> asRecorded;
    for (const ImageRecord& record : orders[order]) {
      QVERIFY(history.record(record));
      asRecorded.push_back(record.sopInstanceUid);
    }
    reports.push_back(baselineReport(history, asRecorded, BaselineCriteria()));
  }
  QCOMPARE(reports[1], reports[0]);
  QCOMPARE(reports[2], reports[0]);
  // The first week of each plate is its reference, and PL02 is beyond from its step on.
  const QStringList lines = QString::fromLatin1(QByteArray::fromStdString(reports[0])).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  QStringList beyond;
  for (const QString& line : lines)
    if (line.contains(QStringLiteral(";ROI 1 moyenne;")) && line.endsWith(QStringLiteral(";hors tolérance")))
      beyond << line.section(';', 0, 0);
  QCOMPARE(beyond, (QStringList{"/images/PL02.w5.dcm", "/images/PL02.w6.dcm", "/images/PL02.w7.dcm"}));
  QCOMPARE(lines.filter(QStringLiteral("image de référence")).size(), 2);
}

void TestHistory::deviationsFromTheReference_data() {
  QTest::addColumn<double>("mean");       // ROI 1 mean now, against 1000
  QTest::addColumn<double>("mas");        // mAs now, against 50
  QTest::addColumn<double>("deviation");  // of ROI 1's mean, in %
  QTest::addColumn<bool>("exceeds");
  QTest::newRow("same") << 1000.0 << 50.0 << 0.0 << false;
  QTest::newRow("10 % is within 10 %") << 1100.0 << 50.0 << 10.0 << false;
  QTest::newRow("12 % below") << 880.0 << 50.0 << 12.0 << true;
  QTest::newRow("mAs 20 % up") << 1000.0 << 60.0 << 0.0 << true;
}

void TestHistory::deviationsFromTheReference() {
  QFETCH(double, mean);
  QFETCH(double, mas);
  QFETCH(double, deviation);
  QFETCH(bool, exceeds);
  const ImageRecord reference = image("ref", "2026-12-01T09:00:00");
  ImageRecord now = image("now", "2026-12-08T09:00:00");
  now.circles[0].mean = mean;
  now.mas = mas;
  const BaselineComparison comparison = compareWithBaseline(now, reference, BaselineCriteria());
  QCOMPARE(comparison.deviations.front().quantity, std::string("ROI 1 moyenne"));
  QVERIFY(std::abs(comparison.deviations.front().deviation - deviation) < 1e-9);
  QCOMPARE(comparison.exceeds(), exceeds);
  QVERIFY(comparison.warnings.empty());
  // mAs, and the uniformity figures, are compared too.
  QStringList quantities;
  for (const BaselineDeviation& d : comparison.deviations)
    quantities << QString::fromStdString(d.quantity);
  QCOMPARE(quantities, (QStringList{"ROI 1 moyenne", "ROI 1 RSB", "ROI 2 moyenne", "ROI 2 RSB", "mAs", "PV moyenne",
                                    "RSB moyen", "Écart PV max", "Écart RSB max"}));

  // Other exposure settings than the reference's are said, whatever the figures.
  now.kvp = 29;
  now.filter = "RHODIUM";
  const BaselineComparison changed = compareWithBaseline(now, reference, BaselineCriteria());
  QCOMPARE(changed.warnings.size(), std::size_t(2));
  QCOMPARE(changed.warnings[0], std::string("kV différent de la référence (29 au lieu de 28)"));
}

void TestHistory::writersAtTheSameTimeLoseNothing() {
  // The window and a scheduled batch: two processes recording into one file at the same time.
  const std::string path = location("shared");
  QVERIFY(recordMany(path, "setup", 0, 1));
  QVERIFY(threeWritersAtOnce(path, 150));
  HistoryDatabase history;
  QVERIFY(history.open(path));
  QCOMPARE(history.records().size(), std::size_t(1 + 3 * 150));
}

void TestHistory::unusableFilesSayWhy_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("not a database") << "corrupt";
  QTest::newRow("a folder") << "folder";
  QTest::newRow("a newer schema") << "newer";
  QTest::newRow("read-only") << "read-only";
}

void TestHistory::unusableFilesSayWhy() {
  QFETCH(QString, kind);
  if (onServer() && kind != "newer")
    QSKIP("a failure of an SQLite file's own");
  const std::string path = location("historique");
  if (kind == "corrupt")
    std::ofstream(path) << std::string(8192, 'x');
  if (kind == "folder")
    std::filesystem::create_directories(path);
  if (kind == "read-only") {
    if (::geteuid() == 0)
      QSKIP("the administrator may write any file");
    {
      HistoryDatabase history;
      QVERIFY(history.open(path));
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  if (kind == "newer") {
    HistoryDatabase history;
    QVERIFY(history.open(path));
    QSqlQuery(QSqlDatabase::database(QSqlDatabase::connectionNames().last()))
        .exec(onServer() ? "UPDATE falvane_schema SET version = 99" : "PRAGMA user_version=99");
  }
  HistoryDatabase history;
  QVERIFY(!history.open(path));
  QVERIFY2(QString::fromStdString(history.error()).startsWith(QString::fromStdString(path + " : ")),
           history.error().c_str());
  if (kind == "corrupt")
    QCOMPARE(std::filesystem::file_size(path), std::uintmax_t(8192));  // left as it was
  if (kind == "newer")
    QVERIFY(QString::fromStdString(history.error()).contains("plus récente"));
  QVERIFY(!history.record(image("1", "2026-12-01T09:00:00")));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

void TestHistory::firstSchemaIsMigrated() {
  const std::string path = location("old");
  {
    QSqlDatabase old = rawDatabase(path, "old");
    QVERIFY(old.open());
    QSqlQuery query(old);
    const HistoryDialect dialect(onServer() ? HistoryBackend::Postgresql : HistoryBackend::Sqlite);
    for (const QString& statement : dialect.step(1) + dialect.writeVersion(1))
      QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
    QVERIFY(query.exec("INSERT INTO units VALUES (1, 'Acme', 'CR 3000', 'SN42')"));
    QVERIFY(query.exec("INSERT INTO detectors VALUES (1, 1, 'PL01')"));
    QVERIFY(query.exec("INSERT INTO images VALUES (1, 'old.1', 1, '2025-01-01T08:00:00', 28, 50, 'MOLYBDENUM', "
                       "'MOLYBDENUM', 2400, 3000, '24x30', '/old.dcm', 'ff', '2025-01-01T08:01:00')"));
    QVERIFY(query.exec("INSERT INTO circles VALUES (1, 1, 990, 10, 99)"));
    QVERIFY(numbersFollow(query));
    old.close();
  }
  QSqlDatabase::removeDatabase("old");
  HistoryDatabase history;
  QVERIFY2(history.open(path), history.error().c_str());
  QCOMPARE(history.schemaVersion(), HistoryDatabase::kSchemaVersion);
  const std::optional<ImageRecord> kept = history.find("old.1");
  QVERIFY(kept);
  QCOMPARE(kept->circles.front().mean, 990.0);
  QVERIFY(!kept->uniformity);
  // New records with their uniformity figures go beside it, and the old one is their reference.
  QVERIFY(history.record(image("new.1", "2026-12-01T09:00:00")));
  QCOMPARE(history.baselineOf(image("new.1", ""))->image.sopInstanceUid, std::string("old.1"));
}

void TestHistory::recordOfAFileNamesItWhereverItIsRecordedFrom() {
  // Padded values, as units write them, and a file named from a working folder.
  DicomFixture fixture = smallImage();
  fixture.set(0x0008, 0x0018, "1.2.3.4.5").set(0x0018, 0x1000, "87654").set(0x0018, 0x1004, "PL1")
      .set(0x0008, 0x0070, "Acme").set(0x0008, 0x0021, "20261201").set(0x0008, 0x0031, "093000");
  std::filesystem::create_directories(folder + "/images/sub");
  fixture.write(folder + "/images/image.dcm");
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(QString::fromStdString(folder + "/images/sub")));
  const ImageRecord record = imageRecord(DicomFile("../image.dcm"), {}, nullptr, false);
  QVERIFY(QDir::setCurrent(previous));
  // The file's absolute path with no "..": a report made from elsewhere finds it.
  QCOMPARE(QString::fromStdString(record.path),
           QFileInfo(QString::fromStdString(folder + "/images/image.dcm")).canonicalFilePath());
  QCOMPARE(DicomFile(folder + "/images/image.dcm").getSerialNumber(), std::string("87654 "));
  QCOMPARE(record.serialNumber, std::string("87654"));
  QCOMPARE(record.detectorId, std::string("PL1"));
  QCOMPARE(record.manufacturer, std::string("Acme"));
  QCOMPARE(record.sopInstanceUid, std::string("1.2.3.4.5"));
  QCOMPARE(record.acquired, std::string("2026-12-01T09:30:00"));
}

void TestHistory::firstRunsAtTheSameTimeBothRecord() {
  // Two programs that open a history file that does not exist yet, at the same moment: both
  // create nothing twice and record everything, every time.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string path = location("new-" + std::to_string(attempt));
    QVERIFY2(threeWritersAtOnce(path, 5), qPrintable(QStringLiteral("attempt %1").arg(attempt)));
    HistoryDatabase history;
    QVERIFY(history.open(path));
    QCOMPARE(history.records().size(), std::size_t(15));
  }
}

void TestHistory::newerFileIsLeftAsItWas() {
  if (onServer())
    QSKIP("SQLite's journal mode; a newer database on a server is refused by unusableFilesSayWhy");
  // A history written by a newer version, in SQLite's default journal mode.
  const std::string path = folder + "/newer.sqlite";
  {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
    database.setDatabaseName(QString::fromStdString(path));
    QVERIFY(database.open());
    QSqlQuery query(database);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE future (x INTEGER)")));
    QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=99")));
    database.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("newer"));
  const std::string before = readFileBytes(path);
  HistoryDatabase history;
  QVERIFY(!history.open(path));
  QVERIFY(QString::fromStdString(history.error()).contains(QStringLiteral("plus récente")));
  // Not switched to write-ahead logging, nor changed in any other way.
  QCOMPARE(readFileBytes(path), before);
  QVERIFY(!std::filesystem::exists(path + "-wal"));
}

namespace {

// Puts a value into the figure of that name.
void setFigure(ImageRecord& record, const QString& quantity, double value) {
  if (quantity == "ROI 1 moyenne")
    record.circles[0].mean = value;
  else if (quantity == "ROI 1 RSB")
    record.circles[0].snr = value;
  else if (quantity == "ROI 2 RSB")
    record.circles[1].snr = value;
  else if (quantity == "mAs")
    record.mas = value;
  else if (quantity == "PV moyenne")
    record.uniformity->pvMean = value;
  else if (quantity == "RSB moyen")
    record.uniformity->snrMean = value;
  else if (quantity == "Écart PV max")
    record.uniformity->maxDPv = value;
  else if (quantity == "Écart RSB max")
    record.uniformity->maxDSnr = value;
  else
    QFAIL(qPrintable(quantity));
}

}  // namespace

void TestHistory::eachQuantityByItsCriterion_data() {
  QTest::addColumn<QString>("quantity");
  QTest::addColumn<double>("value");
  QTest::addColumn<double>("reference");
  QTest::addColumn<bool>("points");      // judged as a difference of points, not a relative change
  QTest::addColumn<double>("deviation");  // worked out by hand; NaN: none
  QTest::addColumn<QString>("result");
  const double none = std::nan("");
  // A largest deviation of a few % that noise moves is not a relative change of 12 %.
  QTest::newRow("largest d_PV 3.29 against 3.75") << "Écart PV max" << 3.29 << 3.75 << true << 0.46 << "dans la tolérance";
  QTest::newRow("largest d_PV 9 against 3") << "Écart PV max" << 9.0 << 3.0 << true << 6.0 << "hors tolérance";
  QTest::newRow("largest d_SNR 5 points is within 5") << "Écart RSB max" << 8.0 << 3.0 << true << 5.0 << "dans la tolérance";
  QTest::newRow("ROI 1 mean 10 % above") << "ROI 1 moyenne" << 1100.0 << 1000.0 << false << 10.0 << "dans la tolérance";
  QTest::newRow("ROI 1 mean 10.1 % above") << "ROI 1 moyenne" << 1101.0 << 1000.0 << false << 10.1 << "hors tolérance";
  QTest::newRow("ROI 1 SNR 11 % below") << "ROI 1 RSB" << 89.0 << 100.0 << false << 11.0 << "hors tolérance";
  QTest::newRow("ROI 2 SNR 10 % below") << "ROI 2 RSB" << 90.0 << 100.0 << false << 10.0 << "dans la tolérance";
  QTest::newRow("mAs 12 % above") << "mAs" << 56.0 << 50.0 << false << 12.0 << "hors tolérance";
  QTest::newRow("mean PV 12 % below") << "PV moyenne" << 880.0 << 1000.0 << false << 12.0 << "hors tolérance";
  QTest::newRow("mean SNR of a reference of 0") << "RSB moyen" << 50.0 << 0.0 << false << none << "non calculable";
  QTest::newRow("flat circle has no SNR") << "ROI 1 RSB" << none << 100.0 << false << none << "non calculable";
  QTest::newRow("mAs absent from the image") << "mAs" << none << 50.0 << false << none << "absent";
  QTest::newRow("mAs absent from the reference") << "mAs" << 50.0 << none << false << none << "absent";
}

void TestHistory::eachQuantityByItsCriterion() {
  QFETCH(QString, quantity);
  QFETCH(double, value);
  QFETCH(double, reference);
  QFETCH(bool, points);
  QFETCH(double, deviation);
  QFETCH(QString, result);
  ImageRecord then = image("ref", "2025-01-06T14:10:00"), now = image("now", "2025-01-13T14:10:00");
  setFigure(then, quantity, reference);
  setFigure(now, quantity, value);
  const BaselineComparison comparison = compareWithBaseline(now, then, BaselineCriteria());
  int found = 0;
  for (const BaselineDeviation& d : comparison.deviations) {
    if (QString::fromStdString(d.quantity) != quantity) {
      QVERIFY2(d.result == BaselineDeviation::Result::Within, d.quantity.c_str());
      continue;
    }
    ++found;
    QCOMPARE(d.criterion == Criterion::Points, points);
    QCOMPARE(d.tolerance, points ? 5.0 : 10.0);
    if (std::isnan(deviation))
      QVERIFY(std::isnan(d.deviation));
    else
      QVERIFY2(std::abs(d.deviation - deviation) < 1e-9, qPrintable(QString::number(d.deviation, 'g', 17)));
    QCOMPARE(QString::fromStdString(resultText(d.result)), result);
  }
  QCOMPARE(found, 1);
  QCOMPARE(comparison.exceeds(), result == QStringLiteral("hors tolérance"));
  // A tolerance of its own for each criterion: the same figures against 2 % and 1 point.
  BaselineCriteria strict;
  strict.relativePct = 2.0;
  strict.points = 1.0;
  for (const BaselineDeviation& d : compareWithBaseline(now, then, strict).deviations)
    if (QString::fromStdString(d.quantity) == quantity && !std::isnan(deviation))
      QCOMPARE(d.exceeds(), deviation > (points ? 1.0 : 2.0));
}

void TestHistory::absentExposureIsNeitherWithinNorBeyond() {
  HistoryDatabase history;
  QVERIFY(history.open(location("h")));
  ImageRecord first = image("1.1", "2025-01-06T14:10:00"), second = image("1.2", "2025-01-13T14:10:00");
  first.mas = second.mas = std::nan("");
  second.circles[0].mean = 1030;
  QVERIFY(history.record(first));
  QVERIFY(history.record(second));
  // Stored as NULL and read back absent, never as 0.
  QVERIFY(std::isnan(history.find("1.2")->mas));
  QSqlQuery query(QSqlDatabase::database(QSqlDatabase::connectionNames().last()));
  QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM images WHERE mas IS NULL")) && query.next());
  QCOMPARE(query.value(0).toInt(), 2);
  const BaselineComparison comparison = compareWithBaseline(*history.find("1.2"), *history.find("1.1"), BaselineCriteria());
  QVERIFY(!comparison.exceeds());
  QCOMPARE(comparison.missing(), std::vector<std::string>{"mAs"});
  const QString lines = QString::fromLatin1(QByteArray::fromStdString(baselineReport(history, {"1.2"}, BaselineCriteria())));
  QVERIFY2(lines.contains(QStringLiteral(";mAs;écart relatif (%);absent;absent;;10,00;absent\r\n")), qPrintable(lines));
  QVERIFY2(lines.contains(QStringLiteral(";ROI 1 moyenne;écart relatif (%);1030,00;1000,00;3,00;10,00;dans la tolérance\r\n")),
           qPrintable(lines));
  QVERIFY(!lines.contains(QStringLiteral("hors tolérance")));
  // The dates in the export file's form.
  QVERIFY2(lines.startsWith(QStringLiteral("/images/1.2.dcm;13/01/2025 14:10:00;SN42;PL01;24x30;/images/1.1.dcm;"
                                           "06/01/2025 14:10:00;")),
           qPrintable(lines));
}

void TestHistory::typedDays_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QDate>("day");  // invalid: refused
  QTest::newRow("French") << "01/03/2025" << QDate(2025, 3, 1);
  QTest::newRow("ISO") << "2025-03-01" << QDate(2025, 3, 1);
  QTest::newRow("blanks around") << " 31/12/2024 " << QDate(2024, 12, 31);
  QTest::newRow("slashes the other way") << "2025/03/01" << QDate();
  QTest::newRow("no such day") << "31/02/2025" << QDate();
  QTest::newRow("month first") << "03/31/2025" << QDate();
  QTest::newRow("short year") << "01/03/25" << QDate();
  QTest::newRow("one digit") << "1/3/2025" << QDate();
  QTest::newRow("time too") << "2025-03-01T10:00" << QDate();
  QTest::newRow("empty") << "" << QDate();
  QTest::newRow("words") << "mars 2025" << QDate();
}

void TestHistory::typedDays() {
  QFETCH(QString, typed);
  QFETCH(QDate, day);
  const std::optional<QDate> read = typedDay(typed.toStdString());
  QCOMPARE(read.has_value(), day.isValid());
  if (read)
    QCOMPARE(*read, day);
}

namespace {

// The tables of each earlier version of the history, as those versions wrote them.
const char* const kVersionOne[] = {
    "CREATE TABLE units (id INTEGER PRIMARY KEY, manufacturer TEXT NOT NULL, model TEXT NOT NULL, "
    "serial_number TEXT NOT NULL, UNIQUE (manufacturer, model, serial_number))",
    "CREATE TABLE detectors (id INTEGER PRIMARY KEY, unit_id INTEGER NOT NULL REFERENCES units(id), "
    "detector_id TEXT NOT NULL, UNIQUE (unit_id, detector_id))",
    "CREATE TABLE images (id INTEGER PRIMARY KEY, sop_instance_uid TEXT NOT NULL UNIQUE, "
    "detector INTEGER NOT NULL REFERENCES detectors(id), acquired TEXT NOT NULL, kvp REAL, mas REAL, "
    "anode TEXT, filter TEXT, columns INTEGER, rows INTEGER, size_class TEXT NOT NULL, path TEXT, "
    "sha256 TEXT, recorded TEXT NOT NULL)",
    "CREATE TABLE circles (image INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE, "
    "label INTEGER NOT NULL, mean REAL, sd REAL, snr REAL, PRIMARY KEY (image, label))"};
const char* const kVersionTwo[] = {
    "CREATE TABLE uniformity (image INTEGER PRIMARY KEY REFERENCES images(id) ON DELETE CASCADE, "
    "pv_mean REAL, snr_mean REAL, max_dpv REAL, max_dsnr REAL, deviating_pixels INTEGER, verdict TEXT, "
    "failed_criteria TEXT)",
    "CREATE TABLE baselines (detector INTEGER NOT NULL REFERENCES detectors(id), size_class TEXT NOT NULL, "
    "sop_instance_uid TEXT NOT NULL, PRIMARY KEY (detector, size_class))"};
const char* const kVersionThree[] = {"ALTER TABLE images ADD COLUMN institution TEXT"};
const char* const kVersionFour[] = {
    "CREATE TABLE reference_marks (sop_instance_uid TEXT PRIMARY KEY, set_at TEXT NOT NULL, "
    "set_by TEXT NOT NULL, reason TEXT NOT NULL)",
    "DROP "
    "TABLE baselines",
    "CREATE INDEX images_by_plate ON images "
    "(detector, size_class, acquired, sop_instance_uid)"};

}  // namespace

void TestHistory::everyEarlierSchemaIsMigrated_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("version 1") << 1;
  QTest::newRow("version 2") << 2;
  QTest::newRow("version 3") << 3;
  QTest::newRow("version 4") << 4;
}

void TestHistory::everyEarlierSchemaIsMigrated() {
  QFETCH(int, version);
  const std::string path = location("v" + std::to_string(version));
  {
    QSqlDatabase old = rawDatabase(path, "old");
    QVERIFY(old.open());
    QSqlQuery query(old);
    QStringList statements;
    if (onServer()) {
      // No earlier version wrote to a server: its databases are those that the steps make.
      const HistoryDialect dialect(HistoryBackend::Postgresql);
      for (int step = 1; step <= version; ++step)
        statements += dialect.step(step);
      statements += dialect.writeVersion(version);
    } else {
      for (const char* statement : kVersionOne)
        statements << QString::fromLatin1(statement);
      if (version >= 2)
        for (const char* statement : kVersionTwo)
          statements << QString::fromLatin1(statement);
      if (version >= 3)
        for (const char* statement : kVersionThree)
          statements << QString::fromLatin1(statement);
      if (version >= 4)
        for (const char* statement : kVersionFour)
          statements << QString::fromUtf8(statement);
      statements << QStringLiteral("PRAGMA user_version=%1").arg(version);
    }
    for (const QString& statement : statements)
      QVERIFY2(query.exec(statement), qPrintable(statement + " : " + query.lastError().text()));
    QVERIFY(query.exec("INSERT INTO units VALUES (1, 'Acme', 'CR 3000', 'SN42')"));
    QVERIFY(query.exec("INSERT INTO detectors VALUES (1, 1, 'PL01')"));
    // Three images: one whose exposure the header did not hold (stored 0 then), one without a
    // date (stored empty), and the one marked as the reference by hand.
    const char* const images[] = {
        "(1, 'old.1', 1, '2025-01-06T08:00:00', 28, 50, 'MOLYBDENUM', 'MOLYBDENUM', 2400, 3000, '24x30', '/old1.dcm', "
        "'ff', '2025-01-06T08:01:00')",
        "(2, 'old.2', 1, '2025-01-13T08:00:00', 28, 0, 'MOLYBDENUM', 'MOLYBDENUM', 2400, 3000, '24x30', '/old2.dcm', "
        "'ff', '2025-01-13T08:01:00')",
        "(3, 'old.3', 1, '', 28, 50, 'MOLYBDENUM', 'MOLYBDENUM', 2400, 3000, '24x30', '/old3.dcm', 'ff', "
        "'2025-01-20T08:01:00')"};
    for (const char* values : images)
      QVERIFY(query.exec(QStringLiteral("INSERT INTO images (id, sop_instance_uid, detector, acquired, kvp, mas, anode, "
                                        "filter, columns, rows, size_class, path, sha256, recorded) VALUES ") +
                         QString::fromLatin1(values)));
    // From the fourth version on, an exposure the header did not hold is stored as NULL.
    if (version >= 4)
      QVERIFY(query.exec("UPDATE images SET mas = NULL WHERE mas = 0"));
    for (int image = 1; image <= 3; ++image)
      QVERIFY(query.exec(QStringLiteral("INSERT INTO circles VALUES (%1, 1, %2, 10, 99)").arg(image).arg(980 + 10 * image)));
    if (version >= 2) {
      QVERIFY(query.exec("INSERT INTO uniformity VALUES (1, 990, 99, 3.5, 4.5, 0, 'Conforme', '')"));
      QVERIFY(query.exec(version >= 4 ? "INSERT INTO reference_marks VALUES ('old.2', '2025-01-14T08:00:00Z', '', "
                                        "'référence d''une version précédente')"
                                      : "INSERT INTO baselines VALUES (1, '24x30', 'old.2')"));
    }
    if (version >= 3)
      QVERIFY(query.exec("UPDATE images SET institution = 'CHU Nord'"));
    QVERIFY(numbersFollow(query));
    old.close();
  }
  QSqlDatabase::removeDatabase("old");
  HistoryDatabase history;
  QVERIFY2(history.open(path), history.error().c_str());
  QCOMPARE(history.schemaVersion(), HistoryDatabase::kSchemaVersion);
  QCOMPARE(int(history.records().size()), 3);
  QCOMPARE(history.find("old.1")->circles.front().mean, 990.0);
  QCOMPARE(history.find("old.1")->mas, 50.0);
  // The exposure stored as 0 is absent.
  QVERIFY(std::isnan(history.find("old.2")->mas));
  QCOMPARE(bool(history.find("old.1")->uniformity), version >= 2);
  // Every image recorded before is of the 2D test.
  QCOMPARE(history.find("old.1")->test, std::string());
  QCOMPARE(history.find("old.1")->plane, -1);
  // The register is made from the images already there: one unit, with its first image's site;
  // the judgments recorded before criteria were kept say so.
  const std::vector<UnitEntry> units = history.units();
  QCOMPARE(units.size(), std::size_t(1));
  QCOMPARE(units[0].site, std::string(version >= 3 ? "CHU Nord" : ""));
  QCOMPARE(units[0].periodicity, kWeekly);
  QVERIFY(units[0].inService);
  QCOMPARE(units[0].images, 3);
  QCOMPARE(units[0].firstAcquired, std::string("2025-01-06T08:00:00"));
  QVERIFY(!units[0].registered.empty());
  if (version >= 2) {
    QCOMPARE(history.find("old.1")->uniformity->pvMean, 990.0);
    QCOMPARE(history.find("old.1")->uniformity->verdict, std::string("Conforme"));
    QCOMPARE(criteriaSummary(history.find("old.1")->uniformity->criteria), std::string(kCriteriaNotKept));
    QCOMPARE(history.judgments("old.1").size(), std::size_t(1));
  }
  QCOMPARE(history.find("old.1")->institution, std::string(version >= 3 ? "CHU Nord" : ""));
  // The reference chosen by hand is the first marked one, from its date on; the first image keeps
  // its own judgement; the image without a date is compared with nothing.
  QVERIFY(!history.baselineOf(image("old.3", "")));
  QCOMPARE(history.baselineOf(image("old.1", ""))->image.sopInstanceUid, std::string("old.1"));
  QVERIFY(history.record(image("new.1", "2025-01-27T09:00:00")));
  const Reference reference = *history.baselineOf(image("new.1", ""));
  QCOMPARE(reference.image.sopInstanceUid, std::string(version >= 2 ? "old.2" : "old.1"));
  QCOMPARE(reference.automatic, version < 2);
  if (version >= 2)
    QCOMPARE(reference.reason, std::string("référence d'une version précédente"));
  // Marking works on the migrated file, and opening it again changes nothing.
  QVERIFY2(history.markBaseline("new.1", "après migration"), history.error().c_str());
  HistoryDatabase again;
  QVERIFY(again.open(path));
  QCOMPARE(int(again.references(image("new.1", "")).size()), version >= 2 ? 3 : 2);
  // The comments of the images, in a table of their own with exactly these columns.
  QVERIFY2(again.setComment("old.1", "plaque nettoyée", "marie"), again.error().c_str());
  QCOMPARE(again.comment("old.1")->comment, std::string("plaque nettoyée"));
  QStringList names;
  for (const QString& connection : QSqlDatabase::connectionNames()) {
    QSqlQuery info(QSqlDatabase::database(connection));
    names.clear();
    if (onServer()) {
      if (info.exec(QStringLiteral("SELECT c.column_name, c.data_type, c.is_nullable, k.column_name IS NOT NULL "
                                   "FROM information_schema.columns c LEFT JOIN information_schema.key_column_usage k "
                                   "ON k.table_name = c.table_name AND k.column_name = c.column_name "
                                   "WHERE c.table_name = 'image_comments' ORDER BY c.ordinal_position")))
        while (info.next())
          names << info.value(0).toString() + ' ' + info.value(1).toString().toUpper() +
                       (info.value(2).toString() == QLatin1String("NO") && !info.value(3).toBool() ? " NOT NULL" : "") +
                       (info.value(3).toBool() ? " PRIMARY KEY" : "");
    } else if (info.exec(QStringLiteral("PRAGMA table_info(image_comments)"))) {
      while (info.next())
        names << info.value(1).toString() + ' ' + info.value(2).toString() + (info.value(3).toBool() ? " NOT NULL" : "") +
                     (info.value(5).toBool() ? " PRIMARY KEY" : "");
    }
    if (!names.isEmpty())
      break;
  }
  QCOMPARE(names, (QStringList{"sop_instance_uid TEXT PRIMARY KEY", "comment TEXT NOT NULL", "set_at TEXT NOT NULL",
                               "set_by TEXT NOT NULL"}));
}

void TestHistory::commentsAreWrittenReplacedAndRemoved() {
  HistoryDatabase history;
  QVERIFY(history.open(folder + "/h.sqlite"));
  QVERIFY(history.record(image("1.1", "2026-12-01T09:00:00")));
  QVERIFY(!history.comment("1.1"));
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  QVERIFY2(history.setComment("1.1", "écran nettoyé ; contrôle refait le lendemain", "hélène"), history.error().c_str());
  std::optional<ImageComment> said = history.comment("1.1");
  QVERIFY(said);
  QCOMPARE(said->comment, std::string("écran nettoyé ; contrôle refait le lendemain"));
  QCOMPARE(said->setBy, std::string("hélène"));
  const QDateTime at = QDateTime::fromString(QString::fromStdString(said->setAt), Qt::ISODate);
  QVERIFY2(at.isValid() && at >= before && at <= QDateTime::currentDateTimeUtc().addSecs(1), said->setAt.c_str());
  // Written again: replaced, by whoever wrote it last; another process reads the same.
  QVERIFY(history.setComment("1.1", "plaque changée", "paul"));
  HistoryDatabase other;
  QVERIFY(other.open(folder + "/h.sqlite"));
  QCOMPARE(other.comment("1.1")->comment, std::string("plaque changée"));
  QCOMPARE(other.comment("1.1")->setBy, std::string("paul"));
  // The image measured again keeps its comment; an empty comment removes it.
  QVERIFY(history.record(image("1.1", "2026-12-01T09:00:00", "PL01", 1010.0)));
  QCOMPARE(history.comment("1.1")->comment, std::string("plaque changée"));
  QVERIFY(history.setComment("1.1", "", "paul"));
  QVERIFY(!other.comment("1.1"));
  // An image the history does not hold gets no comment.
  QVERIFY(!history.setComment("9.9", "rien", "paul"));
  QVERIFY(!history.comment("9.9"));
}

void TestHistory::recordsOfAPeriod_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  QTest::addColumn<QStringList>("uids");
  // Images on 30 November at 23:59:59, on 1 December at midnight and in the evening, on
  // 31 December at 23:59, on 1 January at midnight, and one without a date.
  QTest::newRow("December") << "2026-12-01" << "2026-12-31" << QStringList{"dec.1", "dec.1b", "dec.31"};
  QTest::newRow("one day") << "2026-12-01" << "2026-12-01" << QStringList{"dec.1", "dec.1b"};
  QTest::newRow("until December") << "" << "2026-12-31" << QStringList{"nov.30", "dec.1", "dec.1b", "dec.31"};
  QTest::newRow("from December") << "2026-12-01" << "" << QStringList{"dec.1", "dec.1b", "dec.31", "jan.1"};
  QTest::newRow("everything") << "" << "" << QStringList{"nov.30", "dec.1", "dec.1b", "dec.31", "jan.1", "undated"};
  QTest::newRow("nothing") << "2025-01-01" << "2025-12-31" << QStringList{};
}

void TestHistory::recordsOfAPeriod() {
  QFETCH(QString, from);
  QFETCH(QString, to);
  QFETCH(QStringList, uids);
  HistoryDatabase history;
  QVERIFY(history.open(folder + "/h.sqlite"));
  // Recorded out of order: read back by date.
  for (const auto& [uid, acquired] : std::vector<std::pair<std::string, std::string>>{
           {"dec.31", "2026-12-31T23:59:00"}, {"undated", ""}, {"nov.30", "2026-11-30T23:59:59"},
           {"jan.1", "2027-01-01T00:00:00"}, {"dec.1b", "2026-12-01T18:30:00"}, {"dec.1", "2026-12-01T00:00:00"}})
    QVERIFY(history.record(image(uid, acquired)));
  QStringList read;
  for (const ImageRecord& record : history.recordsAcquired(from.toStdString(), to.toStdString()))
    read << QString::fromStdString(record.sopInstanceUid);
  QCOMPARE(read, uids);
}

void TestHistory::fileHashIsTheSha256OfItsBytes_data() {
  QTest::addColumn<qint64>("size");
  QTest::newRow("empty") << qint64(0);
  QTest::newRow("one byte") << qint64(1);
  QTest::newRow("one read exactly") << qint64(1 << 20);
  QTest::newRow("one read and a byte") << qint64((1 << 20) + 1);
  QTest::newRow("an image of 27 MB") << qint64(27 * 1000 * 1000 + 17);
}

void TestHistory::fileHashIsTheSha256OfItsBytes() {
  QFETCH(qint64, size);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::mt19937 random(static_cast<unsigned>(size));
  for (char& byte : bytes)
    byte = static_cast<char>(random() & 0xFF);
  const std::string path = folder + "/é dossier/image.dcm";
  std::filesystem::create_directories(folder + "/é dossier");
  std::ofstream(path, std::ios::binary) << bytes;
  QCOMPARE(QString::fromStdString(fileSha256(path)),
           QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex()));
  // The published value for "abc", and nothing for a file that cannot be read.
  std::ofstream(folder + "/abc", std::ios::binary) << "abc";
  QCOMPARE(fileSha256(folder + "/abc"), std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  QCOMPARE(fileSha256(folder + "/absent.dcm"), std::string());
  QCOMPARE(fileSha256(folder), std::string());
  // Part of the file come into memory: the rest read around it, the same hash, whatever the
  // part; bytes in memory that differ from the file's are hashed as they are in memory.
  const QString expected = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
  const auto fromMemory = [&](const std::string& memory, std::size_t offset, std::size_t length) {
    BytesInFlight flight;
    flight.start({offset, reinterpret_cast<const unsigned char*>(memory.data()) + offset, length});
    flight.arrived(length);
    flight.stop();
    return fileSha256(path, flight);
  };
  const std::size_t n = bytes.size();
  for (const auto& [offset, length] : {std::pair<std::size_t, std::size_t>{0, n}, {0, n / 2}, {n / 3, n - n / 3},
                                       {n / 3, n / 3}, {n, 0}, {n > 0 ? n - 1 : 0, n > 0 ? 1 : 0}})
    QCOMPARE(QString::fromStdString(fromMemory(bytes, offset, length)), expected);
  if (n > 0) {
    std::string changed = bytes;
    changed[n / 2] = static_cast<char>(changed[n / 2] ^ 1);
    QVERIFY(fromMemory(changed, 0, n) != expected.toStdString());
  }
}

void TestHistory::fileHashFromThePixelsReadIsOpenSslsOfTheFile_data() {
  QTest::addColumn<int>("columns");
  QTest::addColumn<int>("rows");
  QTest::addColumn<int>("bitsAllocated");
  QTest::addColumn<int>("bitsStored");
  QTest::addColumn<bool>("pixelSigned");
  QTest::addColumn<QString>("syntax");
  QTest::addColumn<bool>("fromMemory");
  const QString little = QStringLiteral("1.2.840.10008.1.2.1"), big = QStringLiteral("1.2.840.10008.1.2.2");
  QTest::newRow("16 bits") << 300 << 240 << 16 << 16 << false << little << true;
  QTest::newRow("16 bits, odd size") << 301 << 241 << 16 << 16 << false << little << true;
  QTest::newRow("16 bits, signed") << 77 << 53 << 16 << 16 << true << little << true;
  QTest::newRow("8 bits, odd size") << 333 << 211 << 8 << 8 << false << little << true;
  QTest::newRow("more than a read block") << 1025 << 513 << 16 << 16 << false << little << true;
  QTest::newRow("several steps of a shared read") << 1601 << 1003 << 16 << 16 << false << little << true;
  QTest::newRow("12 of 16 bits: masked as read") << 301 << 241 << 16 << 12 << false << little << false;
  QTest::newRow("big-endian: swapped as read") << 301 << 241 << 16 << 16 << false << big << false;
}

void TestHistory::fileHashFromThePixelsReadIsOpenSslsOfTheFile() {
  // The hash a record keeps, made from the pixels as they were just read where they are the
  // file's bytes, equals OpenSSL's of the whole file; where the read changed them in memory
  // (masked, swapped), the file is read again.
  QFETCH(int, columns);
  QFETCH(int, rows);
  QFETCH(int, bitsAllocated);
  QFETCH(int, bitsStored);
  QFETCH(bool, pixelSigned);
  QFETCH(QString, syntax);
  QFETCH(bool, fromMemory);
  DicomFixture fixture;
  fixture.columns = static_cast<unsigned>(columns);
  fixture.rows = static_cast<unsigned>(rows);
  fixture.bitsAllocated = static_cast<unsigned>(bitsAllocated);
  fixture.bitsStored = static_cast<unsigned>(bitsStored);
  fixture.pixelSigned = pixelSigned;
  fixture.transferSyntax = syntax.toStdString();
  const int top = (1 << (bitsStored - (pixelSigned ? 1 : 0))) - 1;
  fixture.pixel = [top](unsigned x, unsigned y) { return static_cast<double>((x * 7919 + y * 104729) % (top + 1)); };
  fixture.spacing("0.1");
  const std::string path = folder + "/é hash " + std::to_string(columns) + "-" + std::to_string(bitsStored) + ".dcm";
  fixture.write(path);
  // A few bytes after the pixel data, as some writers leave.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string("\xfe\xff\x00\xe0\x00\x00\x00\x00", 8);
  DicomFile file(path);
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QString::fromStdString(path)});
  QVERIFY(openssl.waitForFinished(30000));
  const QString printed = QString::fromUtf8(openssl.readAllStandardOutput()).trimmed();
  const QString theirs = printed.section(QLatin1Char(' '), -1);
  QCOMPARE(theirs.size(), 64);
  // Made on another thread while the pixels are being read, from the bytes as they come where
  // the read leaves them as the file holds them.
  StoredPixels pixels;
  BytesInFlight flight;
  pixels.shareNextRead(&flight);
  std::future<std::string> hashed = std::async(std::launch::async, [&] { return fileSha256(path, flight); });
  pixels.read(file);
  QCOMPARE(QString::fromStdString(hashed.get()), theirs);
  QCOMPARE(flight.waitForStart().data != nullptr, fromMemory);
}

void TestHistory::fileHashOfBytesInFlightTakesFromTheFileWhatNeverCame() {
  // Bytes announced in memory but never arrived, or never announced at all, are the file's:
  // memory that differs from the file beyond what arrived is never hashed.
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
  const std::string path = folder + "/é en vol.bin";
  std::ofstream(path, std::ios::binary) << bytes;
  const QString expected = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
  const std::size_t offset = 1000, size = bytes.size() - 5000;
  std::string memory = bytes.substr(offset, size);
  for (std::size_t i = size / 2; i < size; ++i)
    memory[i] = static_cast<char>(~memory[i]);
  const auto hashAlongside = [&](const std::function<void(BytesInFlight&)>& reader) {
    BytesInFlight flight;
    std::future<std::string> hashed = std::async(std::launch::async, [&] { return fileSha256(path, flight); });
    reader(flight);
    return QString::fromStdString(hashed.get());
  };
  const auto* data = reinterpret_cast<const unsigned char*>(memory.data());
  QCOMPARE(hashAlongside([&](BytesInFlight& flight) {
             flight.start({offset, data, size});
             flight.arrived(size / 4);
             flight.arrived(size / 2);
             flight.stop();
           }),
           expected);
  QCOMPARE(hashAlongside([](BytesInFlight& flight) { flight.stop(); }), expected);
  // Every byte arrived from memory that differs from the file: memory's bytes, not the file's.
  QVERIFY(hashAlongside([&](BytesInFlight& flight) {
            flight.start({offset, data, size});
            flight.arrived(size);
            flight.stop();
          }) != expected);
}

void TestHistory::fileHashBesideAReadThatFailsIsTheFilesAsItIs() {
  // A file cut short in its pixels: the read refuses it and says so, and the hash made beside it
  // neither waits for ever nor takes bytes that the read never filled.
  DicomFixture fixture;
  fixture.columns = 1200;
  fixture.rows = 1100;
  fixture.pixel = [](unsigned x, unsigned y) { return static_cast<double>((x * 31 + y * 17) % 4000); };
  fixture.spacing("0.1");
  const std::string path = folder + "/é tronqué.dcm";
  fixture.write(path);
  const auto full = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, full - 700000);
  std::ifstream in(path, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DicomFile file(path);
  StoredPixels pixels;
  BytesInFlight flight;
  pixels.shareNextRead(&flight);
  std::future<std::string> hashed = std::async(std::launch::async, [&] { return fileSha256(path, flight); });
  bool refused = false;
  try {
    pixels.read(file);
  } catch (const FalvaneError&) {
    refused = true;
  }
  QVERIFY(refused);
  QCOMPARE(QString::fromStdString(hashed.get()),
           QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(kept), QCryptographicHash::Sha256).toHex()));
}

void TestHistory::referenceAtEachDateAsCountedByHand() {
  // Three plates, two size classes, images recorded in any order with dates that repeat, some
  // undated, and references marked by hand here and there: each image's reference is the last
  // one at or before it (by date, then UID), counted here from the list itself.
  std::mt19937 random(2026);
  std::vector<ImageRecord> images;
  for (int i = 0; i < 120; ++i) {
    const bool undated = random() % 15 == 0;
    // Few days, so that many images share a date and their UIDs decide, byte by byte ("1.2.5.x"
    // before "1.2.50.x", which a language's collation, ignoring dots, would put after).
    const std::string day = QDate(2026, 1, 1).addDays(static_cast<int>(random() % 8)).toString(Qt::ISODate).toStdString();
    ImageRecord one = image("1.2." + std::to_string(random() % 2 ? 5 : 50) + "." + std::to_string(i),
                            undated ? std::string() : day + "T09:00:00", "PL0" + std::to_string(random() % 3));
    one.sizeClass = random() % 2 ? "24x30" : "18x24";
    images.push_back(one);
  }
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  for (const ImageRecord& one : images)
    QVERIFY2(history.record(one), history.error().c_str());
  std::set<std::string> marked;
  for (const ImageRecord& one : images)
    if (!one.acquired.empty() && random() % 6 == 0) {
      QVERIFY2(history.markBaseline(one.sopInstanceUid, "essai", "marie"), history.error().c_str());
      marked.insert(one.sopInstanceUid);
    }
  QVERIFY(marked.size() >= 5);
  const auto key = [](const ImageRecord& one) { return std::make_pair(one.acquired, one.sopInstanceUid); };
  for (const ImageRecord& one : images) {
    std::optional<ImageRecord> expected;
    bool automatic = false;
    if (!one.acquired.empty()) {
      std::vector<ImageRecord> plate;
      for (const ImageRecord& other : images)
        if (other.detectorId == one.detectorId && other.sizeClass == one.sizeClass && !other.acquired.empty())
          plate.push_back(other);
      std::sort(plate.begin(), plate.end(), [&](const ImageRecord& a, const ImageRecord& b) { return key(a) < key(b); });
      for (const ImageRecord& candidate : plate)
        if (key(candidate) <= key(one) && (&candidate == &plate.front() || marked.count(candidate.sopInstanceUid))) {
          expected = candidate;
          automatic = !marked.count(candidate.sopInstanceUid);
        }
    }
    const std::optional<Reference> found = history.baselineOf(one);
    QCOMPARE(bool(found), bool(expected));
    if (!expected)
      continue;
    QCOMPARE(found->image.sopInstanceUid, expected->sopInstanceUid);
    QCOMPARE(found->automatic, automatic);
    QCOMPARE(found->setBy, std::string(automatic ? "Falvane" : "marie"));
    QCOMPARE(found->image.circles.size(), std::size_t(2));
    // The list of references tells the same.
    std::optional<std::string> fromList;
    for (const Reference& reference : history.references(one))
      if (key(reference.image) <= key(one))
        fromList = reference.image.sopInstanceUid;
    QCOMPARE(fromList.value_or(""), expected->sopInstanceUid);
  }
}

void TestHistory::referenceLookupsUseThePlateIndex() {
  if (onServer())
    QSKIP("a server plans a small table by scanning it: the plans are read on SQLite");
  HistoryDatabase history;
  QVERIFY(history.open(location("h")));
  for (int i = 0; i < 200; ++i)
    QVERIFY(history.record(image("1.2." + std::to_string(i), "2026-01-01T09:00:00", "PL0" + std::to_string(i % 4))));
  QVERIFY(history.markBaseline("1.2.50"));
  QSqlDatabase database = QSqlDatabase::database(QSqlDatabase::connectionNames().last());
  QSqlQuery statistics(database);
  QVERIFY(statistics.exec(QStringLiteral("ANALYZE")));
  // Each query of an image's reference reads the images through an index, never all of them: the
  // report asks it for every image.
  for (const char* lookup : {kImagePlace, kMarkedReferenceAt, kFirstReference}) {
    QSqlQuery plan(database);
    QVERIFY(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + QString::fromLatin1(lookup)));
    const int values = QString::fromLatin1(lookup).count(QLatin1Char('?'));
    for (int i = 0; i < values; ++i)
      plan.addBindValue(QStringLiteral("x"));
    QVERIFY2(plan.exec(), qPrintable(plan.lastError().text()));
    QStringList steps;
    while (plan.next())
      steps << plan.value(3).toString();
    QVERIFY(!steps.isEmpty());
    for (const QString& step : steps) {
      const bool readsImages = step.contains(QRegularExpression(QStringLiteral("^(SCAN|SEARCH) (images|r|i)\\b")));
      QVERIFY2(!readsImages || (step.startsWith(QLatin1String("SEARCH")) && step.contains(QLatin1String("INDEX"))),
               qPrintable(QString::fromLatin1(lookup) + " : " + steps.join(QStringLiteral(" | "))));
      // The first image of a plate in the index's order, never by sorting the plate's images (the
      // marks by hand, few, may be sorted).
      QVERIFY2(lookup != kFirstReference || !step.contains(QLatin1String("TEMP B-TREE")),
               qPrintable(steps.join(QStringLiteral(" | "))));
    }
  }
}

void TestHistory::sqliteOnANetworkFileSystemIsRefused_data() {
  QTest::addColumn<qlonglong>("type");
  QTest::addColumn<QString>("kind");  // said in the message; empty for a local file system
  QTest::newRow("NFS") << qlonglong(0x6969) << "NFS";
  QTest::newRow("SMB") << qlonglong(0x517B) << "SMB";
  QTest::newRow("CIFS") << qlonglong(0xFF534D42) << "SMB/CIFS";
  QTest::newRow("SMB2") << qlonglong(0xFE534D42) << "SMB2";
  QTest::newRow("FUSE (sshfs, a cloud folder)") << qlonglong(0x65735546) << "FUSE";
  QTest::newRow("ext4") << qlonglong(0xEF53) << "";
  QTest::newRow("tmpfs") << qlonglong(0x01021994) << "";
  QTest::newRow("unknown") << qlonglong(-1) << "";
}

void TestHistory::sqliteOnANetworkFileSystemIsRefused() {
  QFETCH(qlonglong, type);
  QFETCH(QString, kind);
  // The history's folder does not exist yet: the file system is the one of the folder it would be in.
  const std::string path = folder + "/partage réseau/falvane/historique.sqlite";
  std::vector<std::string> asked;
  setFileSystemProbe([&](const std::string& where) -> std::optional<long long> {
    asked.push_back(where);
    return type < 0 ? std::nullopt : std::optional<long long>(type);
  });
  HistoryDatabase history;
  const bool opened = history.open(path);
  setFileSystemProbe(nullptr);
  QCOMPARE(asked, std::vector<std::string>{path});
  QCOMPARE(opened, kind.isEmpty());
  if (opened)
    return;
  const QString said = QString::fromStdString(history.error());
  QVERIFY2(said.startsWith(QString::fromStdString(path) + " : fichier SQLite sur un système de fichiers réseau (" + kind + ")"),
           qPrintable(said));
  QVERIFY2(said.contains(QStringLiteral("fichier local")) && said.contains(QStringLiteral("serveur PostgreSQL")),
           qPrintable(said));
  // Nothing was made there, and nothing can be recorded.
  QVERIFY(!std::filesystem::exists(folder + "/partage réseau"));
  QVERIFY(!history.record(image("1", "2026-12-01T09:00:00")));
  // The probe of the machine: the test's folder is not on a share.
  QVERIFY(networkFileSystemOf(folder).empty());
  QVERIFY(fileSystemType(folder + "/absent/sub/file.sqlite").has_value());
}

void TestHistory::writersOfTheSameImagesNeitherLoseNorDouble() {
  // Three workstations that record the same images at once (a shared folder of images examined
  // twice): each image once, with its circles once.
  const std::string path = location("same");
  QVERIFY(recordMany(path, "setup", 0, 1));
  const auto shared = [&path] { return recordMany(path, "shared", 0, 60); };
  QVERIFY(atTheSameTime(2, [&](int) { return shared(); }, shared));
  HistoryDatabase history;
  QVERIFY(history.open(path));
  const std::vector<ImageRecord> records = history.records();
  QCOMPARE(records.size(), std::size_t(61));
  for (const ImageRecord& record : records) {
    QCOMPARE(record.circles.size(), std::size_t(2));
    QVERIFY(record.uniformity);
  }
  QSqlQuery circles(QSqlDatabase::database(QSqlDatabase::connectionNames().last()));
  QVERIFY(circles.exec(QStringLiteral("SELECT count(*) FROM circles")) && circles.next());
  QCOMPARE(circles.value(0).toInt(), 61 * 2);
}

namespace {

// What a record reads back as: the record itself, as the first image of its plate.
ImageRecord asReadBack(ImageRecord record) {
  record.baseline = true;
  record.kind.clear();
  record.receivedBy.clear();
  std::vector<ImageRecord::Circle> byLabel;
  for (const ImageRecord::Circle& circle : record.circles) {
    const auto same = std::find_if(byLabel.begin(), byLabel.end(), [&](const auto& c) { return c.label == circle.label; });
    if (same == byLabel.end())
      byLabel.push_back(circle);
    else
      *same = circle;  // a label given twice keeps its last figures
  }
  std::sort(byLabel.begin(), byLabel.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  record.circles = byLabel;
  return record;
}

}  // namespace

void TestHistory::aRecordReadsBackAsItWasWritten_data() {
  QTest::addColumn<int>("circles");
  QTest::addColumn<bool>("missingFigures");
  QTest::addColumn<bool>("accented");
  QTest::addColumn<bool>("judgedAgain");
  QTest::newRow("six circles") << 6 << false << false << false;
  QTest::newRow("250 circles, a label twice") << 250 << false << false << false;
  QTest::newRow("no exposure, figures missing") << 3 << true << false << false;
  QTest::newRow("accented texts and quotes") << 4 << false << true << false;
  QTest::newRow("judged again, then recorded again") << 120 << true << true << true;
  QTest::newRow("no circle") << 0 << false << false << false;
}

void TestHistory::aRecordReadsBackAsItWasWritten() {
  QFETCH(int, circles);
  QFETCH(bool, missingFigures);
  QFETCH(bool, accented);
  QFETCH(bool, judgedAgain);
  ImageRecord record = image("1.2.250.1", "2026-05-04T10:11:12");
  record.recorded = "2026-05-04T11:00:00Z";
  record.uniformity->criteria = "tolerance_pv=15\n";
  record.uniformity->judgedAt = "2026-05-04T11:00:01Z";
  record.circles.clear();
  for (int i = 0; i < circles; ++i)
    record.circles.push_back({i + 1, 1000.0 / 3.0 + i * 1e-9, 0.1 + i / 7.0, 1e300 / (i + 1)});
  if (circles > 100)  // the same label again, in the second hundred
    record.circles.push_back({7, 4321.125, 12.5, 345.69});
  if (missingFigures) {
    record.mas = std::nan("");
    record.circles.front().sd = std::nan("");
    record.uniformity->maxDSnr = std::nan("");
  }
  if (accented) {
    record.institution = "Hôpital Saint-Éloi — l'unité de sénologie";
    record.model = "Sélénia « Dimensions » 3D";
    record.path = "/données/Été 2026/n°1 d'Hélène.dcm";
    record.uniformity->verdict = "Non conforme";
    record.uniformity->failedCriteria = "écart PV max 6,00 % > 5,00 % ; « RSB »";
  }
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  QVERIFY2(history.record(record), history.error().c_str());
  ImageRecord expected = asReadBack(record);
  if (judgedAgain) {
    ImageRecord::Uniformity again = *record.uniformity;
    again.criteria = "tolerance_pv=5\n";
    again.judgedAt = "2026-06-01T08:00:00Z";
    again.verdict = "Non conforme";
    const std::vector<ImageRecord::Circle> measuredAgain = {{3, 999.5, 9.5, 105.2}, {1, std::nan(""), 1.0, 2.0}};
    QVERIFY2(history.rejudge(record.sopInstanceUid, again, measuredAgain, "Hélène"), history.error().c_str());
    // Recorded again with the criteria of the new judgment: it is the one replaced.
    ImageRecord recordedAgain = record;
    recordedAgain.circles = measuredAgain;
    recordedAgain.uniformity = again;
    recordedAgain.uniformity->judgedAt = "2026-06-02T08:00:00Z";
    recordedAgain.uniformity->pvMean = 1234.5;
    QVERIFY2(history.record(recordedAgain), history.error().c_str());
    expected = asReadBack(recordedAgain);
    expected.uniformity->judgments = 2;
    // And with the first criteria: the judgment and its circles are kept.
    QVERIFY2(history.record(record), history.error().c_str());
  }
  const std::optional<ImageRecord> found = history.find(record.sopInstanceUid);
  QVERIFY(found);
  std::string difference;
  QVERIFY2(sameRecord(*found, expected, difference), difference.c_str());
  QCOMPARE(found->baseline, true);
  // The same through the reads of a period and of a plate.
  for (const std::vector<ImageRecord>& read :
       {history.recordsAcquired("2026-05-01", "2026-05-31"), history.records("SN42", "PL01"), history.records()}) {
    QCOMPARE(read.size(), std::size_t(1));
    QVERIFY2(sameRecord(read.front(), expected, difference), difference.c_str());
  }
  QCOMPARE(history.judgments(record.sopInstanceUid).size(), std::size_t(judgedAgain ? 2 : 1));
}

void TestHistory::twoWritersAtOnceEachGetTheirRows() {
  // Two nodes recording their own images at the same moment, each with many circles.
  const std::string path = location("two");
  QVERIFY(recordMany(path, "setup", 0, 1));
  const auto writer = [&path](const std::string& name) {
    HistoryDatabase history;
    bool recorded = history.open(path);
    for (int i = 0; recorded && i < 80; ++i) {
      ImageRecord one = image(name + "." + std::to_string(i), "2026-12-01T09:00:00", name);
      for (int label = 3; label <= 40; ++label)
        one.circles.push_back({label, 1000.0 + i, label * 1.0, 1000.0 / label});
      recorded = history.record(one);
    }
    if (!recorded)
      std::cerr << name << " : " << history.error() << "\n";
    return recorded;
  };
  QVERIFY(atTheSameTime(1, [&](int) { return writer("noeud-a"); }, [&] { return writer("noeud-b"); }));
  HistoryDatabase history;
  QVERIFY(history.open(path));
  for (const char* node : {"noeud-a", "noeud-b"}) {
    const std::vector<ImageRecord> records = history.records("SN42", node);
    QCOMPARE(records.size(), std::size_t(80));
    for (const ImageRecord& record : records) {
      QCOMPARE(record.circles.size(), std::size_t(40));
      QCOMPARE(record.circles.back().label, 40);
      QVERIFY(record.uniformity);
      QCOMPARE(record.uniformity->judgments, 1);
    }
  }
}

void TestHistory::aRecordMeetingAnotherWriterOfTheSameImageKeepsOneJudgment() {
  // Another program is writing the same new image, with its judgment, when this one records it:
  // this record waits for it, then replaces its judgment as it would have found it, never adding
  // a second.
  const std::string path = location("race");
  HistoryDatabase history;
  QVERIFY2(history.open(path), history.error().c_str());
  QVERIFY(history.record(image("1.2.9.1", "2026-03-01T09:00:00")));
  QSqlDatabase other = rawDatabase(path, QStringLiteral("other-writer"));
  {
    QVERIFY(other.open());
    QSqlQuery query(other);
    if (!onServer())
      QVERIFY(query.exec(QStringLiteral("PRAGMA busy_timeout = 10000")));
    QVERIFY(query.exec(onServer() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
    QVERIFY2(query.exec(QStringLiteral(
                 "INSERT INTO images (sop_instance_uid, detector, acquired, size_class, recorded) "
                 "SELECT '1.2.9.2', detector, '2026-03-02T09:00:00', size_class, 'x' FROM images WHERE sop_instance_uid = '1.2.9.1'")),
             query.lastError().text().toUtf8());
    QVERIFY(query.exec(QStringLiteral(
        "INSERT INTO judgments (image, judged_at, judged_by, criteria, verdict) SELECT id, '2026-03-02T09:00:01Z', "
        "'autre', 'tolerance_pv=15\n', 'Conforme' FROM images WHERE sop_instance_uid = '1.2.9.2'")));
    ImageRecord same = image("1.2.9.2", "2026-03-02T09:00:00");
    same.uniformity->criteria = "tolerance_pv=15\n";
    same.uniformity->judgedAt = "2026-03-02T10:00:00Z";
    bool recorded = false;
    std::string why;
    std::thread writer([&] {
      HistoryDatabase mine;
      recorded = mine.open(path) && mine.record(same);
      why = mine.error();
    });
    // Until the record waits for the other writer's row (on a server, which says so).
    QSqlQuery waiting(other);
    for (int i = 0; onServer() && i < 200; ++i) {
      QTest::qWait(25);
      if (waiting.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")) &&
          waiting.next() && waiting.value(0).toInt() > 0)
        break;
    }
    QTest::qWait(onServer() ? 50 : 300);
    QVERIFY(query.exec(QStringLiteral("COMMIT")));
    writer.join();
    QVERIFY2(recorded, why.c_str());
    const std::vector<ImageRecord::Uniformity> judgments = history.judgments("1.2.9.2");
    QCOMPARE(judgments.size(), std::size_t(1));
    QCOMPARE(judgments.front().judgedAt, std::string("2026-03-02T10:00:00Z"));
    QCOMPARE(history.find("1.2.9.2")->circles.size(), std::size_t(2));
    other.close();
  }
  other = QSqlDatabase();
  QSqlDatabase::removeDatabase(QStringLiteral("other-writer"));
}

void TestHistory::referencesMarkedAtTheSameTime() {
  // Two workstations mark references of one plate at the same moment, one image by both, while
  // a node records more images: every mark is kept once, and each image's reference is the
  // last one at or before it.
  const std::string path = location("marks");
  {
    HistoryDatabase history;
    QVERIFY2(history.open(path), history.error().c_str());
    for (int day = 1; day <= 28; ++day)
      QVERIFY(history.record(image("1.2." + std::to_string(100 + day),
                                   QDate(2026, 2, day).toString(Qt::ISODate).toStdString() + "T09:00:00")));
  }
  const auto marker = [&path](int first, const char* who) {
    HistoryDatabase history;
    bool marked = history.open(path);
    for (int day = first; marked && day <= 28; day += 4)
      marked = history.markBaseline("1.2." + std::to_string(100 + day), "étalonnage", who);
    marked = marked && history.markBaseline("1.2.128", "commune", who);
    if (!marked)
      std::cerr << who << " : " << history.error() << "\n";
    return marked;
  };
  QVERIFY(atTheSameTime(
      2, [&](int which) { return marker(which == 0 ? 3 : 5, which == 0 ? "marie" : "paul"); },
      [&] { return recordMany(path, "node", 0, 20); }));
  HistoryDatabase history;
  QVERIFY(history.open(path));
  std::set<int> expectedDays = {1, 28};  // the first image, and the one both marked
  for (int day = 3; day <= 28; day += 4)
    expectedDays.insert(day);
  for (int day = 5; day <= 28; day += 4)
    expectedDays.insert(day);
  QStringList found, expected;
  for (const Reference& reference : history.references(image("1.2.101", "")))
    found << QString::fromStdString(reference.image.sopInstanceUid);
  for (int day : expectedDays)
    expected << QStringLiteral("1.2.%1").arg(100 + day);
  QCOMPARE(found, expected);
  QCOMPARE(int(history.marks().size()), int(expectedDays.size()) - 1);
  for (int day = 1; day <= 28; ++day) {
    int valid = 1;
    for (int reference : expectedDays)
      if (reference <= day)
        valid = std::max(valid, reference);
    QCOMPARE(history.baselineOf(image("1.2." + std::to_string(100 + day), ""))->image.sopInstanceUid,
             "1.2." + std::to_string(100 + valid));
  }
  const std::string by = history.baselineOf(image("1.2.128", ""))->setBy;
  QVERIFY2(by == "marie" || by == "paul", by.c_str());
}

void TestHistory::copiedThereAndBackGivesTheSameReport() {
  // An SQLite history moved to the department's history (the server's, or another file) and back:
  // the same records, references and reports at each end, by the program's own command too.
  const std::string original = folder + "/poste.sqlite";
  std::vector<std::string> uids;
  {
    HistoryDatabase history;
    QVERIFY(history.openFile(original));
    for (int week = 0; week < 30; ++week) {
      ImageRecord one = image("1.2.840." + std::to_string(week), QDate(2025, 1, 6).addDays(7 * week).toString(Qt::ISODate).toStdString() + "T14:10:00",
                              week % 3 ? "PL01" : "PL02", 1000.0 * (1 + 0.013 * week) + 0.1 / 3.0);
      if (week % 7 == 0)
        one.mas = std::nan("");
      if (week % 5 == 0)
        one.uniformity.reset();
      one.institution = week % 2 ? "CHU Nord" : "Clinique Sainte-Thérèse";
      QVERIFY(history.record(one));
      uids.push_back(one.sopInstanceUid);
    }
    QVERIFY(history.record(image("1.2.840.undated", "")));
    uids.push_back("1.2.840.undated");
    QVERIFY(history.markBaseline("1.2.840.10", "plaque réparée", "marie"));
    QVERIFY(history.markBaseline("1.2.840.21", "nouvelle calibration", "paul"));
    QVERIFY(history.setComment("1.2.840.12", "écran nettoyé ; contrôle refait", "hélène", "2025-03-25T08:15:00Z"));
    // An image judged again keeps both judgments; a unit named, made monthly and retired.
    ImageRecord::Uniformity again = *history.find("1.2.840.13")->uniformity;
    again.verdict = "Non conforme";
    again.criteria = "tolerance_pv=1\n";
    QVERIFY(history.rejudge("1.2.840.13", again, history.find("1.2.840.13")->circles, "paul"));
    const long long plate = history.unitOf(image("x", "", "PL02"))->id;
    QVERIFY(history.setUnit(plate, "nom", "Salle 2, mammographe", "marie"));
    QVERIFY(history.setUnit(plate, "periodicite", "mensuelle", "marie"));
    QVERIFY(history.setUnit(plate, "en_service", "non", "marie"));
    QVERIFY(history.setUnit(plate, "offset", "49.75", "marie"));
    QVERIFY(history.setUnit(plate, "reponse", "logarithmique 1000 2000", "marie"));
    QVERIFY(history.setUnit(plate, "epaisseur_bloc_mm", "40", "marie"));
    QVERIFY(history.setUnit(plate, "plan_mm", "18,5", "marie"));
  }
  const std::string shared = location("departement");
  const std::string back = folder + "/retour.sqlite";
  QProcess report;
  report.start(QStringLiteral(FALVANE_REPORT_PATH),
               {QStringLiteral("--copy-history"), QString::fromStdString(original), QString::fromStdString(shared)});
  QVERIFY(report.waitForFinished(120000));
  const QString said = QString::fromUtf8(report.readAllStandardOutput());
  QVERIFY2(report.exitCode() == 0, qPrintable(said + QString::fromUtf8(report.readAllStandardError())));
  QVERIFY2(said.startsWith(QStringLiteral("31 images, 1 commentaire et 2 références copiés de ")), qPrintable(said));
  {
    HistoryDatabase from, to;
    QVERIFY(from.open(shared));
    QVERIFY(to.openFile(back));
    HistoryCopyCheck check;
    std::string problem;
    QVERIFY2(copyHistory(from, to, check, problem), problem.c_str());
    QCOMPARE(check.images, std::size_t(31));
    QCOMPARE(check.marks, std::size_t(2));
    QCOMPARE(check.comments, std::size_t(1));
    QCOMPARE(check.compared, std::size_t(31));
  }
  std::vector<std::string> reports;
  std::vector<std::vector<ImageRecord>> contents;
  for (const std::string& where : {original, shared, back}) {
    HistoryDatabase history;
    QVERIFY2(history.open(where), history.error().c_str());
    reports.push_back(baselineReport(history, uids, BaselineCriteria()));
    contents.push_back(history.records());
    QCOMPARE(int(history.marks().size()), 2);
    // The comment as it was written: the same words, by the same person, at the same moment.
    const std::optional<ImageComment> comment = history.comment("1.2.840.12");
    QVERIFY(comment);
    QCOMPARE(comment->comment, std::string("écran nettoyé ; contrôle refait"));
    QCOMPARE(comment->setBy, std::string("hélène"));
    QCOMPARE(comment->setAt, std::string("2025-03-25T08:15:00Z"));
    const std::vector<ImageRecord::Uniformity> judgments = history.judgments("1.2.840.13");
    QCOMPARE(judgments.size(), std::size_t(2));
    QCOMPARE(judgments[0].verdict, std::string("Conforme"));
    QCOMPARE(judgments[1].criteria, std::string("tolerance_pv=1\n"));
    QCOMPARE(judgments[1].judgedBy, std::string("paul"));
    const UnitEntry plate = *history.unitOf(image("x", "", "PL02"));
    QCOMPARE(plate.name, std::string("Salle 2, mammographe"));
    QCOMPARE(plate.periodicity, kMonthly);
    QVERIFY(!plate.inService);
    QCOMPARE(plate.darkLevel, 49.75);
    QCOMPARE(plate.response, std::string("logarithmique 1000 2000"));
    QCOMPARE(plate.blockThicknessMm, 40.0);
    QCOMPARE(plate.planeMm, 18.5);
    QVERIFY(std::isnan(history.unitOf(image("x", "", "PL01"))->blockThicknessMm));
    QCOMPARE(history.unitOf(image("x", "", "PL01"))->name, std::string());
    QVERIFY(std::isnan(history.unitOf(image("x", "", "PL01"))->darkLevel));
  }
  QCOMPARE(reports[1], reports[0]);
  QCOMPARE(reports[2], reports[0]);
  QVERIFY(QString::fromLatin1(QByteArray::fromStdString(reports[0])).contains(QStringLiteral("hors tol")));
  for (std::size_t copy = 1; copy < contents.size(); ++copy) {
    QCOMPARE(contents[copy].size(), contents[0].size());
    for (std::size_t i = 0; i < contents[0].size(); ++i) {
      std::string difference;
      QVERIFY2(sameRecord(contents[0][i], contents[copy][i], difference), difference.c_str());
      QCOMPARE(contents[copy][i].baseline, contents[0][i].baseline);
    }
  }
  // The department's PDF report, made from the shared history, covers both sites.
  QProcess pdf;
  pdf.start(QStringLiteral(FALVANE_REPORT_PATH), {QStringLiteral("--history"), QString::fromStdString(shared),
                                                  QStringLiteral("-o"), QString::fromStdString(folder + "/rapport.pdf")});
  QVERIFY(pdf.waitForFinished(120000));
  QVERIFY2(pdf.exitCode() == 0, pdf.readAllStandardError().constData());
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {QString::fromStdString(folder + "/rapport.pdf"), QStringLiteral("-")});
  QVERIFY(text.waitForFinished(60000));
  const QString words = QString::fromUtf8(text.readAllStandardOutput());
  QVERIFY2(words.contains(QStringLiteral("CHU Nord")) && words.contains(QStringLiteral("Clinique Sainte-Thérèse")),
           qPrintable(words.left(400)));
  // A value changed in the copy is found by the comparison.
  ImageRecord changed = contents[2][3];
  changed.circles[1].sd += 1e-9;
  std::string difference;
  QVERIFY(!sameRecord(contents[0][3], changed, difference));
  QVERIFY(QString::fromStdString(difference).contains(QStringLiteral("ROI")));
}

void TestHistory::serverAddressesAndPasswords_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("said");  // the beginning of what is said
  QTest::newRow("a password in the address") << "postgresql://marie:Secret-99@serveur:5432/qc"
                                            << "postgresql://marie@serveur:5432/qc : pas de mot de passe";
  QTest::newRow("no database") << "postgresql://marie@serveur:5432/" << "postgresql://marie@serveur:5432/ : adresse refusée";
  QTest::newRow("no server") << "postgresql:///qc" << "postgresql:///qc : adresse refusée";
  QTest::newRow("nothing listens") << "postgres://marie@127.0.0.1:1/qc" << "postgres://marie@127.0.0.1:1/qc : ";
}

void TestHistory::serverAddressesAndPasswords() {
  QFETCH(QString, address);
  QFETCH(QString, said);
  // A password in the settings, which no message may show.
  const std::string settings = configFolder + "/falvane/falvane.ini";
  std::filesystem::create_directories(configFolder + "/falvane");
  std::ofstream(settings) << "[historique]\nmot_de_passe=Secret-99\n";
  ::chmod(settings.c_str(), 0600);
  HistoryDatabase history;
  QVERIFY(!history.open(address.toStdString()));
  std::filesystem::remove(settings);
  const QString error = QString::fromStdString(history.error());
  QVERIFY2(error.startsWith(said), qPrintable(error));
  QVERIFY2(!error.contains(QStringLiteral("Secret-99")), qPrintable(error));
  QVERIFY(!history.record(image("1", "2026-12-01T09:00:00")));
}

void TestHistory::passwordOnlyFromAPrivateSettingsFile() {
  // [historique] base names the server; mot_de_passe is taken only from a file of mode 600.
  const std::string settings = configFolder + "/falvane/falvane.ini";
  std::filesystem::create_directories(configFolder + "/falvane");
  const std::string address = server ? location("h") : std::string("postgresql://falvane@127.0.0.1:5432/qc");
  std::ofstream(settings) << "[historique]\nfichier=/tmp/ignoré.sqlite\nbase=" << address << "\nmot_de_passe="
                          << PostgresServer::password() << "\n";
  for (const mode_t mode : {mode_t(0644), mode_t(0600)}) {
    ::chmod(settings.c_str(), mode);
    std::vector<std::string> problems;
    const HistorySettings read = readHistorySettings(settings, problems);
    QCOMPARE(read.database, address);
    QCOMPARE(read.password, std::string(mode == 0600 ? PostgresServer::password() : ""));
    QCOMPARE(int(problems.size()), mode == 0600 ? 0 : 1);
    if (mode != 0600)
      QCOMPARE(problems.front(), "[historique] mot_de_passe ignoré : " + settings +
                                     " est lisible par d'autres utilisateurs (chmod 600 " + settings + ")");
    QCOMPARE(historyPassword(), read.password);
    if (!server)
      continue;
    // Without the password file, the server is reached with the settings' password only.
    ScopedEnvironment noPassFile("PGPASSFILE", QByteArray::fromStdString(folder + "/absent"));
    HistoryDatabase history;
    QCOMPARE(history.open(address), mode == 0600);
    QVERIFY2(!QString::fromStdString(history.error()).contains(QString::fromLatin1(PostgresServer::password())),
             history.error().c_str());
  }
  std::filesystem::remove(settings);
  // An address that is not one is refused, and the file is taken again.
  std::vector<std::string> problems;
  std::ofstream(settings) << "[historique]\nbase=serveur:5432/qc\nfichier=/srv/h.sqlite\n";
  QCOMPARE(readHistorySettings(settings, problems).database, std::string("/srv/h.sqlite"));
  QCOMPARE(problems, std::vector<std::string>{settings + " [historique] base : valeur refusée « serveur:5432/qc »"});
  std::filesystem::remove(settings);
}

void TestHistory::aStepWrittenInSqliteWordsServesBoth() {
  // A later version's table, written as for SQLite: on both kinds its text compares with the
  // images' UIDs byte by byte, and its numbers keep every digit.
  const std::string path = location("step");
  HistoryDatabase history;
  QVERIFY2(history.open(path), history.error().c_str());
  for (const char* uid : {"1.2.5.9", "1.2.50.1"})
    QVERIFY(history.record(image(uid, "2026-12-01T09:00:00")));
  {
    QSqlDatabase raw = rawDatabase(path, "step");
    QVERIFY(raw.open());
    QSqlQuery query(raw);
    const HistoryDialect dialect(history.backend());
    QVERIFY2(query.exec(dialect.statement("CREATE TABLE notes (sop_instance_uid TEXT PRIMARY KEY, note TEXT NOT NULL, "
                                          "weight REAL)")),
             qPrintable(query.lastError().text()));
    for (const char* uid : {"1.2.50.1", "1.2.5.9"}) {
      query.prepare(QStringLiteral("INSERT INTO notes (sop_instance_uid, note, weight) VALUES (?, 'vu', ?)"));
      query.addBindValue(QString::fromLatin1(uid));
      query.addBindValue(0.1 / 3.0);
      QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    QVERIFY2(query.exec(QStringLiteral("SELECT n.sop_instance_uid, n.weight FROM notes n JOIN images i "
                                       "ON i.sop_instance_uid = n.sop_instance_uid ORDER BY n.sop_instance_uid")),
             qPrintable(query.lastError().text()));
    QStringList order;
    while (query.next()) {
      order << query.value(0).toString();
      QCOMPARE(query.value(1).toDouble(), 0.1 / 3.0);
    }
    QCOMPARE(order, (QStringList{"1.2.5.9", "1.2.50.1"}));
    raw.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("step"));
}

QTEST_GUILESS_MAIN(TestHistory)
void TestHistory::unitsEnterTheRegisterWithTheirFirstImage() {
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  // A CR plate received by a node, then seen again from a workstation and from another node: its
  // site, kind and node are those of its first image.
  ImageRecord first = image("1", "2026-08-03T08:15:00");
  first.kind = "CR";
  first.receivedBy = "FALVANE@poste1";
  QVERIFY2(history.record(first), history.error().c_str());
  ImageRecord later = image("2", "2026-08-10T08:20:00");
  later.institution = "Autre site";
  later.kind = "DR";
  later.receivedBy = "FALVANE@poste2";
  QVERIFY(history.record(later));
  // Another model with the same serial number and plate is another unit.
  ImageRecord other = image("3", "2026-08-04T09:00:00");
  other.model = "DR 5000";
  other.kind = "DR";
  QVERIFY(history.record(other));
  const std::vector<UnitEntry> units = history.units();
  QCOMPARE(units.size(), std::size_t(2));
  const UnitEntry cr = *history.unitOf(first);
  QCOMPARE(cr.site, std::string("Clinique Sainte-Thérèse"));
  QCOMPARE(cr.kind, std::string("CR"));
  QCOMPARE(cr.nodes, std::vector<std::string>{"FALVANE@poste1"});
  QVERIFY(cr.answersFor("FALVANE@poste1"));
  QVERIFY(!cr.answersFor("FALVANE@poste2"));
  QCOMPARE(cr.images, 2);
  QCOMPARE(cr.lastAcquired, std::string("2026-08-10T08:20:00"));
  QCOMPARE(cr.periodicity, kWeekly);
  const UnitEntry dr = *history.unitOf(other);
  QCOMPARE(dr.model, std::string("DR 5000"));
  QVERIFY(dr.nodes.empty());  // recorded by a workstation: no node answers for it
  QCOMPARE(dr.images, 1);
  // The days of its judged images, each once; an image without a judgment does not count.
  ImageRecord unjudged = image("4", "2026-08-17T08:00:00");
  unjudged.uniformity.reset();
  QVERIFY(history.record(unjudged));
  ImageRecord sameDay = image("5", "2026-08-10T17:00:00");
  QVERIFY(history.record(sameDay));
  QCOMPARE(history.judgedDays(cr.id), (std::vector<std::string>{"2026-08-03", "2026-08-10"}));
}

void TestHistory::unitChangesAreCheckedAndRecorded_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("taken");
  QTest::addColumn<QString>("recorded");  // as the change and the register say it
  QTest::newRow("name with accents") << "nom" << "Salle 2, mammographe sénologie" << true << "Salle 2, mammographe sénologie";
  QTest::newRow("site") << "site" << "Hôpital Nord" << true << "Hôpital Nord";
  QTest::newRow("monthly") << "periodicite" << "mensuelle" << true << "mensuelle";
  QTest::newRow("every 10 days") << "periodicite" << "10" << true << "tous les 10 jours";
  QTest::newRow("0 days") << "periodicite" << "0" << false << "";
  QTest::newRow("a word") << "periodicite" << "souvent" << false << "";
  QTest::newRow("out of service") << "en_service" << "non" << true << "non";
  QTest::newRow("yes and no only") << "en_service" << "peut-être" << false << "";
  QTest::newRow("nodes") << "noeuds" << " A@h1 , B@h2,," << true << "A@h1,B@h2";
  QTest::newRow("dark level") << "offset" << "50,5" << true << "50.5";
  QTest::newRow("dark level: the settings'") << "offset" << "" << true << "";
  QTest::newRow("dark level: a word") << "offset" << "noir" << false << "";
  QTest::newRow("logarithmic response") << "reponse" << "Logarithmique 1250,5  -3000" << true << "logarithmique 1250.5 -3000";
  QTest::newRow("square-root response") << "reponse" << "racine 12 0" << true << "racine 12 0";
  QTest::newRow("response without its coefficients") << "reponse" << "racine 12" << false << "";
  QTest::newRow("response with a zero slope") << "reponse" << "logarithmique 0 5" << false << "";
  QTest::newRow("tomosynthesis block") << "epaisseur_bloc_mm" << "40" << true << "40";
  QTest::newRow("tomosynthesis block with a comma") << "epaisseur_bloc_mm" << " 40,5 " << true << "40.5";
  QTest::newRow("tomosynthesis block: the settings'") << "epaisseur_bloc_mm" << "" << true << "";
  QTest::newRow("plane height") << "plan_mm" << "30" << true << "30";
  QTest::newRow("plane height: half the block") << "plan_mm" << "" << true << "";
  QTest::newRow("plane height: a word") << "plan_mm" << "milieu" << false << "";
  QTest::newRow("unknown field") << "couleur" << "rouge" << false << "";
}

void TestHistory::unitChangesAreCheckedAndRecorded() {
  QFETCH(QString, field);
  QFETCH(QString, value);
  QFETCH(bool, taken);
  QFETCH(QString, recorded);
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  QVERIFY(history.record(image("1", "2026-08-03T08:15:00")));
  const UnitEntry before = history.units().front();
  QCOMPARE(history.setUnit(before.id, field.toStdString(), value.toStdString(), "marie"), taken);
  // Read through another connection, as another workstation sees it.
  HistoryDatabase other;
  QVERIFY(other.open(location("h")));
  const std::vector<UnitChange> changes = other.unitChanges(before.id);
  if (!taken) {
    QVERIFY(!history.error().empty());
    QVERIFY(changes.empty());
    return;
  }
  QCOMPARE(changes.size(), std::size_t(1));
  QCOMPARE(changes[0].changedBy, std::string("marie"));
  QCOMPARE(changes[0].field, field.toStdString());
  QCOMPARE(changes[0].newValue, recorded.toStdString());
  QVERIFY(QDateTime::fromString(QString::fromStdString(changes[0].changedAt), Qt::ISODate).isValid());
  const UnitEntry after = *other.unit(before.id);
  if (field == "nom")
    QCOMPARE(after.name, recorded.toStdString());
  else if (field == "site")
    QCOMPARE(changes[0].oldValue, before.site);
  else if (field == "periodicite")
    QCOMPARE(periodicityText(after.periodicity), recorded.toStdString());
  else if (field == "en_service")
    QVERIFY(!after.inService && !after.retiredAt.empty());
  else if (field == "noeuds")
    QCOMPARE(after.nodes, (std::vector<std::string>{"A@h1", "B@h2"}));
  else if (field == "offset")
    QVERIFY(value.isEmpty() ? std::isnan(after.darkLevel) : after.darkLevel == 50.5);
  else if (field == "reponse")
    QCOMPARE(after.response, recorded.toStdString());
  else if (field == "epaisseur_bloc_mm")
    QVERIFY(value.isEmpty() ? std::isnan(after.blockThicknessMm) : after.blockThicknessMm == recorded.toDouble());
  else if (field == "plan_mm")
    QVERIFY(value.isEmpty() ? std::isnan(after.planeMm) : after.planeMm == recorded.toDouble());
  if (field == "site")
    QCOMPARE(after.site, recorded.toStdString());
  // An unknown unit is refused.
  QVERIFY(!history.setUnit(before.id + 100, field.toStdString(), value.toStdString(), "marie"));
}

void TestHistory::tomosynthesisFieldsKeepTheSettingsRanges_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("value");
  QTest::addColumn<double>("stored");  // NaN: refused
  QTest::addColumn<QString>("range");  // as the refusal says it
  const double refused = std::nan("");
  QTest::newRow("the thinnest block") << "epaisseur_bloc_mm" << "1" << 1.0 << "";
  QTest::newRow("the thickest block") << "epaisseur_bloc_mm" << "200" << 200.0 << "";
  QTest::newRow("a block thinner than 1 mm") << "epaisseur_bloc_mm" << "0,99" << refused << "de 1 à 200";
  QTest::newRow("a block beyond 200 mm") << "epaisseur_bloc_mm" << "200.5" << refused << "de 1 à 200";
  QTest::newRow("a block in words") << "epaisseur_bloc_mm" << "quarante" << refused << "de 1 à 200";
  QTest::newRow("the plane on the support") << "plan_mm" << "0" << 0.0 << "";
  QTest::newRow("the highest plane") << "plan_mm" << "200,0" << 200.0 << "";
  QTest::newRow("a plane below the support") << "plan_mm" << "-0,5" << refused << "de 0 à 200";
  QTest::newRow("a plane beyond 200 mm") << "plan_mm" << "201" << refused << "de 0 à 200";
}

// The block and the plane take what [tomosynthese] takes; a value refused says the range and
// changes nothing, one taken reads back and is cleared again by an empty value.
void TestHistory::tomosynthesisFieldsKeepTheSettingsRanges() {
  QFETCH(QString, field);
  QFETCH(QString, value);
  QFETCH(double, stored);
  QFETCH(QString, range);
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  QVERIFY(history.record(image("1", "2026-08-03T08:15:00")));
  const long long id = history.units().front().id;
  const auto held = [&](const UnitEntry& unit) { return field == "plan_mm" ? unit.planeMm : unit.blockThicknessMm; };
  const bool taken = history.setUnit(id, field.toStdString(), value.toStdString(), "marie");
  HistoryDatabase other;
  QVERIFY(other.open(location("h")));
  if (std::isnan(stored)) {
    QVERIFY(!taken);
    const QString reason = QString::fromStdString(history.error());
    QVERIFY2(reason.startsWith(field + QStringLiteral(" : valeur refusée « ") + value + QStringLiteral(" »")),
             qPrintable(reason));
    QVERIFY2(reason.contains(range), qPrintable(reason));
    QVERIFY(std::isnan(held(*other.unit(id))));
    QVERIFY(other.unitChanges(id).empty());
    return;
  }
  QVERIFY2(taken, history.error().c_str());
  QCOMPARE(held(*other.unit(id)), stored);
  QVERIFY(history.setUnit(id, field.toStdString(), "", "paul"));
  QVERIFY(std::isnan(held(*other.unit(id))));
  const std::vector<UnitChange> changes = other.unitChanges(id);
  QCOMPARE(changes.size(), std::size_t(2));
  QCOMPARE(changes[0].oldValue, std::string());
  QCOMPARE(QString::fromStdString(changes[0].newValue).toDouble(), stored);
  QCOMPARE(changes[1].oldValue, changes[0].newValue);
  QCOMPARE(changes[1].newValue, std::string());
  QCOMPARE(changes[1].changedBy, std::string("paul"));
}

void TestHistory::anAlertIsClaimedOnceForTheDepartment() {
  HistoryDatabase one, two;
  QVERIFY2(one.open(location("h")), one.error().c_str());
  QVERIFY(two.open(location("h")));
  QVERIFY(one.record(image("1", "2026-08-03T08:15:00")));
  const long long unit = one.units().front().id;
  // Two writers claim the same events at the same time: each is claimed by exactly one of them.
  std::vector<int> claimedBy(40, 0);
  const auto claim = [&](HistoryDatabase& history, int writer) {
    for (int event = 0; event < 40; ++event) {
      bool first = false;
      QVERIFY2(history.claimAlert("manquant|" + std::to_string(event), "manquant", unit, "sujet", "n" + std::to_string(writer), first),
               history.error().c_str());
      if (first)
        claimedBy[static_cast<std::size_t>(event)] += 1;
    }
  };
  claim(one, 1);
  claim(two, 2);
  for (int count : claimedBy)
    QCOMPARE(count, 1);
  // In separate processes at once, on the same history.
  const std::string path = location("h");
  std::vector<pid_t> children;
  for (int writer = 0; writer < 3; ++writer) {
    const pid_t child = ::fork();
    if (child == 0) {
      HistoryDatabase own;
      int firsts = 0;
      if (own.open(path))
        for (int event = 0; event < 30; ++event) {
          bool first = false;
          if (own.claimAlert("image|" + std::to_string(event), "image", unit, "s", "w", first) && first)
            ++firsts;
        }
      ::_exit(firsts);
    }
    children.push_back(child);
  }
  int total = 0;
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(WIFEXITED(status));
    total += WEXITSTATUS(status);
  }
  QCOMPARE(total, 30);
}

void TestHistory::aJudgmentMadeAgainKeepsTheEarlierOnes() {
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  ImageRecord first = image("1", "2026-08-03T08:15:00");
  first.uniformity->criteria = "tolerance_pv=15\n";
  first.uniformity->maxDPv = 6.0;
  QVERIFY(history.record(first));
  ImageRecord::Uniformity again = *first.uniformity;
  again.criteria = "tolerance_pv=5\n";
  again.verdict = "Non conforme";
  again.failedCriteria = "écart PV max 6,00 % > 5,00 %";
  QVERIFY2(history.rejudge("1", again, {{1, 1111.0, 10.0, 111.1}}, "paul"), history.error().c_str());
  const ImageRecord found = *history.find("1");
  QCOMPARE(found.uniformity->verdict, std::string("Non conforme"));
  QCOMPARE(found.uniformity->criteria, std::string("tolerance_pv=5\n"));
  QCOMPARE(found.uniformity->judgedBy, std::string("paul"));
  QCOMPARE(found.uniformity->judgments, 2);
  QCOMPARE(found.circles.size(), std::size_t(1));
  QCOMPARE(found.circles[0].mean, 1111.0);
  const std::vector<ImageRecord::Uniformity> all = history.judgments("1");
  QCOMPARE(all.size(), std::size_t(2));
  QCOMPARE(all[0].verdict, std::string("Conforme"));
  QCOMPARE(all[0].criteria, std::string("tolerance_pv=15\n"));
  QCOMPARE(all[1].verdict, std::string("Non conforme"));
  // Recorded again as the window measures it, with the first criteria: the new judgment stays.
  QVERIFY(history.record(first));
  QCOMPARE(history.find("1")->uniformity->verdict, std::string("Non conforme"));
  QCOMPARE(history.judgments("1").size(), std::size_t(2));
  // An image the history does not hold cannot be judged again.
  QVERIFY(!history.rejudge("9", again, {}, "paul"));
}

void TestHistory::aFindingNamesItsTest_data() {
  QTest::addColumn<QString>("test");
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("2D, non conforming") << "" << "Non conforme"
                                      << QStringList{QStringLiteral("Homogénéité non conforme : d_PV 16,0 % > 15 %")};
  QTest::newRow("plane, non conforming")
      << "tomosynthèse" << "Non conforme"
      << QStringList{QStringLiteral("Homogénéité de l'image reconstruite non conforme : d_PV 16,0 % > 15 %")};
  QTest::newRow("plane, not evaluable")
      << "tomosynthèse" << "Non évaluable"
      << QStringList{QStringLiteral("Homogénéité de l'image reconstruite non évaluable : d_PV 16,0 % > 15 %")};
  QTest::newRow("plane, conforming") << "tomosynthèse" << "Conforme" << QStringList();
}

// Findings are read away from their record (in a mail, in the report's list of non-conformities):
// a reconstructed plane's names its test.
void TestHistory::aFindingNamesItsTest() {
  QFETCH(QString, test);
  QFETCH(QString, verdict);
  QFETCH(QStringList, expected);
  ImageRecord record = image("p", "2026-08-03T08:15:00");
  record.test = test.toStdString();
  record.uniformity->verdict = verdict.toStdString();
  record.uniformity->failedCriteria = "d_PV 16,0 % > 15 %";
  QStringList found;
  for (const std::string& finding : imageFindings(record, nullptr, BaselineCriteria()))
    found << QString::fromStdString(finding);
  QCOMPARE(found, expected);
}

void TestHistory::aNewReferenceIsJudgedAgainstTheOneBefore() {
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  QVERIFY(history.record(image("a", "2026-08-03T08:15:00")));
  QVERIFY(history.record(image("b", "2026-08-10T08:15:00")));
  ImageRecord tube = image("c", "2026-08-17T08:15:00");
  tube.filter = "SILVER";
  tube.mas = 58.0;  // +16 %
  QVERIFY(history.record(tube));
  QVERIFY(history.record(image("d", "2026-08-24T08:15:00")));
  QVERIFY(history.markBaseline("c", "changement de tube"));
  // The first image is judged against nothing; the new reference against the one it replaces,
  // the images after it against it.
  QVERIFY(!history.judgingReferenceOf(*history.find("a")));
  QCOMPARE(history.judgingReferenceOf(*history.find("b"))->image.sopInstanceUid, std::string("a"));
  QCOMPARE(history.judgingReferenceOf(*history.find("c"))->image.sopInstanceUid, std::string("a"));
  QCOMPARE(history.judgingReferenceOf(*history.find("d"))->image.sopInstanceUid, std::string("c"));
  QCOMPARE(history.baselineOf(*history.find("c"))->image.sopInstanceUid, std::string("c"));
  const ImageRecord c = *history.find("c");
  const std::optional<Reference> before = history.judgingReferenceOf(c);
  const std::vector<std::string> findings = imageFindings(c, &*before, BaselineCriteria());
  QCOMPARE(findings.size(), std::size_t(2));
  QVERIFY2(QString::fromStdString(findings[0]).startsWith("mAs : 58,0 pour 50,0 à la référence du 03/08/2026, écart 16,0 % > 10,0 %"),
           findings[0].c_str());
  QVERIFY2(QString::fromStdString(findings[1]).startsWith("filtre différent de la référence (SILVER au lieu de MOLYBDENUM)"),
           findings[1].c_str());
  // A second marked reference is judged against the first marked one.
  QVERIFY(history.markBaseline("d", "test"));
  QCOMPARE(history.judgingReferenceOf(*history.find("d"))->image.sopInstanceUid, std::string("c"));
}

void TestHistory::imagesJudgedAgainFromTheirFiles() {
  // Three images recorded with a PV tolerance of 15 %: a heel of 12 % passes. Judged again at
  // 2 %, the two files still there fail; the removed one is named and keeps its judgment.
  const std::string images = folder + "/images é";
  std::filesystem::create_directories(images + "/ROIs");
  std::ofstream(images + "/ROIs/set CR et DR(18x24).csv") << "ROI,x,y,radius\n1,0,1,0.5\n";
  ExaminationSettings settings;
  settings.rois = roiSetIn(images + "/ROIs/", "CR et DR");
  settings.uniformity.marginMm = 0;
  settings.uniformity.minFieldCm2 = 0;  // images of 7.2 cm²
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    DicomFixture fixture = smallImage();
    fixture.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0008, 0x0021, "2026080" + std::to_string(3 + i))
        .set(0x0008, 0x0031, "081500").set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01")
        .set(0x0008, 0x0018, "2.25.77" + std::to_string(i));
    // 1000 at the chest wall, 12 % less at the far edge, and a checkerboard's noise.
    fixture.pixel = [](unsigned x, unsigned y) { return 1000.0 * (1.0 - 0.12 * y / 240.0) + 20 * ((x + y) % 2); };
    paths.push_back(images + "/" + std::to_string(i) + ".dcm");
    fixture.write(paths.back());
  }
  ExportRequest request;
  request.examination = settings;
  request.history = &history;
  request.historyFile = location("h");
  request.decodeApart = false;
  {
    ExportRun run(request);
    QVERIFY(run.open());
    for (const std::string& path : paths)
      QCOMPARE(run.add(path).kind, ImageOutcome::Block);
  }
  const ImageRecord recorded = *history.find("2.25.770");
  QCOMPARE(recorded.uniformity->verdict, std::string("Conforme"));
  QVERIFY2(recorded.uniformity->maxDPv > 2.0 && recorded.uniformity->maxDPv < 15.0,
           std::to_string(recorded.uniformity->maxDPv).c_str());
  QCOMPARE(criteriaValue(recorded.uniformity->criteria, "tolerance_pv"), std::string("15"));
  QCOMPARE(criteriaValue(recorded.uniformity->criteria, "rois"), std::string("set CR et DR(18x24).csv"));
  std::filesystem::remove(paths[2]);
  ExaminationSettings stricter = settings;
  stricter.uniformity.tolerancePv = 2;
  std::vector<int> told;
  const RejudgeOutcome outcome = rejudgePeriod(history, QDate(2026, 8, 1), QDate(2026, 8, 31), stricter, BaselineCriteria(),
                                               "paul", [&](int done, int) {
                                                 told.push_back(done);
                                                 return true;
                                               });
  QCOMPARE(outcome.rejudged, 2);
  QCOMPARE(outcome.unread.size(), std::size_t(1));
  QVERIFY2(QString::fromStdString(outcome.unread[0]).contains("2.dcm : fichier introuvable"), outcome.unread[0].c_str());
  QCOMPARE(told.back(), 3);
  for (const char* uid : {"2.25.770", "2.25.771"}) {
    const ImageRecord again = *history.find(uid);
    QCOMPARE(again.uniformity->verdict, std::string("Non conforme"));
    QCOMPARE(again.uniformity->judgments, 2);
    QCOMPARE(again.uniformity->judgedBy, std::string("paul"));
    QCOMPARE(criteriaValue(again.uniformity->criteria, "tolerance_pv"), std::string("2"));
    QCOMPARE(history.judgments(uid).front().verdict, std::string("Conforme"));
  }
  QCOMPARE(history.find("2.25.772")->uniformity->verdict, std::string("Conforme"));
  QCOMPARE(history.find("2.25.772")->uniformity->judgments, 1);
  // A file replaced by other bytes since it was recorded is another image: named, not judged.
  DicomFixture other = smallImage(900);
  other.set(0x0008, 0x0018, "2.25.770").set(0x0008, 0x0021, "20260803").set(0x0018, 0x1000, "SN42")
      .set(0x0018, 0x1004, "PL01");
  other.write(paths[0]);
  const RejudgeOutcome changed = rejudgePeriod(history, QDate(2026, 8, 3), QDate(2026, 8, 3), settings, BaselineCriteria(), "paul");
  QCOMPARE(changed.rejudged, 0);
  QCOMPARE(changed.unread.size(), std::size_t(1));
  QVERIFY(QString::fromStdString(changed.unread[0]).contains("a changé"));
}

void TestHistory::baselineReportShowsEachImageWithItsOwnCriteria() {
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  UniformitySettings strict;
  strict.tolerancePv = 5;
  BaselineCriteria tight;
  tight.relativePct = 5;
  QVERIFY(history.record(image("1", "2026-08-03T08:15:00")));
  // Judged at 5 % for its reference and 5 % for d_PV; recorded again with the defaults of today.
  ImageRecord judged = image("2", "2026-08-10T08:15:00", "PL01", 1070.0);
  judged.uniformity->criteria = judgmentCriteria(strict, DetectorResponse(), {}, tight, "set CR et DR(24x30).csv", "1.0");
  judged.uniformity->maxDPv = 6.0;
  judged.uniformity->verdict = "Non conforme";
  judged.uniformity->failedCriteria = "écart de PV 6,0 % > 5,0 %";
  QVERIFY(history.record(judged));
  ImageRecord today = judged;
  today.uniformity->criteria = judgmentCriteria(UniformitySettings(), DetectorResponse(), {}, BaselineCriteria(), "set CR et DR(24x30).csv", "1.1");
  today.uniformity->verdict = "Conforme";
  today.uniformity->failedCriteria.clear();
  QVERIFY(history.record(today));
  const QStringList lines = QString::fromLatin1(QByteArray::fromStdString(baselineReport(history, {"2"}, BaselineCriteria())))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // ROI 1's mean, 7 % from its reference: beyond the 5 % it was judged with, not within today's 10 %.
  const QStringList roi1 = lines.filter(QStringLiteral(";ROI 1 moyenne;"));
  QCOMPARE(roi1.size(), 1);
  QVERIFY2(roi1[0].endsWith(QStringLiteral(";7,00;5,00;hors tolérance")), qPrintable(roi1[0]));
  const QStringList verdict = lines.filter(QStringLiteral(";Homogénéité;"));
  QCOMPARE(verdict.size(), 1);
  QVERIFY2(verdict[0].contains(QStringLiteral("|d_PV| <= 5 %")), qPrintable(verdict[0]));
  QVERIFY2(verdict[0].contains(QStringLiteral("Falvane 1.0")), qPrintable(verdict[0]));
  QVERIFY2(verdict[0].endsWith(QStringLiteral(";Non conforme : écart de PV 6,0 % > 5,0 %")), qPrintable(verdict[0]));
}

void TestHistory::duePeriodsAreCalendarPeriods_data() {
  QTest::addColumn<int>("periodicity");
  QTest::addColumn<QStringList>("images");  // days, sorted
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("today");
  QTest::addColumn<QStringList>("missed");  // first days of the missed periods
  QTest::addColumn<int>("periods");
  // Weeks from Monday 03/08/2026: an image every week (one on a Sunday, one on a Monday) but the
  // week of 17/08; the running week (of 31/08) is not missed yet.
  QTest::newRow("weekly") << kWeekly << QStringList{"2026-08-03", "2026-08-16", "2026-08-24"} << "2026-08-03"
                          << "2026-09-02" << "2026-09-02" << QStringList{"2026-08-17"} << 5;
  // The first image on a Thursday: its week began on the Monday before.
  QTest::newRow("weekly from a Thursday") << kWeekly << QStringList{"2026-08-06"} << "2026-08-06" << "2026-08-17"
                                          << "2026-08-17" << QStringList{"2026-08-10"} << 3;
  // Sunday is still the week: a week ended only on Monday.
  QTest::newRow("week not ended on its Sunday") << kWeekly << QStringList{"2026-08-03"} << "2026-08-03" << "2026-08-16"
                                                << "2026-08-16" << QStringList() << 2;
  QTest::newRow("monthly") << kMonthly << QStringList{"2026-01-31", "2026-03-01"} << "2026-01-31" << "2026-04-30"
                           << "2026-05-01" << QStringList{"2026-02-01", "2026-04-01"} << 4;
  QTest::newRow("31 is monthly too") << 31 << QStringList{"2026-01-15"} << "2026-01-15" << "2026-02-10" << "2026-02-10"
                                     << QStringList() << 2;
  // Within 10 days of the last image: 01 and 08 in the first window, then nothing from 09 to 18,
  // nor from 19 to 28.
  QTest::newRow("rolling 10 days") << 10 << QStringList{"2026-08-01", "2026-08-08"} << "2026-08-01" << "2026-08-25"
                                   << "2026-08-30" << QStringList{"2026-08-09", "2026-08-19"} << 3;
}

void TestHistory::duePeriodsAreCalendarPeriods() {
  QFETCH(int, periodicity);
  QFETCH(QStringList, images);
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, today);
  QFETCH(QStringList, missed);
  QFETCH(int, periods);
  std::vector<QDate> days;
  for (const QString& day : images)
    days.push_back(QDate::fromString(day, Qt::ISODate));
  const std::vector<DueStatus> due = duePeriods(periodicity, days, QDate::fromString(first, Qt::ISODate),
                                                QDate::fromString(last, Qt::ISODate));
  QCOMPARE(int(due.size()), periods);
  // The periods follow each other without gap nor overlap, and each is done exactly when an
  // image falls in it.
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (i > 0)
      QCOMPARE(due[i].period.first, due[i - 1].period.last.addDays(1));
    const bool holds = std::any_of(days.begin(), days.end(), [&](const QDate& d) {
      return d >= due[i].period.first && d <= due[i].period.last;
    });
    QCOMPARE(due[i].done, holds);
    if (periodicity == kWeekly)
      QCOMPARE(due[i].period.first.dayOfWeek(), 1);
    if (isCalendarMonth(periodicity))
      QCOMPARE(due[i].period.first.day(), 1);
  }
  QStringList found;
  for (const DuePeriod& period : missedPeriods(due, QDate::fromString(today, Qt::ISODate)))
    found << period.first.toString(Qt::ISODate);
  QCOMPARE(found, missed);
  if (periodicity == kWeekly && !due.empty())
    QCOMPARE(duePeriodText(due.front().period, kWeekly),
             "semaine du " + due.front().period.first.toString("dd/MM/yyyy").toStdString() + " au " +
                 due.front().period.first.addDays(6).toString("dd/MM/yyyy").toStdString());
}

namespace {

// A plane of a reconstructed tomosynthesis volume of the same unit and detector as image().
ImageRecord plane(const std::string& uid, const std::string& acquired, double snr = 100.0) {
  ImageRecord record = image(uid, acquired, "PL01", 1000.0);
  record.test = kTomosynthesisTest;
  record.plane = 24;
  record.planeHeightMm = 40.5;
  record.uniformity->snrMean = snr;
  return record;
}

std::string weekDay(int week) {
  return QDate(2026, 1, 5).addDays(7 * week).toString(Qt::ISODate).toStdString() + "T09:00:00";
}

}  // namespace

void TestHistory::eachTestIsJudgedAgainstItsOwnReferences() {
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  // The same detector and size class, both tests each week; the 2D image of week 0 a day after
  // the plane, so that taking the other test's first image would be seen.
  for (int week = 0; week < 6; ++week) {
    QVERIFY(history.record(plane("t." + std::to_string(week), weekDay(week))));
    ImageRecord flat = image("d." + std::to_string(week), weekDay(week));
    flat.acquired = QDate(2026, 1, 6).addDays(7 * week).toString(Qt::ISODate).toStdString() + "T09:00:00";
    QVERIFY(history.record(flat));
  }
  QVERIFY(history.markBaseline("d.3", "nouvelle calibration", "marie"));
  QVERIFY(history.markBaseline("t.2", "nouveau volume de référence", "marie"));
  // By hand: the last reference at or before the image among its own test's, else its first.
  const std::map<std::string, std::string> expected = {
      {"t.0", "t.0"}, {"t.1", "t.0"}, {"t.2", "t.2"}, {"t.3", "t.2"}, {"t.5", "t.2"},
      {"d.0", "d.0"}, {"d.2", "d.0"}, {"d.3", "d.3"}, {"d.4", "d.3"}, {"d.5", "d.3"}};
  for (const auto& [uid, reference] : expected) {
    const std::optional<ImageRecord> found = history.find(uid);
    QVERIFY(found);
    const std::optional<Reference> valid = history.baselineOf(*found);
    QVERIFY2(valid, uid.c_str());
    QCOMPARE(valid->image.sopInstanceUid, reference);
    QCOMPARE(valid->image.test, found->test);
  }
  // A new reference is judged against the one before it of its test; the first of each nothing.
  QCOMPARE(history.judgingReferenceOf(*history.find("t.2"))->image.sopInstanceUid, std::string("t.0"));
  QCOMPARE(history.judgingReferenceOf(*history.find("d.3"))->image.sopInstanceUid, std::string("d.0"));
  QVERIFY(!history.judgingReferenceOf(*history.find("t.0")));
  QVERIFY(!history.judgingReferenceOf(*history.find("d.0")));
  // Each first image is a reference of its own test.
  QVERIFY(history.find("t.0")->baseline);
  QVERIFY(history.find("d.0")->baseline);
  QVERIFY(!history.find("t.1")->baseline);
  std::vector<std::string> tomosynthesis;
  for (const Reference& reference : history.references(*history.find("t.4")))
    tomosynthesis.push_back(reference.image.sopInstanceUid);
  QCOMPARE(tomosynthesis, (std::vector<std::string>{"t.0", "t.2"}));
  std::vector<std::string> flat;
  for (const Reference& reference : history.references(*history.find("d.4")))
    flat.push_back(reference.image.sopInstanceUid);
  QCOMPARE(flat, (std::vector<std::string>{"d.0", "d.3"}));
}

void TestHistory::aPlaneKeepsItsTestAndHeightThroughARecordAndACopy() {
  const std::string original = location("poste");
  const std::string copied = location("departement");
  {
    HistoryDatabase history;
    QVERIFY2(history.open(original), history.error().c_str());
    ImageRecord one = plane("t.1", weekDay(0));
    one.plane = 0;
    one.planeHeightMm = 0.5;
    QVERIFY(history.record(one));
    QVERIFY(history.record(plane("t.2", weekDay(1))));
    QVERIFY(history.record(image("d.1", weekDay(0))));
    // Recorded again with another plane: replaced, never doubled.
    ImageRecord again = plane("t.2", weekDay(1));
    again.plane = 31;
    again.planeHeightMm = 52.25;
    QVERIFY(history.record(again));
    QCOMPARE(history.records().size(), std::size_t(3));
  }
  {
    HistoryDatabase from, to;
    QVERIFY(from.open(original));
    QVERIFY(to.open(copied));
    HistoryCopyCheck check;
    std::string problem;
    QVERIFY2(copyHistory(from, to, check, problem), problem.c_str());
    QCOMPARE(check.compared, std::size_t(3));
  }
  for (const std::string& where : {original, copied}) {
    HistoryDatabase history;
    QVERIFY(history.open(where));
    const ImageRecord first = *history.find("t.1"), second = *history.find("t.2"), flat = *history.find("d.1");
    QCOMPARE(first.test, std::string("tomosynthèse"));
    QCOMPARE(first.plane, 0);
    QCOMPARE(first.planeHeightMm, 0.5);
    QCOMPARE(second.plane, 31);
    QCOMPARE(second.planeHeightMm, 52.25);
    QCOMPARE(flat.test, std::string());
    QCOMPARE(flat.plane, -1);
  }
  // The copy's check tells a plane or a test that differs.
  HistoryDatabase history;
  QVERIFY(history.open(copied));
  const ImageRecord kept = *history.find("t.2");
  std::string difference;
  QVERIFY(sameRecord(kept, kept, difference));
  for (const std::function<void(ImageRecord&)>& change :
       std::vector<std::function<void(ImageRecord&)>>{[](ImageRecord& r) { r.plane = 30; },
                                                      [](ImageRecord& r) { r.planeHeightMm = 52.0; },
                                                      [](ImageRecord& r) { r.test.clear(); }}) {
    ImageRecord other = kept;
    change(other);
    QVERIFY(!sameRecord(kept, other, difference));
  }
}

namespace {

// A profile of `planes` planes, each figure its own, the plane `artefact` beyond the tolerance,
// the two ends without neighbours.
ImageRecord::StackProfile profileOf(int planes, int artefact, double gain) {
  ImageRecord::StackProfile profile{"plan", 15.0, planes / 2, {}};
  for (int i = 0; i < planes; ++i) {
    const bool ends = i == 0 || i == planes - 1;
    profile.rows.push_back({i, planes - 1 - i, 0.5 + 4.25 * i, gain * (1000.0 + i), gain * (80.0 + i / 8.0),
                            gain * (990.0 + 2 * i), gain * (70.0 - i / 16.0),
                            ends ? std::nan("") : (i == artefact ? -23.75 : 0.125 * i),
                            i == artefact ? "artefact de plan" : ""});
  }
  return profile;
}

// Where two profiles differ ("" when they are the same, a NaN equal to a NaN).
QString profileDifference(const ImageRecord::StackProfile& a, const ImageRecord::StackProfile& b) {
  const auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  if (a.kind != b.kind || a.tolerancePct != b.tolerancePct || a.analysed != b.analysed)
    return QStringLiteral("kind, tolerance or plane analysed");
  if (a.rows.size() != b.rows.size())
    return QStringLiteral("%1 rows instead of %2").arg(b.rows.size()).arg(a.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    const ImageRecord::ProfileRow &x = a.rows[i], &y = b.rows[i];
    if (x.index != y.index || x.frame != y.frame || !same(x.position, y.position) || !same(x.roiMean, y.roiMean) ||
        !same(x.roiSnr, y.roiSnr) || !same(x.fieldMean, y.fieldMean) || !same(x.fieldSnr, y.fieldSnr) ||
        !same(x.departurePct, y.departurePct) || x.finding != y.finding)
      return QStringLiteral("row %1").arg(i);
  }
  return QString();
}

}  // namespace

void TestHistory::aJudgmentKeepsItsProfileThroughARecordAJudgmentAgainAndACopy() {
  const std::string original = location("profil");
  const std::string copied = location("profil-copie");
  const ImageRecord::StackProfile first = profileOf(12, 7, 1.0), replaced = profileOf(10, 3, 1.5),
                                  later = profileOf(12, 4, 0.75);
  {
    HistoryDatabase history;
    QVERIFY2(history.open(original), history.error().c_str());
    ImageRecord volume = plane("t.1", weekDay(0));
    volume.uniformity->profile = first;
    QVERIFY2(history.record(volume), history.error().c_str());
    QCOMPARE(profileDifference(first, history.find("t.1")->uniformity->profile), QString());
    // A 2D image has none.
    QVERIFY(history.record(image("d.1", weekDay(0))));
    QCOMPARE(history.find("d.1")->uniformity->profile.kind, std::string());
    QVERIFY(history.find("d.1")->uniformity->profile.rows.empty());
    // Recorded again with the same criteria: its profile is replaced, never doubled.
    volume.uniformity->profile = replaced;
    QVERIFY2(history.record(volume), history.error().c_str());
    QCOMPARE(profileDifference(replaced, history.find("t.1")->uniformity->profile), QString());
    // With other criteria the judgment stays as it was, and its profile with it.
    ImageRecord otherCriteria = volume;
    otherCriteria.uniformity->criteria = "autres critères";
    otherCriteria.uniformity->profile = later;
    QVERIFY(history.record(otherCriteria));
    QCOMPARE(profileDifference(replaced, history.find("t.1")->uniformity->profile), QString());
    // Judged again: the new judgment has its own profile, the earlier one keeps its.
    ImageRecord::Uniformity again = *otherCriteria.uniformity;
    QVERIFY2(history.rejudge("t.1", again, volume.circles, "marie"), history.error().c_str());
    QCOMPARE(profileDifference(later, history.find("t.1")->uniformity->profile), QString());
    const std::vector<ImageRecord::Uniformity> judgments = history.judgments("t.1");
    QCOMPARE(judgments.size(), std::size_t(2));
    QCOMPARE(profileDifference(replaced, judgments[0].profile), QString());
    QCOMPARE(profileDifference(later, judgments[1].profile), QString());
  }
  {
    HistoryDatabase from, to;
    QVERIFY(from.open(original));
    QVERIFY(to.open(copied));
    HistoryCopyCheck check;
    std::string problem;
    QVERIFY2(copyHistory(from, to, check, problem), problem.c_str());
    QCOMPARE(check.compared, std::size_t(2));
  }
  HistoryDatabase history;
  QVERIFY(history.open(copied));
  const std::vector<ImageRecord::Uniformity> judgments = history.judgments("t.1");
  QCOMPARE(judgments.size(), std::size_t(2));
  QCOMPARE(profileDifference(replaced, judgments[0].profile), QString());
  QCOMPARE(profileDifference(later, judgments[1].profile), QString());
  // The copy's check tells a profile that differs, by a figure or by a row.
  const ImageRecord kept = *history.find("t.1");
  std::string difference;
  QVERIFY(sameRecord(kept, kept, difference));
  for (const std::function<void(ImageRecord&)>& change : std::vector<std::function<void(ImageRecord&)>>{
           [](ImageRecord& r) { r.uniformity->profile.rows[5].fieldSnr += 0.5; },
           [](ImageRecord& r) { r.uniformity->profile.rows[4].finding.clear(); },
           [](ImageRecord& r) { r.uniformity->profile.rows.pop_back(); },
           [](ImageRecord& r) { r.uniformity->profile.tolerancePct = 10.0; }}) {
    ImageRecord other = kept;
    change(other);
    QVERIFY(!sameRecord(kept, other, difference));
    QCOMPARE(difference, std::string("t.1 : profil différent"));
  }
}

void TestHistory::aSixthVersionHistoryHoldsOnlyThe2DTest() {
  const std::string path = location("v6");
  {
    QSqlDatabase old = rawDatabase(path, "old");
    QVERIFY(old.open());
    QSqlQuery query(old);
    const HistoryDialect dialect(onServer() ? HistoryBackend::Postgresql : HistoryBackend::Sqlite);
    QStringList statements;
    for (int step = 1; step <= 6; ++step)
      statements += dialect.step(step);
    statements += dialect.writeVersion(6);
    for (const QString& statement : statements)
      QVERIFY2(query.exec(statement), qPrintable(statement + " : " + query.lastError().text()));
    QVERIFY(query.exec("INSERT INTO units VALUES (1, 'Acme', 'CR 3000', 'SN42')"));
    QVERIFY(query.exec("INSERT INTO detectors (id, unit_id, detector_id) VALUES (1, 1, 'PL01')"));
    for (int i = 1; i <= 2; ++i)
      QVERIFY(query.exec(QStringLiteral("INSERT INTO images (id, sop_instance_uid, detector, acquired, kvp, mas, "
                                        "size_class, recorded) VALUES (%1, 'old.%1', 1, '2026-01-0%1T08:00:00', 28, "
                                        "50, '24x30', '2026-01-01T08:00:00')").arg(i)));
    QVERIFY(numbersFollow(query));
    old.close();
  }
  QSqlDatabase::removeDatabase("old");
  HistoryDatabase history;
  QVERIFY2(history.open(path), history.error().c_str());
  QCOMPARE(history.schemaVersion(), HistoryDatabase::kSchemaVersion);
  QCOMPARE(history.find("old.2")->test, std::string());
  QCOMPARE(history.find("old.2")->plane, -1);
  QCOMPARE(history.baselineOf(*history.find("old.2"))->image.sopInstanceUid, std::string("old.1"));
  // A first plane of the unit is the first reference of its own test, not compared with them.
  QVERIFY(history.record(plane("t.1", "2026-01-03T08:00:00")));
  QCOMPARE(history.baselineOf(*history.find("t.1"))->image.sopInstanceUid, std::string("t.1"));
  QVERIFY(!history.judgingReferenceOf(*history.find("t.1")));
  QCOMPARE(history.units().front().testsDue().size(), std::size_t(2));
  // A unit of an older history has no block nor plane of its own: the settings' apply.
  QVERIFY(std::isnan(history.units().front().blockThicknessMm));
  QVERIFY(std::isnan(history.units().front().planeMm));
}

void TestHistory::aTomosynthesisUnitIsDueBothTests() {
  HistoryDatabase history;
  QVERIFY2(history.open(location("h")), history.error().c_str());
  // The 2D test every week from week 0; planes from week 1, none in week 3; an undated plane.
  for (int week = 0; week < 5; ++week)
    QVERIFY(history.record(image("d." + std::to_string(week), weekDay(week))));
  QCOMPARE(history.units().front().testsDue(), std::vector<std::string>{std::string()});
  QVERIFY(history.units().front().firstAcquiredFor(kTomosynthesisTest).empty());
  for (int week : {1, 2, 4})
    QVERIFY(history.record(plane("t." + std::to_string(week), weekDay(week))));
  QVERIFY(history.record(plane("t.undated", "")));
  const UnitEntry unit = history.units().front();
  QCOMPARE(unit.tomosynthesisImages, 4);
  QCOMPARE(unit.testsDue(), (std::vector<std::string>{std::string(), "tomosynthèse"}));
  QCOMPARE(unit.firstAcquiredFor(std::string()), weekDay(0));
  QCOMPARE(unit.firstAcquiredFor(kTomosynthesisTest), weekDay(1));
  const std::vector<std::string> flat = history.judgedDays(unit.id);
  const std::vector<std::string> planes = history.judgedDays(unit.id, kTomosynthesisTest);
  QCOMPARE(flat.size(), std::size_t(5));
  QCOMPARE(planes, (std::vector<std::string>{weekDay(1).substr(0, 10), weekDay(2).substr(0, 10),
                                             weekDay(4).substr(0, 10)}));
  // Each test's weeks from its own first image: the plane's week 3 is missed, the 2D test none.
  const QDate today = QDate(2026, 1, 5).addDays(7 * 5);
  const auto missed = [&](const std::vector<std::string>& days, const std::string& first) {
    std::vector<QDate> dates;
    for (const std::string& day : days)
      dates.push_back(QDate::fromString(QString::fromStdString(day), Qt::ISODate));
    std::vector<QDate> firsts;
    for (const DuePeriod& period : missedPeriods(duePeriods(kWeekly, dates, dayOf(first), today), today))
      firsts.push_back(period.first);
    return firsts;
  };
  QCOMPARE(missed(flat, unit.firstAcquiredFor(std::string())), std::vector<QDate>{});
  QCOMPARE(missed(planes, unit.firstAcquiredFor(kTomosynthesisTest)), std::vector<QDate>{QDate(2026, 1, 26)});
}

namespace {

// Every row of the tables a record writes, as one text, read on a connection of the test's own:
// what other programs sharing the history see.
QString recordedRows(const std::string& location) {
  QString rows;
  {
    QSqlDatabase database = rawDatabase(location, QStringLiteral("recorded-rows"));
    if (!database.open())
      return QStringLiteral("not opened: ") + database.lastError().text();
    QSqlQuery query(database);
    for (const char* table : {"units", "detectors", "images", "circles", "judgments", "judgment_profiles"}) {
      if (!query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(QLatin1String(table))))
        return QStringLiteral("not read: ") + query.lastError().text();
      rows += QLatin1String(table) + QLatin1Char('\n');
      while (query.next()) {
        for (int column = 0; column < query.record().count(); ++column)
          rows += (query.isNull(column) ? QStringLiteral("NULL") : query.value(column).toString()) + QLatin1Char('|');
        rows += QLatin1Char('\n');
      }
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("recorded-rows"));
  return rows;
}

const char* const kRefusal = "ligne refusée par le test";

// Makes the history's database refuse a circle of label 13 and a profile row of frame 13, the
// way a server or a file refuses a row, part-way through a record.
bool refuseRowsOf13(const std::string& location, QString& problem) {
  const QString refusal = QString::fromUtf8(kRefusal);
  QStringList statements;
  if (onServer()) {
    statements << QStringLiteral("CREATE FUNCTION refuse_row() RETURNS trigger LANGUAGE plpgsql AS "
                                 "$$ BEGIN RAISE EXCEPTION '%1'; END $$").arg(refusal)
               << QStringLiteral("CREATE TRIGGER refuse_circle BEFORE INSERT OR UPDATE ON circles FOR EACH ROW "
                                 "WHEN (NEW.label = 13) EXECUTE FUNCTION refuse_row()")
               << QStringLiteral("CREATE TRIGGER refuse_profile BEFORE INSERT OR UPDATE ON judgment_profiles "
                                 "FOR EACH ROW WHEN (NEW.frame = 13) EXECUTE FUNCTION refuse_row()");
  } else {
    for (const auto& [table, column] : {std::pair{"circles", "label"}, std::pair{"judgment_profiles", "frame"}})
      for (const char* event : {"INSERT", "UPDATE"})
        statements << QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 WHEN NEW.%3 = 13 "
                                     "BEGIN SELECT RAISE(ABORT, '%4'); END")
                          .arg(QLatin1String(table), QLatin1String(event), QLatin1String(column), refusal);
  }
  bool made = true;
  {
    QSqlDatabase database = rawDatabase(location, QStringLiteral("refusal"));
    made = database.open();
    QSqlQuery query(database);
    for (const QString& statement : statements)
      if (made && !query.exec(statement)) {
        problem = query.lastError().text();
        made = false;
      }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("refusal"));
  return made;
}

}  // namespace

void TestHistory::aRefusedRecordLeavesNothingAndTheNextIsWritten_data() {
  // A 2D image is one statement on a server; a volume with its profile, a transaction of several.
  QTest::addColumn<bool>("volume");
  QTest::addColumn<bool>("recordedBefore");
  QTest::newRow("an image of a new unit") << false << false;
  QTest::newRow("an image recorded before") << false << true;
  QTest::newRow("a volume of a new unit") << true << false;
  QTest::newRow("a volume recorded before") << true << true;
}

// A record that the database refuses part-way says why and leaves every row as it was, on the
// connection that tried it as for everyone else; the next records on that connection are written
// whole and seen by others, and the same record without its refused row too.
void TestHistory::aRefusedRecordLeavesNothingAndTheNextIsWritten() {
  QFETCH(bool, volume);
  QFETCH(bool, recordedBefore);
  const std::string where = location("h");
  HistoryDatabase history;
  QVERIFY2(history.open(where), history.error().c_str());
  QVERIFY2(history.record(image("n.1", weekDay(0))), history.error().c_str());
  // Accepted: no circle nor frame 13; refused: the same image with other figures and one of them.
  ImageRecord accepted = volume ? plane("r.1", weekDay(1)) : image("r.1", weekDay(1), "PL01", 1100.0);
  if (volume)
    accepted.uniformity->profile = profileOf(12, 7, 1.0);
  if (!recordedBefore) {
    accepted.serialNumber = "SN-neuf";
    accepted.detectorId = "PL-neuf";
  } else {
    QVERIFY2(history.record(accepted), history.error().c_str());
  }
  ImageRecord refused = volume ? plane("r.1", weekDay(1), 90.0) : image("r.1", weekDay(1), "PL01", 1200.0);
  refused.serialNumber = accepted.serialNumber;
  refused.detectorId = accepted.detectorId;
  if (volume)
    refused.uniformity->profile = profileOf(14, 5, 1.25);
  else
    refused.circles.push_back({13, 900.0, 9.0, 100.0});
  QString problem;
  QVERIFY2(refuseRowsOf13(where, problem), qPrintable(problem));
  const QString before = recordedRows(where);
  QVERIFY(before.contains(QLatin1String("n.1")));

  QVERIFY(!history.record(refused));
  QVERIFY2(QString::fromStdString(history.error()).contains(QString::fromUtf8(kRefusal)), history.error().c_str());
  QCOMPARE(recordedRows(where), before);

  // The next record on the same connection is written, and committed: another connection sees it.
  QVERIFY2(history.record(image("n.2", weekDay(2))), history.error().c_str());
  ImageRecord mended = refused;
  if (volume)
    mended.uniformity->profile = profileOf(13, 5, 1.25);
  else
    mended.circles.pop_back();
  QVERIFY2(history.record(mended), history.error().c_str());
  HistoryDatabase other;
  QVERIFY2(other.open(where), other.error().c_str());
  QVERIFY(other.find("n.2"));
  const std::optional<ImageRecord> found = other.find("r.1");
  QVERIFY(found);
  QCOMPARE(found->serialNumber, mended.serialNumber);
  QCOMPARE(found->circles.size(), mended.circles.size());
  for (std::size_t i = 0; i < mended.circles.size(); ++i)
    QCOMPARE(found->circles[i].mean, mended.circles[i].mean);
  QVERIFY(found->uniformity);
  QCOMPARE(found->uniformity->snrMean, mended.uniformity->snrMean);
  QCOMPARE(profileDifference(mended.uniformity->profile, found->uniformity->profile), QString());
  QCOMPARE(other.records().size(), std::size_t(3));
}

#include "test_history.moc"
