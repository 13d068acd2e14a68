#include "server_statement.h"

#include <libpq-fe.h>

#include <dlfcn.h>

#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace {

// The few functions of libpq that the statements use, taken from the library that Qt's
// PostgreSQL driver loaded for the connection: the programs are not linked with libpq, whose
// own libraries (Kerberos, LDAP, TLS) would cost every start, most of which never see a server.
struct Libpq {
  decltype(&PQprepare) prepare = nullptr;
  decltype(&PQexecPrepared) execPrepared = nullptr;
  decltype(&PQresultStatus) resultStatus = nullptr;
  decltype(&PQresultErrorMessage) resultErrorMessage = nullptr;
  decltype(&PQclear) clear = nullptr;
  decltype(&PQntuples) ntuples = nullptr;
  decltype(&PQnfields) nfields = nullptr;
  decltype(&PQgetisnull) getisnull = nullptr;
  decltype(&PQgetvalue) getvalue = nullptr;
  bool loaded = false;
  std::string problem;  // why it is not loaded
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

Libpq loadLibpq() {
  Libpq pq;
  void* library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
  if (!library)
    library = ::dlopen("libpq.so.5", RTLD_NOW);
  if (!library) {
    const char* reason = ::dlerror();
    pq.problem = reason ? reason : "libpq.so.5";
    return pq;
  }
  pq.loaded = resolve(library, "PQprepare", pq.prepare) && resolve(library, "PQexecPrepared", pq.execPrepared) &&
              resolve(library, "PQresultStatus", pq.resultStatus) &&
              resolve(library, "PQresultErrorMessage", pq.resultErrorMessage) &&
              resolve(library, "PQclear", pq.clear) && resolve(library, "PQntuples", pq.ntuples) &&
              resolve(library, "PQnfields", pq.nfields) && resolve(library, "PQgetisnull", pq.getisnull) &&
              resolve(library, "PQgetvalue", pq.getvalue);
  if (!pq.loaded)
    pq.problem = "libpq.so.5 sans les fonctions attendues";
  return pq;
}

// Loaded once, when a first statement is kept on a server.
const Libpq& libpq() {
  static const Libpq pq = loadLibpq();
  return pq;
}

struct ClearResult {
  void operator()(PGresult* result) const { libpq().clear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// A value as the server reads it in text: a figure in its shortest form that reads back the
// same double, so that both back ends keep the same bits.
std::optional<std::string> parameterText(const QVariant& value) {
  if (value.isNull())
    return std::nullopt;
  switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Bool:
      return std::string(value.toBool() ? "t" : "f");
    case QMetaType::Double: {
      std::array<char, 32> digits{};
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value.toDouble()).ptr;
      return std::string(digits.data(), end);
    }
    default:
      return value.toString().toStdString();
  }
}

// Qt's placeholders (?) numbered as the server's ($1, $2...), outside quoted text.
QByteArray numberedPlaceholders(const QString& sql) {
  QByteArray numbered;
  int next = 0;
  bool quoted = false;
  for (const char c : sql.toUtf8()) {
    quoted = c == '\'' ? !quoted : quoted;
    if (c == '?' && !quoted)
      numbered += '$' + QByteArray::number(++next);
    else
      numbered += c;
  }
  return numbered;
}

}  // namespace

bool ServerStatements::prepare(const std::string& name, const QString& sql, int parameters, std::string& error) {
  if (!server) {
    error = "pas de connexion au serveur";
    return false;
  }
  const Libpq& pq = libpq();
  if (!pq.loaded) {
    error = "bibliothèque libpq inutilisable : " + pq.problem;
    return false;
  }
  const Result done(pq.prepare(server, name.c_str(), numberedPlaceholders(sql).constData(), parameters, nullptr));
  if (pq.resultStatus(done.get()) != PGRES_COMMAND_OK) {
    error = pq.resultErrorMessage(done.get());
    return false;
  }
  prepared.insert(name);
  return true;
}

bool ServerStatements::run(const std::string& name, const QVariantList& values, std::optional<std::string>& first,
                           std::string& error) {
  if (!server || !has(name)) {
    error = "instruction non préparée sur le serveur : " + name;
    return false;
  }
  std::vector<std::optional<std::string>> texts;
  texts.reserve(static_cast<std::size_t>(values.size()));
  for (const QVariant& value : values)
    texts.push_back(parameterText(value));
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  for (const std::optional<std::string>& text : texts)
    pointers.push_back(text ? text->c_str() : nullptr);
  // Kept only once libpq was loaded.
  const Libpq& pq = libpq();
  const Result done(pq.execPrepared(server, name.c_str(), static_cast<int>(pointers.size()), pointers.data(), nullptr,
                                    nullptr, 0));
  const ExecStatusType status = pq.resultStatus(done.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    error = pq.resultErrorMessage(done.get());
    return false;
  }
  first.reset();
  if (pq.ntuples(done.get()) > 0 && pq.nfields(done.get()) > 0 && !pq.getisnull(done.get(), 0, 0))
    first = std::string(pq.getvalue(done.get(), 0, 0));
  return true;
}
