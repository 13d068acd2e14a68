#include "modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QProgressDialog>

ModalAnswerer::ModalAnswerer() {
  connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
  timer.start(20);
}

ModalAnswerer::~ModalAnswerer() { timer.stop(); }

ModalAnswerer& ModalAnswerer::answerBox(QMessageBox::StandardButton button) {
  handlers.push_back([this, button](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box) {
      unexpected << QStringLiteral("not a message box: ") + widget->metaObject()->className();
      widget->close();
      return;
    }
    const QCursor* pointer = QApplication::overrideCursor();
    boxes.push_back({box->icon(), box->windowTitle(), box->text(), box->standardButtons(),
                     box->parentWidget() == nullptr, box->iconPixmap(),
                     pointer && pointer->shape() == Qt::WaitCursor});
    if (QAbstractButton* target = box->button(button))
      target->click();
    else {
      unexpected << QStringLiteral("no such button in: ") + box->text();
      box->reject();
    }
  });
  return *this;
}

ModalAnswerer& ModalAnswerer::handleDialog(std::function<void(QWidget*)> handler) {
  handlers.push_back(std::move(handler));
  return *this;
}

void typeFileName(QWidget* fileDialog, const QString& path) {
  if (auto* edit = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    edit->setText(path);
}

void ModalAnswerer::poll() {
  QWidget* modal = QApplication::activeModalWidget();
  // A progress dialog asks nothing: it closes on its own when the work ends.
  if (!modal || !modal->isVisible() || qobject_cast<QProgressDialog*>(modal))
    return;
  if (modal == lastHandled) {
    // Answered, yet still up (the answer came before its event loop ran): the same answer again.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->done(dialog->result());
    else
      modal->close();
    return;
  }
  // A dialog is answered once it has stayed up for a whole tick, from within its own event loop:
  // while it is still being shown, an answer would not end that loop.
  if (modal != seen) {
    seen = modal;
    return;
  }
  lastHandled = modal;
  if (handlers.empty()) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    unexpected << (box ? box->windowTitle() + QStringLiteral(": ") + box->text()
                       : QString::fromLatin1(modal->metaObject()->className()));
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    return;
  }
  auto handler = handlers.front();
  handlers.erase(handlers.begin());
  handler(modal);
}
