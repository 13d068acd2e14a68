// The results database: recording, replacing, references, deviations from them, writers at the
// same time, damaged files and files of the first schema. Runs with no display.
#include "baseline.h"
#include "dicom_fixture.h"
#include "dicom_file.h"
#include "history_database.h"
#include "measurement.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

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
  record.uniformity = ImageRecord::Uniformity{mean, 100.0, 4.0, 6.0, 0, "Conforme", ""};
  return record;
}

// Records the images numbered [first, first + count) of a writer; true when all were recorded.
bool recordMany(const std::string& path, const std::string& writer, int first, int count) {
  HistoryDatabase history;
  if (!history.open(path))
    return false;
  for (int i = first; i < first + count; ++i)
    if (!history.record(image(writer + "." + std::to_string(i), "2026-12-01T09:00:00")))
      return false;
  return true;
}

// The window, a scheduled batch and this test recording `count` images each into one file at the
// same time, in three processes; true when all three recorded everything.
bool threeWritersAtOnce(const std::string& path, int count) {
  std::vector<pid_t> children;
  for (const char* writer : {"window", "batch"}) {
    const pid_t child = ::fork();
    if (child == 0)
      ::_exit(recordMany(path, writer, 0, count) ? 0 : 1);
    children.push_back(child);
  }
  bool all = recordMany(path, "test", 0, count);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all;
}

}  // namespace

class TestHistory : public QObject {
  Q_OBJECT

private slots:
  void init() { folder = makeTempFolder(); }
  void cleanup() { std::filesystem::remove_all(folder); }
  void recordsAndReplacesTheSameImage();
  void referenceIsTheFirstUntilAnotherIsMarked();
  void deviationsFromTheReference_data();
  void deviationsFromTheReference();
  void writersAtTheSameTimeLoseNothing();
  void unusableFilesSayWhy_data();
  void unusableFilesSayWhy();
  void firstSchemaIsMigrated();
  void recordOfAFileNamesItWhereverItIsRecordedFrom();
  void firstRunsAtTheSameTimeBothRecord();
  void newerFileIsLeftAsItWas();

private:
  std::string folder;
};

void TestHistory::recordsAndReplacesTheSameImage() {
  const std::string path = folder + "/sub/historique.sqlite";
  HistoryDatabase history;
  QVERIFY2(history.open(path), history.error().c_str());
  QCOMPARE(history.schemaVersion(), HistoryDatabase::kSchemaVersion);
  QVERIFY2(history.record(image("1.2.3", "2026-12-01T09:00:00")), history.error().c_str());
  QVERIFY(history.record(image("1.2.4", "2026-12-08T09:00:00")));
  // The same image measured again: its record is replaced, never doubled.
  ImageRecord again = image("1.2.3", "2026-12-01T09:00:00", "PL01", 1200.0);
  again.uniformity.reset();
  QVERIFY(history.record(again));
  const std::vector<ImageRecord> all = history.records("SN42", "PL01");
  QCOMPARE(all.size(), std::size_t(2));
  const std::optional<ImageRecord> found = history.find("1.2.3");
  QVERIFY(found);
  QCOMPARE(found->circles.size(), std::size_t(2));
  QCOMPARE(found->circles[0].mean, 1200.0);
  QVERIFY(!found->uniformity);
  QCOMPARE(found->acquired, std::string("2026-12-01T09:00:00"));
  QCOMPARE(found->anode, std::string("MOLYBDENUM"));
  QCOMPARE(found->institution, std::string("Clinique Sainte-Thérèse"));
  QCOMPARE(history.find("1.2.4")->uniformity->verdict, std::string("Conforme"));
  QVERIFY(!history.find("9.9.9"));
}

void TestHistory::referenceIsTheFirstUntilAnotherIsMarked() {
  HistoryDatabase history;
  QVERIFY(history.open(folder + "/h.sqlite"));
  // Recorded out of order: the reference is the first acquired.
  QVERIFY(history.record(image("b", "2026-12-08T09:00:00")));
  QVERIFY(history.record(image("a", "2026-12-01T09:00:00")));
  QVERIFY(history.record(image("c", "2026-12-15T09:00:00")));
  QVERIFY(history.record(image("other plate", "2026-12-20T09:00:00", "PL02")));
  ImageRecord small = image("small", "2026-12-21T09:00:00");
  small.sizeClass = "18x24";
  QVERIFY(history.record(small));
  QCOMPARE(history.baselineOf(image("c", ""))->sopInstanceUid, std::string("a"));
  // Each plate and each size class has its own reference.
  QCOMPARE(history.baselineOf(image("other plate", ""))->sopInstanceUid, std::string("other plate"));
  QCOMPARE(history.baselineOf(small)->sopInstanceUid, std::string("small"));

  QVERIFY(history.markBaseline("b"));
  QCOMPARE(history.baselineOf(image("c", ""))->sopInstanceUid, std::string("b"));
  QVERIFY(history.find("b")->baseline);
  QVERIFY(!history.find("a")->baseline);
  QCOMPARE(history.baselineOf(image("other plate", ""))->sopInstanceUid, std::string("other plate"));
  // Marking another moves the mark.
  QVERIFY(history.markBaseline("c"));
  QCOMPARE(history.baselineOf(image("a", ""))->sopInstanceUid, std::string("c"));
  QVERIFY(!history.find("b")->baseline);
  QVERIFY(!history.markBaseline("unknown"));
  QVERIFY(!history.error().empty());
  QVERIFY(!history.baselineOf(image("unknown", "")));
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
  const BaselineComparison comparison = compareWithBaseline(now, reference, 10.0);
  QCOMPARE(comparison.deviations.front().quantity, std::string("ROI 1 moyenne"));
  QVERIFY(std::abs(comparison.deviations.front().deviationPct - deviation) < 1e-9);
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
  const BaselineComparison changed = compareWithBaseline(now, reference, 10.0);
  QCOMPARE(changed.warnings.size(), std::size_t(2));
  QCOMPARE(changed.warnings[0], std::string("kV différent de la référence (29 au lieu de 28)"));
}

void TestHistory::writersAtTheSameTimeLoseNothing() {
  // The window and a scheduled batch: two processes recording into one file at the same time.
  const std::string path = folder + "/shared.sqlite";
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
  const std::string path = folder + "/historique.sqlite";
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
    QSqlQuery(QSqlDatabase::database(QSqlDatabase::connectionNames().last())).exec("PRAGMA user_version=99");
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
  const std::string path = folder + "/old.sqlite";
  {
    QSqlDatabase old = QSqlDatabase::addDatabase("QSQLITE", "old");
    old.setDatabaseName(QString::fromStdString(path));
    QVERIFY(old.open());
    QSqlQuery query(old);
    for (const char* const* statement = kFirstSchema; *statement; ++statement)
      QVERIFY(query.exec(QString::fromLatin1(*statement)));
    QVERIFY(query.exec("PRAGMA user_version=1"));
    QVERIFY(query.exec("INSERT INTO units VALUES (1, 'Acme', 'CR 3000', 'SN42')"));
    QVERIFY(query.exec("INSERT INTO detectors VALUES (1, 1, 'PL01')"));
    QVERIFY(query.exec("INSERT INTO images VALUES (1, 'old.1', 1, '2025-01-01T08:00:00', 28, 50, 'MOLYBDENUM', "
                       "'MOLYBDENUM', 2400, 3000, '24x30', '/old.dcm', 'ff', '2025-01-01T08:01:00')"));
    QVERIFY(query.exec("INSERT INTO circles VALUES (1, 1, 990, 10, 99)"));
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
  QCOMPARE(history.baselineOf(image("new.1", ""))->sopInstanceUid, std::string("old.1"));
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
    const std::string path = folder + "/new-" + std::to_string(attempt) + ".sqlite";
    QVERIFY2(threeWritersAtOnce(path, 5), qPrintable(QStringLiteral("attempt %1").arg(attempt)));
    HistoryDatabase history;
    QVERIFY(history.open(path));
    QCOMPARE(history.records().size(), std::size_t(15));
  }
}

void TestHistory::newerFileIsLeftAsItWas() {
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

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
