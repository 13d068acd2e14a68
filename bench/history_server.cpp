// The history on a PostgreSQL server beside the same history in an SQLite file, both written and
// read in the same run: a year of records (10,000 by default, written in turns into each, so that
// a drift of the machine's speed falls on both), then the PDF report of the year from each, and
// the floors they are held to: one round trip to the server per record (a transaction of one
// statement, which a record is) and the same rows read by psql. The server is one of its own, on
// the loopback, in a temporary folder (fsync off, as in the tests). Like with like: each commit of either is
// written to the system and waited for, and neither waits for the disk (SQLite's WAL at
// synchronous=NORMAL flushes only at its checkpoints; the server, fsync off, never).
//   falvane-bench-history-server [COUNT]
#include "history_database.h"
#include "pdf_report.h"
#include "postgres_server.h"
#include "year_records.h"

#include <libpq-fe.h>

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double timed(const std::function<bool()>& work, bool& ok) {
  const double start = wallSeconds();
  ok = work() && ok;
  return wallSeconds() - start;
}

void verdict(bool met, const std::string& said) {
  std::printf("  %s  %s\n", met ? "met    " : "NOT MET", said.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int count = std::max(argc > 1 ? std::atoi(argv[1]) : 10000, 100);
  PostgresServer server;
  if (!server.start()) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  qputenv("PGPASSFILE", QByteArray::fromStdString(server.passFile()));
  const std::string address = server.createDatabase("banc");
  QTemporaryDir folder;
  HistoryDatabase onFile, onServer;
  if (address.empty() || !onFile.open(folder.filePath(QStringLiteral("historique.sqlite")).toStdString()) ||
      !onServer.open(address)) {
    std::fprintf(stderr, "%s%s%s\n", server.error().c_str(), onFile.error().c_str(), onServer.error().c_str());
    return 1;
  }

  // The records in ten turns, each back end in its turn.
  bool ok = true;
  double fileSeconds = 0, serverSeconds = 0;
  const int turns = 10;
  for (int turn = 0; turn < turns; ++turn) {
    const int from = count * turn / turns, to = count * (turn + 1) / turns;
    const auto writeInto = [&](HistoryDatabase& history) {
      return [&, from, to] {
        for (int i = from; i < to; ++i)
          if (!history.record(yearImage(i, count))) {
            std::fprintf(stderr, "%s\n", history.error().c_str());
            return false;
          }
        return true;
      };
    };
    fileSeconds += timed(writeInto(onFile), ok);
    serverSeconds += timed(writeInto(onServer), ok);
  }
  for (HistoryDatabase* history : {&onFile, &onServer})
    for (int i = count / 4; i < count; i += count / 4)
      for (int offset = 0; offset < 16; ++offset)
        ok = history->markBaseline(yearImage(i + offset, count).sopInstanceUid, "trimestre", "bench") && ok;

  // The floor of a record, which is one statement and its own transaction: a transaction of one
  // statement in one round trip, sent as one string through libpq.
  double floorSeconds = 0;
  {
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                                 " user=" + PostgresServer::user() + " dbname=banc";
    const std::unique_ptr<PGconn, decltype(&PQfinish)> plain(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(plain.get()) != CONNECTION_OK) {
      std::fprintf(stderr, "floor: %s\n", PQerrorMessage(plain.get()));
      return 1;
    }
    floorSeconds = timed(
        [&] {
          for (int i = 0; i < count; ++i) {
            const std::unique_ptr<PGresult, decltype(&PQclear)> done(PQexec(plain.get(), "BEGIN; SELECT 1; COMMIT"),
                                                                      &PQclear);
            if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
              std::fprintf(stderr, "floor: %s\n", PQresultErrorMessage(done.get()));
              return false;
            }
          }
          return true;
        },
        ok);
  }
  const double perFile = fileSeconds * 1000 / count, perServer = serverSeconds * 1000 / count;
  std::printf("%d records: SQLite %.3f ms, PostgreSQL %.3f ms elapsed per record (%.2f x SQLite); floor "
              "(BEGIN; SELECT 1; COMMIT in one round trip) %.3f ms; commits written, not flushed, on both\n",
              count, perFile, perServer, perServer / perFile, floorSeconds * 1000 / count);
  verdict(perServer <= 2 * perFile, "PostgreSQL record " + std::to_string(perServer) + " ms <= 2 x SQLite " +
                                        std::to_string(2 * perFile) + " ms");

  // The year's report from each, in turns, the better of two.
  ReportRequest request;
  request.version = "bench";
  double fileReport = 1e9, serverReport = 1e9;
  for (int run = 0; run < 2; ++run)
    for (HistoryDatabase* history : {&onFile, &onServer}) {
      std::string problem;
      const double seconds = timed(
          [&] {
            return writePdfReport(*history, request, folder.filePath(QStringLiteral("rapport.pdf")).toStdString(),
                                  problem) ||
                   (std::fprintf(stderr, "%s\n", problem.c_str()), false);
          },
          ok);
      double& best = history == &onFile ? fileReport : serverReport;
      best = std::min(best, seconds);
    }
  // Its floor: the rows it reads, read by psql.
  QProcess psql;
  psql.setProgram(QStringLiteral("psql"));
  psql.setArguments({QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                     QStringLiteral("-o"), QStringLiteral("/dev/null"),
                     QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=banc")
                         .arg(server.port())
                         .arg(QString::fromLatin1(PostgresServer::user())),
                     QStringLiteral("-c"),
                     QStringLiteral("SELECT i.*, d.*, u.* FROM images i JOIN detectors d ON d.id = i.detector "
                                    "JOIN units u ON u.id = d.unit_id ORDER BY i.acquired, i.sop_instance_uid"),
                     QStringLiteral("-c"), QStringLiteral("SELECT * FROM circles ORDER BY image, label"),
                     QStringLiteral("-c"), QStringLiteral("SELECT * FROM judgments ORDER BY image, id")});
  const double psqlSeconds = timed(
      [&] {
        psql.start();
        return psql.waitForFinished(120000) && psql.exitCode() == 0;
      },
      ok);
  std::printf("report of the year (%d images): SQLite %.2f s, PostgreSQL %.2f s elapsed (%.2f x SQLite); floor "
              "(its rows read by psql) %.2f s\n",
              count, fileReport, serverReport, serverReport / fileReport, psqlSeconds);
  verdict(serverReport <= 1.5 * fileReport, "PostgreSQL report " + std::to_string(serverReport) +
                                                " s <= 1.5 x SQLite " + std::to_string(1.5 * fileReport) + " s");
  if (!ok)
    std::printf("FAILED: a step above failed\n");
  return ok ? 0 : 1;
}
