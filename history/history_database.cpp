/*
 * Keeps the history of measured images in an SQL database and reads it back as records,
 * references, register entries and alerts. open() picks an SQLite file or a PostgreSQL server from
 * the location, refuses a schema newer than the program's and migrates an older one; reads and
 * writes then share the Qt connection named in `connection`, whose prepared statements are kept by
 * their SQL text. Writes of several rows run between beginWrite() and COMMIT, or end in
 * rollBack(). A method that fails leaves its reason in `failure` and returns false, nothing or an
 * empty list, so an empty result alone does not tell failure from absence.
 */
#include "history_database.h"

#include "bytes_in_flight.h"
#include "dicom_file.h"
#include "due_periods.h"
#include "header_text.h"
#include "history_settings.h"
#include "measurement.h"
#include "shared_filesystem.h"
#include "tomosynthesis_settings.h"
#include "uniformity.h"
#include "user_folders.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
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
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

// One run of a kept statement: its rows are read, and it is finished when it goes, so that no
// statement left reading holds a snapshot or keeps a transaction from committing.
class PreparedRun {
public:
  // Borrows the query, which stays owned by the kept statements of HistoryDatabase. A null query
  // comes with `ran` false: the SQL could not be prepared.
  PreparedRun(QSqlQuery* query, bool ran) : statement(query), done(ran) {}
  // The source gives up its pointer, so that one destructor alone finishes the statement. Were
  // both to keep it, the first to go would end the reading of the other. The source still answers
  // true as a bool afterwards and must not be read through.
  PreparedRun(PreparedRun&& other) noexcept : statement(std::exchange(other.statement, nullptr)), done(other.done) {}
  PreparedRun(const PreparedRun&) = delete;
  PreparedRun& operator=(const PreparedRun&) = delete;
  PreparedRun& operator=(PreparedRun&&) = delete;
  ~PreparedRun() {
    // finish() ends the reading but keeps the statement prepared, so the next execute() of the
    // same SQL binds new values without preparing again.
    if (statement)
      statement->finish();
  }
  // To be tested before `->` or string(): after a failed preparation there is no statement to
  // point to.
  explicit operator bool() const { return done; }
  QSqlQuery* operator->() const { return statement; }
  // A NULL column comes back as an empty string, which is how an absent kind of profile is
  // recognised further down.
  QString string(int column) const { return statement->value(column).toString(); }

private:
  QSqlQuery* statement;
  bool done;
};

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A missing figure is NULL: SQLite keeps no NaN, and PostgreSQL's would not compare.
QVariant number(double value) { return std::isnan(value) ? QVariant() : QVariant(value); }

// The reverse of number(): NULL becomes NaN, so a figure missing when written is missing when
// read, not 0.
double numberOf(const QVariant& value) { return value.isNull() ? std::nan("") : value.toDouble(); }

}  // namespace

// The queries that find an image's reference, for every image of a report.
const char* const kImagePlace =
    "SELECT detector, size_class, test, acquired FROM images WHERE sop_instance_uid = ?";
// The last marked reference at or before an image, that image included because of `<=`. Date and
// UID are compared as a pair, so two images of the same moment still have one order. Undated rows
// are kept out by hand, since empty text would sort before every date. The five values are bound
// in the order of `place` in referenceAt(): detector, size class, test, date, UID.
const char* const kMarkedReferenceAt =
    "SELECT r.id, m.set_at, m.set_by, m.reason FROM images r "
    "JOIN reference_marks m ON m.sop_instance_uid = r.sop_instance_uid "
    "WHERE r.detector = ? AND r.size_class = ? AND r.test = ? AND r.acquired <> '' "
    "AND (r.acquired, r.sop_instance_uid) <= (?, ?) "
    "ORDER BY r.acquired DESC, r.sop_instance_uid DESC LIMIT 1";
// The same search with `<`, which leaves the image itself out. It serves an image that is a
// reference and has to be judged against the one before it. The two texts must otherwise stay
// alike, as referenceAt() binds the same values to either.
const char* const kMarkedReferenceBefore =
    "SELECT r.id, m.set_at, m.set_by, m.reason FROM images r "
    "JOIN reference_marks m ON m.sop_instance_uid = r.sop_instance_uid "
    "WHERE r.detector = ? AND r.size_class = ? AND r.test = ? AND r.acquired <> '' "
    "AND (r.acquired, r.sop_instance_uid) < (?, ?) "
    "ORDER BY r.acquired DESC, r.sop_instance_uid DESC LIMIT 1";
// The earliest dated image of a detector, size class and test, the UID deciding between equal
// dates. `recorded` is read with it because an automatic reference counts as set when its image
// was recorded.
const char* const kFirstReference =
    "SELECT id, recorded, sop_instance_uid FROM images WHERE detector = ? AND size_class = ? AND test = ? "
    "AND acquired <> '' "
    "ORDER BY acquired, sop_instance_uid LIMIT 1";

namespace {

// Hashes the bytes of the file from `at` to `end` (the end of the file when npos); false when
// they cannot all be read.
bool hashFileBytes(int fd, EVP_MD_CTX* context, std::uint64_t at, std::uint64_t end, std::vector<unsigned char>& buffer) {
  // Reads at most one buffer at a time from an explicit position, without using the descriptor's
  // own offset. With a buffer of 1 MiB and a range from 0 to 2.5 MiB it reads 1, 1 and 0.5 MiB,
  // provided that no read comes back short.
  while (at < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    // A signal interrupted the call before it read anything: the same position is asked for again,
    // and nothing has gone into the hash.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    // The file ended. That is success only when the caller asked for everything up to the end,
    // written as the largest 64-bit value; a bounded range that stops early means bytes are
    // missing, and a hash without them would be wrong.
    if (got == 0)
      return end == std::uint64_t(-1);
    if (EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got)) != 1)
      return false;
    // Advances by what was read, not by what was asked for, so a short read is completed by the
    // next turn of the loop.
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The file's hash from `hashBytes`, which feeds the context the file's bytes in order; empty when
// they cannot all be read.
template <typename HashBytes>
std::string sha256Of(const std::string& path, const HashBytes& hashBytes) {
  // OpenSSL's SHA-256 uses the processor's SHA instructions where Qt's does not: an image of
  // 27 MB is hashed five to eight times faster, which the batch pays for every image it records.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An empty string is how a failure is told here and below; a real hash is never empty.
  if (fd < 0)
    return std::string();
  const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<unsigned char> buffer(1 << 20);
  // Evaluated from left to right: without a context, or when the digest cannot be started, no byte
  // is read. The result is kept in a variable so that the file is closed on success and on failure
  // alike.
  const bool hashed = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                      hashBytes(fd, context.get(), buffer);
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest is closed only when the bytes were all fed, so a file read halfway gives an empty
  // string and not the hash of its beginning. SHA-256 gives 32 bytes, hence 64 hexadecimal digits.
  if (!hashed || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return std::string();
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex().toStdString();
}

}  // namespace

// Reads the whole file from disk, from byte 0 to its end.
std::string fileSha256(const std::string& path) {
  return sha256Of(path, [](int fd, EVP_MD_CTX* context, std::vector<unsigned char>& buffer) {
    return hashFileBytes(fd, context, 0, std::uint64_t(-1), buffer);
  });
}

// Hashes a file while another reader is still bringing part of it into memory, so that this part
// need not be read twice. SHA-256 depends on the order of the bytes, so they are fed strictly in
// file order: what lies before the part in memory, that part as it arrives, then the rest from the
// file. The result equals that of the overload without a flight.
std::string fileSha256(const std::string& path, BytesInFlight& flight) {
  return sha256Of(path, [&](int fd, EVP_MD_CTX* context, std::vector<unsigned char>& buffer) {
    // Waits until the destination in memory is known. With no destination there is nothing to
    // follow, and the file is hashed from disk as usual.
    const BytesInFlight::Destination coming = flight.waitForStart();
    if (!coming.data)
      return hashFileBytes(fd, context, 0, std::uint64_t(-1), buffer);
    if (!hashFileBytes(fd, context, 0, coming.offset, buffer))
      return false;
    std::size_t hashed = 0;
    while (hashed < coming.size) {
      // Waits for bytes past those already hashed, bounded by the size announced. No progress ends
      // the loop, and the file supplies what is left. For an offset of 1000 and a size of 5000, a
      // read that stops after 3000 bytes leaves the last call to resume at byte 4000 of the file.
      const std::size_t in = std::min(flight.waitBeyond(hashed), coming.size);
      if (in <= hashed)
        break;
      if (EVP_DigestUpdate(context, coming.data + hashed, in - hashed) != 1)
        return false;
      hashed = in;
    }
    // What the read did not bring, and the rest of the file, from the file.
    return hashFileBytes(fd, context, coming.offset + hashed, std::uint64_t(-1), buffer);
  });
}

namespace {

bool run(QSqlQuery& query) { return query.exec(); }

std::string newerSchemaText(int version) {
  return "fichier d'une version plus récente de Falvane (schéma " + std::to_string(version) + ")";
}

}  // namespace

// The name is copied into the returned string at once, because getpwuid() hands out static storage
// that a later call may overwrite. The effective user is asked for, not the one who logged in.
std::string currentUserName() {
  // The account's name, as cron knows it too; the environment's only when the system has none.
  if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_name && *account->pw_name)
    return account->pw_name;
  return qEnvironmentVariable("USER").toStdString();
}

// Makes the path absolute, resolves the links in the part of it that exists and tidies the rest,
// so a file not there yet still gets a path. When that reports an error, the path comes back as it
// was given.
std::string canonicalPath(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : canonical.string();
}

// Builds a record from the header, the measured circles and, when there is one, the uniformity
// result. A null `uniformity` leaves the record without a judgment, which record() treats as no
// reason to touch one already kept. Fields not set here, such as `recorded`, `test` and `plane`,
// keep their defaults for the caller to fill; an empty `recorded` becomes the present moment when
// written.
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
  // Hashing reads the whole file, so it is done on request; otherwise the hash stays empty and
  // setFileHash() can supply it later.
  if (withHash)
    image.sha256 = fileSha256(file.getPath());
  for (const MeasuredRoi& circle : circles)
    image.circles.push_back({circle.placement.label, circle.statistics.mean(), circle.statistics.stdDev(),
                             circle.statistics.snr()});
  // Filled by position, so the order must follow the struct's fields. The three empty strings are
  // the criteria, the moment and the author of the judgment, the 1 is the number of judgments and
  // the last braces are an empty profile. An empty moment is replaced by the present one in
  // judgmentValues().
  if (uniformity)
    image.uniformity = ImageRecord::Uniformity{uniformity->pvMean,
                                               uniformity->snrMean,
                                               uniformity->maxDPv,
                                               uniformity->maxDSnr,
                                               static_cast<long long>(uniformity->deviatingPixels),
                                               uniformity->verdict(),
                                               uniformity->failedCriteria(),
                                               std::string(),
                                               std::string(),
                                               std::string(),
                                               1,
                                               {}};
  // A plate read by a CR reader, or an image of the CR class, is a CR unit's; a detector's is DR.
  const std::string sopClass = file.getTrimmed(HeaderField::SopClassUid);
  // The whole `||` is the condition of the choice: the UID of Computed Radiography Image Storage
  // or a plate identifier that is not blank gives CR, and what remains gives DR.
  image.kind = sopClass == "1.2.840.10008.5.1.4.1.1.1" || !isBlankValue(file.getPlateId()) ? "CR" : "DR";
  return image;
}

// Qt keeps its connections in one table for the whole program, by name. A fresh UUID in the name
// keeps two objects of this class from replacing each other's connection.
HistoryDatabase::HistoryDatabase()
    : connection("falvane-history-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {}

// The order matters. The kept queries and the server's prepared statements go first, as both
// depend on the connection; then it is closed, and only then is its name removed.
HistoryDatabase::~HistoryDatabase() {
  statements.clear();
  serverStatements = ServerStatements();
  {
    // Lives in a block of its own because removeDatabase() wants no QSqlDatabase handle left on
    // the connection. `false` asks Qt not to open a closed connection just to close it.
    QSqlDatabase database = QSqlDatabase::database(text(connection), false);
    if (database.isValid())
      database.close();
  }
  QSqlDatabase::removeDatabase(text(connection));
}

std::string HistoryDatabase::defaultPath() {
  return (fs::path(userDataHome()) / "falvane" / "historique.sqlite").string();
}

// Returns false so that callers can write `return fail(...)`. The new reason replaces the one
// before it.
bool HistoryDatabase::fail(const std::string& what) {
  failure = what;
  return false;
}

// Gives the statement kept for this exact SQL text, or prepares it and keeps it. The map holds
// pointers, so the address returned stays good while other statements are added, until
// statements.clear(). A text that cannot be prepared gives null and is not kept, so the next call
// tries again.
QSqlQuery* HistoryDatabase::prepared(const QString& sql) {
  if (const auto kept = statements.find(sql); kept != statements.end())
    return kept->second.get();
  auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(text(connection), false));
  if (!query->prepare(sql)) {
    fail(query->lastError().text().toStdString());
    return nullptr;
  }
  return statements.emplace(sql, std::move(query)).first->second.get();
}

// Binds the values by position, so they must be as many as the `?` of the text and in their order.
// Two runs of the same text share one query: the first must be finished with before the second
// starts, or it would find the rows of the second. This is why callers put their runs in short
// blocks.
PreparedRun HistoryDatabase::execute(const QString& sql, const QVariantList& values) {
  QSqlQuery* query = prepared(sql);
  if (!query)
    return PreparedRun(nullptr, false);
  for (int i = 0; i < values.size(); ++i)
    query->bindValue(i, values[i]);
  // The run is returned even when it failed, holding the statement, so that its destructor still
  // resets it for the next use.
  const bool ran = query->exec();
  if (!ran)
    fail(query->lastError().text().toStdString());
  return PreparedRun(query, ran);
}

// Asks without opening: `false` stops Qt from opening a closed connection as a side effect of the
// question.
bool HistoryDatabase::isOpen() const { return QSqlDatabase::database(text(connection), false).isOpen(); }

bool HistoryDatabase::open(const std::string& location) {
  return isServerLocation(location) ? openServer(location, historyPassword()) : openFile(location);
}

// The checks before addDatabase() leave a connection already in place as it was. From there on the
// old one is replaced, and a failure closes the new one. `opened` is set at the very end, once the
// schema is at the program's version.
bool HistoryDatabase::openFile(const std::string& path) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    return fail("le pilote SQLite de Qt est absent (paquet libqt5sql5-sqlite)");
  // Refused before anything is made there: a share would be damaged by the first two writers.
  if (const std::string shared = networkFileSystemOf(path); !shared.empty())
    return fail(path + " : " + sharedFileSystemRefusal(shared));
  std::error_code error;
  // A folder that cannot be created is not reported here: the opening of the file then fails and
  // gives its own reason. A bare file name has no parent folder, and nothing is created for it.
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty())
    fs::create_directories(folder, error);
  // Queries prepared on the previous connection must go before addDatabase() replaces the
  // connection of that name. The dialect is set before it too, since it supplies the name of the
  // driver.
  statements.clear();
  serverStatements = ServerStatements();
  dialect = HistoryDialect(HistoryBackend::Sqlite);
  QSqlDatabase database = QSqlDatabase::addDatabase(dialect.driver(), text(connection));
  database.setDatabaseName(QFile::decodeName(path.c_str()));
  // A writer that holds the file is waited for, up to ten seconds, instead of failing at once.
  database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
  // A file that cannot be used is closed again: nothing may be written into it afterwards.
  const auto unusable = [&](const std::string& reason) {
    // The reason is already built as text when this runs, so closing the connection does not lose
    // the driver's message.
    database.close();
    return fail(path + " : " + reason);
  };
  if (!database.open())
    return unusable(database.lastError().text().toStdString());
  // A file of a newer version is refused before anything is changed in it.
  const int version = schemaVersion();
  // A negative version means that it could not be read, which is not the same as a new file.
  if (version < 0)
    return unusable(database.lastError().text().toStdString());
  if (version > kSchemaVersion)
    return unusable(newerSchemaText(version));
  // These settings come before migrate() because SQLite ignores a change of foreign_keys inside a
  // transaction. That setting belongs to the connection, not to the file, so it is made at each
  // opening. The write-ahead log lets readers go on while one program writes.
  QSqlQuery query(database);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"})
    if (!execWaiting(query, QString::fromLatin1(pragma)))
      return unusable(query.lastError().text().toStdString());
  // Leaves no statement of this query active when the migration starts its own transaction.
  query.finish();
  if (!migrate())
    return unusable(failure);
  opened = path;
  return true;
}

// Accepts an address with a host and a single database name, and refuses one that contains a
// password. Messages use `shown`, not the address itself. The version is read before migrate(), so
// a newer database is refused before its tables are touched.
bool HistoryDatabase::openServer(const std::string& address, const std::string& password) {
  // postgresql://user@host:port/dbname; shown without any password it may hold.
  const QUrl url(QString::fromStdString(address).trimmed(), QUrl::StrictMode);
  const std::string shown = shownLocation(address);
  // Drops the leading slash of the path: "/mesures" gives "mesures". An address without a path
  // gives an empty name, and "/a/b" gives "a/b"; both are refused below.
  const QString name = url.path().mid(1);
  if (!url.isValid() || url.host().isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) ||
      (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
    return fail(shown + " : adresse refusée, attendu postgresql://utilisateur@serveur:port/base");
  if (!url.password().isEmpty())
    return fail(shown + " : pas de mot de passe dans l'adresse, il serait lu par tous ; le mettre dans ~/.pgpass "
                        "ou dans [historique] mot_de_passe (fichier de réglages en chmod 600)");
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
    return fail(shown + " : le pilote PostgreSQL de Qt est absent (paquet libqt5sql5-psql)");
  statements.clear();
  serverStatements = ServerStatements();
  dialect = HistoryDialect(HistoryBackend::Postgresql);
  QSqlDatabase database = QSqlDatabase::addDatabase(dialect.driver(), text(connection));
  database.setHostName(url.host());
  // 5432 is used when the address names no port.
  database.setPort(url.port(5432));
  database.setDatabaseName(name);
  if (!url.userName().isEmpty())
    database.setUserName(url.userName());
  // Without a password here, libpq reads ~/.pgpass (or $PGPASSFILE) itself.
  if (!password.empty())
    database.setPassword(QString::fromStdString(password));
  // An attempt to connect is given up after ten seconds instead of waiting for as long as the
  // network does. The application name lets the server's administrator recognise these sessions.
  database.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=falvane"));
  const auto unusable = [&](const std::string& reason) {
    database.close();
    return fail(shown + " : " + reason);
  };
  if (!database.open())
    return unusable(database.lastError().text().toStdString());
  // Takes the libpq connection from under Qt's driver, so that the one-statement record runs in
  // the same session. The type name is compared first because the cast is valid only when the
  // variant really holds a PGconn pointer. The connection remains Qt's, which is why the
  // destructor drops these statements before closing it.
  if (const QVariant handle = database.driver()->handle(); qstrcmp(handle.typeName(), "PGconn*") == 0)
    serverStatements = ServerStatements(*static_cast<pg_conn* const*>(handle.constData()));
  QSqlQuery query(database);
  // The server's notices (a table that exists already) would go to standard error, which cron
  // mails: only its warnings do.
  if (!query.exec(QStringLiteral("SET client_min_messages = warning")))
    return unusable(query.lastError().text().toStdString());
  const int version = schemaVersion();
  if (version < 0)
    return unusable(database.lastError().text().toStdString());
  if (version > kSchemaVersion)
    return unusable(newerSchemaText(version));
  if (!migrate())
    return unusable(failure);
  opened = address;
  return true;
}

HistoryBackend HistoryDatabase::backend() const { return dialect.backend(); }

// Negative when the version cannot be read; callers then take the reason from the connection's
// last error. migrate() calls it again inside its transaction, since the number read at opening
// may be out of date by then.
int HistoryDatabase::schemaVersion() {
  QSqlDatabase database = QSqlDatabase::database(text(connection));
  return dialect.readVersion(database);
}

// Each turn of the loop moves the schema up by one version and commits. From version 3 to 5, the
// first turn applies step 4, the second applies step 5, and the third reads 5 and leaves. A
// failure at step 5 therefore keeps step 4, with its number written.
bool HistoryDatabase::migrate() {
  QSqlDatabase database = QSqlDatabase::database(text(connection));
  const int last = static_cast<int>(historySchemaSteps().size());
  for (;;) {
    // Each version in one write transaction, its number read inside it: a database is never left
    // half migrated, and two programs that open a new one at once do not both create its tables.
    QSqlQuery query(database);
    // Ends the transaction by COMMIT or ROLLBACK. The error text is taken before the dialect's
    // closing statements, which run in both cases and whose own outcome is not looked at.
    const auto end = [&](const QString& how) {
      const bool ended = query.exec(how);
      const std::string reason = query.lastError().text().toStdString();
      for (const QString& statement : dialect.endMigration())
        QSqlQuery(database).exec(statement);
      return ended || fail(reason);
    };
    const auto rollback = [&](const std::string& reason) {
      end(QStringLiteral("ROLLBACK"));
      return fail(reason);
    };
    for (const QString& statement : dialect.beginMigration())
      if (!query.exec(statement))
        return rollback(query.lastError().text().toStdString());
    const int version = schemaVersion();
    // The version may have moved since the opening check, as another program can migrate the
    // database in the meantime. Without a step for `version + 1` the loop could not go on, hence
    // the bound on `last` too.
    if (version < 0 || version > kSchemaVersion || version > last)
      return rollback(version < 0 ? database.lastError().text().toStdString() : newerSchemaText(version));
    // Nothing left to do, perhaps because another program did it first. The transaction is still
    // ended, which lets go of whatever it held.
    if (version == kSchemaVersion)
      return end(QStringLiteral("COMMIT"));
    // The new number is written in the same transaction as the step, so the two are kept or undone
    // together.
    for (const QString& statement : dialect.step(version + 1) + dialect.writeVersion(version + 1))
      if (!query.exec(statement))
        return rollback(query.lastError().text().toStdString());
    if (!end(QStringLiteral("COMMIT")))
      return rollback(failure);
  }
}

// Starts the transaction of a write. The caller keeps the same query for its COMMIT, and each way
// out between the two must pass through rollBack(), or the transaction would stay open on the
// shared connection.
bool HistoryDatabase::beginWrite(QSqlQuery& query) {
  if (!QSqlDatabase::database(text(connection), false).isOpen())
    return fail("base non ouverte");
  return query.exec(dialect.beginWrite()) || fail(query.lastError().text().toStdString());
}

// Undoes the transaction and leaves `reason` as the failure. The outcome of the ROLLBACK itself is
// not recorded, so the message tells what went wrong first.
bool HistoryDatabase::rollBack(const std::string& reason) {
  QSqlQuery(QSqlDatabase::database(text(connection), false)).exec(QStringLiteral("ROLLBACK"));
  return fail(reason);
}

namespace {

// The circles as written: a label given twice keeps its last figures, as it always has.
std::vector<ImageRecord::Circle> lastOfEachLabel(const std::vector<ImageRecord::Circle>& circles) {
  // Keeps the place of the first circle and the figures of the last: labels 1, 2, 1 give two
  // circles, 1 with its second figures, then 2. The table has one row for an image and label, and
  // PostgreSQL refuses an upsert that meets the same row twice in one statement, so duplicates
  // must go before the SQL is made.
  std::vector<ImageRecord::Circle> kept;
  std::unordered_map<int, std::size_t> byLabel;
  for (const ImageRecord::Circle& circle : circles)
    if (const auto [place, added] = byLabel.emplace(circle.label, kept.size()); added)
      kept.push_back(circle);
    else
      kept[place->second] = circle;
  return kept;
}

// Text such as "2024-05-03T08:15:00Z", to the second. Being ISO and in UTC, such moments sort as
// text in the order of time.
QString nowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }

// Ten values in the order of the columns of kJudgmentUpdate and kJudgmentColumns, which must
// change together with this list. A moment already given is kept; an empty one becomes the
// present.
QVariantList judgmentValues(const ImageRecord::Uniformity& u) {
  return {u.judgedAt.empty() ? nowUtc() : text(u.judgedAt),
          text(u.judgedBy),
          text(u.criteria),
          number(u.pvMean),
          number(u.snrMean),
          number(u.maxDPv),
          number(u.maxDSnr),
          QVariant(u.deviatingPixels),
          text(u.verdict),
          text(u.failedCriteria)};
}

// The statements of a record, in the words both back ends share.
const char* const kUnitUpsert =
    "INSERT INTO units (manufacturer, model, serial_number) VALUES (?, ?, ?) "
    "ON CONFLICT (manufacturer, model, serial_number) DO UPDATE SET manufacturer = excluded.manufacturer RETURNING id";
// A unit enters the register with its first image: its site, its kind and the node that
// received it, each kept once given (a name or site the user set is never overwritten).
const char* const kDetectorUpsert =
    "INSERT INTO detectors (unit_id, detector_id, site, kind, nodes, registered) VALUES (%1, ?, ?, ?, ?, ?) "
    "ON CONFLICT (unit_id, detector_id) DO UPDATE SET "
    "site = CASE WHEN detectors.site = '' THEN excluded.site ELSE detectors.site END, "
    "kind = CASE WHEN detectors.kind = '' THEN excluded.kind ELSE detectors.kind END, "
    "nodes = CASE WHEN detectors.nodes = '' THEN excluded.nodes ELSE detectors.nodes END RETURNING id";
// The same image measured again replaces its record, circles and figures with it. The same
// statement tells its last judgment and the criteria it was made with.
const char* const kImageUpsert =
    "INSERT INTO images (sop_instance_uid, detector, acquired, kvp, mas, anode, filter, columns, rows, "
    "size_class, path, sha256, recorded, institution, test, plane, plane_height_mm) "
    "VALUES (?, %1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (sop_instance_uid) DO UPDATE SET detector = excluded.detector, "
    "acquired = excluded.acquired, kvp = excluded.kvp, mas = excluded.mas, anode = excluded.anode, "
    "filter = excluded.filter, columns = excluded.columns, rows = excluded.rows, "
    "size_class = excluded.size_class, path = excluded.path, sha256 = excluded.sha256, "
    "recorded = excluded.recorded, institution = excluded.institution, test = excluded.test, "
    "plane = excluded.plane, plane_height_mm = excluded.plane_height_mm RETURNING id, "
    "(SELECT j.id FROM judgments j WHERE j.image = images.id ORDER BY j.id DESC LIMIT 1), "
    "(SELECT j.criteria FROM judgments j WHERE j.image = images.id ORDER BY j.id DESC LIMIT 1)";
// A beginning of a statement, without its condition: as it stands it would update the whole table.
// writeJudgment() adds the profile's columns and a WHERE on the number; serverRecord() adds a FROM
// and its own WHERE.
const char* const kJudgmentUpdate =
    "UPDATE judgments SET judged_at = ?, judged_by = ?, criteria = ?, pv_mean = ?, snr_mean = ?, max_dpv = ?, "
    "max_dsnr = ?, deviating_pixels = ?, verdict = ?, failed_criteria = ? ";
// `image` comes last because serverRecord() takes it from the row just written, after the ten
// bound values of judgmentValues().
const char* const kJudgmentColumns =
    "INSERT INTO judgments (judged_at, judged_by, criteria, pv_mean, snr_mean, max_dpv, max_dsnr, deviating_pixels, "
    "verdict, failed_criteria, image) ";

QVariantList unitValues(const ImageRecord& image) {
  return {text(image.manufacturer), text(image.model), text(image.serialNumber)};
}

// Five values in the order of kDetectorUpsert, after the number of the unit. The last is the
// moment of registration, which the conflict clause leaves alone: a unit already known keeps its
// first one.
QVariantList detectorValues(const ImageRecord& image) {
  return {text(image.detectorId), text(image.institution), text(image.kind), text(image.receivedBy), nowUtc()};
}

// The image's values but its detector's number, which comes second.
QVariantList imageValues(const ImageRecord& image) {
  // Fifteen values, which with the UID and the detector make the seventeen of kImageUpsert. A
  // negative plane means that there is none, and its height is then stored as NULL whatever the
  // record holds.
  return {text(image.acquired), number(image.kvp), number(image.mas), text(image.anode), text(image.filter),
          image.columns, image.rows, text(image.sizeClass), QFile::decodeName(image.path.c_str()), text(image.sha256),
          image.recorded.empty() ? nowUtc() : text(image.recorded), text(image.institution), text(image.test),
          image.plane, image.plane < 0 ? QVariant() : number(image.planeHeightMm)};
}

// A record on a server as one statement, which is its own transaction: the same rows, written
// by the same keys, as the file's transaction of eight statements, in one round trip. The image
// row says whether another writer recorded the same image while it ran (a row its snapshot does
// not see, that it did not insert): the last judgment it read may then be out of date, and it
// wrote no circle nor judgment.
QString serverRecord(std::size_t circles, bool judged) {
  // Each named part feeds the next: `u` gives the unit's number to `d`, `d` the detector's to `i`,
  // and `w` holds the image only when its circles and judgment may be written. `gone` deletes just
  // the labels absent from the new list, because parts of one statement do not see each other's
  // changes and a row cannot be deleted and inserted again in it. With an empty list the test
  // holds for each label, so the image's circles all go.
  QString sql = QStringLiteral("WITH u AS (") + QLatin1String(kUnitUpsert) + QStringLiteral("), d AS (") +
                QString::fromLatin1(kDetectorUpsert).arg(QStringLiteral("(SELECT id FROM u)")) +
                QStringLiteral("), i (id, latest, criteria, raced) AS (") +
                QString::fromLatin1(kImageUpsert).arg(QStringLiteral("(SELECT id FROM d)")) +
                QStringLiteral(", xmax <> 0 AND NOT EXISTS (SELECT 1 FROM images x WHERE x.id = images.id)), "
                               // Written unless its last judgment was made with other criteria (or the
                               // record has none), as on a file.
                               "w AS (SELECT id, latest FROM i WHERE NOT raced AND (latest IS NULL OR "
                               "(CAST(? AS BOOLEAN) AND COALESCE(criteria, '') = CAST(? AS TEXT)))), "
                               "gone AS (DELETE FROM circles c USING w WHERE c.image = w.id "
                               "AND c.label <> ALL (CAST(? AS INTEGER[])))");
  // An empty VALUES list is not valid SQL, so the whole part is left out when there are no
  // circles.
  if (circles > 0) {
    sql += QStringLiteral(", c AS (INSERT INTO circles (image, label, mean, sd, snr) SELECT w.id, v.label, v.mean, "
                          "v.sd, v.snr FROM w, (VALUES ");
    // The casts give each value its type: in a VALUES list of its own, the server cannot take it
    // from the column it ends up in.
    for (std::size_t i = 0; i < circles; ++i)
      sql += QLatin1String(i ? ", " : "") +
             QStringLiteral("(CAST(? AS INTEGER), CAST(? AS DOUBLE PRECISION), CAST(? AS DOUBLE PRECISION), "
                            "CAST(? AS DOUBLE PRECISION))");
    // The circles that `gone` left in place, those whose label is measured again, are updated
    // here; new labels are inserted.
    sql += QStringLiteral(") AS v (label, mean, sd, snr) ON CONFLICT (image, label) DO UPDATE SET "
                          "mean = excluded.mean, sd = excluded.sd, snr = excluded.snr)");
  }
  // One of the two parts acts, never both. With an earlier judgment `ju` updates it and `ji`
  // selects no row; without one `latest` is NULL, which matches nothing in `ju`, and `ji` inserts.
  // Both texts are always present, so their ten values are bound twice.
  if (judged)
    sql += QStringLiteral(", ju AS (") + QLatin1String(kJudgmentUpdate) +
           QStringLiteral("FROM w WHERE judgments.id = w.latest), ji AS (") + QLatin1String(kJudgmentColumns) +
           QStringLiteral("SELECT CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS DOUBLE PRECISION), "
                          "CAST(? AS DOUBLE PRECISION), CAST(? AS DOUBLE PRECISION), CAST(? AS DOUBLE PRECISION), "
                          "CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS TEXT), w.id FROM w WHERE w.latest IS NULL)");
  // The one row returned tells whether another writer got in the way. PostgreSQL carries out the
  // writing parts to the end even though this last query does not read them.
  return sql + QStringLiteral(" SELECT raced FROM i");
}

}  // namespace

// On a server a record without a profile is tried as a single statement. When that reports a race,
// the whole record is written again in a transaction; the rows already there are met by their
// unique keys, so the second pass updates them instead of doubling them.
bool HistoryDatabase::record(const ImageRecord& image) {
  // A tomosynthesis object's judgment brings its profile's rows: the transaction writes them.
  const bool withProfile = image.uniformity && !image.uniformity->profile.kind.empty();
  if (dialect.backend() == HistoryBackend::Postgresql && !withProfile) {
    bool raced = false;
    if (!recordOnServer(image, raced))
      return false;
    if (!raced)
      return true;
  }
  return recordInTransaction(image);
}

// Returns false on failure. True with `raced` set means that the image's row was written but not
// its circles nor its judgment, and the caller must still do that.
bool HistoryDatabase::recordOnServer(const ImageRecord& image, bool& raced) {
  if (!QSqlDatabase::database(text(connection), false).isOpen())
    return fail("base non ouverte");
  const std::vector<ImageRecord::Circle> circles = lastOfEachLabel(image.circles);
  const bool judged = image.uniformity.has_value();
  // The list must follow the `?` of serverRecord() exactly: 3 for the unit, 5 for the detector, 16
  // for the image, 3 for the conditions, 4 for each circle and, with a judgment, twice 10. An
  // image with five circles and a judgment binds 27 + 20 + 20 = 67 values.
  QVariantList values = unitValues(image) + detectorValues(image);
  values << text(image.sopInstanceUid);
  values += imageValues(image);
  QStringList labels;
  for (const ImageRecord::Circle& circle : circles)
    labels << QString::number(circle.label);
  // Whether there is a judgment, its criteria, and the labels as a PostgreSQL array such as
  // {1,2,3}, or {} for none. Without a judgment the first value is false, so the criteria beside
  // it do not count.
  values << judged << (judged ? text(image.uniformity->criteria) : QString())
         << QStringLiteral("{%1}").arg(labels.join(QLatin1Char(',')));
  for (const ImageRecord::Circle& circle : circles)
    values << circle.label << number(circle.mean) << number(circle.sd) << number(circle.snr);
  if (judged) {
    // Computed once and added twice, for the update and for the insert, so that both carry the
    // same moment.
    const QVariantList judgment = judgmentValues(*image.uniformity);
    values += judgment;
    values += judgment;
  }
  // Prepared once for each number of circles, with or without a judgment.
  const std::string name = "falvane_record_" + std::to_string(circles.size()) + (judged ? "_j" : "");
  std::optional<std::string> racedText;
  std::string problem;
  // A statement is prepared under a name made of what changes its text, such as falvane_record_5_j
  // for five circles and a judgment. Anything else that came to alter the SQL would have to enter
  // the name as well, or a statement of another shape would be run. The `||` runs it only once it
  // is prepared.
  if ((!serverStatements.has(name) &&
       !serverStatements.prepare(name, serverRecord(circles.size(), judged), static_cast<int>(values.size()), problem)) ||
      !serverStatements.run(name, values, racedText, problem))
    return fail(problem);
  if (!racedText)
    return fail("image non écrite : " + image.sopInstanceUid);
  // The server answers in text, where a true boolean is the letter t.
  raced = *racedText == "t";
  return true;
}

// Writes the unit, the detector, the image, then the circles and the judgment, each step using the
// number given back by the one before. The runs are held in blocks so that they are finished
// before the COMMIT. When a step fails, the rows written so far are undone with it.
bool HistoryDatabase::recordInTransaction(const ImageRecord& image) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  QSqlQuery query(database);
  if (!beginWrite(query))
    return false;
  // Each row is inserted or, when another writer has it already, updated in place, by its unique
  // key, so that writers at the same time on a server wait for each other's row instead of
  // doubling it; each statement gives back the number of the row it wrote or found.
  long long unitId = 0, detectorId = 0, imageId = 0;
  {
    // A row comes back even for a unit already known, because the conflict clause updates a column
    // to its own value. With DO NOTHING there would be no row, and no number to go on with.
    const PreparedRun unit = execute(QLatin1String(kUnitUpsert), unitValues(image));
    if (!unit || !unit->next())
      return rollBack(failure);
    unitId = unit->value(0).toLongLong();
  }
  {
    const PreparedRun detector =
        execute(QString::fromLatin1(kDetectorUpsert).arg(QLatin1Char('?')), QVariantList{unitId} + detectorValues(image));
    if (!detector || !detector->next())
      return rollBack(failure);
    detectorId = detector->value(0).toLongLong();
  }
  // -1 stands for an image without a judgment, and writeJudgment() reads it the same way, as a
  // request to insert.
  long long latest = -1;
  std::string latestCriteria;
  {
    const PreparedRun insert = execute(QString::fromLatin1(kImageUpsert).arg(QLatin1Char('?')),
                                       QVariantList{text(image.sopInstanceUid), detectorId} + imageValues(image));
    if (!insert || !insert->next())
      return rollBack(failure);
    imageId = insert->value(0).toLongLong();
    if (!insert->value(1).isNull()) {
      latest = insert->value(1).toLongLong();
      latestCriteria = insert.string(2).toStdString();
    }
  }
  // A judgment made with other criteria is never replaced by a record: a change of the settings
  // leaves the verdicts recorded as they were, until the image is judged again by rejudge(). The
  // circles measured then stay with it.
  const bool keepJudgment = latest >= 0 && (!image.uniformity || image.uniformity->criteria != latestCriteria);
  // Without an earlier judgment the circles and any new judgment are written. With one, they are
  // written only when the new judgment has the same criteria, and it then replaces the last in
  // place. A record without a judgment leaves both as they were. The image's own row has been
  // updated in each case.
  if (!keepJudgment) {
    // Each says why it failed.
    if (!writeCircles(imageId, image.circles) ||
        (image.uniformity && !writeJudgment(imageId, *image.uniformity, latest)))
      return rollBack(failure);
  }
  if (!query.exec(QStringLiteral("COMMIT")))
    return rollBack(query.lastError().text().toStdString());
  return true;
}

// Replaces the circles of an image, and with an empty list just removes them. It must run inside
// the caller's transaction: between the DELETE and the INSERT the image has no circles.
bool HistoryDatabase::writeCircles(long long imageId, const std::vector<ImageRecord::Circle>& circles) {
  if (!execute(QStringLiteral("DELETE FROM circles WHERE image = ?"), {imageId}))
    return false;
  // In one statement (a hundred circles to a statement, far below either back end's bound on
  // values).
  const std::vector<ImageRecord::Circle> kept = lastOfEachLabel(circles);
  constexpr std::size_t kPerStatement = 100;
  // 250 circles go in three statements of 100, 100 and 50, the full ones binding 500 values. The
  // text depends only on the number of circles, so statements of the same size share one
  // preparation.
  for (std::size_t first = 0; first < kept.size(); first += kPerStatement) {
    const std::size_t last = std::min(kept.size(), first + kPerStatement);
    QString sql = QStringLiteral("INSERT INTO circles (image, label, mean, sd, snr) VALUES ");
    QVariantList values;
    for (std::size_t i = first; i < last; ++i) {
      sql += i == first ? QStringLiteral("(?, ?, ?, ?, ?)") : QStringLiteral(", (?, ?, ?, ?, ?)");
      values << QVariant(imageId) << QVariant(kept[i].label) << number(kept[i].mean) << number(kept[i].sd)
             << number(kept[i].snr);
    }
    if (!execute(sql, values))
      return false;
  }
  return true;
}

namespace {

// A judgment's profile as its row gives it: none for a 2D image, whatever the columns hold.
ImageRecord::StackProfile stackProfileOf(const QString& kind, const QVariant& tolerancePct, const QVariant& analysed) {
  // The kind alone decides; a NULL one reads as empty. The rows are left empty here, for
  // readProfile() to fill.
  if (kind.isEmpty())
    return {};
  return {kind.toStdString(), numberOf(tolerancePct), analysed.toInt(), {}};
}

}  // namespace

// `replacing` is the number of the judgment to overwrite, or a negative number to add one after
// those the image has. It runs inside the caller's transaction, and its profile is written before
// it returns.
bool HistoryDatabase::writeJudgment(long long imageId, const ImageRecord::Uniformity& u, long long replacing) {
  const bool withProfile = !u.profile.kind.empty();
  // Thirteen values, to which each branch adds the number its statement ends with: the judgment's
  // for the update, the image's for the insert. The columns in both texts follow this order.
  const QVariantList values = judgmentValues(u) + QVariantList{text(u.profile.kind),
                                                               withProfile ? number(u.profile.tolerancePct) : QVariant(),
                                                               QVariant(u.profile.analysed)};
  long long judgmentId = replacing;
  if (replacing >= 0) {
    if (!execute(QLatin1String(kJudgmentUpdate) +
                     QStringLiteral(", profile_kind = ?, profile_tolerance_pct = ?, profile_analysed = ? WHERE id = ?"),
                 QVariantList(values) << replacing))
      return false;
  } else {
    const PreparedRun inserted =
        execute(QStringLiteral("INSERT INTO judgments (judged_at, judged_by, criteria, pv_mean, snr_mean, max_dpv, "
                               "max_dsnr, deviating_pixels, verdict, failed_criteria, profile_kind, "
                               "profile_tolerance_pct, profile_analysed, image) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                QVariantList(values) << imageId);
    if (!inserted)
      return false;
    if (!inserted->next())
      return fail(inserted->lastError().text().toStdString());
    judgmentId = inserted->value(0).toLongLong();
  }
  // A new judgment has no earlier rows to remove, so the DELETE is asked for only when one was
  // overwritten.
  return writeProfile(judgmentId, u.profile, replacing >= 0);
}
// Writes the rows of a profile under their judgment. When replacing, the old rows go first, before
// the test on the kind, so that a judgment that no longer has a profile is not left with the rows
// of the former one.
bool HistoryDatabase::writeProfile(long long judgmentId, const ImageRecord::StackProfile& profile, bool replacing) {
  // Through the statements kept for the connection: one freed when the write fails would be freed
  // inside the failed transaction, which the server refuses.
  if (replacing && !execute(QStringLiteral("DELETE FROM judgment_profiles WHERE judgment = ?"), {judgmentId}))
    return false;
  if (profile.kind.empty())
    return true;
  // The frames in as few statements as the databases' limits on bound values allow: a volume of
  // a hundred planes is one round trip.
  constexpr std::size_t kRowsPerStatement = 1000;
  // 2500 rows go in three statements of 1000, 1000 and 500, at ten values a row, hence 10 000
  // values in a full one.
  for (std::size_t first = 0; first < profile.rows.size(); first += kRowsPerStatement) {
    const std::size_t count = std::min(kRowsPerStatement, profile.rows.size() - first);
    QStringList rows;
    QVariantList values;
    for (std::size_t i = first; i < first + count; ++i) {
      rows << QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      const ImageRecord::ProfileRow& r = profile.rows[i];
      values << QVariant(judgmentId) << QVariant(r.index) << QVariant(r.frame) << number(r.position)
             << number(r.roiMean) << number(r.roiSnr) << number(r.fieldMean) << number(r.fieldSnr)
             << number(r.departurePct) << QVariant(text(r.finding));
    }
    if (!execute(QStringLiteral("INSERT INTO judgment_profiles (judgment, entry, frame, position, roi_mean, roi_snr, "
                                "field_mean, field_snr, departure_pct, finding) VALUES ") +
                     rows.join(QStringLiteral(", ")),
                 values))
      return false;
  }
  return true;
}

// Appends to the rows of `profile`, which must come in empty, as stackProfileOf() leaves it.
// Sorting by entry gives them back in the order of their index, since the database promises none
// by itself.
bool HistoryDatabase::readProfile(long long judgmentId, ImageRecord::StackProfile& profile) {
  QSqlQuery rows(QSqlDatabase::database(text(connection), false));
  rows.prepare(QStringLiteral("SELECT entry, frame, position, roi_mean, roi_snr, field_mean, field_snr, departure_pct, "
                              "finding FROM judgment_profiles WHERE judgment = ? ORDER BY entry"));
  rows.addBindValue(judgmentId);
  if (!run(rows))
    return fail(rows.lastError().text().toStdString());
  while (rows.next())
    profile.rows.push_back({rows.value(0).toInt(), rows.value(1).toInt(), numberOf(rows.value(2)),
                            numberOf(rows.value(3)), numberOf(rows.value(4)), numberOf(rows.value(5)),
                            numberOf(rows.value(6)), numberOf(rows.value(7)), rows.value(8).toString().toStdString()});
  return true;
}


// Adds a judgment after the earlier ones, whatever its criteria, where record() would keep or
// overwrite the last. The circles are replaced, so those read back belong to the newest judgment.
// The author is `by`, not the one in `judgment`; a moment given in it is kept.
bool HistoryDatabase::rejudge(const std::string& sopInstanceUid, const ImageRecord::Uniformity& judgment,
                              const std::vector<ImageRecord::Circle>& circles, const std::string& by) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  QSqlQuery query(database);
  if (!beginWrite(query))
    return false;
  long long imageId = -1;
  {
    const PreparedRun image = execute(QStringLiteral("SELECT id FROM images WHERE sop_instance_uid = ?"), {text(sopInstanceUid)});
    if (!image)
      return rollBack(failure);
    if (!image->next())
      return rollBack("image absente de l'historique : " + sopInstanceUid);
    imageId = image->value(0).toLongLong();
  }
  ImageRecord::Uniformity made = judgment;
  made.judgedBy = by;
  if (!writeCircles(imageId, circles) || !writeJudgment(imageId, made, -1))
    return rollBack(failure);
  if (!query.exec(QStringLiteral("COMMIT")))
    return rollBack(query.lastError().text().toStdString());
  return true;
}

// The judgments of an image, the oldest first, following their numbers. Should a profile fail to
// be read, the list comes back empty rather than with one judgment incomplete.
std::vector<ImageRecord::Uniformity> HistoryDatabase::judgments(const std::string& sopInstanceUid) {
  std::vector<ImageRecord::Uniformity> found;
  const PreparedRun query =
      execute(QStringLiteral("SELECT j.pv_mean, j.snr_mean, j.max_dpv, j.max_dsnr, j.deviating_pixels, j.verdict, "
                             "j.failed_criteria, j.criteria, j.judged_at, j.judged_by, j.id, j.profile_kind, "
                             "j.profile_tolerance_pct, j.profile_analysed FROM judgments j "
                             "JOIN images i ON i.id = j.image WHERE i.sop_instance_uid = ? ORDER BY j.id"),
              {text(sopInstanceUid)});
  if (!query)
    return found;
  std::vector<long long> withProfile;
  while (query->next()) {
    // Filled by position from the columns. The 1 only holds the place of the number of judgments,
    // which is known once the rows have been read and is set in the loop below.
    found.push_back({numberOf(query->value(0)), numberOf(query->value(1)), numberOf(query->value(2)),
                     numberOf(query->value(3)), query->value(4).toLongLong(), query.string(5).toStdString(),
                     query.string(6).toStdString(), query.string(7).toStdString(), query.string(8).toStdString(),
                     query.string(9).toStdString(), 1,
                     stackProfileOf(query.string(11), query->value(12), query->value(13))});
    // Runs in parallel with `found`: the number of the judgment whose profile is to be read, or -1
    // when there is none.
    withProfile.push_back(found.back().profile.kind.empty() ? -1 : query->value(10).toLongLong());
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    found[i].judgments = static_cast<int>(found.size());
    if (withProfile[i] >= 0 && !readProfile(withProfile[i], found[i].profile))
      return {};
  }
  return found;
}

bool HistoryDatabase::markBaseline(const std::string& sopInstanceUid, const std::string& reason,
                                   const std::string& setBy) {
  return addMark(sopInstanceUid, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(), setBy, reason);
}

// Looks at the image first, which allows a precise message when it is unknown or undated. The
// answer may be out of date by the time of the write, so the statement checks the same conditions
// again itself.
bool HistoryDatabase::addMark(const std::string& sopInstanceUid, const std::string& setAt, const std::string& setBy,
                              const std::string& reason) {
  const std::optional<ImageRecord> image = find(sopInstanceUid);
  if (!image)
    return fail("image absente de l'historique : " + sopInstanceUid);
  // References are found by their date, so an undated image could never be placed before or after
  // another.
  if (image->acquired.empty())
    return fail("image sans date : elle ne peut pas être une référence");
  // One statement, checked against the image as it is when written: another workstation may be
  // recording it again, or marking it too (the last mark is kept, never two).
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  // Selecting from images makes the check and the write one step: no row is inserted when the
  // image is gone or has lost its date. The casts give the types of values that stand alone in a
  // SELECT list.
  query.prepare(QStringLiteral("INSERT INTO reference_marks (sop_instance_uid, set_at, set_by, reason) "
                               "SELECT sop_instance_uid, CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT) FROM images "
                               "WHERE sop_instance_uid = ? AND acquired <> '' "
                               "ON CONFLICT (sop_instance_uid) DO UPDATE SET set_at = excluded.set_at, "
                               "set_by = excluded.set_by, reason = excluded.reason"));
  for (const QString& value : {text(setAt), text(setBy), text(reason), text(sopInstanceUid)})
    query.addBindValue(value);
  if (!query.exec())
    return fail(query.lastError().text().toStdString());
  // No row touched means that the image disappeared or lost its date after find() had seen it.
  return query.numRowsAffected() == 1 || fail("image absente de l'historique : " + sopInstanceUid);
}

// Empty both when no image is marked and when the query fails; in the second case `failure` holds
// the reason.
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

// Changes the hash alone and leaves the rest of the record. A UID that the history does not have
// changes nothing and still gives true, since the statement itself succeeded.
bool HistoryDatabase::setFileHash(const std::string& sopInstanceUid, const std::string& sha256) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("UPDATE images SET sha256 = ? WHERE sop_instance_uid = ?"));
  query.addBindValue(text(sha256));
  query.addBindValue(text(sopInstanceUid));
  return query.exec() || fail(query.lastError().text().toStdString());
}

std::optional<ImageRecord> HistoryDatabase::readImage(long long imageId) {
  std::vector<ImageRecord> found = readImagesWhere(QStringLiteral("i.id = ?"), {imageId}, QStringLiteral("i.id"));
  if (found.empty())
    return std::nullopt;
  return std::move(found.front());
}

// Reads whole records: the images first, then their circles, then their last judgments.
// `condition` and `order` are put into the SQL as they are, so they must be fixed text, with `?`
// for each value; they may use the aliases i, d and u. A failure gives an empty list, not records
// with a part missing.
std::vector<ImageRecord> HistoryDatabase::readImagesWhere(const QString& condition, const QVariantList& values,
                                                          const QString& order) {
  std::vector<ImageRecord> found;
  std::unordered_map<long long, std::size_t> byId;
  const QString kept = QStringLiteral("FROM images i JOIN detectors d ON d.id = i.detector JOIN units u ON u.id = d.unit_id "
                                      "WHERE ") +
                       condition;
  {
    // Column 16 tells whether the image is a reference: it must have a date and be either marked
    // by hand or the first of its detector, size class and test, the UID deciding between equal
    // dates. It is computed at each reading, so recording an earlier image changes the answer for
    // the former first one.
    const PreparedRun query = execute(
        QStringLiteral(
            "SELECT i.id, i.sop_instance_uid, u.manufacturer, u.model, u.serial_number, d.detector_id, i.acquired, "
            "i.kvp, i.mas, i.anode, i.filter, i.columns, i.rows, i.size_class, i.path, i.sha256, "
            "i.acquired <> '' AND (EXISTS (SELECT 1 FROM reference_marks m WHERE m.sop_instance_uid = i.sop_instance_uid) "
            "OR NOT EXISTS (SELECT 1 FROM images e WHERE e.detector = i.detector AND e.size_class = i.size_class "
            "AND e.test = i.test AND e.acquired <> '' AND (e.acquired, e.sop_instance_uid) < (i.acquired, i.sop_instance_uid))), "
            "i.institution, i.recorded, i.test, i.plane, i.plane_height_mm ") +
            kept + QStringLiteral(" ORDER BY ") + order,
        values);
    if (!query)
      return found;
    const auto string = [&query](int column) { return query.string(column).toStdString(); };
    while (query->next()) {
      ImageRecord image;
      image.sopInstanceUid = string(1);
      image.manufacturer = string(2);
      image.model = string(3);
      image.serialNumber = string(4);
      image.detectorId = string(5);
      image.acquired = string(6);
      image.kvp = numberOf(query->value(7));
      image.mas = numberOf(query->value(8));
      image.anode = string(9);
      image.filter = string(10);
      image.columns = query->value(11).toInt();
      image.rows = query->value(12).toInt();
      image.sizeClass = string(13);
      // Undoes the decodeName() of imageValues(), so the path regains the encoding of the file
      // system.
      image.path = QFile::encodeName(query.string(14)).toStdString();
      image.sha256 = string(15);
      image.baseline = query->value(16).toBool();
      image.institution = string(17);
      image.recorded = string(18);
      image.test = string(19);
      image.plane = query->value(20).toInt();
      // A height that is NULL reads as 0 here and not as NaN as the other figures do; it is
      // `plane` that tells whether there is a plane at all.
      image.planeHeightMm = query->value(21).isNull() ? 0.0 : query->value(21).toDouble();
      // Keeps the place in the list, not a pointer, because the list may move in memory as it
      // grows.
      byId.emplace(query->value(0).toLongLong(), found.size());
      found.push_back(std::move(image));
    }
  }
  if (found.empty())
    return found;
  // The circles and the last judgment (with how many there are) of the same images, each read
  // in one query: a round trip per table, not per image.
  const QString ofThem = QStringLiteral(" IN (SELECT i.id ") + kept + QStringLiteral(")");
  {
    // `ofThem` repeats the condition of the first query as a subquery, so the same values are
    // bound once more.
    const PreparedRun circles =
        execute(QStringLiteral("SELECT c.image, c.label, c.mean, c.sd, c.snr FROM circles c WHERE c.image") + ofThem +
                    QStringLiteral(" ORDER BY c.image, c.label"),
                values);
    if (!circles)
      return {};
    // The circles are read after the images, and another writer may have added an image in
    // between. Rows whose image was not in the first reading are passed over.
    while (circles->next())
      if (const auto image = byId.find(circles->value(0).toLongLong()); image != byId.end())
        found[image->second].circles.push_back({circles->value(1).toInt(), numberOf(circles->value(2)),
                                                numberOf(circles->value(3)), numberOf(circles->value(4))});
  }
  // The last judgment is the one with the highest number, while the count covers them all. An
  // image never judged gives no row, and its `uniformity` stays empty.
  const PreparedRun uniformity = execute(
      QStringLiteral("SELECT j.image, j.pv_mean, j.snr_mean, j.max_dpv, j.max_dsnr, j.deviating_pixels, j.verdict, "
                     "j.failed_criteria, j.criteria, j.judged_at, j.judged_by, "
                     "(SELECT count(*) FROM judgments c WHERE c.image = j.image), j.id, j.profile_kind, "
                     "j.profile_tolerance_pct, j.profile_analysed FROM judgments j WHERE j.image") +
          ofThem +
          QStringLiteral(" AND j.id = (SELECT k.id FROM judgments k WHERE k.image = j.image ORDER BY k.id DESC LIMIT 1)"),
      values);
  if (!uniformity)
    return {};
  // Notes which judgments have a profile, with the place of their image, so that the profiles are
  // read after this loop, one query for each.
  std::vector<std::pair<long long, std::size_t>> withProfile;  // judgment, image
  while (uniformity->next())
    if (const auto image = byId.find(uniformity->value(0).toLongLong()); image != byId.end()) {
      found[image->second].uniformity = ImageRecord::Uniformity{
          numberOf(uniformity->value(1)),       numberOf(uniformity->value(2)),
          numberOf(uniformity->value(3)),       numberOf(uniformity->value(4)),
          uniformity->value(5).toLongLong(),    uniformity.string(6).toStdString(),
          uniformity.string(7).toStdString(),   uniformity.string(8).toStdString(),
          uniformity.string(9).toStdString(),   uniformity.string(10).toStdString(),
          uniformity->value(11).toInt(),
          stackProfileOf(uniformity.string(13), uniformity->value(14), uniformity->value(15))};
      if (!found[image->second].uniformity->profile.kind.empty())
        withProfile.emplace_back(uniformity->value(12).toLongLong(), image->second);
    }
  // Only a tomosynthesis object's judgment has a profile: a 2D image costs no more reading.
  for (const auto& [judgment, image] : withProfile)
    if (!readProfile(judgment, found[image].uniformity->profile))
      return {};
  return found;
}

// At most one record, as the UID is unique. Nothing comes back when the image is unknown or when
// the reading failed.
std::optional<ImageRecord> HistoryDatabase::find(const std::string& sopInstanceUid) {
  std::vector<ImageRecord> found =
      readImagesWhere(QStringLiteral("i.sop_instance_uid = ?"), {text(sopInstanceUid)}, QStringLiteral("i.id"));
  if (found.empty())
    return std::nullopt;
  return std::move(found.front());
}

// Lists the references that share the detector, size class and test of the image, in order of
// date. Only the UID of `image` is used; the rest is taken from its stored row, so an image not
// recorded gives an empty list. The numbers are gathered first and the full records read
// afterwards, one by one.
std::vector<Reference> HistoryDatabase::references(const ImageRecord& image) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  // The first image with a date, then every image marked, of the image's plate and size class.
  query.prepare(QStringLiteral(
      "SELECT r.id, m.set_at, m.set_by, m.reason, r.recorded FROM images i "
      "JOIN images r ON r.detector = i.detector AND r.size_class = i.size_class AND r.test = i.test "
      "AND r.acquired <> '' LEFT JOIN reference_marks m ON m.sop_instance_uid = r.sop_instance_uid "
      "WHERE i.sop_instance_uid = ? AND (m.sop_instance_uid IS NOT NULL OR NOT EXISTS ("
      "SELECT 1 FROM images e WHERE e.detector = r.detector AND e.size_class = r.size_class AND e.test = r.test "
      "AND e.acquired <> '' "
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
    // The join finds no mark for an image that is there just for being the first: its moment is
    // then that of its recording. A first image that is also marked shows the mark, with its
    // author and reason.
    reference.automatic = query.value(1).isNull();
    reference.setAt = (reference.automatic ? query.value(4) : query.value(1)).toString().toStdString();
    reference.setBy = reference.automatic ? std::string("Falvane") : query.value(2).toString().toStdString();
    reference.reason = reference.automatic ? std::string("première image") : query.value(3).toString().toStdString();
    marks.emplace_back(query.value(0).toLongLong(), std::move(reference));
  }
  // A reference whose record cannot be read is left out, and the others are still returned.
  for (auto& [id, reference] : marks)
    if (std::optional<ImageRecord> record = readImage(id)) {
      reference.image = std::move(*record);
      found.push_back(std::move(reference));
    }
  return found;
}

// The reference in force at the date of the image, which may be the image itself when it is marked
// or first.
std::optional<Reference> HistoryDatabase::baselineOf(const ImageRecord& image) { return referenceAt(image, false); }

// The reference an image is compared with. Take A, first in January, and B, marked in March. An
// image of April gets B. B itself first finds B, so the second search looks strictly before it and
// gives A. A finds itself, then nothing, as no reference comes before it.
std::optional<Reference> HistoryDatabase::judgingReferenceOf(const ImageRecord& image) {
  std::optional<Reference> valid = referenceAt(image, false);
  if (!valid || valid->image.sopInstanceUid != image.sopInstanceUid)
    return valid;
  // The image is a reference itself: it is judged against the one it follows, if any.
  return referenceAt(image, true);
}

// Looks for the last reference marked by the date of the image, and falls back on the first image
// of its detector, size class and test. `strictlyBefore` leaves out the image itself. Nothing is
// returned for an image that is not recorded or has no date, nor when a query fails.
std::optional<Reference> HistoryDatabase::referenceAt(const ImageRecord& image, bool strictlyBefore) {
  QVariantList place;
  {
    // The place comes from the stored row and not from `image`, of which only the UID is used. A
    // record changed in memory but not written is therefore looked up where the history has it.
    const PreparedRun query = execute(QString::fromLatin1(kImagePlace), {text(image.sopInstanceUid)});
    if (!query || !query->next() || query.string(3).isEmpty())
      return std::nullopt;
    // A reference of the same plate or detector, size class and test: the tomosynthesis test and
    // the 2D test each follow their own.
    place = {query->value(0), query->value(1), query->value(2), query->value(3), text(image.sopInstanceUid)};
  }
  // The last reference acquired at or before the image: the last one marked by then, or else the
  // first image of its plate and size class. Both are found by the plate's index, however long
  // the history: a reference marked later leaves the images before it as they were judged.
  Reference reference;
  long long referenceId = -1;
  {
    const PreparedRun marked = execute(QString::fromLatin1(strictlyBefore ? kMarkedReferenceBefore : kMarkedReferenceAt), place);
    if (!marked)
      return std::nullopt;
    // A marked reference wins over the automatic one. It cannot be older than the first image,
    // since that one is the earliest of the same group.
    if (marked->next()) {
      referenceId = marked->value(0).toLongLong();
      reference.setAt = marked.string(1).toStdString();
      reference.setBy = marked.string(2).toStdString();
      reference.reason = marked.string(3).toStdString();
    }
  }
  if (referenceId < 0) {
    // Only the first three values are needed. The first image found cannot be later than the one
    // asked about, which has a date and belongs to the same group, so no comparison of dates is
    // made.
    const PreparedRun first = execute(QString::fromLatin1(kFirstReference), {place[0], place[1], place[2]});
    if (!first)
      return std::nullopt;
    if (!first->next()) {
      fail(first->lastError().text().toStdString());
      return std::nullopt;
    }
    // Before the first image of its plate, nothing is a reference.
    if (strictlyBefore && first.string(2) == text(image.sopInstanceUid))
      return std::nullopt;
    referenceId = first->value(0).toLongLong();
    reference.automatic = true;
    reference.setAt = first.string(1).toStdString();
    reference.setBy = "Falvane";
    reference.reason = "première image";
  }
  std::optional<ImageRecord> referenceImage = readImage(referenceId);
  if (!referenceImage)
    return std::nullopt;
  reference.image = std::move(*referenceImage);
  return reference;
}

// With both arguments empty, the whole history. Otherwise both must match: a serial number with an
// empty detector finds only images whose detector identifier is itself empty. In the order, the
// comparison with empty text is false for dated images, and false sorts before true.
std::vector<ImageRecord> HistoryDatabase::records(const std::string& serialNumber, const std::string& detectorId) {
  // By date and UID, never by the order they were recorded in; the images without a date last.
  const QString order = QStringLiteral("i.acquired = '', i.acquired, i.sop_instance_uid");
  if (serialNumber.empty() && detectorId.empty())
    return readImagesWhere(QStringLiteral("1 = 1"), {}, order);
  return readImagesWhere(QStringLiteral("u.serial_number = ? AND d.detector_id = ?"),
                         {text(serialNumber), text(detectorId)}, order);
}

// Images acquired from one day to another, both included; either bound may be empty. From
// 2024-01-01 to 2024-01-31 it asks for dates from '2024-01-01' on and before '2024-02-01', so an
// image of the 31st at 17:20 is in. With both bounds empty, the undated images come too.
std::vector<ImageRecord> HistoryDatabase::recordsAcquired(const std::string& fromDay, const std::string& toDay) {
  if (fromDay.empty() && toDay.empty())
    return records();
  // Dates are ISO text, which sorts as time does: the day after the last one bounds the period,
  // whatever the time of day. An undated image (empty text) is before any first day; with no
  // first day it is kept out by a bound of its own.
  QString condition = fromDay.empty() ? QStringLiteral("i.acquired <> ''") : QStringLiteral("i.acquired >= ?");
  QVariantList values;
  if (!fromDay.empty())
    values << text(fromDay);
  if (!toDay.empty()) {
    condition += QStringLiteral(" AND i.acquired < ?");
    // Expects an ISO day. Text that is no date has no following day, and the comparison then finds
    // no image.
    values << QDate::fromString(text(toDay), Qt::ISODate).addDays(1).toString(Qt::ISODate);
  }
  return readImagesWhere(condition, values, QStringLiteral("i.acquired, i.sop_instance_uid"));
}

// Checks that the image exists, so that no comment is written under an unknown UID. An empty
// `setAt` means now, while a given one is kept as it is. Removing a comment that was not there
// succeeds too.
bool HistoryDatabase::setComment(const std::string& sopInstanceUid, const std::string& comment,
                                 const std::string& setBy, const std::string& setAt) {
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  if (!database.isOpen())
    return fail("base non ouverte");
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

// Nothing when the image has no comment, and also when the query fails. An empty comment is not
// expected, since setComment() deletes the row instead of storing one.
std::optional<ImageComment> HistoryDatabase::comment(const std::string& sopInstanceUid) {
  const PreparedRun query = execute(
      QStringLiteral("SELECT comment, set_at, set_by FROM image_comments WHERE sop_instance_uid = ?"), {text(sopInstanceUid)});
  if (!query || !query->next())
    return std::nullopt;
  return ImageComment{query.string(0).toStdString(), query.string(1).toStdString(), query.string(2).toStdString()};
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

// The fields a user may change, under the names typed. The same names are treated in unitValue(),
// columnOf(), shownUnitValue() and the messages of acceptedUnitValue(). One added here must be
// added to columnOf() as well, which otherwise answers with the column of the site.
const char* const kUnitFields[9] = {"site",   "nom",     "periodicite",       "en_service", "noeuds",
                                   "offset", "reponse", "epaisseur_bloc_mm", "plan_mm"};

// An exact comparison, capitals included. The names were trimmed by nodeList() when read, so
// spaces around them in the register do not matter.
bool UnitEntry::answersFor(const std::string& node) const {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

const char* const kTomosynthesisTest = "tomosynthèse";

std::string testName(const std::string& test) { return test.empty() ? std::string("2D") : test; }

// The 2D test, written as an empty name, is due for each unit; the tomosynthesis test joins it
// once the unit has at least one image of that test.
std::vector<std::string> UnitEntry::testsDue() const {
  if (tomosynthesisImages > 0)
    return {std::string(), kTomosynthesisTest};
  return {std::string()};
}

// Returns a reference into this entry, good only while the entry exists. An empty name is the 2D
// test, and any other is taken for tomosynthesis.
const std::string& UnitEntry::firstAcquiredFor(const std::string& test) const {
  return test.empty() ? firstAcquired : firstTomosynthesis;
}

namespace {

// Splits on commas, trims and drops empty names: " A, ,B " gives A and B.
std::vector<std::string> nodeList(const QString& listed) {
  std::vector<std::string> nodes;
  for (const QString& node : listed.split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!node.trimmed().isEmpty())
      nodes.push_back(node.trimmed().toStdString());
  return nodes;
}

// A detector response as the register keeps it: "lineaire", "logarithmique A B" or "racine A B"
// (A not 0, decimal points); nothing for any other text.
std::optional<std::string> canonicalResponse(const std::string& typed) {
  // Spaces are reduced to one, capitals lowered and decimal commas turned into points before the
  // words are read, so "Racine 2,50  3" becomes "racine 2.5 3".
  QString text = QString::fromStdString(typed).simplified().toLower();
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // An empty text is accepted as linear, which makes clearing the field a way back to the default
  // response.
  if (words.isEmpty() || (words.size() == 1 && (words[0] == QLatin1String("lineaire") || words[0] == QLatin1String("linéaire"))))
    return std::string("lineaire");
  if (words.size() != 3 || (words[0] != QLatin1String("logarithmique") && words[0] != QLatin1String("racine")))
    return std::nullopt;
  bool okA = false, okB = false;
  const double a = words[1].toDouble(&okA), b = words[2].toDouble(&okB);
  if (!okA || !okB || !std::isfinite(a) || !std::isfinite(b) || a == 0.0)
    return std::nullopt;
  // Written back from the numbers and not from the typed text, so two ways of typing the same
  // value are stored alike, to twelve significant digits.
  return words[0].toStdString() + " " + QString::number(a, 'g', 12).toStdString() + " " +
         QString::number(b, 'g', 12).toStdString();
}

// The value of a field as the register keeps it, or nothing when the field does not take it.
std::optional<QVariant> unitValue(const std::string& field, const std::string& typed) {
  // Two kinds of nothing are told apart here. An empty optional refuses the value; an optional
  // holding a null QVariant accepts it and stores NULL, which leaves the figure to the settings.
  // acceptedUnitValue() relies on the first and setUnit() writes the second.
  const QString value = QString::fromStdString(typed).trimmed();
  if (field == "site" || field == "nom")
    return QVariant(value);
  if (field == "periodicite") {
    if (const std::optional<int> days = periodicityValue(typed))
      return QVariant(*days);
    return std::nullopt;
  }
  if (field == "en_service") {
    if (value == QLatin1String("oui"))
      return QVariant(1);
    if (value == QLatin1String("non"))
      return QVariant(0);
    return std::nullopt;
  }
  if (field == "offset") {
    if (value.isEmpty())
      return QVariant(QVariant::Double);  // NULL: the settings' offset
    // A decimal comma is accepted: "12,5" is stored as 12.5. Infinite values, and those beyond ten
    // million either way, are refused.
    QString number = value;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double level = number.toDouble(&ok);
    if (!ok || !std::isfinite(level) || std::abs(level) > 1e7)
      return std::nullopt;
    return QVariant(level);
  }
  if (field == "epaisseur_bloc_mm" || field == "plan_mm") {
    if (value.isEmpty())
      return QVariant(QVariant::Double);  // NULL: the settings'
    // The same ranges and the same reading as the settings file's [tomosynthese].
    TomosynthesisSettings read;
    std::string problem;
    // The value goes through a temporary set of settings, of which only the field just set is
    // taken out again.
    if (!setTomosynthesisSetting(read, field, typed, problem))
      return std::nullopt;
    return QVariant(field == "plan_mm" ? read.planeMm : read.blockThicknessMm);
  }
  if (field == "reponse") {
    if (const std::optional<std::string> response = canonicalResponse(typed))
      return QVariant(QString::fromStdString(*response));
    return std::nullopt;
  }
  if (field == "noeuds") {
    QStringList nodes;
    for (const std::string& node : nodeList(value))
      nodes << QString::fromStdString(node);
    return QVariant(nodes.join(QLatin1Char(',')));
  }
  return std::nullopt;
}

// The answer goes straight into the SQL of setUnit(), so it must remain one of these fixed names
// and never come from the user's text. An unknown field falls through to the site, hence the check
// by acceptedUnitValue() before it is called.
const char* columnOf(const std::string& field) {
  if (field == "nom")
    return "name";
  if (field == "periodicite")
    return "periodicity";
  if (field == "en_service")
    return "in_service";
  if (field == "noeuds")
    return "nodes";
  if (field == "offset")
    return "dark_level";
  if (field == "reponse")
    return "response";
  if (field == "epaisseur_bloc_mm")
    return "block_thickness_mm";
  if (field == "plan_mm")
    return "plane_mm";
  return "site";
}

// A field's value as a change records it, in the words the user types.
std::string shownUnitValue(const std::string& field, const QVariant& value) {
  // setUnit() uses it for the value before and the value after, so the two read alike in the list
  // of changes. A NULL figure shows as empty text.
  if (field == "periodicite")
    return periodicityText(value.toInt());
  // readUnits() looks for the word "non" among the recorded changes to date a unit's withdrawal,
  // so this word and that query must change together.
  if (field == "en_service")
    return value.toInt() ? "oui" : "non";
  if (field == "offset" || field == "epaisseur_bloc_mm" || field == "plan_mm")
    return value.isNull() ? std::string() : QString::number(value.toDouble(), 'g', 12).toStdString();
  if (field == "reponse" && value.toString().isEmpty())
    return "lineaire";
  return value.toString().toStdString();
}

}  // namespace

// Reads register entries, with figures computed from their images at each call. `condition` is a
// whole WHERE clause of fixed text, or empty for the full register, and its `?` take `values`.
std::vector<UnitEntry> HistoryDatabase::readUnits(const QString& condition, const QVariantList& values) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral(
      "SELECT d.id, u.manufacturer, u.model, u.serial_number, d.detector_id, d.site, d.name, d.kind, d.periodicity, "
      "d.nodes, d.in_service, d.registered, d.dark_level, d.response, d.block_thickness_mm, d.plane_mm, "
      "(SELECT max(c.changed_at) FROM unit_changes c WHERE c.detector = d.id AND c.field = 'en_service' "
      "AND c.new_value = 'non'), "
      "(SELECT count(*) FROM images i WHERE i.detector = d.id), "
      "(SELECT min(i.acquired) FROM images i WHERE i.detector = d.id AND i.acquired <> ''), "
      "(SELECT max(i.acquired) FROM images i WHERE i.detector = d.id AND i.acquired <> ''), "
      "(SELECT count(*) FROM images i WHERE i.detector = d.id AND i.test = ?), "
      "(SELECT min(i.acquired) FROM images i WHERE i.detector = d.id AND i.test = ? AND i.acquired <> '') "
      "FROM detectors d JOIN units u ON u.id = d.unit_id ") +
      condition + QStringLiteral(" ORDER BY d.site, u.manufacturer, u.model, u.serial_number, d.detector_id"));
  // The name of the test is bound twice, first, because its two `?` stand in the list of columns,
  // before those of the condition.
  for (const QVariant& value : QVariantList{text(kTomosynthesisTest), text(kTomosynthesisTest)} + values)
    query.addBindValue(value);
  std::vector<UnitEntry> found;
  if (!run(query)) {
    fail(query.lastError().text().toStdString());
    return found;
  }
  const auto string = [&query](int column) { return query.value(column).toString().toStdString(); };
  while (query.next()) {
    UnitEntry unit;
    unit.id = query.value(0).toLongLong();
    unit.manufacturer = string(1);
    unit.model = string(2);
    unit.serialNumber = string(3);
    unit.detectorId = string(4);
    unit.site = string(5);
    unit.name = string(6);
    unit.kind = string(7);
    unit.periodicity = query.value(8).toInt();
    unit.nodes = nodeList(query.value(9).toString());
    unit.inService = query.value(10).toInt() != 0;
    unit.registered = string(11);
    unit.darkLevel = numberOf(query.value(12));
    unit.response = string(13);
    unit.blockThicknessMm = numberOf(query.value(14));
    unit.planeMm = numberOf(query.value(15));
    // A unit back in service still has its former withdrawal among the changes, so the date counts
    // only while it is out of service. The query gives the most recent one.
    unit.retiredAt = unit.inService ? std::string() : string(16);
    unit.images = query.value(17).toInt();
    unit.firstAcquired = string(18);
    unit.lastAcquired = string(19);
    unit.tomosynthesisImages = query.value(20).toInt();
    unit.firstTomosynthesis = string(21);
    found.push_back(std::move(unit));
  }
  return found;
}

std::vector<UnitEntry> HistoryDatabase::units() { return readUnits(QString(), {}); }

// Nothing when no unit has this number, and likewise when the reading failed.
std::optional<UnitEntry> HistoryDatabase::unit(long long id) {
  std::vector<UnitEntry> found = readUnits(QStringLiteral("WHERE d.id = ?"), {id});
  return found.empty() ? std::nullopt : std::optional<UnitEntry>(std::move(found.front()));
}

// Manufacturer, model, serial number and detector identifier together name one entry, as in the
// keys of the upserts. They are compared as stored, so the record should carry the trimmed values
// that imageRecord() gives.
std::optional<UnitEntry> HistoryDatabase::unitOf(const ImageRecord& image) {
  std::vector<UnitEntry> found =
      readUnits(QStringLiteral("WHERE u.manufacturer = ? AND u.model = ? AND u.serial_number = ? AND d.detector_id = ?"),
                {text(image.manufacturer), text(image.model), text(image.serialNumber), text(image.detectorId)});
  return found.empty() ? std::nullopt : std::optional<UnitEntry>(std::move(found.front()));
}

// Runs the same conversion as the write, so what passes here is what setUnit() can store.
// `problem` is filled only on refusal, with the values the field would take.
bool acceptedUnitValue(const std::string& field, const std::string& value, std::string& problem) {
  if (std::find_if(std::begin(kUnitFields), std::end(kUnitFields), [&](const char* f) { return field == f; }) ==
      std::end(kUnitFields)) {
    problem = "champ inconnu « " + field +
              " » : site, nom, periodicite, en_service, noeuds, offset, reponse, epaisseur_bloc_mm ou plan_mm";
    return false;
  }
  if (unitValue(field, value))
    return true;
  const auto range = [&field] {
    // Called from the message only for the two fields in mm, the ones it expects to find a range
    // for. The bounds are shown with a decimal comma, as they would be typed: 0.5 appears as 0,5.
    const TomosynthesisSettingRange& limits = *tomosynthesisSettingRange(field);
    const auto shown = [](double bound) { return QString::number(bound, 'g', 10).replace(QLatin1Char('.'), QLatin1Char(',')).toStdString(); };
    return " (un nombre de mm de " + shown(limits.lowest) + " à " + shown(limits.highest) +
           ", ou rien pour " + (field == "plan_mm" ? "la moitié du bloc" : "celle des réglages") + ")";
  };
  problem = field + " : valeur refusée « " + value + " »" +
            (field == "periodicite"  ? " (hebdomadaire, mensuelle ou un nombre de jours de 1 à 366)"
             : field == "en_service" ? " (oui ou non)"
             : field == "offset"     ? " (un nombre, ou rien pour l'offset des réglages)"
             : field == "reponse"    ? " (lineaire, logarithmique A B ou racine A B, A non nul)"
             : field == "epaisseur_bloc_mm" || field == "plan_mm" ? range()
                                     : "");
  return false;
}

// Changes one field and records the change, with its author and both values, in one transaction:
// neither is kept without the other. A value equal to the present one is recorded as a change too.
bool HistoryDatabase::setUnit(long long id, const std::string& field, const std::string& value, const std::string& by) {
  std::string problem;
  if (!acceptedUnitValue(field, value, problem))
    return fail(problem);
  // Cannot be empty here, as the same conversion has just succeeded in acceptedUnitValue(). It may
  // hold a null value, which the UPDATE writes as NULL.
  const std::optional<QVariant> stored = unitValue(field, value);
  QSqlDatabase database = QSqlDatabase::database(text(connection), false);
  QSqlQuery query(database);
  if (!beginWrite(query))
    return false;
  // Takes the message out of the failed query before the transaction is undone.
  const auto abort = [this](const QSqlQuery& failed) { return rollBack(failed.lastError().text().toStdString()); };
  const QString column = QLatin1String(columnOf(field));
  QSqlQuery before(database);
  // FOR UPDATE on the server: two changes at once are recorded one after the other.
  before.prepare(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM detectors WHERE id = ?") +
                 (dialect.backend() == HistoryBackend::Postgresql ? QStringLiteral(" FOR UPDATE") : QString()));
  before.addBindValue(id);
  if (!run(before))
    return abort(before);
  if (!before.next())
    return rollBack("appareil inconnu : n° " + std::to_string(id));
  const std::string oldValue = shownUnitValue(field, before.value(0));
  // Ends the reading of the old value, now copied as text, before the same row is updated.
  before.finish();
  QSqlQuery update(database);
  update.prepare(QStringLiteral("UPDATE detectors SET ") + column + QStringLiteral(" = ? WHERE id = ?"));
  update.addBindValue(*stored);
  update.addBindValue(id);
  if (!run(update))
    return abort(update);
  // Written after the update, with the new value passed through the same wording as the old one,
  // so the record shows what was stored and not what was typed.
  QSqlQuery change(database);
  change.prepare(QStringLiteral("INSERT INTO unit_changes (detector, changed_at, changed_by, field, old_value, new_value) "
                                "VALUES (?, ?, ?, ?, ?, ?)"));
  for (const QVariant& v : {QVariant(id), QVariant(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
                            QVariant(text(by)), QVariant(text(field)), QVariant(text(oldValue)),
                            QVariant(text(shownUnitValue(field, *stored)))})
    change.addBindValue(v);
  if (!run(change))
    return abort(change);
  if (!query.exec(QStringLiteral("COMMIT")))
    return abort(query);
  return true;
}

// The changes of one unit in the order they were recorded, by number and not by moment, since two
// may fall within the same second.
std::vector<UnitChange> HistoryDatabase::unitChanges(long long id) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("SELECT changed_at, changed_by, field, old_value, new_value FROM unit_changes "
                               "WHERE detector = ? ORDER BY id"));
  query.addBindValue(id);
  std::vector<UnitChange> found;
  if (!run(query)) {
    fail(query.lastError().text().toStdString());
    return found;
  }
  while (query.next())
    found.push_back({query.value(0).toString().toStdString(), query.value(1).toString().toStdString(),
                     query.value(2).toString().toStdString(), query.value(3).toString().toStdString(),
                     query.value(4).toString().toStdString()});
  return found;
}

// Days on which the unit has at least one judged image of this test, in order and without repeats.
// The first ten characters of an ISO moment are its day, so '2024-05-03T08:15:00' and
// '2024-05-03T16:40:00' both count as '2024-05-03'. Undated images are kept out, as they would
// give an empty day.
std::vector<std::string> HistoryDatabase::judgedDays(long long unitId, const std::string& test) {
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  query.prepare(QStringLiteral("SELECT DISTINCT substr(i.acquired, 1, 10) FROM images i WHERE i.detector = ? "
                               "AND i.test = ? AND i.acquired <> '' "
                               "AND EXISTS (SELECT 1 FROM judgments j WHERE j.image = i.id) ORDER BY 1"));
  query.addBindValue(unitId);
  query.addBindValue(text(test));
  std::vector<std::string> days;
  if (!run(query)) {
    fail(query.lastError().text().toStdString());
    return days;
  }
  while (query.next())
    days.push_back(query.value(0).toString().toStdString());
  return days;
}

// Records an alert once, whichever program comes first. The return value tells whether the query
// worked and `first` whether this call inserted the alert: true with `first` false means that the
// key was there already. The check and the insertion are one statement, so no other writer can
// slip in between.
bool HistoryDatabase::claimAlert(const std::string& key, const std::string& kind, long long unitId,
                                 const std::string& subject, const std::string& raisedBy, bool& first) {
  // Set before anything can fail, so a caller that ignores the return value does not find an old
  // true in it.
  first = false;
  QSqlQuery query(QSqlDatabase::database(text(connection), false));
  // The key's uniqueness decides: of two nodes inserting it at once, one inserts and one does not.
  query.prepare(QStringLiteral("INSERT INTO alerts (alert_key, kind, detector, subject, raised_at, raised_by) "
                               "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (alert_key) DO NOTHING"));
  for (const QVariant& value :
       {QVariant(text(key)), QVariant(text(kind)), unitId > 0 ? QVariant(unitId) : QVariant(),
        QVariant(text(subject)), QVariant(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)), QVariant(text(raisedBy))})
    query.addBindValue(value);
  if (!run(query))
    return fail(query.lastError().text().toStdString());
  // DO NOTHING touches no row when the key exists, so one row affected means that this call made
  // the alert.
  first = query.numRowsAffected() == 1;
  return true;
}
