#include "history_database.h"

#include "dicom_file.h"
#include "header_text.h"
#include "measurement.h"
#include "uniformity.h"
#include "user_folders.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

const char* const kFirstSchema[] = {
    "CREATE TABLE units (id INTEGER PRIMARY KEY, manufacturer TEXT NOT NULL, model TEXT NOT NULL, "
    "serial_number TEXT NOT NULL, UNIQUE (manufacturer, model, serial_number))",
    "CREATE TABLE detectors (id INTEGER PRIMARY KEY, unit_id INTEGER NOT NULL REFERENCES units(id), "
    "detector_id TEXT NOT NULL, UNIQUE (unit_id, detector_id))",
    "CREATE TABLE images (id INTEGER PRIMARY KEY, sop_instance_uid TEXT NOT NULL UNIQUE, "
    "detector INTEGER NOT NULL REFERENCES detectors(id), acquired TEXT NOT NULL, kvp REAL, mas REAL, "
    "anode TEXT, filter TEXT, columns INTEGER, rows INTEGER, size_class TEXT NOT NULL, path TEXT, "
    "sha256 TEXT, recorded TEXT NOT NULL)",
    "CREATE TABLE circles (image INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE, "
    "label INTEGER NOT NULL, mean REAL, sd REAL, snr REAL, PRIMARY KEY (image, label))",
    nullptr};

namespace {

// How long a writer that holds the file is waited for, instead of failing at once.
constexpr int kBusyTimeoutMs = 10000;

// The second version: the uniformity figures of each image, and the references chosen by hand.
const char* const kSecondSchema[] = {
    "CREATE TABLE uniformity (image INTEGER PRIMARY KEY REFERENCES images(id) ON DELETE CASCADE, "
    "pv_mean REAL, snr_mean REAL, max_dpv REAL, max_dsnr REAL, deviating_pixels INTEGER, verdict TEXT, "
    "failed_criteria TEXT)",
    "CREATE TABLE baselines (detector INTEGER NOT NULL REFERENCES detectors(id), size_class TEXT NOT NULL, "
    "sop_instance_uid TEXT NOT NULL, PRIMARY KEY (detector, size_class))",
    nullptr};

// The third: the site of each image, for the reports.
const char* const kThirdSchema[] = {"ALTER TABLE images ADD COLUMN institution TEXT", nullptr};

// The fourth: references with a validity period. A plate may have several, each applying from
// its image's acquisition date, each with when, by whom and why it was marked; the one reference
// chosen by hand before becomes the first of them. An exposure that the header did not hold was
// stored as 0 mAs: it is absent (no exposure is 0 mAs).
const char* const kFourthSchema[] = {
    "CREATE TABLE reference_marks (sop_instance_uid TEXT PRIMARY KEY, set_at TEXT NOT NULL, "
    "set_by TEXT NOT NULL, reason TEXT NOT NULL)",
    "INSERT INTO reference_marks (sop_instance_uid, set_at, set_by, reason) "
    "SELECT sop_instance_uid, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), '', 'référence d''une version précédente' "
    "FROM baselines",
    "DROP TABLE baselines",
    "UPDATE images SET mas = NULL WHERE mas = 0",
    "CREATE INDEX images_by_plate ON images (detector, size_class, acquired, sop_instance_uid)",
    nullptr};

// The fifth: the comment or corrective action written on an image's record.
const char* const kFifthSchema[] = {
    "CREATE TABLE image_comments (sop_instance_uid TEXT PRIMARY KEY, comment TEXT NOT NULL, set_at TEXT NOT NULL, "
    "set_by TEXT NOT NULL)",
    nullptr};

QString text(const std::string& value) { return QString::fromStdString(value); }

// SQLite keeps no NaN: a missing figure is NULL.
QVariant number(double value) { return std::isnan(value) ? QVariant() : QVariant(value); }

double numberOf(const QVariant& value) { return value.isNull() ? std::nan("") : value.toDouble(); }

// SQLite answers "locked" at once, without waiting, where waiting could deadlock: a change of
// journal mode, or a first read, meeting another program that is creating the same new file. Such
// a statement is tried again for as long as a busy writer is waited for.
bool execWaiting(QSqlQuery& query, const QString& statement) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (query.exec(statement))
      return true;
    const QString code = query.lastError().nativeErrorCode();
    const bool busy = code == QLatin1String("5") || code == QLatin1String("6");  // SQLITE_BUSY, SQLITE_LOCKED
    if (!busy || waited.elapsed() > kBusyTimeoutMs)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string fileSha256(const std::string& path) {
  QFile file(QFile::decodeName(path.c_str()));
  if (!file.open(QIODevice::ReadOnly))
    return std::string();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex().toStdString();
}

namespace {

bool run(QSqlQuery& query) { return query.exec(); }

std::string newerSchemaText(int version) {
  return "fichier d'une version plus récente de Falvane (schéma " + std::to_string(version) + ")";
}

}  // namespace

std::string currentUserName() {
  // The account's name, as cron knows it too; the environment's only when the system has none.
  if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_name && *account->pw_name)
    return account->pw_name;
  return qEnvironmentVariable("USER").toStdString();
}

std::string canonicalPath(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : canonical.string();
}

ImageRecord imageRecord(const DicomFile& file, const std::vector<MeasuredRoi>& circles,
                        const UniformityResult* uniformity, bool withHash) {
  ImageRecord image;
  // Values padded to an even length by their writer name the same unit, plate or setting.
  image.sopInstanceUid = file.getTrimmed(HeaderField::SopInstanceUid);
  image.institution = file.getTrimmed(HeaderField::InstitutionName);
  image.manufacturer = file.getTrimmed(HeaderField::Manufacturer);
  image.model = file.getTrimmed(HeaderField::ModelName);
  image.serialNumber = file.getTrimmed(HeaderField::DeviceSerialNumber);
  image.detectorId = QString::fromStdString(file.getPlateOrDetectorId()).trimmed().toStdString();
  image.acquired = file.getAcquired();
  image.kvp = file.getKvpNumber();
  image.mas = file.getMasNumber();
  image.anode = file.getTrimmed(HeaderField::AnodeTargetMaterial);
  image.filter = file.getTrimmed(HeaderField::FilterMaterial);
  image.columns = static_cast<int>(file.getColumns());
  image.rows = static_cast<int>(file.getRows());
  image.sizeClass = file.getSizeClass();
  // The same file recorded from any working folder, so that a report made elsewhere finds it.
  image.path = canonicalPath(file.getPath());
  if (withHash)
    image.sha256 = fileSha256(file.getPath());
  for (const MeasuredRoi& circle : circles)
    image.circles.push_back({circle.placement.label, circle.statistics.mean(), circle.statistics.stdDev(),
                             circle.statistics.snr()});
  if (uniformity)
    image.uniformity = ImageRecord::Uniformity{uniformity->pvMean,
                                               uniformity->snrMean,
                                               uniformity->maxDPv,
                                               uniformity->maxDSnr,
                                               static_cast<long long>(uniformity->deviatingPixels),
                                               uniformity->verdict(),
                                               uniformity->failedCriteria()};
  return image;
}

HistoryDatabase::HistoryDatabase()
    : connection("falvane-history-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {}

HistoryDatabase::~HistoryDatabase() {
  {
    QSqlDatabase database = QSqlDatabase::database(text(connection), false);
    if (database.isValid())
      database.close();
  }
  QSqlDatabase::removeDatabase(text(connection));
}

std::string HistoryDatabase::defaultPath() {
  return (fs::path(userDataHome()) / "falvane" / "historique.sqlite").string();
}

bool HistoryDatabase::fail(const std::string& what) {
  failure = what;
  return false;
}

bool HistoryDatabase::isOpen() const { return QSqlDatabase::database(text(connection), false).isOpen(); }

bool HistoryDatabase::open(const std::string& path) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    return fail("le pilote SQLite de Qt est absent (paquet libqt5sql5-sqlite)");
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty())
    fs::create_directories(folder, error);
  QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), text(connection));
  database.setDatabaseName(QFile::decodeName(path.c_str()));
  // A writer that holds the file is waited for, up to ten seconds, instead of failing at once.
  database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
  // A file that cannot be used is closed again: nothing may be written into it afterwards.
  const auto unusable = [&](const std::string& reason) {
    database.close();
    return fail(path + " : " + reason);
  };
  if (!database.open())
    return unusable(database.lastError().text().toStdString());
  // A file of a newer version is refused before anything is changed in it.
  const int version = schemaVersion();
  if (version < 0)
    return unusable(database.lastError().text().toStdString());
  if (version > kSchemaVersion)
    return unusable(newerSchemaText(version));
  QSqlQuery query(database);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"})
    if (!execWaiting(query, QString::fromLatin1(pragma)))
      return unusable(query.lastError().text().toStdString());
  query.finish();
  if (!migrate())
    return unusable(failure);
  return true;
}

int HistoryDatabase::schemaVersion() {
  QSqlQuery query(QSqlDatabase::database(text(connection)));
  return execWaiting(query, QStringLiteral("PRAGMA user_version")) && query.next() ? query.value(0).toInt() : -1;
}

bool HistoryDatabase::migrate() {
  QSqlDatabase database = QSqlDatabase::database(text(connection));
  const char* const* steps[] = {kFirstSchema, kSecondSchema, kThirdSchema, kFourthSchema, kFifthSchema};
  for (;;) {
    // Each version in one write transaction, its number read inside it: a file is never left half
    // migrated, and two programs that open a new file at once do not both create its tables.
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
      return fail(query.lastError().text().toStdString());
    const int version = schemaVersion();
    if (version < 0 || version > kSchemaVersion) {
      query.exec(QStringLiteral("ROLLBACK"));
      return fail(version < 0 ? database.lastError().text().toStdString()
                              : newerSchemaText(version));
    }
    if (version == kSchemaVersion)
      return query.exec(QStringLiteral("COMMIT")) || fail(query.lastError().text().toStdString());
    for (const char* const* statement = steps[version]; *statement; ++statement)
      if (!query.exec(QString::fromUtf8(*statement))) {
        const std::string reason = query.lastError().text().toStdString();
        query.exec(QStringLiteral("ROLLBACK"));
        return fail(reason);
      }
    if (!query.exec(QStringLiteral("PRAGMA user_version=%1").arg(version + 1)) || !query.exec(QStringLiteral("COMMIT"))) {
      const std::string reason = query.lastError().text().toStdString();
      query.exec(QStringLiteral("ROLLBACK"));
      return fail(reason);
    }
  }
}

bool HistoryDatabase::record(const ImageRecord& image) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  if (!database.isOpen())
    return fail("base non ouverte");
  QSqlQuery query(database);
  // IMMEDIATE: the write lock is taken at once, so that two writers wait for each other instead
  // of failing half-way.
  if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
    return fail(query.lastError().text().toStdString());
  const auto abort = [&](QSqlQuery& failed) {
    const std::string reason = failed.lastError().text().toStdString();
    QSqlQuery(database).exec(QStringLiteral("ROLLBACK"));
    return fail(reason);
  };

  QSqlQuery unit(database);
  unit.prepare(QStringLiteral("INSERT INTO units (manufacturer, model, serial_number) VALUES (?, ?, ?) "
                              "ON CONFLICT DO UPDATE SET manufacturer = excluded.manufacturer RETURNING id"));
  unit.addBindValue(text(image.manufacturer));
  unit.addBindValue(text(image.model));
  unit.addBindValue(text(image.serialNumber));
  if (!run(unit) || !unit.next())
    return abort(unit);
  const qlonglong unitId = unit.value(0).toLongLong();
  unit.finish();  // a statement still reading would keep the transaction from committing

  QSqlQuery detector(database);
  detector.prepare(QStringLiteral("INSERT INTO detectors (unit_id, detector_id) VALUES (?, ?) "
                                  "ON CONFLICT DO UPDATE SET detector_id = excluded.detector_id RETURNING id"));
  detector.addBindValue(unitId);
  detector.addBindValue(text(image.detectorId));
  if (!run(detector) || !detector.next())
    return abort(detector);
  const qlonglong detectorId = detector.value(0).toLongLong();
  detector.finish();

  // The same image measured again replaces its record, circles and figures with it.
  QSqlQuery removal(database);
  removal.prepare(QStringLiteral("DELETE FROM images WHERE sop_instance_uid = ?"));
  removal.addBindValue(text(image.sopInstanceUid));
  if (!run(removal))
    return abort(removal);

  QSqlQuery insert(database);
  insert.prepare(QStringLiteral(
      "INSERT INTO images (sop_instance_uid, detector, acquired, kvp, mas, anode, filter, columns, rows, "
      "size_class, path, sha256, recorded, institution) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  for (const QVariant& value :
       {QVariant(text(image.sopInstanceUid)), QVariant(detectorId), QVariant(text(image.acquired)), number(image.kvp),
        number(image.mas), QVariant(text(image.anode)), QVariant(text(image.filter)), QVariant(image.columns),
        QVariant(image.rows), QVariant(text(image.sizeClass)), QVariant(QFile::decodeName(image.path.c_str())),
        QVariant(text(image.sha256)), QVariant(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
        QVariant(text(image.institution))})
    insert.addBindValue(value);
  if (!run(insert))
    return abort(insert);
  const qlonglong imageId = insert.lastInsertId().toLongLong();

  for (const ImageRecord::Circle& circle : image.circles) {
    QSqlQuery row(database);
    row.prepare(QStringLiteral("INSERT OR REPLACE INTO circles (image, label, mean, sd, snr) VALUES (?, ?, ?, ?, ?)"));
    for (const QVariant& value : {QVariant(imageId), QVariant(circle.label), number(circle.mean), number(circle.sd), number(circle.snr)})
      row.addBindValue(value);
    if (!run(row))
      return abort(row);
  }
  if (image.uniformity) {
    const ImageRecord::Uniformity& u = *image.uniformity;
    QSqlQuery row(database);
    row.prepare(QStringLiteral("INSERT INTO uniformity (image, pv_mean, snr_mean, max_dpv, max_dsnr, deviating_pixels, "
                               "verdict, failed_criteria) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& value : {QVariant(imageId), number(u.pvMean), number(u.snrMean), number(u.maxDPv),
                                  number(u.maxDSnr), QVariant(u.deviatingPixels), QVariant(text(u.verdict)),
                                  QVariant(text(u.failedCriteria))})
      row.addBindValue(value);
    if (!run(row))
      return abort(row);
  }
  if (!query.exec(QStringLiteral("COMMIT")))
    return abort(query);
  return true;
}

bool HistoryDatabase::markBaseline(const std::string& sopInstanceUid, const std::string& reason,
                                   const std::string& setBy) {
  const std::optional<ImageRecord> image = find(sopInstanceUid);
  if (!image)
    return fail("image absente de l'historique : " + sopInstanceUid);
  if (image->acquired.empty())
    return fail("image sans date : elle ne peut pas être une référence");
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("INSERT OR REPLACE INTO reference_marks (sop_instance_uid, set_at, set_by, reason) "
                               "VALUES (?, ?, ?, ?)"));
  for (const QString& value : {text(sopInstanceUid), QDateTime::currentDateTimeUtc().toString(Qt::ISODate), text(setBy),
                               text(reason)})
    query.addBindValue(value);
  return query.exec() || fail(query.lastError().text().toStdString());
}

bool HistoryDatabase::setFileHash(const std::string& sopInstanceUid, const std::string& sha256) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("UPDATE images SET sha256 = ? WHERE sop_instance_uid = ?"));
  query.addBindValue(text(sha256));
  query.addBindValue(text(sopInstanceUid));
  return query.exec() || fail(query.lastError().text().toStdString());
}

std::optional<ImageRecord> HistoryDatabase::readImage(long long imageId) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  QSqlQuery query(database);
  query.prepare(QStringLiteral(
      "SELECT i.sop_instance_uid, u.manufacturer, u.model, u.serial_number, d.detector_id, i.acquired, i.kvp, i.mas, "
      "i.anode, i.filter, i.columns, i.rows, i.size_class, i.path, i.sha256, "
      "i.acquired <> '' AND (EXISTS (SELECT 1 FROM reference_marks m WHERE m.sop_instance_uid = i.sop_instance_uid) "
      "OR NOT EXISTS (SELECT 1 FROM images e WHERE e.detector = i.detector AND e.size_class = i.size_class "
      "AND e.acquired <> '' AND (e.acquired, e.sop_instance_uid) < (i.acquired, i.sop_instance_uid))), i.institution "
      "FROM images i JOIN detectors d ON d.id = i.detector JOIN units u ON u.id = d.unit_id WHERE i.id = ?"));
  query.addBindValue(imageId);
  if (!query.exec() || !query.next()) {
    fail(query.lastError().text().toStdString());
    return std::nullopt;
  }
  ImageRecord image;
  const auto string = [&query](int column) { return query.value(column).toString().toStdString(); };
  image.sopInstanceUid = string(0);
  image.manufacturer = string(1);
  image.model = string(2);
  image.serialNumber = string(3);
  image.detectorId = string(4);
  image.acquired = string(5);
  image.kvp = numberOf(query.value(6));
  image.mas = numberOf(query.value(7));
  image.anode = string(8);
  image.filter = string(9);
  image.columns = query.value(10).toInt();
  image.rows = query.value(11).toInt();
  image.sizeClass = string(12);
  image.path = QFile::encodeName(query.value(13).toString()).toStdString();
  image.sha256 = string(14);
  image.baseline = query.value(15).toBool();
  image.institution = string(16);

  QSqlQuery circles(database);
  circles.prepare(QStringLiteral("SELECT label, mean, sd, snr FROM circles WHERE image = ? ORDER BY label"));
  circles.addBindValue(imageId);
  if (circles.exec())
    while (circles.next())
      image.circles.push_back({circles.value(0).toInt(), numberOf(circles.value(1)), numberOf(circles.value(2)),
                               numberOf(circles.value(3))});
  QSqlQuery uniformity(database);
  uniformity.prepare(QStringLiteral("SELECT pv_mean, snr_mean, max_dpv, max_dsnr, deviating_pixels, verdict, "
                                    "failed_criteria FROM uniformity WHERE image = ?"));
  uniformity.addBindValue(imageId);
  if (uniformity.exec() && uniformity.next())
    image.uniformity = ImageRecord::Uniformity{numberOf(uniformity.value(0)), numberOf(uniformity.value(1)),
                                               numberOf(uniformity.value(2)), numberOf(uniformity.value(3)),
                                               uniformity.value(4).toLongLong(), uniformity.value(5).toString().toStdString(),
                                               uniformity.value(6).toString().toStdString()};
  return image;
}

std::optional<ImageRecord> HistoryDatabase::find(const std::string& sopInstanceUid) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("SELECT id FROM images WHERE sop_instance_uid = ?"));
  query.addBindValue(text(sopInstanceUid));
  if (!query.exec() || !query.next())
    return std::nullopt;
  return readImage(query.value(0).toLongLong());
}

std::vector<Reference> HistoryDatabase::references(const ImageRecord& image) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  // The first image with a date, then every image marked, of the image's plate and size class.
  query.prepare(QStringLiteral(
      "SELECT r.id, m.set_at, m.set_by, m.reason, r.recorded FROM images i "
      "JOIN images r ON r.detector = i.detector AND r.size_class = i.size_class AND r.acquired <> '' "
      "LEFT JOIN reference_marks m ON m.sop_instance_uid = r.sop_instance_uid "
      "WHERE i.sop_instance_uid = ? AND (m.sop_instance_uid IS NOT NULL OR NOT EXISTS ("
      "SELECT 1 FROM images e WHERE e.detector = r.detector AND e.size_class = r.size_class AND e.acquired <> '' "
      "AND (e.acquired, e.sop_instance_uid) < (r.acquired, r.sop_instance_uid))) "
      "ORDER BY r.acquired, r.sop_instance_uid"));
  query.addBindValue(text(image.sopInstanceUid));
  std::vector<Reference> found;
  if (!query.exec()) {
    fail(query.lastError().text().toStdString());
    return found;
  }
  std::vector<std::pair<long long, Reference>> marks;
  while (query.next()) {
    Reference reference;
    reference.automatic = query.value(1).isNull();
    reference.setAt = (reference.automatic ? query.value(4) : query.value(1)).toString().toStdString();
    reference.setBy = reference.automatic ? std::string("Falvane") : query.value(2).toString().toStdString();
    reference.reason = reference.automatic ? std::string("première image") : query.value(3).toString().toStdString();
    marks.emplace_back(query.value(0).toLongLong(), std::move(reference));
  }
  for (auto& [id, reference] : marks)
    if (std::optional<ImageRecord> record = readImage(id)) {
      reference.image = std::move(*record);
      found.push_back(std::move(reference));
    }
  return found;
}

std::optional<Reference> HistoryDatabase::baselineOf(const ImageRecord& image) {
  const std::optional<ImageRecord> recorded = find(image.sopInstanceUid);
  if (!recorded || recorded->acquired.empty())
    return std::nullopt;
  // The last reference acquired at or before the image: a reference marked later leaves the
  // images before it as they were judged.
  std::optional<Reference> valid;
  for (Reference& reference : references(*recorded))
    if (std::make_pair(reference.image.acquired, reference.image.sopInstanceUid) <=
        std::make_pair(recorded->acquired, recorded->sopInstanceUid))
      valid = std::move(reference);
  return valid;
}

std::vector<ImageRecord> HistoryDatabase::records(const std::string& serialNumber, const std::string& detectorId) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  const bool all = serialNumber.empty() && detectorId.empty();
  // By date and UID, never by the order they were recorded in; the images without a date last.
  query.prepare(all ? QStringLiteral("SELECT id FROM images ORDER BY acquired = '', acquired, sop_instance_uid")
                    : QStringLiteral("SELECT i.id FROM images i JOIN detectors d ON d.id = i.detector "
                                     "JOIN units u ON u.id = d.unit_id WHERE u.serial_number = ? AND d.detector_id = ? "
                                     "ORDER BY i.acquired = '', i.acquired, i.sop_instance_uid"));
  if (!all) {
    query.addBindValue(text(serialNumber));
    query.addBindValue(text(detectorId));
  }
  if (!query.exec()) {
    fail(query.lastError().text().toStdString());
    return {};
  }
  return readImages(query);
}

std::vector<ImageRecord> HistoryDatabase::readImages(QSqlQuery& query) {
  std::vector<long long> ids;
  while (query.next())
    ids.push_back(query.value(0).toLongLong());
  query.finish();
  std::vector<ImageRecord> found;
  found.reserve(ids.size());
  for (long long id : ids)
    if (std::optional<ImageRecord> image = readImage(id))
      found.push_back(std::move(*image));
  return found;
}

std::vector<ImageRecord> HistoryDatabase::recordsAcquired(const std::string& fromDay, const std::string& toDay) {
  if (fromDay.empty() && toDay.empty())
    return records();
  // Dates are ISO text, which sorts as time does: the day after the last one bounds the period,
  // whatever the time of day. An undated image (empty text) is before any first day; with no
  // first day it is kept out by a bound of its own.
  QString condition = fromDay.empty() ? QStringLiteral("acquired <> ''") : QStringLiteral("acquired >= ?");
  if (!toDay.empty())
    condition += QStringLiteral(" AND acquired < ?");
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("SELECT id FROM images WHERE ") + condition +
                QStringLiteral(" ORDER BY acquired, sop_instance_uid"));
  if (!fromDay.empty())
    query.addBindValue(text(fromDay));
  if (!toDay.empty())
    query.addBindValue(QDate::fromString(text(toDay), Qt::ISODate).addDays(1).toString(Qt::ISODate));
  if (!query.exec()) {
    fail(query.lastError().text().toStdString());
    return {};
  }
  return readImages(query);
}

bool HistoryDatabase::setComment(const std::string& sopInstanceUid, const std::string& comment,
                                 const std::string& setBy) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  if (!database.isOpen())
    return fail("base non ouverte");
  if (!find(sopInstanceUid))
    return fail("image absente de l'historique : " + sopInstanceUid);
  // Removed then written again in one transaction: plain SQL that any server takes.
  if (!database.transaction())
    return fail(database.lastError().text().toStdString());
  QSqlQuery removal(database);
  removal.prepare(QStringLiteral("DELETE FROM image_comments WHERE sop_instance_uid = ?"));
  removal.addBindValue(text(sopInstanceUid));
  bool done = removal.exec();
  QSqlQuery insert(database);
  if (done && !comment.empty()) {
    insert.prepare(QStringLiteral("INSERT INTO image_comments (sop_instance_uid, comment, set_at, set_by) VALUES (?, ?, ?, ?)"));
    for (const QString& value : {text(sopInstanceUid), text(comment), QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
                                 text(setBy)})
      insert.addBindValue(value);
    done = insert.exec();
  }
  if (!done || !database.commit()) {
    const std::string reason = (!removal.lastError().text().isEmpty() ? removal : insert).lastError().text().toStdString();
    database.rollback();
    return fail(reason.empty() ? database.lastError().text().toStdString() : reason);
  }
  return true;
}

std::optional<ImageComment> HistoryDatabase::comment(const std::string& sopInstanceUid) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("SELECT comment, set_at, set_by FROM image_comments WHERE sop_instance_uid = ?"));
  query.addBindValue(text(sopInstanceUid));
  if (!query.exec()) {
    fail(query.lastError().text().toStdString());
    return std::nullopt;
  }
  if (!query.next())
    return std::nullopt;
  return ImageComment{query.value(0).toString().toStdString(), query.value(1).toString().toStdString(),
                      query.value(2).toString().toStdString()};
}

std::vector<std::pair<std::string, std::string>> HistoryDatabase::detectors() {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  std::vector<std::pair<std::string, std::string>> found;
  if (!query.exec(QStringLiteral("SELECT u.serial_number, d.detector_id FROM detectors d JOIN units u ON u.id = d.unit_id "
                                 "ORDER BY u.serial_number, d.detector_id"))) {
    fail(query.lastError().text().toStdString());
    return found;
  }
  while (query.next())
    found.emplace_back(query.value(0).toString().toStdString(), query.value(1).toString().toStdString());
  return found;
}
