/*
 * Keeps the window's measurements in the history database and words what the history says of an
 * image. Each access goes through openedDatabase(), which opens the file on first use and gives
 * null when recording is off or the opening failed; the methods then return false or find nothing,
 * and measuring goes on. baselineView() gathers the recorded judgment, the reference and the
 * comparison for one image, with the free functions here for its texts. missedPeriodsOf() lists
 * the periods missed by the image's unit.
 */
#include "window_history.h"

#include "history_dates.h"
#include "judgment_criteria.h"
#include "missed_periods.h"
#include "report_periods.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <QString>

WindowHistory::WindowHistory(HistorySettings settings, std::function<void(const QString&)> warning)
    : options(std::move(settings)), warn(std::move(warning)) {}

// The opening is tried once for the life of the object: tried is set first, so after a failure
// later calls return null at once, with no new attempt.
HistoryDatabase* WindowHistory::openedDatabase() {
  if (!options.record)
    return nullptr;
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

// Shared by failures to open and to record. Since record() takes one image at a time, a lasting
// failure would otherwise raise the same message for each.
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

bool WindowHistory::markBaseline(const std::string& sopInstanceUid, const std::string& reason) {
  HistoryDatabase* database = openedDatabase();
  if (!database || !database->markBaseline(sopInstanceUid, reason)) {
    // Said at each failure, unlike warnOnce(). With no database nothing is said here: recording is
    // off, or openedDatabase() has already warned.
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

QString recordedJudgment(const ImageRecord::Uniformity& judgment) {
  QString words = QStringLiteral("Verdict enregistré : ") + QString::fromStdString(judgment.verdict);
  if (!judgment.failedCriteria.empty())
    words += QStringLiteral(" (") + QString::fromStdString(judgment.failedCriteria) + QLatin1Char(')');
  words += QStringLiteral("\nCritères : ") + QString::fromStdString(criteriaSummary(judgment.criteria));
  // A count of 1 is the first judgment alone, so the line on judging again starts at 2.
  if (judgment.judgments > 1) {
    words += QStringLiteral("\nRejugée le ") + QString::fromStdString(frenchLocalTime(judgment.judgedAt));
    if (!judgment.judgedBy.empty())
      words += QStringLiteral(" par ") + QString::fromStdString(judgment.judgedBy);
    words += QStringLiteral(" (") + QString::number(judgment.judgments) + QStringLiteral(" jugements)");
  }
  return words;
}

BaselineView WindowHistory::baselineView(const ImageRecord& shown) {
  BaselineView view;
  view.criteria = options.criteria;
  HistoryDatabase* database = openedDatabase();
  // What the history holds: a judgment made with other settings stays as it was recorded.
  const std::optional<ImageRecord> recorded = database ? database->find(shown.sopInstanceUid) : std::nullopt;
  // The recorded image, when there is one, replaces the one shown from here on, so that the
  // judgment, date and comparison come from the same record.
  const ImageRecord& image = recorded ? *recorded : shown;
  if (image.uniformity) {
    view.judgment = recordedJudgment(*image.uniformity);
    view.criteria = reproducibilityOf(image.uniformity->criteria, options.criteria);
  }
  if (image.acquired.empty()) {
    view.note = QStringLiteral("Date inconnue : cette image n'est comparée à aucune référence et ne peut pas en être une.");
    return view;
  }
  const std::optional<Reference> valid = baselineOf(image);
  // valid is the reference in force for the image, possibly the image itself; judging is the one
  // it is compared with. For an image that is itself the reference, judging is the previous one,
  // if there is one.
  std::optional<Reference> judging = database ? database->judgingReferenceOf(image) : std::nullopt;
  if (!valid) {
    view.note = QStringLiteral("Aucune référence.");
    return view;
  }
  const bool isReference = valid->image.sopInstanceUid == image.sopInstanceUid;
  if (isReference) {
    view.note = QStringLiteral("Cette image est la référence de son appareil, de sa plaque ou de son détecteur et de "
                               "son format à partir du ") +
                QString::fromStdString(frenchDateTime(image.acquired)) + QStringLiteral(" (") +
                referenceOrigin(*valid) + QStringLiteral(").");
    if (judging)
      view.judgment += QStringLiteral("\nComparée à la référence précédente : ") + referenceTitle(*judging);
  } else {
    view.canMark = true;
  }
  if (judging) {
    view.comparison = compareWithBaseline(image, judging->image, view.criteria);
    view.reference = std::move(judging);
  }
  return view;
}

QString referenceTitle(const Reference& reference) {
  return QString::fromStdString(frenchDateTime(reference.image.acquired)) + QStringLiteral(" (") +
         QFileInfo(QFile::decodeName(reference.image.path.c_str())).fileName() + QStringLiteral("), ") +
         referenceOrigin(reference);
}

std::vector<DuePeriod> WindowHistory::missedPeriodsOf(const ImageRecord& image, const QDate& today, int& periodicity) {
  HistoryDatabase* database = openedDatabase();
  if (!database)
    return {};
  // Clears what an earlier call left, so that the error test below speaks for these reads alone; a
  // stale error would empty the list.
  database->clearError();
  const std::optional<UnitEntry> unit = database->unitOf(image);
  if (!unit)
    return {};
  // Written only once a unit is found, so the caller must give it a starting value. It stays set
  // when a failed read then returns an empty list.
  periodicity = unit->periodicity;
  const std::vector<QDate> judged = daysOf(database->judgedDays(unit->id));
  const std::vector<ServiceGap> gaps = outOfServiceGaps(database->unitChanges(unit->id));
  // A read that failed would show every period as missed.
  if (!database->error().empty())
    return {};
  // The day is the local one: "2027-01-11T23:30:00Z" gives 12 January where the clock is one hour
  // ahead of UTC.
  const QDate registered = QDateTime::fromString(QString::fromStdString(unit->registered), Qt::ISODate).toLocalTime().date();
  return missedInReport(*unit, judged, gaps, registered, today, today);
}
