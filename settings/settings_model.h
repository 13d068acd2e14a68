#pragma once

#include "setting_table.h"

#include <QLocale>
#include <QString>

#include <string>
#include <vector>

// The settings of falvane.ini as the "Réglages" dialog edits them, with no widget: each value as
// typed, whether its reader would take it, what changed since the file was read, the defaults of
// a section, and the file written back with only the changed keys touched.
class SettingsModel {
public:
  // Numbers are shown and typed with the locale's decimal separator (a comma on a French
  // desktop); the file has them with a point, as the programs read them.
  explicit SettingsModel(const std::vector<SettingDescriptor>& table = settingTable(), QLocale locale = QLocale());

  // The values of the file at `path` as the programs read them; a missing file gives the
  // defaults. A value the reader refuses is kept as it is and shown refused.
  void load(const std::string& path);
  // Writes the changed values into the file at `path` (see IniText), aside then renamed; a file
  // that holds a password is made readable by its owner only (mode 600). Throws FalvaneError
  // when the file cannot be read or written, or when a value is refused (see canSave()).
  void save(const std::string& path);

  int count() const { return static_cast<int>(table.size()); }
  const SettingDescriptor& setting(int index) const { return table.at(static_cast<std::size_t>(index)); }
  // The index of a setting, or -1.
  int indexOf(const std::string& section, const std::string& key) const;

  // The value as the field shows it, and its default so.
  QString shown(int index) const;
  QString defaultShown(int index) const;
  // A value typed into its field.
  void type(int index, const QString& text);
  // The value as the file will have it (decimal point, blanks around it left out).
  QString fileText(int index) const;
  // Why the value is refused (what it must be), or empty.
  QString problem(int index) const;
  bool valid(int index) const { return problem(index).isEmpty(); }
  bool changed(int index) const;
  bool changed() const;
  // Something changed, and every value is taken.
  bool canSave() const;
  // Every setting of the section back to its default (to be saved).
  void resetSection(const std::string& section);
  // A password is among the values to be in the file.
  bool holdsPassword() const;

private:
  QString toShown(int index, const QString& file) const;

  std::vector<SettingDescriptor> table;
  QLocale locale;
  std::vector<QString> values;  // as typed
  std::vector<QString> loaded;  // as the file had them (its defaults where it had none)
};
