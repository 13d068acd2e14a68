#include "unit_register_dialog.h"

#include "unit_register_model.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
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
      choice->setEditable(true);
      choice->setInsertPolicy(QComboBox::NoInsert);
      choice->addItems({QStringLiteral("hebdomadaire"), QStringLiteral("mensuelle")});
      choice->lineEdit()->setValidator(new PeriodicityValidator(choice));
      choice->lineEdit()->setPlaceholderText(QStringLiteral("ou de 1 à 366 jours"));
      // Enter saves only a periodicity (the line edit sends nothing for one half typed).
      connect(choice->lineEdit(), &QLineEdit::returnPressed, this, [this, choice] {
        auto* self = const_cast<UnitEditDelegate*>(this);
        emit self->commitData(choice);
        emit self->closeEditor(choice);
      });
      return choice;
    }
    if (index.column() == UnitRegisterModel::InService) {
      auto* choice = new QComboBox(parent);
      choice->setObjectName(QStringLiteral("inServiceEditor"));
      choice->addItems({QStringLiteral("oui"), QStringLiteral("non")});
      return choice;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* choice = qobject_cast<QComboBox*>(editor)) {
      choice->setCurrentText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* choice = qobject_cast<QComboBox*>(editor)) {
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
  auto* help = new QLabel(QStringLiteral("Double-cliquez sur le site, le nom, la périodicité (hebdomadaire, mensuelle ou "
                                         "un nombre de jours de 1 à 366) ou « en service » d'un appareil pour les modifier."),
                          this);
  help->setWordWrap(true);
  layout->addWidget(help);
  view = new QTableView(this);
  view->setObjectName(QStringLiteral("unitTable"));
  view->setModel(units);
  view->setItemDelegate(new UnitEditDelegate(view));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setAlternatingRowColors(true);
  view->verticalHeader()->setVisible(false);
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::SelectedClicked);
  view->resizeColumnsToContents();
  layout->addWidget(view, 3);
  problemText = new QLabel(this);
  problemText->setObjectName(QStringLiteral("unitProblem"));
  problemText->setWordWrap(true);
  problemText->setStyleSheet(QStringLiteral("color: #b00000;"));
  problemText->hide();
  layout->addWidget(problemText);
  layout->addWidget(new QLabel(QStringLiteral("Modifications de l'appareil choisi :"), this));
  changeList = new QListWidget(this);
  changeList->setObjectName(QStringLiteral("unitChanges"));
  layout->addWidget(changeList, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  connect(units, &UnitRegisterModel::refused, this, [this](const QString& reason) {
    problemText->setText(reason);
    problemText->show();
  });
  connect(units, &UnitRegisterModel::dataChanged, this, [this](const QModelIndex& first) {
    problemText->hide();
    view->resizeColumnsToContents();
    if (first.row() == view->currentIndex().row())
      showChangesOf(first.row());
  });
  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { showChangesOf(current.row()); });
  if (units->rowCount() > 0)
    view->setCurrentIndex(units->index(0, UnitRegisterModel::Name));

  // Wide enough for the register's columns, within a screen of 1024 x 768 less its panels.
  QSize wanted(980, 600);
  if (const QScreen* display = parent ? parent->screen() : screen())
    wanted = wanted.boundedTo(display->availableGeometry().size() - QSize(40, 60));
  resize(wanted);
}

void UnitRegisterDialog::showChangesOf(int row) {
  changeList->clear();
  changeList->addItems(units->changesOf(row));
}
