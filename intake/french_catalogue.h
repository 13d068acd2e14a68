#pragma once

class QCoreApplication;

// Loads Qt's own French catalogue, so that the file dialogs and standard buttons speak French
// beside the program's texts. False when the catalogue is not installed (Qt's texts then stay
// in English).
bool installFrenchCatalogue(QCoreApplication& app);
