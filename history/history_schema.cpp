#include "history_schema.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <thread>

const std::vector<std::vector<const char*>>& historySchemaSteps() {
  static const std::vector<std::vector<const char*>> steps = {
      // 1: units, their plates or detectors, the images and their circles.
      {"CREATE TABLE units (id {key}, manufacturer TEXT NOT NULL, model TEXT NOT NULL, "
       "serial_number TEXT NOT NULL, UNIQUE (manufacturer, model, serial_number))",
       "CREATE TABLE detectors (id {key}, unit_id {bigint} NOT NULL REFERENCES units(id), "
       "detector_id TEXT NOT NULL, UNIQUE (unit_id, detector_id))",
       "CREATE TABLE images (id {key}, sop_instance_uid TEXT NOT NULL UNIQUE, "
       "detector {bigint} NOT NULL REFERENCES detectors(id), acquired TEXT NOT NULL, kvp REAL, mas REAL, "
       "anode TEXT, filter TEXT, columns INTEGER, rows INTEGER, size_class TEXT NOT NULL, path TEXT, "
       "sha256 TEXT, recorded TEXT NOT NULL)",
       "CREATE TABLE circles (image {bigint} NOT NULL REFERENCES images(id) ON DELETE CASCADE, "
       "label INTEGER NOT NULL, mean REAL, sd REAL, snr REAL, PRIMARY KEY (image, label))"},
      // 2: the uniformity figures of each image, and the references chosen by hand.
      {"CREATE TABLE uniformity (image {bigint} PRIMARY KEY REFERENCES images(id) ON DELETE CASCADE, "
       "pv_mean REAL, snr_mean REAL, max_dpv REAL, max_dsnr REAL, deviating_pixels {bigint}, verdict TEXT, "
       "failed_criteria TEXT)",
       "CREATE TABLE baselines (detector {bigint} NOT NULL REFERENCES detectors(id), size_class TEXT NOT NULL, "
       "sop_instance_uid TEXT NOT NULL, PRIMARY KEY (detector, size_class))"},
      // 3: the site of each image, for the reports.
      {"ALTER TABLE images ADD COLUMN institution TEXT"},
      // 4: references with a validity period. A plate may have several, each applying from its
      // image's acquisition date, each with when, by whom and why it was marked; the one reference
      // chosen by hand before becomes the first of them. An exposure that the header did not hold
      // was stored as 0 mAs: it is absent (no exposure is 0 mAs). The images of a plate and size
      // class by date: the first reference and the one valid at a date are found in it.
      {"CREATE TABLE reference_marks (sop_instance_uid TEXT PRIMARY KEY, set_at TEXT NOT NULL, "
       "set_by TEXT NOT NULL, reason TEXT NOT NULL)",
       "INSERT INTO reference_marks (sop_instance_uid, set_at, set_by, reason) "
       "SELECT sop_instance_uid, {now}, '', 'référence d''une version précédente' FROM baselines",
       "DROP TABLE baselines",
       "UPDATE images SET mas = NULL WHERE mas = 0",
       "CREATE INDEX images_by_plate ON images (detector, size_class, acquired, sop_instance_uid)"},
      // 5: the comment or corrective action written on an image's record.
      {"CREATE TABLE image_comments (sop_instance_uid TEXT PRIMARY KEY, comment TEXT NOT NULL, "
       "set_at TEXT NOT NULL, set_by TEXT NOT NULL)"},
      // 6: the register of units (one row per plate or detector: its site, the name given to it,
      // its kind, how often its QC is due, the nodes that answer for it, whether it is in service,
      // its detector's dark level and response (NULL and '': the settings' offset, linear),
      // and every change made to it), the alerts sent for the whole department (one row per
      // event, whoever sends it), and each image's judgments with the criteria that made them,
      // the earlier ones kept when it is judged again. A unit already recorded takes the site of
      // its first image.
      {"ALTER TABLE detectors ADD COLUMN site TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE detectors ADD COLUMN name TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE detectors ADD COLUMN kind TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE detectors ADD COLUMN periodicity INTEGER NOT NULL DEFAULT 7",
       "ALTER TABLE detectors ADD COLUMN nodes TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE detectors ADD COLUMN in_service INTEGER NOT NULL DEFAULT 1",
       "ALTER TABLE detectors ADD COLUMN registered TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE detectors ADD COLUMN dark_level REAL",
       "ALTER TABLE detectors ADD COLUMN response TEXT NOT NULL DEFAULT ''",
       "UPDATE detectors SET registered = {now}, site = COALESCE((SELECT i.institution FROM images i "
       "WHERE i.detector = detectors.id AND i.institution IS NOT NULL "
       "ORDER BY i.acquired = '', i.acquired, i.sop_instance_uid LIMIT 1), '')",
       "CREATE TABLE unit_changes (id {key}, detector {bigint} NOT NULL REFERENCES detectors(id), "
       "changed_at TEXT NOT NULL, changed_by TEXT NOT NULL, field TEXT NOT NULL, old_value TEXT NOT NULL, "
       "new_value TEXT NOT NULL)",
       "CREATE TABLE alerts (alert_key TEXT PRIMARY KEY, kind TEXT NOT NULL, detector {bigint} REFERENCES detectors(id), "
       "subject TEXT NOT NULL, raised_at TEXT NOT NULL, raised_by TEXT NOT NULL)",
       "CREATE TABLE judgments (id {key}, image {bigint} NOT NULL REFERENCES images(id) ON DELETE CASCADE, "
       "judged_at TEXT NOT NULL, judged_by TEXT NOT NULL, criteria TEXT NOT NULL, pv_mean REAL, snr_mean REAL, "
       "max_dpv REAL, max_dsnr REAL, deviating_pixels {bigint}, verdict TEXT, failed_criteria TEXT)",
       "INSERT INTO judgments (image, judged_at, judged_by, criteria, pv_mean, snr_mean, max_dpv, max_dsnr, "
       "deviating_pixels, verdict, failed_criteria) SELECT u.image, i.recorded, '', '', u.pv_mean, u.snr_mean, "
       "u.max_dpv, u.max_dsnr, u.deviating_pixels, u.verdict, u.failed_criteria FROM uniformity u "
       "JOIN images i ON i.id = u.image ORDER BY u.image",
       "DROP TABLE uniformity",
       "CREATE INDEX judgments_by_image ON judgments (image, id)"},
      // 7: which weekly test each image is ('' the 2D receptor test, 'tomosynthèse' a plane of a
      // reconstructed volume) and the plane analysed, with its height. Each test has its own
      // references: the plate index takes the test, so that a reference is still found by it.
      // The images recorded before are all of the 2D test.
      {"ALTER TABLE images ADD COLUMN test TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE images ADD COLUMN plane INTEGER NOT NULL DEFAULT -1",
       "ALTER TABLE images ADD COLUMN plane_height_mm REAL",
       "DROP INDEX images_by_plate",
       "CREATE INDEX images_by_plate ON images (detector, size_class, test, acquired, sop_instance_uid)"},
      // 8: the profile of a tomosynthesis object over its planes or projections, kept with the
      // judgment that found it (its kind, '' for a 2D image, and its tolerance), one row per frame:
      // its index from the lowest, its frame in the file, its height or angle, the reference ROI's
      // and the field's mean and SNR, its departure from its neighbours and its finding.
      {"ALTER TABLE judgments ADD COLUMN profile_kind TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE judgments ADD COLUMN profile_tolerance_pct REAL",
       "ALTER TABLE judgments ADD COLUMN profile_analysed INTEGER NOT NULL DEFAULT -1",
       "CREATE TABLE judgment_profiles (judgment {bigint} NOT NULL REFERENCES judgments(id) ON DELETE CASCADE, "
       "entry INTEGER NOT NULL, frame INTEGER NOT NULL, position REAL, roi_mean REAL, roi_snr REAL, "
       "field_mean REAL, field_snr REAL, departure_pct REAL, finding TEXT NOT NULL, PRIMARY KEY (judgment, entry))"},
      // 9: each unit's own tomosynthesis calibration block and plane height (NULL: the settings').
      {"ALTER TABLE detectors ADD COLUMN block_thickness_mm REAL",
       "ALTER TABLE detectors ADD COLUMN plane_mm REAL"},
  };
  return steps;
}

QString HistoryDialect::driver() const {
  return kind == HistoryBackend::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
}

QString HistoryDialect::statement(const char* shared) const {
  QString text = QString::fromUtf8(shared);
  const bool sqlite = kind == HistoryBackend::Sqlite;
  // PostgreSQL's REAL is single precision, and its text sorts by the language of the database
  // (and will not compare with text of another collation): the columns of a table are said so
  // that the two kinds keep the same figures and the same order, whoever writes the step.
  if (!sqlite && (text.startsWith(QLatin1String("CREATE TABLE")) || text.startsWith(QLatin1String("ALTER TABLE")))) {
    text.replace(QRegularExpression(QStringLiteral("\\bTEXT\\b")), QStringLiteral("TEXT COLLATE \"C\""));
    text.replace(QRegularExpression(QStringLiteral("\\bREAL\\b")), QStringLiteral("DOUBLE PRECISION"));
  }
  text.replace(QLatin1String("{key}"), sqlite ? QStringLiteral("INTEGER PRIMARY KEY")
                                              : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
  text.replace(QLatin1String("{bigint}"), sqlite ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT"));
  text.replace(QLatin1String("{now}"), sqlite ? QStringLiteral("strftime('%Y-%m-%dT%H:%M:%SZ', 'now')")
                                              : QStringLiteral("to_char(now() AT TIME ZONE 'UTC', "
                                                               "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"));
  return text;
}

QStringList HistoryDialect::step(int version) const {
  QStringList statements;
  for (const char* shared : historySchemaSteps().at(static_cast<std::size_t>(version - 1)))
    statements << statement(shared);
  return statements;
}

QString HistoryDialect::beginWrite() const {
  return kind == HistoryBackend::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
}

// The lock of a database's schema on a server ("Falv"). It is taken before the transaction
// begins, not inside it: a transaction that begins once another program's migration is committed
// sees its tables, where one already begun may keep a stale view of the catalogue.
constexpr const char* kSchemaLock = "1180789878";

QStringList HistoryDialect::beginMigration() const {
  if (kind == HistoryBackend::Sqlite)
    return {QStringLiteral("BEGIN IMMEDIATE")};
  return {QStringLiteral("SELECT pg_advisory_lock(%1)").arg(QLatin1String(kSchemaLock)), QStringLiteral("BEGIN")};
}

QStringList HistoryDialect::endMigration() const {
  if (kind == HistoryBackend::Sqlite)
    return {};
  return {QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(QLatin1String(kSchemaLock))};
}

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

int HistoryDialect::readVersion(QSqlDatabase& database) const {
  QSqlQuery query(database);
  if (kind == HistoryBackend::Sqlite)
    return execWaiting(query, QStringLiteral("PRAGMA user_version")) && query.next() ? query.value(0).toInt() : -1;
  // PostgreSQL keeps the version in a table of its own, absent from a new database.
  if (!query.exec(QStringLiteral("SELECT to_regclass('falvane_schema') IS NOT NULL")) || !query.next())
    return -1;
  if (!query.value(0).toBool())
    return 0;
  if (!query.exec(QStringLiteral("SELECT max(version) FROM falvane_schema")) || !query.next())
    return -1;
  return query.value(0).toInt();
}

QStringList HistoryDialect::writeVersion(int version) const {
  if (kind == HistoryBackend::Sqlite)
    return {QStringLiteral("PRAGMA user_version=%1").arg(version)};
  return {QStringLiteral("CREATE TABLE IF NOT EXISTS falvane_schema (version INTEGER NOT NULL)"),
          QStringLiteral("DELETE FROM falvane_schema"),
          QStringLiteral("INSERT INTO falvane_schema (version) VALUES (%1)").arg(version)};
}
