#pragma once

#include <QObject>

// French typography for every message box and input dialog of the program: as one is shown, its
// texts go through frenchTypography(), so that no line of it starts with a colon, a question
// mark or a closing guillemet. One place, for the hundreds of texts the boxes are given.
class FrenchDialogs : public QObject {
  Q_OBJECT

public:
  // Watches the application's dialogs for the life of `owner`.
  explicit FrenchDialogs(QObject* owner);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
