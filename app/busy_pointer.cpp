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
