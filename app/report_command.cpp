/*
 * Asks for the period and the signatories of a PDF report, then writes the report without freezing
 * the window. askReportPeriod only collects the answers; writeHistoryReport gathers a request and
 * runs writePdfReport on another thread, on a database connection of its own. Meanwhile a local
 * event loop keeps the calling thread answering, so the function returns only once the writing has
 * ended. The two threads share one atomic flag for cancelling, and progress comes back as calls
 * queued to the bar.
 */
#include "report_command.h"

#include "app_version.h"
#include "busy_pointer.h"
#include "pdf_report.h"
#include "uniformity_settings.h"
#include "window_history.h"

#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

// Returns nothing when the dialog is cancelled. The period proposed is the month up to end, or up
// to today if end is invalid; addMonths falls back to the last day of a shorter month, so 31/03
// gives 28/02, or 29/02 in a leap year.
std::optional<ReportChoice> askReportPeriod(QWidget* parent, const QDate& end, const ReportSettings& signOff) {
  QDialog ask(parent);
  ask.setWindowTitle(QStringLiteral("Rapport PDF"));
  auto* form = new QFormLayout(&ask);
  auto* from = new QDateEdit(end.isValid() ? end.addMonths(-1) : QDate::currentDate().addMonths(-1), &ask);
  auto* to = new QDateEdit(end.isValid() ? end : QDate::currentDate(), &ask);
  for (QDateEdit* edit : {from, to}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  }
  form->addRow(QStringLiteral("Du"), from);
  form->addRow(QStringLiteral("Au"), to);
  // Who signs: the names of the settings, changed for this report when another person signs.
  auto* operatorName = new QLineEdit(QString::fromStdString(signOff.operatorName), &ask);
  operatorName->setObjectName(QStringLiteral("operatorName"));
  auto* physicistName = new QLineEdit(QString::fromStdString(signOff.physicistName), &ask);
  physicistName->setObjectName(QStringLiteral("physicistName"));
  form->addRow(QStringLiteral("Opérateur"), operatorName);
  form->addRow(QStringLiteral("Physicien médical"), physicistName);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  form->addRow(buttons);
  const ArrowWhileAsking arrow;
  if (ask.exec() != QDialog::Accepted)
    return std::nullopt;
  // simplified() trims the ends and reduces inner runs of blanks to one space, so a field of
  // blanks alone comes back empty.
  return ReportChoice{from->date(), to->date(), operatorName->text().simplified().toStdString(),
                      physicistName->text().simplified().toStdString()};
}

namespace {

// What the writing thread hands back: problem holds the reason when done is false.
struct Written {
  bool done = false;
  std::string problem;
};

}  // namespace

bool writeHistoryReport(QWidget* parent, WindowHistory& history, const UniformitySettings& uniformity,
                        const ReportSettings& signOff, const QDate& from, const QDate& to, const QString& path) {
  // This reason stands if there is no open database, as the whole block below is then skipped.
  Written written{false, "l'historique n'est pas enregistré"};
  bool cancelledByUser = false;
  if (history.openedDatabase()) {
    ReportRequest request;
    request.from = from;
    request.to = to;
    request.criteria = history.settings().criteria;
    request.version = kAppVersion;
    request.uniformity = uniformity;
    request.signOff = signOff;
    std::vector<std::string> unread;  // said when the window read them
    request.zones = readExclusionZones(uniformitySettingsPath(), unread);

    // The progress in the window's status bar, with the button that gives the report up.
    auto* window = qobject_cast<QMainWindow*>(parent);
    // Under a parent that is not a QMainWindow there is no status bar: the bar and the button are
    // still made, but never shown.
    QStatusBar* status = window ? window->statusBar() : nullptr;
    QPointer<QProgressBar> bar = new QProgressBar();
    bar->setObjectName(QStringLiteral("reportProgress"));
    bar->setFormat(QStringLiteral("Rapport PDF : %p %"));
    // An empty range makes the bar show plain activity until the first progress call brings a
    // total.
    bar->setRange(0, 0);
    auto* cancel = new QPushButton(QStringLiteral("Annuler le rapport"));
    cancel->setObjectName(QStringLiteral("reportCancel"));
    if (status) {
      status->addPermanentWidget(bar);
      status->addPermanentWidget(cancel);
      status->show();
    }
    // Set by the click and read by the writing thread, hence atomic; shared, so that each copy of
    // the request looks at the same flag.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [cancelled, cancel] {
      *cancelled = true;
      cancel->setEnabled(false);
    });
    QProgressBar* shown = bar.data();
    // Called from the writing thread, which must not touch widgets: the update is queued to the
    // bar's own thread. The result turns false once the button has been clicked.
    request.progress = [cancelled, shown](int done, int total) {
      QMetaObject::invokeMethod(
          shown,
          [shown, done, total] {
            shown->setRange(0, total);
            shown->setValue(done);
          },
          Qt::QueuedConnection);
      return !*cancelled;
    };
    // The history opened again by the writing thread: a connection belongs to its thread.
    const std::string database = history.databasePath();
    const std::string file = QFile::encodeName(path).toStdString();
    QFutureWatcher<Written> watcher;
    QEventLoop waiting;
    // Connected before setFuture, so that the end of even a very short job is not missed.
    QObject::connect(&watcher, &QFutureWatcher<Written>::finished, &waiting, &QEventLoop::quit);
    // The captures are copies, so the thread does not reach into the caller's variables.
    watcher.setFuture(QtConcurrent::run([request, database, file] {
      HistoryDatabase own;
      Written result;
      if (!own.open(database)) {
        result.problem = own.error();
        return result;
      }
      result.done = writePdfReport(own, request, file, result.problem);
      return result;
    }));
    // The window goes on answering while the report is written.
    waiting.exec();
    written = watcher.result();
    // All three are needed: a report finished despite a late click counts as written, and a
    // failure for another reason after the click is still told in the box below.
    cancelledByUser = !written.done && *cancelled && written.problem == kReportCancelled;
    delete cancel;
    delete bar.data();
    if (status)
      status->showMessage(written.done           ? QStringLiteral("Rapport PDF écrit : ") + path
                          : cancelledByUser ? QStringLiteral("Rapport PDF annulé")
                                            : QString(),
                          10000);
  }
  if (!written.done && !cancelledByUser) {
    const ArrowWhileAsking arrow;
    QMessageBox::warning(parent, QStringLiteral("Rapport PDF"),
                         QStringLiteral("Le rapport n'a pas pu être écrit : ") + QString::fromStdString(written.problem));
  }
  return written.done;
}
