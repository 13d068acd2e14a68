#pragma once

#include <string>

// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, started
// by pg_ctl on a free port of 127.0.0.1 with password authentication, and stopped and removed at
// the end. Run as root, the server runs as "nobody", as PostgreSQL asks.
class PostgresServer {
public:
  PostgresServer() = default;
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer();

  // False, with why, when the server cannot be made or started.
  bool start();
  // Whether PostgreSQL's programs are missing from this machine (a failed start says why).
  bool missing() const { return binaries.empty(); }
  const std::string& error() const { return failure; }

  static const char* user() { return "falvane"; }
  // The password of user(); the tests give it through a ~/.pgpass-style file or the settings.
  static const char* password() { return "Mot-de-passe-secret-42"; }
  int port() const { return serverPort; }

  // A new empty database; its address, "postgresql://falvane@127.0.0.1:PORT/NAME".
  std::string createDatabase(const std::string& name);
  // A ~/.pgpass-style file with the password of user(), mode 0600 ($PGPASSFILE names it).
  std::string passFile() const { return base + "/pgpass"; }

private:
  bool run(const std::string& program, const std::string& arguments, std::string& output);

  std::string binaries;  // the folder of initdb, pg_ctl and postgres
  std::string base;      // the temporary folder
  std::string failure;
  int serverPort = 0;
  bool started = false;
  unsigned runAsUid = 0, runAsGid = 0;
  bool asOtherUser = false;
};

// Whether tests that need PostgreSQL must fail rather than be skipped when it is missing: in the
// continuous integration (CI=true), which installs it.
bool postgresRequired();
