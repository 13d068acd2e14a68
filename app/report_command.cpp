#include "report_command.h"

#include "app_version.h"
#include "busy_pointer.h"
#include "pdf_report.h"
#include "uniformity_settings.h"
#include "window_history.h"

#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QMessageBox>

std::optional<std::pair<QDate, QDate>> askReportPeriod(QWidget* parent, const QDate& end) {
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
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  form->addRow(buttons);
  const ArrowWhileAsking arrow;
  if (ask.exec() != QDialog::Accepted)
    return std::nullopt;
  return std::make_pair(from->date(), to->date());
}

bool writeHistoryReport(QWidget* parent, WindowHistory& history, const UniformitySettings& uniformity,
                        const QDate& from, const QDate& to, const QString& path) {
  HistoryDatabase* database = history.openedDatabase();
  std::string problem = "l'historique n'est pas enregistré";
  bool written = false;
  if (database) {
    ReportRequest request;
    request.from = from;
    request.to = to;
    request.criteria = history.settings().criteria;
    request.version = kAppVersion;
    request.uniformity = uniformity;
    std::vector<std::string> unread;  // said when the window read them
    request.zones = readExclusionZones(uniformitySettingsPath(), unread);
    const WaitPointer wait;
    written = writePdfReport(*database, request, QFile::encodeName(path).toStdString(), problem);
  }
  if (!written) {
    const ArrowWhileAsking arrow;
    QMessageBox::warning(parent, QStringLiteral("Rapport PDF"),
                         QStringLiteral("Le rapport n'a pas pu être écrit : ") + QString::fromStdString(problem));
  }
  return written;
}
