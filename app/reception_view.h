#pragma once

#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

// The "Réception" window: the state of falvane-node (listening or not, its AE title and port),
// the images it took today or this week with their verdicts, its alerts, and a button that opens
// the chosen image in the main list. It reads what the node writes in its state folder, so that
// neither needs the other to run; it refreshes itself every few seconds.
class ReceptionView : public QWidget {
  Q_OBJECT

public:
  explicit ReceptionView(std::string stateFolder, QWidget* parent = nullptr);

  QLabel* stateLabel() const { return state; }
  QComboBox* periodBox() const { return period; }
  QTableWidget* imageTable() const { return images; }
  QTableWidget* alertTable() const { return alerts; }
  QPushButton* openButton() const { return open; }

public slots:
  void refresh();

signals:
  // The image chosen, to add to the main list.
  void openImage(const QString& path);

private:
  void openChosen();

  std::string folder;
  QLabel* state;
  QLabel* counts;
  QComboBox* period;
  QTableWidget* images;
  QTableWidget* alerts;
  QPushButton* open;
};
