#pragma once

#include <QDate>
#include <QString>

#include <optional>
#include <utility>

class QWidget;
class WindowHistory;
struct UniformitySettings;

// The "Rapport PDF" command: the period asked in a dialog, then the PDF report of the history
// for those days.

// The first and last day, from a month before `end` (or today) to that day; nothing if the
// user cancels.
std::optional<std::pair<QDate, QDate>> askReportPeriod(QWidget* parent, const QDate& end);

// Writes the report of the days from..to into `path`; false, after saying why in a box over
// `parent`, when it cannot.
bool writeHistoryReport(QWidget* parent, WindowHistory& history, const UniformitySettings& uniformity,
                        const QDate& from, const QDate& to, const QString& path);
