#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

// What a setting holds, as the "Réglages" dialog edits it.
enum class SettingKind { Number, YesNo, Choice, Text, Path, Password };

// One setting of falvane.ini: where it is, how it is shown, what it takes. Its checks and
// defaults are those of the program's own reader of its section.
struct SettingDescriptor {
  std::string section;  // "uniformite"
  std::string key;      // "roi_mm"
  QString label;        // in French, without its unit
  QString unit;         // "mm", "%", "s"... or empty
  SettingKind kind = SettingKind::Text;
  // The value the reader takes when the file has none, as the file writes it; empty when there
  // is none to write (no limit, a name made by the program).
  QString defaultValue;
  // Choice: the words the file takes, each with the text shown for it.
  std::vector<std::pair<QString, QString>> choices;
  // Number: what its reader takes, said to the user ("un nombre de 1 à 100").
  QString rule;
  // Why the file's text (decimal point, no blanks around it) is refused, or empty when its
  // reader takes it. An empty text removes the key, and is checked as such.
  std::function<QString(const QString&)> problem;
};

// The sections in the order the dialog shows them, each with its title in French.
struct SettingSection {
  std::string name;
  QString title;
};
const std::vector<SettingSection>& settingSections();

// Every setting that the user may write into falvane.ini, section by section, in the order of
// the README.
const std::vector<SettingDescriptor>& settingTable();
