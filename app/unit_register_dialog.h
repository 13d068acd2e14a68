#pragma once

#include <QDialog>

#include <string>

class HistoryDatabase;
class QLabel;
class QListWidget;
class QTableView;
class UnitRegisterModel;

// The "Appareils" dialog: the department's register, one row per unit, plate or detector, whose
// site, name, periodicity and service are edited in place (a periodicity is checked as it is
// typed), and under it the changes of the unit chosen, with who made them and when.
class UnitRegisterDialog : public QDialog {
  Q_OBJECT

public:
  UnitRegisterDialog(HistoryDatabase& history, const std::string& user, QWidget* parent = nullptr);

  UnitRegisterModel* model() const { return units; }
  QTableView* table() const { return view; }
  QListWidget* changes() const { return changeList; }
  QLabel* problem() const { return problemText; }

private:
  void showChangesOf(int row);

  UnitRegisterModel* units;
  QTableView* view;
  QListWidget* changeList;
  QLabel* problemText;
};
