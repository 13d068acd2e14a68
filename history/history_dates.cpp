/*
 * Reads days typed by a user and turns the history's ISO 8601 text into the French forms that are
 * shown and exported. Acquisition dates go through one parser, moment(); text it cannot read gives
 * an invalid QDateTime, which the formatters replace with kUnknownDate.
 */
#include "history_dates.h"

#include <QDateTime>
#include <QRegularExpression>

const char* const kUnknownDate = "date inconnue";
const char* const kTypedDayForm = "JJ/MM/AAAA ou AAAA-MM-JJ";

std::optional<QDate> typedDay(const std::string& text) {
  const QString typed = QString::fromStdString(text).trimmed();
  // Exactly two, two and four digits, or four, two and two: "1/3/25" or "2025/03/01" are not read
  // as some other day.
  static const QRegularExpression french(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"));
  static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  QDate day;
  // The pattern settles the shape and fromString() the calendar: "31/02/2025" matches the French
  // form but leaves the day invalid, so nothing is returned.
  if (french.match(typed).hasMatch())
    day = QDate::fromString(typed, QStringLiteral("dd/MM/yyyy"));
  else if (iso.match(typed).hasMatch())
    day = QDate::fromString(typed, QStringLiteral("yyyy-MM-dd"));
  return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
}

namespace {

QDateTime moment(const std::string& acquired) {
  return acquired.empty() ? QDateTime() : QDateTime::fromString(QString::fromStdString(acquired), Qt::ISODate);
}

}  // namespace

QDate dayOf(const std::string& acquired) { return moment(acquired).date(); }

std::string frenchDateTime(const std::string& acquired) {
  const QDateTime at = moment(acquired);
  return at.isValid() ? at.toString(QStringLiteral("dd/MM/yyyy HH:mm")).toStdString() : kUnknownDate;
}

std::string exportDateTime(const std::string& acquired) {
  const QDateTime at = moment(acquired);
  return at.isValid() ? at.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString() : kUnknownDate;
}

// Qt reads the final "Z" as UTC, which is what makes toLocalTime() shift the hour; without it the
// text would count as local already. An empty or unreadable moment gives an empty text here, not
// kUnknownDate.
std::string frenchLocalTime(const std::string& utc) {
  const QDateTime at = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
  return at.isValid() ? at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")).toStdString() : std::string();
}
