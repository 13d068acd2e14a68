/*
 * Runs a throwaway PostgreSQL cluster for tests. start() finds the programs, prepares a folder,
 * runs initdb, then has pg_ctl start the server on a free port; createDatabase() needs that port,
 * so it comes after a successful start. Each program goes through run(), which switches to another
 * user when start() has found itself running as root. Failures leave their text in one shared
 * string, and the destructor stops the server before it deletes the folder.
 */
#include "postgres_server.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The folder of PostgreSQL's server programs: Debian keeps them out of $PATH, one folder per
// version; the newest is taken.
std::string serverPrograms() {
  std::vector<fs::path> found;
  std::error_code error;
  // With the error code, a missing folder gives an empty loop instead of an exception.
  for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", error))
    if (fs::exists(version.path() / "bin" / "initdb") && fs::exists(version.path() / "bin" / "pg_ctl"))
      found.push_back(version.path() / "bin");
  // Versions compare as numbers, since as text "9.6" would sort after "16". The leading "0" lets a
  // folder name that does not start with a digit count as 0 where std::stoi would throw.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi("0" + a.parent_path().filename().string()) < std::stoi("0" + b.parent_path().filename().string());
  });
  if (!found.empty())
    return found.back().string();
  const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
  const QString pgCtl = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
  // Both programs must be found, but the folder of initdb then serves for the two.
  return initdb.isEmpty() || pgCtl.isEmpty() ? std::string() : fs::path(initdb.toStdString()).parent_path().string();
}

// Binding to port 0 makes the system choose a free port, which getsockname reads back. The port is
// free again once the socket closes, so another process can take it before the server does;
// start() tries again for that reason. Returns 0 on failure.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0)
    ::close(fd);
  return port;
}

}  // namespace

// Only the exact text "true" counts: CI=1 or an unset variable gives false.
bool postgresRequired() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

// True only when the program ends by itself within two minutes with exit code 0. The output,
// errors included, is filled in either way, for the caller's failure text.
bool PostgresServer::run(const std::string& program, const std::string& arguments, std::string& output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  // The server's messages in English whatever the test's language, and no cluster of the machine.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
  environment.remove(QStringLiteral("PGDATA"));
  process.setProcessEnvironment(environment);
  // Splits at spaces but keeps a double-quoted part as one word, which is how the whole -o "..."
  // of pg_ctl arrives as a single argument.
  QStringList words = QProcess::splitCommand(QString::fromStdString(arguments));
  QString command = QString::fromStdString(binaries + "/" + program);
  if (asOtherUser) {
    words.prepend(command);
    // The "--" ends the options of setpriv, so that those of the program, such as -D, are passed
    // on to it.
    words = QStringList{QStringLiteral("--reuid=%1").arg(runAsUid), QStringLiteral("--regid=%1").arg(runAsGid),
                        QStringLiteral("--clear-groups"), QStringLiteral("--")} +
            words;
    command = QStringLiteral("setpriv");
  }
  // A folder that the other user can enter too, which the test's own working folder may not be.
  process.setWorkingDirectory(QString::fromStdString(base));
  process.start(command, words);
  const bool finished = process.waitForFinished(120000);
  output = process.readAll().toStdString();
  return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresServer::start() {
  binaries = serverPrograms();
  if (binaries.empty()) {
    failure = "PostgreSQL est absent (paquet postgresql) : initdb et pg_ctl introuvables";
    return false;
  }
  // Set before anything is created, so that the destructor also clears up after a start that fails
  // half-way.
  base = (fs::temp_directory_path() / ("falvane-pg-" + QUuid::createUuid().toString(QUuid::Id128).toStdString())).string();
  fs::create_directories(base);
  // PostgreSQL refuses to run as root: the server is then nobody's, in a folder of its own.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
      failure = "pas d'utilisateur nobody pour faire tourner le serveur";
      return false;
    }
    runAsUid = nobody->pw_uid;
    runAsGid = nobody->pw_gid;
    asOtherUser = true;
    // The folder still belongs to root; the other user needs to read and cross it to reach the
    // cluster inside.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  const std::string cluster = base + "/cluster";
  fs::create_directories(cluster);
  {
    std::ofstream(cluster + "/password") << password() << "\n";
    // The fields are host, port, database, user and password, with any port and database accepted.
    // libpq ignores such a file when group or others have access to it, hence the narrowed
    // permissions.
    std::ofstream(passFile()) << "127.0.0.1:*:*:" << user() << ":" << password() << "\n";
    fs::permissions(passFile(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // initdb runs as the other user: it must create "data" inside the cluster folder and read the
  // password file. The pgpass file stays with the test's user, whose client reads it.
  if (asOtherUser && (::chown(cluster.c_str(), runAsUid, runAsGid) != 0 ||
                      ::chown((cluster + "/password").c_str(), runAsUid, runAsGid) != 0)) {
    failure = "impossible de donner le dossier du serveur à nobody";
    return false;
  }
  std::string output;
  // Sorted by a French locale when the machine has it: the history must not depend on it.
  const std::string common = "-D " + cluster + "/data -U " + user() + " --pwfile=" + cluster +
                             "/password --auth=scram-sha-256 --encoding=UTF8 ";
  if (!run("initdb", common + "--locale=fr_FR.UTF-8", output)) {
    // initdb refuses a data folder that is not empty, so whatever the first try left goes before
    // the second.
    fs::remove_all(cluster + "/data");
    if (!run("initdb", common + "--no-locale", output)) {
      failure = "initdb : " + output;
      return false;
    }
  }
  // Each attempt takes a new port, in case the last one was taken in the meantime. The Unix socket
  // goes into the cluster folder, which the server's user can write to, and fsync is off because
  // the data need not survive a crash.
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    serverPort = freePort();
    started = run("pg_ctl", "-D " + cluster + "/data -l " + cluster + "/log -w -t 60 -o \"-p " +
                                std::to_string(serverPort) + " -k " + cluster +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=60\" start",
                  output);
  }
  if (!started)
    failure = "pg_ctl start : " + output;
  return started;
}

// An immediate stop skips the orderly shutdown, as the data is deleted next. The -w waits for the
// server to end before its files go.
PostgresServer::~PostgresServer() {
  std::string output;
  if (started)
    run("pg_ctl", "-D " + base + "/cluster/data -m immediate -w stop", output);
  std::error_code error;
  if (!base.empty())
    fs::remove_all(base, error);
}

// Returns an empty string on failure, with the reason in error(). The address carries no password:
// the client gets it elsewhere, for instance from passFile().
std::string PostgresServer::createDatabase(const std::string& name) {
  // Qt keeps connections in one table by name, and adding a name twice replaces the first, so each
  // call makes its own.
  const QString connection = QStringLiteral("falvane-test-admin-") + QUuid::createUuid().toString(QUuid::Id128);
  bool created = false;
  {
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    admin.setHostName(QStringLiteral("127.0.0.1"));
    admin.setPort(serverPort);
    admin.setUserName(QString::fromLatin1(user()));
    admin.setPassword(QString::fromLatin1(password()));
    admin.setDatabaseName(QStringLiteral("postgres"));
    if (admin.open()) {
      QSqlQuery query(admin);
      // The double quotes make PostgreSQL keep the name's capitals, so that it matches the one in
      // the returned address.
      created = query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(QString::fromStdString(name)));
      if (!created)
        failure = query.lastError().text().toStdString();
    } else {
      failure = admin.lastError().text().toStdString();
    }
    admin.close();
  }
  QSqlDatabase::removeDatabase(connection);
  return created ? "postgresql://" + std::string(user()) + "@127.0.0.1:" + std::to_string(serverPort) + "/" + name
                 : std::string();
}
