#include "report_command.h"

#include "app_version.h"
#include "busy_pointer.h"
#include "pdf_report.h"
#include "uniformity_settings.h"
#include "window_history.h"
#include "work_aside.h"

#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>


namespace {

// The first and last day, from a month before `end` (or today) to that day, as two rows of `form`.
std::pair<QDateEdit*, QDateEdit*> addPeriodRows(QDialog& ask, QFormLayout* form, const QDate& end) {
  auto* from = new QDateEdit(end.isValid() ? end.addMonths(-1) : QDate::currentDate().addMonths(-1), &ask);
  auto* to = new QDateEdit(end.isValid() ? end : QDate::currentDate(), &ask);
  for (QDateEdit* edit : {from, to}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  }
  form->addRow(QStringLiteral("Du"), from);
  form->addRow(QStringLiteral("Au"), to);
  return {from, to};
}

// OK and Cancel under the form; whether the user accepted.
bool answered(QDialog& ask, QFormLayout* form) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  form->addRow(buttons);
  const ArrowWhileAsking arrow;
  return ask.exec() == QDialog::Accepted;
}

}  // namespace

std::optional<std::pair<QDate, QDate>> askPeriod(QWidget* parent, const QString& title, const QDate& end) {
  QDialog ask(parent);
  ask.setWindowTitle(title);
  auto* form = new QFormLayout(&ask);
  const auto [from, to] = addPeriodRows(ask, form, end);
  if (!answered(ask, form))
    return std::nullopt;
  return std::make_pair(from->date(), to->date());
}

std::optional<ReportChoice> askReportPeriod(QWidget* parent, const QDate& end, const ReportSettings& signOff) {
  QDialog ask(parent);
  ask.setWindowTitle(QStringLiteral("Rapport PDF"));
  auto* form = new QFormLayout(&ask);
  const auto [from, to] = addPeriodRows(ask, form, end);
  // Who signs: the names of the settings, changed for this report when another person signs.
  auto* operatorName = new QLineEdit(QString::fromStdString(signOff.operatorName), &ask);
  operatorName->setObjectName(QStringLiteral("operatorName"));
  auto* physicistName = new QLineEdit(QString::fromStdString(signOff.physicistName), &ask);
  physicistName->setObjectName(QStringLiteral("physicistName"));
  form->addRow(QStringLiteral("Opérateur"), operatorName);
  form->addRow(QStringLiteral("Physicien médical"), physicistName);
  if (!answered(ask, form))
    return std::nullopt;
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
    StatusProgress progress(parent, QStringLiteral("report"), QStringLiteral("Rapport PDF : %p %"),
                            QStringLiteral("Annuler le rapport"));
    request.progress = progress.reporter();
    // The history opened again by the writing thread: a connection belongs to its thread.
    const std::string database = history.databasePath();
    const std::string file = QFile::encodeName(path).toStdString();
    // The window goes on answering while the report is written.
    written = runAside<Written>([request, database, file] {
      HistoryDatabase own;
      Written result;
      if (!own.open(database)) {
        result.problem = own.error();
        return result;
      }
      result.done = writePdfReport(own, request, file, result.problem);
      return result;
    });
    cancelledByUser = !written.done && progress.cancelled() && written.problem == kReportCancelled;
    progress.sayAfter(written.done      ? QStringLiteral("Rapport PDF écrit : ") + path
                      : cancelledByUser ? QStringLiteral("Rapport PDF annulé")
                                        : QString());
  }
  if (!written.done && !cancelledByUser) {
    const ArrowWhileAsking arrow;
    QMessageBox::warning(parent, QStringLiteral("Rapport PDF"),
                         QStringLiteral("Le rapport n'a pas pu être écrit : ") + QString::fromStdString(written.problem));
  }
  return written.done;
}
