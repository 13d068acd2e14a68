/*
 * Holds the settings being edited as two lists of text parallel to the table: `values` as shown
 * and typed, `loaded` as last read or saved. load() fills both, type() and resetSection() touch
 * only `values`, and the entries that differ are what save() writes. Checks and writing both go
 * through fileText(), so the text that was approved is the text that reaches the file.
 */
#include "settings_model.h"

#include "export_target.h"
#include "falvane_error.h"
#include "ini_text.h"
#include "uniformity_settings.h"

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

SettingsModel::SettingsModel(const std::vector<SettingDescriptor>& settings, QLocale shownIn)
    : table(settings), locale(std::move(shownIn)) {
  // values.size() before each push is the index of the setting being added, which toShown() needs
  // to look up its kind.
  for (const SettingDescriptor& setting : table)
    values.push_back(toShown(static_cast<int>(values.size()), setting.defaultValue));
  loaded = values;
}

int SettingsModel::indexOf(const std::string& section, const std::string& key) const {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].section == section && table[i].key == key)
      return static_cast<int>(i);
  return -1;
}

QString SettingsModel::toShown(int index, const QString& file) const {
  if (setting(index).kind != SettingKind::Number)
    return file;
  return QString(file).replace(QLatin1Char('.'), locale.decimalPoint());
}

void SettingsModel::load(const std::string& path) {
  const QString name = QFile::decodeName(path.c_str());
  // A missing file goes on to the defaults, but one that exists and cannot be opened has to stop
  // here: QSettings does not throw, and the loop would show defaults in place of the file's
  // values.
  if (QFile::exists(name) && !QFile(name).open(QIODevice::ReadOnly))
    throw FalvaneError(FalvaneError::Kind::Unreadable, "Impossible de lire " + path);
  // Read as the programs read it, so that a value is what they take from it.
  QSettings file(name, QSettings::IniFormat);
  file.setIniCodec("UTF-8");
  for (int i = 0; i < count(); ++i) {
    const SettingDescriptor& s = setting(i);
    const QString key = QString::fromStdString(s.section + "/" + s.key);
    values[static_cast<std::size_t>(i)] =
        toShown(i, file.contains(key) ? settingText(file.value(key)) : s.defaultValue);
  }
  loaded = values;
}

QString SettingsModel::shown(int index) const { return values.at(static_cast<std::size_t>(index)); }

QString SettingsModel::defaultShown(int index) const { return toShown(index, setting(index).defaultValue); }

void SettingsModel::type(int index, const QString& text) { values.at(static_cast<std::size_t>(index)) = text; }

QString SettingsModel::fileText(int index) const {
  const QString& typed = values.at(static_cast<std::size_t>(index));
  switch (setting(index).kind) {
    case SettingKind::Password:
      return typed;  // a password's blanks are its own
    // Typed "0,5" and "0.5" both give "0.5". A comma is not taken as a thousands separator:
    // "1,000" gives "1.000".
    case SettingKind::Number:
      // A comma typed on a French desktop, or a point as anywhere: the file has a point.
      return typed.trimmed().replace(locale.decimalPoint(), QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
    default:
      return typed.trimmed();
  }
}

QString SettingsModel::problem(int index) const { return setting(index).problem(fileText(index)); }

bool SettingsModel::changed(int index) const {
  const std::size_t i = static_cast<std::size_t>(index);
  // Texts are compared as typed, so "0,50" over a loaded "0,5" counts as a change.
  return values[i] != loaded[i];
}

bool SettingsModel::changed() const {
  for (int i = 0; i < count(); ++i)
    if (changed(i))
      return true;
  return false;
}

// Unchanged values count too: one that came from the file and is refused blocks saving until it is
// corrected.
bool SettingsModel::canSave() const {
  for (int i = 0; i < count(); ++i)
    if (!valid(i))
      return false;
  return changed();
}

// The default becomes an ordinary edit: save() writes it out, or removes the key when the default
// is empty.
void SettingsModel::resetSection(const std::string& section) {
  for (int i = 0; i < count(); ++i)
    if (setting(i).section == section)
      values[static_cast<std::size_t>(i)] = defaultShown(i);
}

bool SettingsModel::holdsPassword() const {
  for (int i = 0; i < count(); ++i)
    if (setting(i).kind == SettingKind::Password && !fileText(i).isEmpty())
      return true;
  return false;
}

void SettingsModel::save(const std::string& path) {
  for (int i = 0; i < count(); ++i)
    if (!valid(i))
      throw FalvaneError(FalvaneError::Kind::Refused, "[" + setting(i).section + "] " + setting(i).key +
                                                          " : valeur refusée (" + problem(i).toStdString() + ")");
  std::string bytes;
  // The file is read again rather than rebuilt from the table, so keys that were not edited keep
  // what is on disk now.
  if (std::filesystem::exists(path)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    if (!in)
      throw FalvaneError(FalvaneError::Kind::CannotWrite, "Impossible de lire " + path);
    bytes = whole.str();
  }
  IniText ini(bytes);
  for (int i = 0; i < count(); ++i) {
    if (!changed(i))
      continue;
    const SettingDescriptor& s = setting(i);
    const std::string value = fileText(i).toStdString();
    if (value.empty())
      ini.remove(s.section, s.key);  // the reader's default, or no limit
    else
      ini.set(s.section, s.key, value);
  }
  std::error_code ignored;  // a folder that cannot be made is said when the file is opened
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  ExportTarget target(path);
  const auto failed = [&] {
    throw FalvaneError(FalvaneError::Kind::CannotWrite, "Impossible d'écrire " + path + " : " + target.reason());
  };
  // open() comes first because chmod needs the file to exist, and chmod comes before append() so
  // that a password is written into a file already limited to its owner.
  if (!target.open())
    failed();
  // The programs take a password only from a file that no one else may read.
  if (holdsPassword() && ::chmod(target.writingPath().c_str(), 0600) != 0)
    throw FalvaneError(FalvaneError::Kind::CannotWrite, "Impossible de protéger " + path + " (chmod 600)");
  if (!target.append(ini.text()) || !target.commit())
    failed();
  // Reached only after commit(): when a step above throws, the edits still count as unsaved.
  loaded = values;
}
