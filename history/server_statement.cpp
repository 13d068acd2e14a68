#include "server_statement.h"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <memory>
#include <vector>

namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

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
  const Result done(PQprepare(server, name.c_str(), numberedPlaceholders(sql).constData(), parameters, nullptr), &PQclear);
  if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
    error = PQresultErrorMessage(done.get());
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
  const Result done(PQexecPrepared(server, name.c_str(), static_cast<int>(pointers.size()), pointers.data(), nullptr,
                                   nullptr, 0),
                    &PQclear);
  const ExecStatusType status = PQresultStatus(done.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    error = PQresultErrorMessage(done.get());
    return false;
  }
  first.reset();
  if (PQntuples(done.get()) > 0 && PQnfields(done.get()) > 0 && !PQgetisnull(done.get(), 0, 0))
    first = std::string(PQgetvalue(done.get(), 0, 0));
  return true;
}
