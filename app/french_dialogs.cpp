/*
 * Filters the events of the whole application and rewrites a dialog's text when its Show event
 * arrives. The filter is a child of `owner` and ends with it; the QApplication must exist before
 * it is built.
 */
#include "french_dialogs.h"

#include "french_typography.h"

#include <QApplication>
#include <QEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>

FrenchDialogs::FrenchDialogs(QObject* owner) : QObject(owner) { qApp->installEventFilter(this); }

bool FrenchDialogs::eventFilter(QObject* watched, QEvent* event) {
  // Before the dialog is drawn; the typography is unchanged by a second pass.
  if (event->type() != QEvent::Show)
    return false;
  if (auto* box = qobject_cast<QMessageBox*>(watched)) {
    box->setText(frenchTypography(box->text()));
    if (!box->informativeText().isEmpty())
      box->setInformativeText(frenchTypography(box->informativeText()));
  } else if (auto* input = qobject_cast<QInputDialog*>(watched)) {
    input->setLabelText(frenchTypography(input->labelText()));
  } else if (auto* progress = qobject_cast<QProgressDialog*>(watched)) {
    progress->setLabelText(frenchTypography(progress->labelText()));
  }
  // False lets the event go on to the dialog, which still has to handle its own showing.
  return false;
}
