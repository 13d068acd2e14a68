#pragma once

#include "settings_model.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;

// The "Réglages" dialog: every setting of falvane.ini, one tab per section, with its unit, its
// default and what it takes. A value is checked as it is typed (a refused one is marked, its
// range said, and nothing can be saved); "Rétablir les valeurs par défaut" per section; the
// per-unit settings are those of the "Appareils" dialog, which a button opens.
class SettingsDialog : public QDialog {
  Q_OBJECT

public:
  // `openUnits` opens the "Appareils" dialog.
  SettingsDialog(std::string settingsPath, std::function<void()> openUnits, QWidget* parent = nullptr);

  SettingsModel& model() { return settings; }
  // The field of a setting (a QLineEdit, QCheckBox or QComboBox), and the line under it.
  QWidget* field(const std::string& section, const std::string& key) const;
  QLabel* hint(const std::string& section, const std::string& key) const;
  QPushButton* resetButton(const std::string& section) const;
  QPushButton* saveButton() const { return save; }
  QPushButton* unitsButton() const { return units; }
  QLabel* status() const { return statusText; }
  QTabWidget* tabs() const { return sections; }

signals:
  // The file was written.
  void saved();

private:
  QWidget* makeField(int index);
  // The widget of a setting shows the model's value.
  void showValue(int index);
  // The field marked, and its line saying its default or why it is refused.
  void showCheck(int index);
  void typed(int index, const QString& text);
  void saveFile();

  std::string path;
  SettingsModel settings;
  std::vector<QWidget*> fields;
  std::vector<QLabel*> hints;
  std::vector<std::pair<std::string, QPushButton*>> resets;
  QTabWidget* sections = nullptr;
  QPushButton* save = nullptr;
  QPushButton* units = nullptr;
  QLabel* statusText = nullptr;
};
