/*
 * Keeps Qt's stack of override cursors at one level at most, by emptying it before the wait shape
 * is pushed.
 */
#include "busy_pointer.h"

#include <QApplication>

void showArrowPointer() {
  while (QApplication::overrideCursor())
    QApplication::restoreOverrideCursor();
}

void showWaitPointer() {
  showArrowPointer();
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

ArrowWhileAsking::ArrowWhileAsking() : busy(QApplication::overrideCursor() != nullptr) {
  showArrowPointer();
}

ArrowWhileAsking::~ArrowWhileAsking() {
  if (busy)
    showWaitPointer();
}
