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

// The verdict beside the buttons: "Homogénéité : Conforme" on green, "Homogénéité : Conforme, à
// examiner : 2 artefacts" on amber with the artefacts in its tooltip, "Homogénéité : Non
// conforme" on red with what failed, "Homogénéité : Non évaluable" on grey with why; empty
// without a result.
void showUniformityVerdict(QLabel* label, const UniformityResult* result);
