#pragma once
// A statement run on a PostgreSQL server through libpq's extended protocol: parsed and planned
// once per connection under a name, then each run sends only its values, as text parameters,
// in one round trip. Qt's driver would send each run as an EXECUTE statement of quoted literals,
// which the server parses again every time.
#include <QVariant>

#include <optional>
#include <set>
#include <string>

struct pg_conn;

class ServerStatements {
public:
  // The connection of an open QPSQL database (its driver's handle); null for any other.
  explicit ServerStatements(pg_conn* connection = nullptr) : server(connection) {}
  bool usable() const { return server != nullptr; }
  bool has(const std::string& name) const { return prepared.count(name) > 0; }
  // Keeps `sql` (with Qt's ? placeholders) on the server as `name`.
  bool prepare(const std::string& name, const QString& sql, int parameters, std::string& error);
  // Runs the statement kept as `name` with `values`, and gives the first column of its first
  // row (nullopt for none or NULL); false, with the server's reason in `error`, when it fails.
  bool run(const std::string& name, const QVariantList& values, std::optional<std::string>& first,
           std::string& error);

private:

  pg_conn* server;
  std::set<std::string> prepared;
};
