#pragma once

#include "uniformity.h"

#include <QString>

#include <string>
#include <vector>

class QLabel;
class QTableWidget;

// Fills the "Homogénéité" table with the figures of an image's analysis, one row each (the
// artefact search beside the verdict: how many, the local noise and the threshold applied), and
// the settings that were refused, if any.
void fillUniformityTable(QTableWidget* table, const UniformityResult& result,
                         const std::vector<std::string>& refusedSettings);
void clearUniformityTable(QTableWidget* table);

struct JudgmentBadge;

// The badge beside the buttons, as the model made it (see judgmentBadge()); empty without one.
void showJudgmentBadge(QLabel* label, const JudgmentBadge* badge);
