#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QSqlDatabase;
class QSqlQuery;

// How long a writer that holds an SQLite file is waited for, instead of failing at once.
constexpr int kBusyTimeoutMs = 10000;

// SQLite answers "locked" at once, without waiting, where waiting could deadlock: a change of
// journal mode, or a first read, meeting another program that is creating the same new file. Such
// a statement is tried again for as long as a busy writer is waited for. Any other failure, and
// every failure of PostgreSQL (which waits by itself), is returned at once.
bool execWaiting(QSqlQuery& query, const QString& statement);

// The two kinds of history: an SQLite file, the embedded default, and a PostgreSQL database
// that several workstations and nodes share.
enum class HistoryBackend { Sqlite, Postgresql };

// The schema's steps, one list of statements per version, written once for both kinds, in
// SQLite's words; statement() says them in PostgreSQL's. The columns of a table that a step
// creates or adds are TEXT (compared and sorted byte by byte on both), REAL (a double on both) or
// INTEGER as they are; what has no common word is named by a placeholder:
//   {key}    a row number given by the database (the table's primary key)
//   {bigint} a whole number that may hold such a row number
//   {now}    the current moment in UTC, "2026-12-01T09:30:00Z"
// A new version is one more list at the end (and kSchemaVersion one more).
const std::vector<std::vector<const char*>>& historySchemaSteps();

// Everything in which the two kinds differ.
class HistoryDialect {
public:
  explicit HistoryDialect(HistoryBackend backend = HistoryBackend::Sqlite) : kind(backend) {}
  HistoryBackend backend() const { return kind; }
  QString driver() const;
  // A statement of the schema's steps, or of the program's queries, in this dialect.
  QString statement(const char* shared) const;
  // The statements of one version's step (1 for the first schema).
  QStringList step(int version) const;
  // What opens a write transaction: SQLite takes its lock at once, so that two writers wait
  // for each other instead of failing half-way; PostgreSQL locks each row as it is written.
  QString beginWrite() const;
  // What opens the transaction that brings the schema up to date: two programs that open a new
  // database at once must not both create its tables.
  QStringList beginMigration() const;
  // What follows its end, committed or rolled back.
  QStringList endMigration() const;
  // The schema's version, 0 for a new database; -1 when it cannot be read.
  int readVersion(QSqlDatabase& database) const;
  QStringList writeVersion(int version) const;

private:
  HistoryBackend kind;
};
