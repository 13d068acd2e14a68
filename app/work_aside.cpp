/*
 * Shows a job's progress and a cancel button in a main window's status bar; the click and the
 * working thread meet in one shared atomic flag.
 */
#include "work_aside.h"

#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

StatusProgress::StatusProgress(QWidget* parent, const QString& name, const QString& format, const QString& cancelText)
    : stop(std::make_shared<std::atomic<bool>>(false)) {
  auto* window = qobject_cast<QMainWindow*>(parent);
  status = window ? window->statusBar() : nullptr;
  bar = new QProgressBar();
  bar->setObjectName(name + QStringLiteral("Progress"));
  bar->setFormat(format);
  // An empty range shows a busy bar until the first report brings a total.
  bar->setRange(0, 0);
  cancel = new QPushButton(cancelText);
  cancel->setObjectName(name + QStringLiteral("Cancel"));
  if (status) {
    status->addPermanentWidget(bar);
    status->addPermanentWidget(cancel);
    status->show();
  }
  QObject::connect(cancel, &QPushButton::clicked, cancel, [flag = stop, button = cancel] {
    *flag = true;
    button->setEnabled(false);
  });
}

StatusProgress::~StatusProgress() {
  delete cancel.data();
  delete bar.data();
  if (status)
    status->showMessage(afterwards, 10000);
}

// The function returned holds its own share of the flag, so it can still read it after this object
// is gone.
std::function<bool(int, int)> StatusProgress::reporter() const {
  QProgressBar* shown = bar.data();
  return [flag = stop, shown](int done, int total) {
    // Widgets belong to the interface thread, so the update is queued there rather than run on the
    // worker.
    QMetaObject::invokeMethod(
        shown,
        [shown, done, total] {
          shown->setRange(0, total);
          shown->setValue(done);
        },
        Qt::QueuedConnection);
    return !*flag;
  };
}
