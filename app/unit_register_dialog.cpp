/*
 * Shows the register of units as an editable table, with the changes of the selected unit listed
 * below it. An edit travels from the delegate's editor to the model, whose signals tell the dialog
 * how it went: a change refreshes the display, a refusal shows its reason in red. Nothing waits
 * for the dialog to close, so it has only a Close button. Enter is kept for the cells: the
 * delegate handles it in the periodicity's line, and no button takes it as a default.
 */
#include "unit_register_dialog.h"

#include "french_typography.h"
#include "unit_register_model.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QValidator>

namespace {

// Lets through, key by key, only what may still become a periodicity.
class PeriodicityValidator : public QValidator {
public:
  using QValidator::QValidator;
  // The same typedPeriodicity() decides here and when Enter is pressed, so both follow one rule.
  // Intermediate lets unfinished text stay in the line; Invalid makes the line refuse the key.
  State validate(QString& input, int&) const override {
    switch (typedPeriodicity(input)) {
    case TypedPeriodicity::Accepted: return Acceptable;
    case TypedPeriodicity::Unfinished: return Intermediate;
    default: return Invalid;
    }
  }
};

// The editors of the register: a choice of "hebdomadaire", "mensuelle" or a number of days typed
// for the periodicity, "oui" or "non" for the service, a line of text for the others.
class UnitEditDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() == UnitRegisterModel::Periodicity) {
      auto* choice = new QComboBox(parent);
      choice->setObjectName(QStringLiteral("periodicityEditor"));
      // Must come before the calls on lineEdit(), which is null while the combo box is not
      // editable.
      choice->setEditable(true);
      // A number of days typed is used as text and does not join the two entries of the list.
      choice->setInsertPolicy(QComboBox::NoInsert);
      choice->addItems({QStringLiteral("hebdomadaire"), QStringLiteral("mensuelle")});
      choice->lineEdit()->setValidator(new PeriodicityValidator(choice));
      choice->lineEdit()->setPlaceholderText(QStringLiteral("ou de 1 à 366 jours"));
      // eventFilter() below recognises the line, not the combo box around it, so it has to be
      // installed on the line itself. The cast is needed because createEditor() is const and
      // installing a filter takes a non-const object.
      choice->lineEdit()->installEventFilter(const_cast<UnitEditDelegate*>(this));
      return choice;
    }
    // Not editable, so only one of its two entries can reach the model.
    if (index.column() == UnitRegisterModel::InService) {
      auto* choice = new QComboBox(parent);
      choice->setObjectName(QStringLiteral("inServiceEditor"));
      choice->addItems({QStringLiteral("oui"), QStringLiteral("non")});
      return choice;
    }
    QWidget* line = QStyledItemDelegate::createEditor(parent, option, index);
    line->setObjectName(QStringLiteral("textEditor"));
    return line;
  }

protected:
  // Enter in the periodicity's line saves a periodicity, and nothing half typed; it never reaches
  // the dialog, which would close.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* line = qobject_cast<QLineEdit*>(watched);
    // The combo box as parent is what marks the periodicity's line; a plain text editor has
    // another parent and goes on to the base class.
    auto* choice = line ? qobject_cast<QComboBox*>(line->parentWidget()) : nullptr;
    if (choice && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Key_Return is the main key, Key_Enter the one of the numeric keypad.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (typedPeriodicity(line->text()) == TypedPeriodicity::Accepted) {
          // Commit before close: the view reads the editor's text on commitData and disposes of
          // the editor on closeEditor.
          emit commitData(choice);
          emit closeEditor(choice);
        }
        // Swallowed whether or not the text was accepted. With unfinished text the editor simply
        // stays open.
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
  }

public:
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* choice = qobject_cast<QComboBox*>(editor)) {
      // In the editable periodicity box this shows any text, even a number of days absent from the
      // list; in the "oui"/"non" box it selects the matching entry.
      choice->setCurrentText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* choice = qobject_cast<QComboBox*>(editor)) {
      // The text goes to the model as typed. The value setData() returns is not read, since the
      // dialog follows the model's signals instead.
      model->setData(index, choice->currentText(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }
};

}  // namespace

UnitRegisterDialog::UnitRegisterDialog(HistoryDatabase& history, const std::string& user, QWidget* parent)
    : QDialog(parent), units(new UnitRegisterModel(history, user, this)) {
  setObjectName(QStringLiteral("unitRegister"));
  setWindowTitle(QStringLiteral("Appareils"));
  auto* layout = new QVBoxLayout(this);
  auto* help = new QLabel(frenchTypography(QStringLiteral(
                              "Double-cliquez sur le site, le nom, la périodicité (hebdomadaire, mensuelle ou un nombre "
                              "de jours de 1 à 366), « en service », l'offset, la réponse du détecteur, le bloc de "
                              "tomosynthèse ou la hauteur du plan analysé (en mm ; vide : les réglages) d'un appareil "
                              "pour les modifier.")),
                          this);
  help->setWordWrap(true);
  layout->addWidget(help);
  view = new QTableView(this);
  view->setObjectName(QStringLiteral("unitTable"));
  view->setModel(units);
  // A view does not own its delegate, so the view is made its parent to have it deleted in time.
  view->setItemDelegate(new UnitEditDelegate(view));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setAlternatingRowColors(true);
  view->verticalHeader()->setVisible(false);
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::SelectedClicked);
  view->resizeColumnsToContents();
  // The stretches of 3 here and 1 for the list of changes share out the spare height: three
  // quarters go to the table.
  layout->addWidget(view, 3);
  problemText = new QLabel(this);
  problemText->setObjectName(QStringLiteral("unitProblem"));
  problemText->setWordWrap(true);
  problemText->setStyleSheet(QStringLiteral("color: #b00000;"));
  // Takes no room until a refusal shows it.
  problemText->hide();
  layout->addWidget(problemText);
  layout->addWidget(new QLabel(QStringLiteral("Modifications de l'appareil choisi :"), this));
  changeList = new QListWidget(this);
  changeList->setObjectName(QStringLiteral("unitChanges"));
  layout->addWidget(changeList, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Enter saves the cell being edited; it never closes the dialog.
  for (QAbstractButton* button : buttons->buttons())
    if (auto* push = qobject_cast<QPushButton*>(button))
      push->setAutoDefault(false);
  // The Close button has the reject role, so its click arrives as rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // The reason stays visible until a later change is made in the model.
  connect(units, &UnitRegisterModel::refused, this, [this](const QString& reason) {
    problemText->setText(reason);
    problemText->show();
  });
  // A change clears the last refusal and fits the columns to the new text. The list below is
  // refilled only if the changed row is the current one, as it shows that unit alone.
  connect(units, &UnitRegisterModel::dataChanged, this, [this](const QModelIndex& first) {
    problemText->hide();
    view->resizeColumnsToContents();
    if (first.row() == view->currentIndex().row())
      showChangesOf(first.row());
  });
  // Connected after setModel(), which gives the view a new selection model, and before the first
  // row is selected below, so that this selection already fills the list of changes.
  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { showChangesOf(current.row()); });
  // An empty register has no row to select, and the list of changes stays empty.
  if (units->rowCount() > 0)
    view->setCurrentIndex(units->index(0, UnitRegisterModel::Name));

  // Wide enough for the register's columns, within a screen of 1024 x 768 less its panels.
  QSize wanted(980, 600);
  // The parent's screen comes first, as the dialog opens over it. Each dimension is limited
  // separately: 1024 x 728 available gives at most 984 x 668, which leaves 980 x 600 whole, while
  // 800 x 600 reduces it to 760 x 540.
  if (const QScreen* display = parent ? parent->screen() : screen())
    wanted = wanted.boundedTo(display->availableGeometry().size() - QSize(40, 60));
  resize(wanted);
}

void UnitRegisterDialog::showChangesOf(int row) {
  // addItems() appends, so without this the previous unit's changes would remain above the new
  // ones.
  changeList->clear();
  changeList->addItems(units->changesOf(row));
}
