/*
 * Builds a settings dialog with one tab per section and one field per setting, shows what is wrong
 * with a value as it is typed, and writes the file on request. The loaded settings object is the
 * working copy: a user's edit goes through typed() into it, and showCheck() then reads back the
 * problem, the hint and whether saving is possible. In the other direction, showValue() copies a
 * setting into its widget without triggering typed(). Fields and hints are two vectors indexed by
 * the setting's position, so the same index serves the settings object, the widget and its hint
 * line.
 */
#include "settings_dialog.h"

#include "falvane_error.h"
#include "french_typography.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A unit goes in brackets before the colon: label "Dose" with unit "mGy" gives "Dose (mGy) :", and
// without a unit "Dose :", before the typography is applied.
QString labelOf(const SettingDescriptor& setting) {
  const QString unit = setting.unit.isEmpty() ? QString() : QStringLiteral(" (") + setting.unit + QStringLiteral(")");
  return frenchTypography(setting.label + unit + QStringLiteral(" :"));
}

bool sectionHasPassword(const std::string& section) {
  for (const SettingDescriptor& setting : settingTable())
    if (setting.section == section && setting.kind == SettingKind::Password)
      return true;
  return false;
}

}  // namespace

// The settings are loaded first because the fields, labels and hints are all made from them. The
// values are filled in last, once the save button that showCheck() switches exists.
SettingsDialog::SettingsDialog(std::string settingsPath, std::function<void()> openUnits, QWidget* parent)
    : QDialog(parent), path(std::move(settingsPath)) {
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(QStringLiteral("Réglages"));
  try {
    settings.load(path);
  } catch (const FalvaneError& error) {
    // The defaults are shown; saving would then replace a file that could not be read, which
    // the save refuses as it cannot read it either.
    QMessageBox::warning(parent, QStringLiteral("Réglages"), userText(error));
  }
  auto* layout = new QVBoxLayout(this);
  auto* where = new QLabel(frenchTypography(QStringLiteral("Fichier des réglages : ") + QFile::decodeName(path.c_str())), this);
  where->setWordWrap(true);
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(where);
  sections = new QTabWidget(this);
  layout->addWidget(sections, 1);
  // Sized once, before any field is made: makeField() and the loop below write by index and do not
  // append, since settings are visited section by section and not in index order.
  fields.resize(static_cast<std::size_t>(settings.count()), nullptr);
  hints.resize(fields.size(), nullptr);
  for (const SettingSection& section : settingSections()) {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    for (int i = 0; i < settings.count(); ++i) {
      // Each setting's section has to be among settingSections(): one left out would keep a null
      // field and hint, which the showValue() pass at the end dereferences.
      if (settings.setting(i).section != section.name)
        continue;
      auto* cell = new QWidget(page);
      auto* column = new QVBoxLayout(cell);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(1);
      // makeField() returns a widget without a parent; adding it to this layout gives it to the
      // cell. It also fills fields[i], which setBuddy() below reads, so it must run first.
      column->addWidget(makeField(i));
      auto* line = new QLabel(cell);
      line->setObjectName(QString::fromStdString("hint_" + section.name + "_" + settings.setting(i).key));
      line->setWordWrap(true);
      hints[static_cast<std::size_t>(i)] = line;
      column->addWidget(line);
      auto* label = new QLabel(labelOf(settings.setting(i)), page);
      label->setWordWrap(true);
      label->setBuddy(fields[static_cast<std::size_t>(i)]);
      form->addRow(label, cell);
    }
    if (sectionHasPassword(section.name)) {
      auto* note = new QLabel(frenchTypography(QStringLiteral(
                                  "Un mot de passe est gardé dans ce fichier de réglages, qui n'est alors lisible "
                                  "que par votre compte (mode 600) : les programmes ne le lisent que dans ce cas.")),
                              page);
      note->setWordWrap(true);
      form->addRow(note);
    }
    auto* reset = new QPushButton(QStringLiteral("Rétablir les valeurs par défaut"), page);
    reset->setObjectName(QString::fromStdString("reset_" + section.name));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a text field
    // would then press one. Turning it off here and on the other buttons keeps Enter from
    // resetting or saving.
    reset->setAutoDefault(false);
    resets.emplace_back(section.name, reset);
    // The section name is captured by copy, as the click comes long after this loop has ended. The
    // fields do not follow the settings by themselves, so each one of the section is shown again.
    connect(reset, &QPushButton::clicked, this, [this, name = section.name] {
      settings.resetSection(name);
      for (int i = 0; i < settings.count(); ++i)
        if (settings.setting(i).section == name)
          showValue(i);
    });
    auto* resetRow = new QHBoxLayout;
    resetRow->addStretch();
    resetRow->addWidget(reset);
    form->addRow(resetRow);
    auto* scroll = new QScrollArea(sections);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page has no parent until here: the scroll area takes ownership of it, with its layout
    // already in place.
    scroll->setWidget(page);
    sections->addTab(scroll, section.title);
  }
  statusText = new QLabel(this);
  statusText->setObjectName(QStringLiteral("settingsStatus"));
  statusText->setWordWrap(true);
  layout->addWidget(statusText);
  auto* buttons = new QHBoxLayout;
  units = new QPushButton(QStringLiteral("Appareils…"), this);
  units->setObjectName(QStringLiteral("settingsUnits"));
  units->setToolTip(frenchTypography(
      QStringLiteral("Les réglages de chaque appareil : site, nom, périodicité, offset, réponse du détecteur")));
  units->setAutoDefault(false);
  // The callback is copied into the connection and must hold a function: calling an empty
  // std::function throws.
  connect(units, &QPushButton::clicked, this, [openUnits] { openUnits(); });
  buttons->addWidget(units);
  buttons->addStretch();
  save = new QPushButton(QStringLiteral("Enregistrer"), this);
  save->setObjectName(QStringLiteral("settingsSave"));
  save->setAutoDefault(false);
  connect(save, &QPushButton::clicked, this, &SettingsDialog::saveFile);
  buttons->addWidget(save);
  auto* close = new QPushButton(QStringLiteral("Fermer"), this);
  close->setAutoDefault(false);
  // Closing does not go through saveFile(), so edits not saved are left out of the file.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  for (int i = 0; i < settings.count(); ++i)
    showValue(i);

  // Within a screen of 1024 x 768 less its panels.
  QSize wanted(760, 640);
  // Width and height are bounded separately: an available area of 800 x 600 leaves 760 x 540, so
  // only the height shrinks.
  if (const QScreen* display = parent ? parent->screen() : screen())
    wanted = wanted.boundedTo(display->availableGeometry().size() - QSize(40, 60));
  resize(wanted);
}

// Makes the widget that suits the setting's kind and connects it to typed(). The value is not set
// here; showValue() does that later.
QWidget* SettingsDialog::makeField(int index) {
  const SettingDescriptor& setting = settings.setting(index);
  const QString name = QString::fromStdString("field_" + setting.section + "_" + setting.key);
  QWidget* widget = nullptr;
  switch (setting.kind) {
    case SettingKind::YesNo: {
      auto* box = new QCheckBox(QStringLiteral("oui"));
      connect(box, &QCheckBox::toggled, this,
              [this, index](bool on) { typed(index, on ? QStringLiteral("oui") : QStringLiteral("non")); });
      widget = box;
      break;
    }
    case SettingKind::Choice: {
      auto* list = new QComboBox;
      // The list shows one text and carries the settings word as item data; typed() is given the
      // word, not the text on screen.
      for (const auto& [word, shown] : setting.choices)
        list->addItem(shown, word);
      connect(list, QOverload<int>::of(&QComboBox::activated), this,
              [this, index, list](int chosen) { typed(index, list->itemData(chosen).toString()); });
      widget = list;
      break;
    }
    default: {
      auto* edit = new QLineEdit;
      if (setting.kind == SettingKind::Password)
        edit->setEchoMode(QLineEdit::Password);
      if (!setting.defaultValue.isEmpty())
        edit->setPlaceholderText(settings.defaultShown(index));
      // textEdited fires for the user's typing only, not for setText(), so showing a value does
      // not count as an edit.
      connect(edit, &QLineEdit::textEdited, this, [this, index](const QString& text) { typed(index, text); });
      widget = edit;
    }
  }
  widget->setObjectName(name);
  fields[static_cast<std::size_t>(index)] = widget;
  return widget;
}

void SettingsDialog::showValue(int index) {
  QWidget* widget = fields[static_cast<std::size_t>(index)];
  const QString value = settings.shown(index);
  // setChecked() emits toggled, which would send the value back through typed(), rewriting the
  // setting as "oui" or "non" and clearing the status line.
  const QSignalBlocker quiet(widget);
  if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    // Case and surrounding spaces are ignored: " OUI " ticks the box, and a word other than these
    // three leaves it unticked.
    const QString word = value.trimmed().toLower();
    box->setChecked(word == QLatin1String("oui") || word == QLatin1String("true") || word == QLatin1String("1"));
  } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
    int at = list->findData(value.trimmed().toLower());
    if (at < 0) {
      list->addItem(value, value);  // a word the file has that its reader refuses: shown refused
      at = list->count() - 1;
    }
    list->setCurrentIndex(at);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  }
  showCheck(index);
}

// Needs the field, its hint line and the save button to exist already. It changes only how the
// setting is presented, not its value.
void SettingsDialog::showCheck(int index) {
  const SettingDescriptor& setting = settings.setting(index);
  const QString problem = settings.problem(index);
  QWidget* widget = fields[static_cast<std::size_t>(index)];
  QLabel* line = hints[static_cast<std::size_t>(index)];
  widget->setProperty("refused", !problem.isEmpty());
  widget->setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("border: 2px solid #c00000;"));
  QString text;
  if (!problem.isEmpty()) {
    text = QStringLiteral("Valeur refusée : ") + problem;
  } else {
    const QString fallback = settings.defaultShown(index);
    if (setting.kind == SettingKind::Password)
      text.clear();
    else if (!fallback.isEmpty())
      text = QStringLiteral("Par défaut : ") + fallback;
    // A number adds its rule after the default, as in "Par défaut : 5 ; " and the rule; without a
    // default the rule stands alone.
    if (setting.kind == SettingKind::Number)
      text += (text.isEmpty() ? QString() : QStringLiteral(" ; ")) + setting.rule;
  }
  line->setStyleSheet(problem.isEmpty() ? QStringLiteral("color: #606060;") : QStringLiteral("color: #c00000;"));
  line->setText(frenchTypography(text));
  line->setVisible(!text.isEmpty());
  // Asked of the whole set, not of this setting alone, so each check brings the button up to date.
  save->setEnabled(settings.canSave());
}

void SettingsDialog::typed(int index, const QString& text) {
  settings.type(index, text);
  // An earlier "saved" message would no longer be true of what the fields show.
  statusText->clear();
  showCheck(index);
}

void SettingsDialog::saveFile() {
  // On failure the method returns before the status line and the signal, so saved() is emitted
  // only after save() has returned normally, and the typed values stay in place for another try.
  try {
    settings.save(path);
  } catch (const FalvaneError& error) {
    QMessageBox::warning(this, QStringLiteral("Réglages"), userText(error));
    return;
  }
  QString said = QStringLiteral("Réglages enregistrés.");
  if (settings.holdsPassword())
    said += QStringLiteral(" Le fichier contient un mot de passe : il n'est lisible que par votre compte (mode 600).");
  statusText->setText(frenchTypography(said));
  save->setEnabled(settings.canSave());
  emit saved();
}

// Null when the section and key name no setting; callers must check before using the widget.
QWidget* SettingsDialog::field(const std::string& section, const std::string& key) const {
  const int index = settings.indexOf(section, key);
  return index < 0 ? nullptr : fields[static_cast<std::size_t>(index)];
}

QLabel* SettingsDialog::hint(const std::string& section, const std::string& key) const {
  const int index = settings.indexOf(section, key);
  return index < 0 ? nullptr : hints[static_cast<std::size_t>(index)];
}

QPushButton* SettingsDialog::resetButton(const std::string& section) const {
  for (const auto& [name, button] : resets)
    if (name == section)
      return button;
  return nullptr;
}
