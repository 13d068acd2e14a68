#include "window_history.h"

#include <QString>

WindowHistory::WindowHistory(HistorySettings settings, std::function<void(const QString&)> warning)
    : options(std::move(settings)), warn(std::move(warning)) {}

HistoryDatabase* WindowHistory::openedDatabase() {
  if (!options.record)
    return nullptr;
  if (!tried) {
    tried = true;
    if (!history.open(options.database.empty() ? HistoryDatabase::defaultPath() : options.database))
      warnOnce(history.error());
  }
  return history.isOpen() ? &history : nullptr;
}

void WindowHistory::warnOnce(const std::string& reason) {
  if (warned)
    return;
  warned = true;
  warn(QStringLiteral("L'historique des mesures ne peut pas être enregistré :\n") + QString::fromStdString(reason) +
       QStringLiteral("\nLes mesures et l'exportation continuent sans lui."));
}

bool WindowHistory::record(const ImageRecord& image) {
  HistoryDatabase* database = openedDatabase();
  if (!database)
    return false;
  if (!database->record(image)) {
    warnOnce(database->error());
    return false;
  }
  return true;
}

bool WindowHistory::markBaseline(const std::string& sopInstanceUid) {
  HistoryDatabase* database = openedDatabase();
  if (!database || !database->markBaseline(sopInstanceUid)) {
    if (database)
      warnOnce(database->error());
    return false;
  }
  return true;
}

std::optional<ImageRecord> WindowHistory::baselineOf(const ImageRecord& image) {
  HistoryDatabase* database = openedDatabase();
  return database ? database->baselineOf(image) : std::nullopt;
}

BaselineView WindowHistory::baselineView(const ImageRecord& image) {
  BaselineView view;
  std::optional<ImageRecord> reference = baselineOf(image);
  if (!reference) {
    view.note = QStringLiteral("Aucune référence.");
  } else if (reference->sopInstanceUid == image.sopInstanceUid) {
    view.note = QStringLiteral("Cette image est la référence de son appareil, de sa plaque ou de son "
                               "détecteur et de son format.");
  } else {
    view.canMark = true;
    view.comparison = compareWithBaseline(image, *reference, options.tolerancePct);
    view.reference = std::move(reference);
  }
  return view;
}
