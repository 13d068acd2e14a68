/*
 * Keeps one lazily opened database for the window and turns its failures into at most a message.
 * The calls that read or write records get it from openedDatabase, which gives null when recording
 * is off or the database did not open; they then return false or nothing, so measuring goes on.
 * baselineView builds on baselineOf: it looks up the reference valid for an image, then fills in
 * either a comparison or a French note.
 */
#include "window_history.h"

#include "history_dates.h"

#include <QString>

WindowHistory::WindowHistory(HistorySettings settings, std::function<void(const QString&)> warning)
    : options(std::move(settings)), warn(std::move(warning)) {}

HistoryDatabase* WindowHistory::openedDatabase() {
  if (!options.record)
    return nullptr;
  // `tried` is set before opening, so a failed attempt is not repeated at each image; later calls
  // only look at isOpen.
  if (!tried) {
    tried = true;
    if (!history.open(databasePath()))
      warnOnce(history.error());
  }
  return history.isOpen() ? &history : nullptr;
}

std::string WindowHistory::databasePath() const {
  return options.database.empty() ? HistoryDatabase::defaultPath() : options.database;
}

// A failed opening and a failed record share this flag, so only the first reason is shown. Setting
// it before the callback stops a nested call from warning again.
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

// A refusal by the database is reported each time, as the user asked for this mark; without a
// database nothing more is said here.
bool WindowHistory::markBaseline(const std::string& sopInstanceUid, const std::string& reason) {
  HistoryDatabase* database = openedDatabase();
  if (!database || !database->markBaseline(sopInstanceUid, reason)) {
    if (database)
      warn(QStringLiteral("La référence n'a pas pu être définie :\n") + QString::fromStdString(database->error()));
    return false;
  }
  return true;
}

std::optional<Reference> WindowHistory::baselineOf(const ImageRecord& image) {
  HistoryDatabase* database = openedDatabase();
  return database ? database->baselineOf(image) : std::nullopt;
}

QString referenceOrigin(const Reference& reference) {
  if (reference.automatic)
    return QStringLiteral("première image");
  QString origin = QStringLiteral("définie le ") + QString::fromStdString(frenchLocalTime(reference.setAt));
  if (!reference.setBy.empty())
    origin += QStringLiteral(" par ") + QString::fromStdString(reference.setBy);
  if (!reference.reason.empty())
    origin += QStringLiteral(" : ") + QString::fromStdString(reference.reason);
  return origin;
}

BaselineView WindowHistory::baselineView(const ImageRecord& image) {
  BaselineView view;
  // Set before the early return, so that a view with only a note carries the criteria too.
  view.criteria = options.criteria;
  if (image.acquired.empty()) {
    view.note = QStringLiteral("Date inconnue : cette image n'est comparée à aucune référence et ne peut pas en être une.");
    return view;
  }
  std::optional<Reference> reference = baselineOf(image);
  if (!reference) {
    view.note = QStringLiteral("Aucune référence.");
  } else if (reference->image.sopInstanceUid == image.sopInstanceUid) {
    view.note = QStringLiteral("Cette image est la référence de son appareil, de sa plaque ou de son détecteur et de "
                               "son format à partir du ") +
                QString::fromStdString(frenchDateTime(image.acquired)) + QStringLiteral(" (") +
                referenceOrigin(*reference) + QStringLiteral(").");
  } else {
    view.canMark = true;
    // The comparison reads the reference, so it must come before the move below.
    view.comparison = compareWithBaseline(image, reference->image, options.criteria);
    view.reference = std::move(reference);
  }
  return view;
}
