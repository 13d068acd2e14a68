#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

// What a test saw of one message box.
struct SeenBox {
  QMessageBox::Icon icon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  bool topLevel;
  QPixmap iconPixmap;
  bool waitPointer;  // the wait pointer was showing over the box
};

// Answers the modal dialogs that the code under test opens, in the order they come, while the
// test waits in the dialog's own event loop. A dialog that comes with no answer queued is
// closed and counted as unexpected, so that a test never hangs on it.
class ModalAnswerer : public QObject {
public:
  ModalAnswerer();
  ~ModalAnswerer() override;

  // The next message box is recorded and answered with `button`.
  ModalAnswerer& answerBox(QMessageBox::StandardButton button = QMessageBox::Ok);
  // The next modal dialog is handed to `handler`, which must close it.
  ModalAnswerer& handleDialog(std::function<void(QWidget*)> handler);

  std::vector<SeenBox> boxes;
  QStringList unexpected;
  int pending() const { return static_cast<int>(handlers.size()); }

private:
  void poll();

  QTimer timer;
  std::vector<std::function<void(QWidget*)>> handlers;
  QPointer<QWidget> seen;
  QPointer<QWidget> lastHandled;
};

// Names a file in a file dialog as a user types it: the dialog's view of the folder may not have
// listed the file yet, and a file to be written does not exist.
void typeFileName(QWidget* fileDialog, const QString& path);

// Fails the test with the texts of the dialogs that came unanswered.
#define QVERIFY_NO_UNEXPECTED_DIALOG(answerer) \
  QVERIFY2((answerer).unexpected.isEmpty(), qPrintable((answerer).unexpected.join(QStringLiteral(" | "))))
