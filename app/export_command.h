#pragma once

#include <string>
#include <vector>

class QProgressBar;
class QWidget;
class WindowHistory;
struct ExaminationSettings;

// The "Exporter" command: the statistics of every listed image into one CSV file that the user
// chooses, measured with the window's settings and recorded in its history. The progress shows
// on `progress`; each failure, and the success, is said in a box over `parent`.
void exportStatistics(QWidget* parent, QProgressBar* progress, const std::vector<std::string>& images,
                      const ExaminationSettings& settings, WindowHistory& history);
