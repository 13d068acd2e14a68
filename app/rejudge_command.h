#pragma once

#include "baseline.h"
#include "examination.h"

#include <QDate>
#include <QString>

#include <string>
#include <vector>

class QWidget;
class WindowHistory;

// The "Rejuger avec les réglages actuels" command: the images of the history acquired from..to
// judged again from their files with the window's settings, on a thread of its own with its own
// connection to the history, while a progress bar and a cancel button in the status bar of
// `parent` (a main window) follow it. A box then says how many were judged again and names each
// file that could not be read (its image keeps its judgment). False when nothing could be done.
bool rejudgeHistory(QWidget* parent, WindowHistory& history, const ExaminationSettings& settings,
                    const BaselineCriteria& reproducibility, const QDate& from, const QDate& to, const std::string& by);

// What the box says of a run: how many images were judged again, whether it was given up, and
// the files that could not be read.
QString rejudgeSummary(int rejudged, bool cancelled, const std::vector<std::string>& unread);
