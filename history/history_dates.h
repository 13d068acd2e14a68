#pragma once

#include <QDate>

#include <optional>
#include <string>

// Dates of the history: acquisition dates are kept as ISO 8601 text ("2025-01-06T14:10:00"),
// which sorts as the dates do; an empty text is an image whose header holds no date.

// A day typed by a user: "06/01/2025" or "2025-01-06", nothing else; nothing when it is not a
// day of the calendar.
std::optional<QDate> typedDay(const std::string& text);
// What a user is told when a typed day is refused.
extern const char* const kTypedDayForm;

// The day of an acquisition date; an invalid date when it is unknown.
QDate dayOf(const std::string& acquired);
// "06/01/2025 14:10", as the window and the reports show a date; "date inconnue" when unknown.
std::string frenchDateTime(const std::string& acquired);
// "06/01/2025 14:10:00", as the export file writes a date; "date inconnue" when unknown.
std::string exportDateTime(const std::string& acquired);
// "06/01/2025 14:10" in local time for a moment kept in UTC ("2025-01-07T09:00:00Z").
std::string frenchLocalTime(const std::string& utc);

extern const char* const kUnknownDate;  // "date inconnue"
