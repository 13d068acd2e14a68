#pragma once

#include "report_settings.h"

#include <QDate>
#include <QString>

#include <optional>
#include <utility>

class QWidget;
class WindowHistory;
struct UniformitySettings;

// The "Rapport PDF" command: the period and who signs asked in a dialog, then the PDF report of
// the history for those days, written aside while the window goes on.

struct ReportChoice {
  QDate from;
  QDate to;
  std::string operatorName;
  std::string physicistName;
};

// The first and last day of a period, from a month before `end` (or today) to that day, asked
// in a dialog of that title; nothing if the user cancels.
std::optional<std::pair<QDate, QDate>> askPeriod(QWidget* parent, const QString& title, const QDate& end);

// The first and last day, from a month before `end` (or today) to that day, and the names of
// who signs (those of the settings, which the user may change for this report); nothing if the
// user cancels.
std::optional<ReportChoice> askReportPeriod(QWidget* parent, const QDate& end, const ReportSettings& signOff);

// Writes the report of the days from..to into `path` on a thread of its own, with its own
// connection to the history, while a progress bar and a cancel button in the status bar of
// `parent` (a main window) follow it and the window stays usable; returns when it is written or
// given up. False, after saying why in a box over `parent`, when it cannot be written; false
// with nothing said when the user cancelled it.
bool writeHistoryReport(QWidget* parent, WindowHistory& history, const UniformitySettings& uniformity,
                        const ReportSettings& signOff, const QDate& from, const QDate& to, const QString& path);
