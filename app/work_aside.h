#pragma once

#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>

class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;

// A long work run on a thread of its own while the window goes on answering; returns its result
// once it is done.
template <typename Result, typename Work>
Result runAside(Work work) {
  QFutureWatcher<Result> watcher;
  QEventLoop waiting;
  QObject::connect(&watcher, &QFutureWatcher<Result>::finished, &waiting, &QEventLoop::quit);
  watcher.setFuture(QtConcurrent::run(std::move(work)));
  waiting.exec();
  return watcher.result();
}

// A progress bar and the button that gives the work up, in the status bar of `parent` (a main
// window) for as long as the object lives; the bar is named `name` + "Progress" and the button
// `name` + "Cancel".
class StatusProgress {
public:
  StatusProgress(QWidget* parent, const QString& name, const QString& format, const QString& cancelText);
  StatusProgress(const StatusProgress&) = delete;
  StatusProgress& operator=(const StatusProgress&) = delete;
  ~StatusProgress();

  // For the working thread: tells the bar the work done out of the total, and answers false
  // once the user gave it up.
  std::function<bool(int, int)> reporter() const;
  bool cancelled() const { return *stop; }
  // Says a word in the status bar for a while, after the bar and button are gone.
  void sayAfter(const QString& words) { afterwards = words; }

private:
  QStatusBar* status = nullptr;
  QPointer<QProgressBar> bar;
  QPointer<QPushButton> cancel;
  std::shared_ptr<std::atomic<bool>> stop;
  QString afterwards;
};
