#pragma once

#include "tomosynthesis.h"
#include "uniformity.h"

#include <QString>

#include <string>
#include <vector>

class QLabel;
class QTableWidget;

// Fills the "Homogénéité" table with the figures of an image's analysis, one row each (the
// artefact search beside the verdict: how many, the local noise and the threshold applied), and
// the settings that were refused, if any. Of a tomosynthesis object, the verdict names the
// reconstructed plane and a row the frame analysed with its height or angle.
void fillUniformityTable(QTableWidget* table, const UniformityResult& result,
                         const std::vector<std::string>& refusedSettings, const StackExamination* stack = nullptr);
void clearUniformityTable(QTableWidget* table);

struct JudgmentBadge;

// The badge beside the buttons, as the model made it (see judgmentBadge()); empty without one.
void showJudgmentBadge(QLabel* label, const JudgmentBadge* badge);
