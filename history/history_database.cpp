/*
 * Stores measured images in a SQL history, an SQLite file or a PostgreSQL database, and finds the
 * references they are judged against. open() has to succeed first: it picks the dialect, registers
 * a Qt connection under a name the object owns, refuses a schema newer than the program's and
 * migrates an older one. The methods then look that connection up again by its name. record()
 * writes an image, its plate, circles and uniformity in one transaction; the reading methods
 * select row ids and rebuild each image through readImage(). Errors come back as false or as an
 * empty result, usually with the reason kept in `failure`.
 */
#include "history_database.h"

#include "dicom_file.h"
#include "header_text.h"
#include "history_settings.h"
#include "measurement.h"
#include "shared_filesystem.h"
#include "uniformity.h"
#include "user_folders.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <openssl/evp.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Text crosses into Qt as UTF-8. File paths do not go through here but through QFile::decodeName()
// and encodeName(), since a file name is bytes in the system's encoding.
QString text(const std::string& value) { return QString::fromStdString(value); }

// A missing figure is NULL: SQLite keeps no NaN, and PostgreSQL's would not compare.
QVariant number(double value) { return std::isnan(value) ? QVariant() : QVariant(value); }

double numberOf(const QVariant& value) { return value.isNull() ? std::nan("") : value.toDouble(); }

}  // namespace

// The queries that find an image's reference, for every image of a report.
const char* const kImagePlace = "SELECT detector, size_class, acquired FROM images WHERE sop_instance_uid = ?";
// Dates are compared together with the UID, so that images acquired at the same moment still have
// one fixed order. With marks on images of 10 January and 5 March, an image of 1 February gets
// January's, and the image of 5 March gets itself, as the bound is inclusive. The four values are
// bound as plate, size class, date, UID.
const char* const kMarkedReferenceAt =
    "SELECT r.id, m.set_at, m.set_by, m.reason FROM images r "
    "JOIN reference_marks m ON m.sop_instance_uid = r.sop_instance_uid "
    "WHERE r.detector = ? AND r.size_class = ? AND r.acquired <> '' AND (r.acquired, r.sop_instance_uid) <= (?, ?) "
    "ORDER BY r.acquired DESC, r.sop_instance_uid DESC LIMIT 1";
// No upper bound on the date is needed: the image asked about is dated and of the same plate and
// size class, so the earliest of them cannot come after it.
const char* const kFirstReference =
    "SELECT id, recorded FROM images WHERE detector = ? AND size_class = ? AND acquired <> '' "
    "ORDER BY acquired, sop_instance_uid LIMIT 1";

// Hashes the file in pieces of 1 MiB and returns the digest in lower-case hexadecimal. An empty
// string means that opening, reading or hashing failed, so a hash of half a file is not returned;
// an empty file is no failure and has a digest of its own.
std::string fileSha256(const std::string& path) {
  // OpenSSL's SHA-256 uses the processor's SHA instructions where Qt's does not: an image of
  // 27 MB is hashed five to eight times faster, which the batch pays for every image it records.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::string();
  // Freed on each return below. If it could not be created, `hashed` starts false and the &&
  // chains keep the null context from being used.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool hashed = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any byte came: nothing is lost, so it is tried again.
    if (got < 0 && errno == EINTR)
      continue;
    // Zero is the end of the file and leaves `hashed` as it was; a negative count is a read error
    // and makes the whole digest fail.
    if (got <= 0) {
      hashed = hashed && got == 0;
      break;
    }
    // Once false, `hashed` stays false: the loop still reads to the end, but nothing more is
    // hashed.
    hashed = hashed && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) == 1;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!hashed || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return std::string();
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex().toStdString();
}

namespace {

bool run(QSqlQuery& query) { return query.exec(); }

std::string newerSchemaText(int version) {
  return "fichier d'une version plus récente de Falvane (schéma " + std::to_string(version) + ")";
}

}  // namespace

// The entry lies in storage that the C library reuses at a later call, so the name is copied into
// the returned string at once. The effective user is asked for, the one whose rights the program
// runs with.
std::string currentUserName() {
  // The account's name, as cron knows it too; the environment's only when the system has none.
  if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_name && *account->pw_name)
    return account->pw_name;
  return qEnvironmentVariable("USER").toStdString();
}

std::string canonicalPath(const std::string& path) {
  // The path is made absolute first, because weakly_canonical() leaves a relative path relative
  // when none of it exists. Links are resolved in the part that exists and the rest is only
  // normalised, so a file that is gone still has a usable path. When this fails, the path is
  // returned as it was given.
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : canonical.string();
}

// Builds the record without touching the database. `recorded` is left empty, for record() to fill
// with the present time, and a null `uniformity` leaves the optional empty, meaning not measured.
// Without `withHash` the file is not read through here; setFileHash() can add the hash afterwards.
ImageRecord imageRecord(const DicomFile& file, const std::vector<MeasuredRoi>& circles,
                        const UniformityResult* uniformity, bool withHash) {
  ImageRecord image;
  // Values padded to an even length by their writer name the same unit, plate or setting.
  image.sopInstanceUid = file.getTrimmed(HeaderField::SopInstanceUid);
  image.institution = file.getTrimmed(HeaderField::InstitutionName);
  image.manufacturer = file.getTrimmed(HeaderField::Manufacturer);
  image.model = file.getTrimmed(HeaderField::ModelName);
  image.serialNumber = file.getTrimmed(HeaderField::DeviceSerialNumber);
  // Trimming matters most here, as the plate's id is part of a unique key: "A1" and "A1 " would
  // become two plates, each with a first reference of its own.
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
  // The verdict and the criteria failed are kept as judged now; readImage() gives them back from
  // the database without judging again.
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

// Qt keeps connections in one table for the whole process, and adding a second one under the same
// name replaces the first. The UUID keeps two histories open at once apart, as a copy from one
// into the other needs. Nothing is connected before open().
HistoryDatabase::HistoryDatabase()
    : connection("falvane-history-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {}

HistoryDatabase::~HistoryDatabase() {
  {
    // The inner scope ends this handle's life before removeDatabase(): Qt warns when a connection
    // is removed while a QSqlDatabase still refers to it. The `false` keeps the lookup from
    // opening a closed connection just to close it.
    QSqlDatabase database = QSqlDatabase::database(text(connection), false);
    if (database.isValid())
      database.close();
  }
  QSqlDatabase::removeDatabase(text(connection));
}

std::string HistoryDatabase::defaultPath() {
  return (fs::path(userDataHome()) / "falvane" / "historique.sqlite").string();
}

// Returns false in every case, so that callers can write `return fail(...)` or `exec() ||
// fail(...)`. A later failure replaces the text and no success here clears it: it means something
// only just after a call that failed.
bool HistoryDatabase::fail(const std::string& what) {
  failure = what;
  return false;
}

// Before open() has registered the name, the lookup gives an invalid database, which counts as not
// open.
bool HistoryDatabase::isOpen() const { return QSqlDatabase::database(text(connection), false).isOpen(); }

// The configured password is fetched for a server address only; a file needs none.
bool HistoryDatabase::open(const std::string& location) {
  return isServerLocation(location) ? openServer(location, historyPassword()) : openFile(location);
}

bool HistoryDatabase::openFile(const std::string& path) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    return fail("le pilote SQLite de Qt est absent (paquet libqt5sql5-sqlite)");
  // Refused before anything is made there: a share would be damaged by the first two writers.
  if (const std::string shared = networkFileSystemOf(path); !shared.empty())
    return fail(path + " : " + sharedFileSystemRefusal(shared));
  // The error is not looked at here: if the folder is still missing, database.open() below fails
  // and gives the reason. A bare file name has an empty parent and needs no folder.
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty())
    fs::create_directories(folder, error);
  // Set before anything else uses the connection: the dialect names the Qt driver here and then
  // tells schemaVersion() and migrate() which statements to run.
  dialect = HistoryDialect(HistoryBackend::Sqlite);
  QSqlDatabase database = QSqlDatabase::addDatabase(dialect.driver(), text(connection));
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
  // SQLite does not read a file when it opens it, so a file that is no database is found out at
  // this first read and not at open() above.
  if (version < 0)
    return unusable(database.lastError().text().toStdString());
  if (version > kSchemaVersion)
    return unusable(newerSchemaText(version));
  QSqlQuery query(database);
  // WAL is remembered by the file, but foreign_keys and synchronous belong to the connection and
  // have to be set at each opening. They come before migrate() because SQLite ignores a change of
  // foreign_keys inside a transaction.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"})
    if (!execWaiting(query, QString::fromLatin1(pragma)))
      return unusable(query.lastError().text().toStdString());
  query.finish();
  // migrate() has already put its reason in `failure`; unusable() builds the new text with the
  // path in front before fail() overwrites it, so passing `failure` itself works.
  if (!migrate())
    return unusable(failure);
  return true;
}

bool HistoryDatabase::openServer(const std::string& address, const std::string& password) {
  // postgresql://user@host:port/dbname; shown without any password it may hold.
  const QUrl url(QString::fromStdString(address).trimmed(), QUrl::StrictMode);
  // The password can be cut out only of an address that could be parsed; of any other, a fixed
  // text is shown in the messages instead.
  const std::string shown = url.isValid() ? url.toDisplayString(QUrl::RemovePassword).toStdString() : "postgresql://…";
  // The URL's path without its leading slash: "/history" gives "history". "/" or no path gives an
  // empty name and "/a/b" gives "a/b", both refused below.
  const QString name = url.path().mid(1);
  if (!url.isValid() || url.host().isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) ||
      (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
    return fail(shown + " : adresse refusée, attendu postgresql://utilisateur@serveur:port/base");
  // Checked after the form of the address, and refused even when a password is also configured;
  // `shown` has already lost it, so the message does not repeat it.
  if (!url.password().isEmpty())
    return fail(shown + " : pas de mot de passe dans l'adresse, il serait lu par tous ; le mettre dans ~/.pgpass "
                        "ou dans [historique] mot_de_passe (fichier de réglages en chmod 600)");
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
    return fail(shown + " : le pilote PostgreSQL de Qt est absent (paquet libqt5sql5-psql)");
  dialect = HistoryDialect(HistoryBackend::Postgresql);
  QSqlDatabase database = QSqlDatabase::addDatabase(dialect.driver(), text(connection));
  database.setHostName(url.host());
  // 5432, PostgreSQL's usual port, serves when the address names none.
  database.setPort(url.port(5432));
  database.setDatabaseName(name);
  // Left unset, libpq takes the user from $PGUSER or else from the account's name.
  if (!url.userName().isEmpty())
    database.setUserName(url.userName());
  // Without a password here, libpq reads ~/.pgpass (or $PGPASSFILE) itself.
  if (!password.empty())
    database.setPassword(QString::fromStdString(password));
  // The connection attempt is given up after ten seconds instead of lasting as long as the
  // system's own network timeout. The application name is what the server lists for this session.
  database.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=falvane"));
  const auto unusable = [&](const std::string& reason) {
    database.close();
    return fail(shown + " : " + reason);
  };
  if (!database.open())
    return unusable(database.lastError().text().toStdString());
  QSqlQuery query(database);
  // The server's notices (a table that exists already) would go to standard error, which cron
  // mails: only its warnings do.
  if (!query.exec(QStringLiteral("SET client_min_messages = warning")))
    return unusable(query.lastError().text().toStdString());
  // Same order as for a file: the version is read and a newer one refused before migrate() changes
  // anything.
  const int version = schemaVersion();
  if (version < 0)
    return unusable(database.lastError().text().toStdString());
  if (version > kSchemaVersion)
    return unusable(newerSchemaText(version));
  if (!migrate())
    return unusable(failure);
  return true;
}

HistoryBackend HistoryDatabase::backend() const { return dialect.backend(); }

// Reads through the object's own connection, so that inside migrate()'s transaction it sees the
// number as that transaction sees it. Callers take a negative number as unreadable and ask the
// connection for the error.
int HistoryDatabase::schemaVersion() {
  QSqlDatabase database = QSqlDatabase::database(text(connection));
  return dialect.readVersion(database);
}

// Moves the schema up one version at each turn of the loop. If kSchemaVersion were 4, a database
// at 2 would run step 3 and write 3, then run step 4 and write 4, then read 4 on a third turn and
// end there with nothing left to change. A step that fails is undone alone: the versions committed
// before it stay.
bool HistoryDatabase::migrate() {
  QSqlDatabase database = QSqlDatabase::database(text(connection));
  const int last = static_cast<int>(historySchemaSteps().size());
  for (;;) {
    // Each version in one write transaction, its number read inside it: a database is never left
    // half migrated, and two programs that open a new one at once do not both create its tables.
    QSqlQuery query(database);
    // Ends the transaction by COMMIT or ROLLBACK, then runs the dialect's closing statements
    // whether or not that worked. They run on queries of their own, after the reason has been
    // read.
    const auto end = [&](const QString& how) {
      const bool ended = query.exec(how);
      const std::string reason = query.lastError().text().toStdString();
      for (const QString& statement : dialect.endMigration())
        QSqlQuery(database).exec(statement);
      return ended || fail(reason);
    };
    // Serves wherever the attempt stops, even part way through beginMigration(), so that the
    // closing statements run on this way out too.
    const auto rollback = [&](const std::string& reason) {
      end(QStringLiteral("ROLLBACK"));
      return fail(reason);
    };
    for (const QString& statement : dialect.beginMigration())
      if (!query.exec(statement))
        return rollback(query.lastError().text().toStdString());
    const int version = schemaVersion();
    // The checks made at opening are made again, since another program may have migrated the
    // database between that reading and this transaction.
    if (version < 0 || version > kSchemaVersion || version > last)
      return rollback(version < 0 ? database.lastError().text().toStdString() : newerSchemaText(version));
    if (version == kSchemaVersion)
      return end(QStringLiteral("COMMIT"));
    // The new number is written after the step's own statements and in the same transaction, so
    // that the number and the tables change together or not at all.
    for (const QString& statement : dialect.step(version + 1) + dialect.writeVersion(version + 1))
      if (!query.exec(statement))
        return rollback(query.lastError().text().toStdString());
    if (!end(QStringLiteral("COMMIT")))
      return rollback(failure);
  }
}

// Writes the rows from the top down, unit, plate, image, then circles and uniformity, because each
// needs the id of the one above. An image already there keeps its id. Its mark and its comment are
// keyed by UID in tables of their own and are not touched here, so measuring an image again does
// not lose them.
bool HistoryDatabase::record(const ImageRecord& image) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  if (!database.isOpen())
    return fail("base non ouverte");
  QSqlQuery query(database);
  if (!query.exec(dialect.beginWrite()))
    return fail(query.lastError().text().toStdString());
  // The error text belongs to the statement that failed, so that statement is passed in and read
  // before ROLLBACK runs on another one. Once the transaction has begun, each failure leaves
  // through here; otherwise the connection would stay inside it and the next record() could not
  // begin.
  const auto abort = [&](QSqlQuery& failed) {
    const std::string reason = failed.lastError().text().toStdString();
    QSqlQuery(database).exec(QStringLiteral("ROLLBACK"));
    return fail(reason);
  };
  // A statement that gives back the number of the row it wrote or found: each row is inserted or,
  // when another writer has it already, updated in place, by its unique key, so that writers at
  // the same time on a server wait for each other's row instead of doubling it.
  const auto rowId = [&](QSqlQuery& statement, const QString& sql, const QVariantList& values) {
    statement.prepare(sql);
    for (const QVariant& value : values)
      statement.addBindValue(value);
    // Success takes a returned row as well as a clean execution, since callers read the id from
    // column 0 straight away.
    return run(statement) && statement.next();
  };

  QSqlQuery unit(database);
  // Setting manufacturer to the value it already has changes nothing but is needed: with DO
  // NOTHING, RETURNING gives no row for a unit that exists, and its id would be missing.
  if (!rowId(unit,
             QStringLiteral("INSERT INTO units (manufacturer, model, serial_number) VALUES (?, ?, ?) "
                            "ON CONFLICT (manufacturer, model, serial_number) DO UPDATE SET "
                            "manufacturer = excluded.manufacturer RETURNING id"),
             {text(image.manufacturer), text(image.model), text(image.serialNumber)}))
    return abort(unit);
  const qlonglong unitId = unit.value(0).toLongLong();
  unit.finish();  // a statement still reading would keep the transaction from committing

  QSqlQuery detector(database);
  // A plate's id is unique within its unit only: plate "1" of two machines makes two rows, and so
  // two separate series of references.
  if (!rowId(detector,
             QStringLiteral("INSERT INTO detectors (unit_id, detector_id) VALUES (?, ?) "
                            "ON CONFLICT (unit_id, detector_id) DO UPDATE SET detector_id = excluded.detector_id "
                            "RETURNING id"),
             {unitId, text(image.detectorId)}))
    return abort(detector);
  const qlonglong detectorId = detector.value(0).toLongLong();
  detector.finish();

  // The same image measured again replaces its record, circles and figures with it.
  const QString recorded =
      image.recorded.empty() ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate) : text(image.recorded);
  // A record that carries its own `recorded`, as one read back by readImage() does, keeps that
  // moment; a new measurement gets the present time in UTC. The plate is updated like the other
  // columns, so an image recorded again under another plate id moves to that plate's series.
  QSqlQuery insert(database);
  if (!rowId(insert,
             QStringLiteral(
                 "INSERT INTO images (sop_instance_uid, detector, acquired, kvp, mas, anode, filter, columns, rows, "
                 "size_class, path, sha256, recorded, institution) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT (sop_instance_uid) DO UPDATE SET detector = excluded.detector, "
                 "acquired = excluded.acquired, kvp = excluded.kvp, mas = excluded.mas, anode = excluded.anode, "
                 "filter = excluded.filter, columns = excluded.columns, rows = excluded.rows, "
                 "size_class = excluded.size_class, path = excluded.path, sha256 = excluded.sha256, "
                 "recorded = excluded.recorded, institution = excluded.institution RETURNING id"),
             {text(image.sopInstanceUid), detectorId, text(image.acquired), number(image.kvp), number(image.mas),
              text(image.anode), text(image.filter), image.columns, image.rows, text(image.sizeClass),
              QFile::decodeName(image.path.c_str()), text(image.sha256), recorded, text(image.institution)}))
    return abort(insert);
  const qlonglong imageId = insert.value(0).toLongLong();
  insert.finish();

  // The old rows go first because the new measurement may have fewer: with circles 1 to 5 before
  // and 1 to 3 now, rows 4 and 5 would otherwise remain beside the new ones. A table's name cannot
  // be a bound value, hence the fixed list put into the text.
  for (const char* table : {"circles", "uniformity"}) {
    QSqlQuery removal(database);
    removal.prepare(QStringLiteral("DELETE FROM %1 WHERE image = ?").arg(QLatin1String(table)));
    removal.addBindValue(imageId);
    if (!run(removal))
      return abort(removal);
  }
  for (const ImageRecord::Circle& circle : image.circles) {
    QSqlQuery row(database);
    // A label given twice keeps its last figures, as it always has.
    row.prepare(QStringLiteral("INSERT INTO circles (image, label, mean, sd, snr) VALUES (?, ?, ?, ?, ?) "
                               "ON CONFLICT (image, label) DO UPDATE SET mean = excluded.mean, sd = excluded.sd, "
                               "snr = excluded.snr"));
    for (const QVariant& value : {QVariant(imageId), QVariant(circle.label), number(circle.mean), number(circle.sd), number(circle.snr)})
      row.addBindValue(value);
    if (!run(row))
      return abort(row);
  }
  // No row is written when uniformity was not measured, and readImage() turns the missing row back
  // into an empty optional. A plain INSERT is enough, as the earlier row was deleted just above.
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
  // A COMMIT can fail too, with the transaction still open; abort() then closes it.
  if (!query.exec(QStringLiteral("COMMIT")))
    return abort(query);
  return true;
}

// Marks with the present time in UTC. addMark() takes the moment as given, so that a mark read by
// marks() can be written into another history with its date unchanged.
bool HistoryDatabase::markBaseline(const std::string& sopInstanceUid, const std::string& reason,
                                   const std::string& setBy) {
  return addMark(sopInstanceUid, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(), setBy, reason);
}

bool HistoryDatabase::addMark(const std::string& sopInstanceUid, const std::string& setAt, const std::string& setBy,
                              const std::string& reason) {
  // This first look is there for the messages: it tells an unknown image from an undated one,
  // which the statement below would both report as no row written.
  const std::optional<ImageRecord> image = find(sopInstanceUid);
  if (!image)
    return fail("image absente de l'historique : " + sopInstanceUid);
  if (image->acquired.empty())
    return fail("image sans date : elle ne peut pas être une référence");
  // One statement, checked against the image as it is when written: another workstation may be
  // recording it again, or marking it too (the last mark is kept, never two).
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  // The row is selected from images, so an image that is gone or has lost its date yields nothing
  // to insert. The CASTs state the type of the bound values, which a SELECT list does not give
  // them. SQLite also needs the WHERE to read ON CONFLICT as the upsert and not as the ON of a
  // join.
  query.prepare(QStringLiteral("INSERT INTO reference_marks (sop_instance_uid, set_at, set_by, reason) "
                               "SELECT sop_instance_uid, CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT) FROM images "
                               "WHERE sop_instance_uid = ? AND acquired <> '' "
                               "ON CONFLICT (sop_instance_uid) DO UPDATE SET set_at = excluded.set_at, "
                               "set_by = excluded.set_by, reason = excluded.reason"));
  for (const QString& value : {text(setAt), text(setBy), text(reason), text(sopInstanceUid)})
    query.addBindValue(value);
  if (!query.exec())
    return fail(query.lastError().text().toStdString());
  // One row is written whether the mark is new or replaces another. None means that the image
  // changed between find() and this statement.
  return query.numRowsAffected() == 1 || fail("image absente de l'historique : " + sopInstanceUid);
}

// In the order of the UIDs, not of the dates. An empty list is also what a failed query gives,
// with its reason in `failure`.
std::vector<ReferenceMark> HistoryDatabase::marks() {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  std::vector<ReferenceMark> found;
  if (!query.exec(QStringLiteral("SELECT sop_instance_uid, set_at, set_by, reason FROM reference_marks "
                                 "ORDER BY sop_instance_uid"))) {
    fail(query.lastError().text().toStdString());
    return found;
  }
  while (query.next())
    found.push_back({query.value(0).toString().toStdString(), query.value(1).toString().toStdString(),
                     query.value(2).toString().toStdString(), query.value(3).toString().toStdString()});
  return found;
}

// Changes the hash alone, leaving the figures and `recorded` as they are. A UID that is not in the
// history updates no row and still returns true.
bool HistoryDatabase::setFileHash(const std::string& sopInstanceUid, const std::string& sha256) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("UPDATE images SET sha256 = ? WHERE sop_instance_uid = ?"));
  query.addBindValue(text(sha256));
  query.addBindValue(text(sopInstanceUid));
  return query.exec() || fail(query.lastError().text().toStdString());
}

// Rebuilds one image from its internal id with three queries: the image with its unit and plate,
// its circles, its uniformity. The values are read by their position in the SELECT, which is why
// institution and recorded, the last columns, come after the computed one; a column added in the
// middle would shift the numbers below.
std::optional<ImageRecord> HistoryDatabase::readImage(long long imageId) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  QSqlQuery query(database);
  query.prepare(QStringLiteral(
      "SELECT i.sop_instance_uid, u.manufacturer, u.model, u.serial_number, d.detector_id, i.acquired, i.kvp, i.mas, "
      "i.anode, i.filter, i.columns, i.rows, i.size_class, i.path, i.sha256, "
      "i.acquired <> '' AND (EXISTS (SELECT 1 FROM reference_marks m WHERE m.sop_instance_uid = i.sop_instance_uid) "
      "OR NOT EXISTS (SELECT 1 FROM images e WHERE e.detector = i.detector AND e.size_class = i.size_class "
      "AND e.acquired <> '' AND (e.acquired, e.sop_instance_uid) < (i.acquired, i.sop_instance_uid))), i.institution, i.recorded "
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
  // The reverse of the decodeName() in record().
  image.path = QFile::encodeName(query.value(13).toString()).toStdString();
  image.sha256 = string(14);
  // Worked out at each reading and not stored: true for a dated image that is marked, or that no
  // dated image of its plate and size class precedes. Recording an older image can therefore turn
  // it false for the one that was first.
  image.baseline = query.value(15).toBool();
  image.institution = string(16);
  image.recorded = string(17);

  // Sorted by label, whatever the order they were measured in, so that two readings of one image
  // list its circles alike.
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

// Turns a UID into the internal id and reads the image by it. An image that is not there gives
// nothing and sets no reason; addMark() and setComment() word their own.
std::optional<ImageRecord> HistoryDatabase::find(const std::string& sopInstanceUid) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("SELECT id FROM images WHERE sop_instance_uid = ?"));
  query.addBindValue(text(sopInstanceUid));
  if (!query.exec() || !query.next())
    return std::nullopt;
  return readImage(query.value(0).toLongLong());
}

// Uses only the UID of `image`: its plate and size class are those of the stored row, so an image
// not recorded yet has no references. A first image that is also marked comes once, as a marked
// one. Unlike baselineOf(), this lists references acquired after the image too, oldest first.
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
  // The rows are read to the end before readImage() runs its own queries on the same connection.
  std::vector<std::pair<long long, Reference>> marks;
  while (query.next()) {
    Reference reference;
    // The LEFT JOIN leaves the mark's columns NULL for an image without a mark, and such an image
    // is in the result only because it is the first. Its own recording time then stands for the
    // date of the mark.
    reference.automatic = query.value(1).isNull();
    reference.setAt = (reference.automatic ? query.value(4) : query.value(1)).toString().toStdString();
    reference.setBy = reference.automatic ? std::string("Falvane") : query.value(2).toString().toStdString();
    reference.reason = reference.automatic ? std::string("première image") : query.value(3).toString().toStdString();
    marks.emplace_back(query.value(0).toLongLong(), std::move(reference));
  }
  // A reference whose image can no longer be read is left out, and the others keep their order.
  for (auto& [id, reference] : marks)
    if (std::optional<ImageRecord> record = readImage(id)) {
      reference.image = std::move(*record);
      found.push_back(std::move(reference));
    }
  return found;
}

// Finds the one reference an image is judged against. An image that is unknown or undated has
// none, since the choice depends on its place in time.
std::optional<Reference> HistoryDatabase::baselineOf(const ImageRecord& image) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  QSqlQuery query(database);
  query.prepare(QString::fromLatin1(kImagePlace));
  query.addBindValue(text(image.sopInstanceUid));
  if (!query.exec() || !query.next() || query.value(2).toString().isEmpty())
    return std::nullopt;
  // Taken from the stored row, not from the fields of `image`, and copied out before the query is
  // used again. The order is that of the marks in kMarkedReferenceAt; the first two values serve
  // kFirstReference as well.
  const QVariantList place = {query.value(0), query.value(1), query.value(2), text(image.sopInstanceUid)};
  query.finish();
  // The last reference acquired at or before the image: the last one marked by then, or else the
  // first image of its plate and size class. Both are found by the plate's index, however long
  // the history: a reference marked later leaves the images before it as they were judged.
  Reference reference;
  long long referenceId = -1;
  query.prepare(QString::fromLatin1(kMarkedReferenceAt));
  for (const QVariant& value : place)
    query.addBindValue(value);
  if (!query.exec()) {
    fail(query.lastError().text().toStdString());
    return std::nullopt;
  }
  // With images of 1 January, 1 February and 1 March and only February's marked, March is judged
  // against February, while January finds no mark at or before it and falls back to the first
  // image, which is itself.
  if (query.next()) {
    referenceId = query.value(0).toLongLong();
    reference.setAt = query.value(1).toString().toStdString();
    reference.setBy = query.value(2).toString().toStdString();
    reference.reason = query.value(3).toString().toStdString();
  } else {
    query.prepare(QString::fromLatin1(kFirstReference));
    query.addBindValue(place[0]);
    query.addBindValue(place[1]);
    if (!query.exec() || !query.next()) {
      fail(query.lastError().text().toStdString());
      return std::nullopt;
    }
    referenceId = query.value(0).toLongLong();
    reference.automatic = true;
    reference.setAt = query.value(1).toString().toStdString();
    reference.setBy = "Falvane";
    reference.reason = "première image";
  }
  query.finish();
  std::optional<ImageRecord> referenceImage = readImage(referenceId);
  if (!referenceImage)
    return std::nullopt;
  reference.image = std::move(*referenceImage);
  return reference;
}

// Both arguments empty means the whole history. If only one is empty it is still compared as it
// stands: a serial number with an empty plate id finds the images whose plate id is empty, not all
// those of the machine.
std::vector<ImageRecord> HistoryDatabase::records(const std::string& serialNumber, const std::string& detectorId) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  // In the ORDER BY below, `acquired = ''` is false for a dated image and true for an undated one,
  // and false sorts first; the empty text alone would put the undated ones at the head.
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

// Expects the id in column 0 and keeps the order of the rows. The ids are gathered and the query
// finished first, so that no statement is left reading while readImage() runs three more for each
// image. An image that cannot be read is skipped.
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

// Both days are included, and either may be empty to leave that side open.
std::vector<ImageRecord> HistoryDatabase::recordsAcquired(const std::string& fromDay, const std::string& toDay) {
  // With no bound at all the undated images are returned too; with either bound they are left out.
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
  // Bound in the order in which the condition was put together, the first day before the last.
  if (!fromDay.empty())
    query.addBindValue(text(fromDay));
  // For a last day of 2024-02-29 the bound is "2024-03-01", which keeps "2024-02-29T23:59:59";
  // comparing with the day itself would drop it, as the longer text sorts after. The day has to be
  // ISO text: one that cannot be parsed gives no usable bound, and nothing is selected.
  if (!toDay.empty())
    query.addBindValue(QDate::fromString(text(toDay), Qt::ISODate).addDays(1).toString(Qt::ISODate));
  if (!query.exec()) {
    fail(query.lastError().text().toStdString());
    return {};
  }
  return readImages(query);
}

// An empty `setAt` means now, in UTC; a given one is kept, so that a comment can be copied with
// its own date. Removing a comment that does not exist succeeds.
bool HistoryDatabase::setComment(const std::string& sopInstanceUid, const std::string& comment,
                                 const std::string& setBy, const std::string& setAt) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  if (!database.isOpen())
    return fail("base non ouverte");
  // Asked first so that a comment for an unknown image is refused with a clear message.
  if (!find(sopInstanceUid))
    return fail("image absente de l'historique : " + sopInstanceUid);
  // One statement: another workstation may write the same image's comment at the same time (the
  // last one is kept, never two). An empty comment removes it.
  QSqlQuery query(database);
  if (comment.empty()) {
    query.prepare(QStringLiteral("DELETE FROM image_comments WHERE sop_instance_uid = ?"));
    query.addBindValue(text(sopInstanceUid));
  } else {
    query.prepare(QStringLiteral("INSERT INTO image_comments (sop_instance_uid, comment, set_at, set_by) "
                                 "VALUES (?, ?, ?, ?) ON CONFLICT (sop_instance_uid) DO UPDATE SET "
                                 "comment = excluded.comment, set_at = excluded.set_at, set_by = excluded.set_by"));
    for (const QString& value :
         {text(sopInstanceUid), text(comment),
          setAt.empty() ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate) : text(setAt), text(setBy)})
      query.addBindValue(value);
  }
  return query.exec() || fail(query.lastError().text().toStdString());
}

// An image without a comment gives nothing and sets no reason; `failure` changes only when the
// query itself fails.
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

// Each pair holds a serial number and a plate id, in the order records() takes them. The list
// comes from the plates, not from the images, so it can hold one whose images were since recorded
// under another id.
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
