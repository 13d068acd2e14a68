#include "window_history.h"

#include <QString>

WindowHistory::WindowHistory(HistorySettings settings, std::function<void(const QString&)> warn)
    : options(std::move(settings)), warn(std::move(warn)) {}

HistoryDatabase* WindowHistory::database() {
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
  HistoryDatabase* database = this->database();
  if (!database)
    return false;
  if (!database->record(image)) {
    warnOnce(database->error());
    return false;
  }
  return true;
}

bool WindowHistory::markBaseline(const std::string& sopInstanceUid) {
  HistoryDatabase* database = this->database();
  if (!database || !database->markBaseline(sopInstanceUid)) {
    if (database)
      warnOnce(database->error());
    return false;
  }
  return true;
}

std::optional<ImageRecord> WindowHistory::baselineOf(const ImageRecord& image) {
  HistoryDatabase* database = this->database();
  return database ? database->baselineOf(image) : std::nullopt;
}
