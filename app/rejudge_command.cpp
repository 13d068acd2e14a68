/*
 * Judges the images of a period again with the current settings, away from the window's thread,
 * and tells the user the result. rejudgeHistory() needs a history already open, hands the work to
 * runAside() with a progress display that can stop it, then shows either a warning or the text of
 * rejudgeSummary().
 */
#include "rejudge_command.h"

#include "busy_pointer.h"
#include "rejudge.h"
#include "window_history.h"
#include "work_aside.h"

#include <QMessageBox>

namespace {

// What the work hands back to the window: the outcome counts only when opened is true, the problem
// only when it is false.
struct Rejudged {
  bool opened = false;
  std::string problem;
  RejudgeOutcome outcome;
};

}  // namespace

// Zero takes the plural, "0 images jugées à nouveau". After an interruption the count is still
// given, behind "Interrompu : ".
QString rejudgeSummary(int rejudged, bool cancelled, const std::vector<std::string>& unread) {
  QString words = cancelled ? QStringLiteral("Interrompu : ") : QString();
  words += rejudged == 1 ? QStringLiteral("1 image jugée à nouveau")
                         : QString::number(rejudged) + QStringLiteral(" images jugées à nouveau");
  words += QStringLiteral(" avec les réglages actuels.");
  if (!unread.empty()) {
    words += unread.size() == 1 ? QStringLiteral("\n\nCe fichier n'a pas pu être lu ; son image garde son jugement :")
                                : QStringLiteral("\n\nCes fichiers n'ont pas pu être lus ; leurs images gardent leur "
                                                 "jugement :");
    for (const std::string& file : unread)
      words += QStringLiteral("\n") + QString::fromStdString(file);
  }
  return words;
}

// Returns true once the work could open the history, even if it was interrupted or left files
// unread; false means that nothing was judged.
bool rejudgeHistory(QWidget* parent, WindowHistory& history, const ExaminationSettings& settings,
                    const BaselineCriteria& reproducibility, const QDate& from, const QDate& to, const std::string& by) {
  Rejudged made;
  // Stands for the case where no database is open; otherwise the result of the work replaces it
  // whole.
  made.problem = "l'historique n'est pas enregistré";
  bool cancelled = false;
  if (history.openedDatabase()) {
    StatusProgress progress(parent, QStringLiteral("rejudge"), QStringLiteral("Rejuger : %p %"),
                            QStringLiteral("Arrêter de rejuger"));
    std::function<bool(int, int)> tell = progress.reporter();
    // A connection belongs to its thread: the work opens the history again.
    const std::string database = history.databasePath();
    // Captured by copy, so the work has its own path, dates, settings and reporter rather than
    // references shared with the caller.
    made = runAside<Rejudged>([=] {
      HistoryDatabase own;
      Rejudged result;
      result.opened = own.open(database);
      if (!result.opened) {
        result.problem = own.error();
        return result;
      }
      result.outcome = rejudgePeriod(own, from, to, settings, reproducibility, by, tell);
      return result;
    });
    cancelled = progress.cancelled();
    if (made.opened)
      progress.sayAfter(cancelled ? QStringLiteral("Rejugement interrompu") : QStringLiteral("Images jugées à nouveau"));
  }
  const ArrowWhileAsking arrow;
  if (!made.opened) {
    QMessageBox::warning(parent, QStringLiteral("Rejuger"),
                         QStringLiteral("Les images n'ont pas pu être jugées à nouveau : ") +
                             QString::fromStdString(made.problem));
    return false;
  }
  QMessageBox box(made.outcome.unread.empty() ? QMessageBox::Information : QMessageBox::Warning,
                  QStringLiteral("Rejuger"), rejudgeSummary(made.outcome.rejudged, cancelled, made.outcome.unread),
                  QMessageBox::Ok, parent);
  box.exec();
  return true;
}
