/*
 * Keeps the DICOM files the user adds and shows them as table rows, each file owned by the list
 * while its row stands. A path goes through admit() and a duplicate check; a refusal ends in a
 * box, and anything else becomes a new last row plus an entry in `admitted`. Rows and entries are
 * tied by the path text in column 3, not by index, so lookups and removals turn that text back
 * into a path. Removing a single file emits removing() first, while the file still exists.
 */
#include "file_list.h"

#include "admission.h"
#include "busy_pointer.h"
#include "dicom_file.h"
#include "header_panel.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <variant>

namespace {

// Without `buttons`, QMessageBox supplies an OK button itself.
void showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons = QMessageBox::NoButton) {
  QMessageBox box(icon, title, text, buttons);
  // Lives until exec() returns, as the box may open while add() still holds its WaitPointer.
  const ArrowWhileAsking arrow;
  box.exec();
}

// Each refusal in its own box, as the user knows them.
void showRefusal(const Refusal& refusal) {
  switch (refusal.reason) {
    case Refusal::Reason::FileName:
    case Refusal::Reason::MissingFolder:
      showBox(QMessageBox::Information, QStringLiteral("Erreur lors de l'ajout du fichier"), refusal.text,
              QMessageBox::Ok);
      break;
    case Refusal::Reason::Duplicate:
      showBox(QMessageBox::Information, QStringLiteral("Fichier existant"), refusal.text);
      break;
    case Refusal::Reason::Unreadable:
    case Refusal::Reason::ForPresentation:
    case Refusal::Reason::Compressed:
    case Refusal::Reason::Geometry:
      showBox(QMessageBox::Warning, QStringLiteral("Attention"), refusal.text, QMessageBox::Ok);
      break;
  }
}

void setCenteredItem(QTableWidget* table, int row, int column, const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  table->setItem(row, column, item);
}

}  // namespace

FileList::FileList(QWidget* parent) : QTableWidget(0, 4, parent) {
  setObjectName(QStringLiteral("tableFiles"));
  setHorizontalHeaderItem(0, new QTableWidgetItem());
  QFont bold;
  bold.setBold(true);
  bold.setWeight(75);
  // Column 0, the remove buttons, has a blank header, so column 1 takes headers[0] and column 3
  // headers[2].
  const char* const headers[3] = {"Date de création", "Dimension (Ko)", "Fichiers"};
  for (int column = 1; column < 4; ++column) {
    auto* item = new QTableWidgetItem(QString::fromUtf8(headers[column - 1]));
    item->setFont(bold);
    setHorizontalHeaderItem(column, item);
  }
  setMaximumSize(QSize(16777215, 230));
  // Never fewer than three rows in sight, whatever the other panels ask for.
  setMinimumHeight(horizontalHeader()->sizeHint().height() + 3 * verticalHeader()->defaultSectionSize() +
                   2 * frameWidth());
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  setAlternatingRowColors(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // The window shows one image at a time: a second highlighted row would claim to be shown.
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab leaves the list for the next control; the arrows move through it.
  setTabKeyNavigation(false);
  setCornerButtonEnabled(true);
  horizontalHeader()->setMinimumSectionSize(30);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setVisible(true);
}

FileList::~FileList() = default;

QSize FileList::sizeHint() const {
  // The minimum height already holds three rows; the fourth is added unless compact. With a
  // 24-pixel header, 30-pixel rows and a 1-pixel frame, the minimum is 24 + 90 + 2 = 116 and the
  // normal hint 146.
  return {QTableWidget::sizeHint().width(), minimumHeight() + (compact ? 0 : verticalHeader()->defaultSectionSize())};
}

void FileList::setCompact(bool on) {
  compact = on;
  // Layouts keep the former hint until told that it changed.
  updateGeometry();
}

void FileList::fitColumns() {
  setColumnWidth(0, 40);
  setColumnWidth(1, 200);
  // At least as wide as its header, which must read in full.
  setColumnWidth(2, std::max(100, horizontalHeader()->sectionSizeHint(2)));
}

// Compares paths exactly, so two spellings of one file count as different. An empty path matches
// nothing. The pointer stays valid while other files come and go, since the vector holds
// unique_ptrs, but not once its own file is removed.
const DicomFile* FileList::find(const std::string& path) const {
  for (const auto& file : admitted)
    if (!path.empty() && file->getPath() == path)
      return file.get();
  return nullptr;
}

const DicomFile* FileList::fileIn(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  // Only column 3 holds a path; a date or a size finds no file and gives null, as does an empty
  // cell.
  return cell ? find(QFile::encodeName(cell->text()).toStdString()) : nullptr;
}

void FileList::add(const QStringList& paths, bool fromUrls) {
  if (paths.isEmpty())
    return;
  const WaitPointer wait;
  // Rows are appended, so the old count is the index of the first new one: with rows 0 to 2
  // present, it is 3.
  const int before = rowCount();
  for (const QString& text : paths) {
    // A dropped URL names its file through its local path.
    const QFileInfo info(fromUrls ? QUrl(text).toLocalFile() : text);
    // For /data/exam/a.dcm this gives /data/exam, then /data; a root folder stays as it is. It is
    // set before admission, so a refused file moves it too.
    lastDir = info.absoluteDir();
    if (!lastDir.isRoot())
      lastDir.cdUp();
    addFile((fromUrls ? QFile::encodeName(info.filePath()) : info.filePath().toUtf8()).toStdString());
  }
  if (rowCount() >= before) {
    setFocus(Qt::OtherFocusReason);
    selectRow(before);
  }
}

void FileList::addFile(const std::string& path) {
  std::variant<DicomFile, Refusal> candidate = admit(path, admission);
  if (const Refusal* refusal = std::get_if<Refusal>(&candidate)) {
    showRefusal(*refusal);
    return;
  }
  // Comes after admit(), so a file refused for another reason is reported for that one rather than
  // as a duplicate.
  if (find(path)) {
    showRefusal(duplicateRefusal());
    return;
  }
  // Moved to the heap before it is listed, which gives it an address that holds when `admitted`
  // grows.
  auto file = std::make_unique<DicomFile>(std::move(std::get<DicomFile>(candidate)));
  const int row = rowCount();
  insertRow(row);
  setCellWidget(row, 0, createRemoveButton());
  setCenteredItem(this, row, 1, shownDateTime(file->getCreationDate()));
  setCenteredItem(this, row, 2, QString::number(getFileSizeKb(path)));
  // The text must encode back to this same path, or fileIn() and the removals would not find the
  // file.
  setCenteredItem(this, row, 3, shownPath(path));
  admitted.push_back(std::move(file));
}

QWidget* FileList::createRemoveButton() {
  auto* cell = new QWidget;
  auto* layout = new QHBoxLayout(cell);
  auto* button = new QPushButton;
  button->setIcon(QIcon(QStringLiteral(":/Falvane/remove.png")));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Suppr removes the selected row: a Tab stop on every row's button would only be in the way.
  button->setFocusPolicy(Qt::NoFocus);
  connect(button, &QPushButton::clicked, this, &FileList::onRemoveBtnClick);
  layout->addWidget(button);
  layout->setAlignment(Qt::AlignCenter);
  layout->setContentsMargins(0, 0, 0, 0);
  return cell;
}

void FileList::onRemoveBtnClick() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (!button)
    return;
  // The row is worked out at the click, since earlier removals shift the rows. The button sits
  // inside a cell widget, and it is that parent's position that indexAt() needs.
  const int row = indexAt(button->parentWidget()->pos()).row();
  if (const QTableWidgetItem* cell = item(row, 3))
    removeFile(row, QFile::encodeName(cell->text()).toStdString());
}

void FileList::keyPressEvent(QKeyEvent* event) {
  // With no current row, currentRow() is -1 and item() gives null, so the key goes to the base
  // class.
  const QTableWidgetItem* cell = item(currentRow(), 3);
  if (event->key() != Qt::Key_Delete || !cell) {
    QTableWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  QMessageBox question(QMessageBox::Question, QStringLiteral("Retirer l'image"),
                       QStringLiteral("Voulez-vous vraiment retirer cette image de la liste ?\n") + cell->text(),
                       QMessageBox::Yes | QMessageBox::No);
  const ArrowWhileAsking arrow;
  if (question.exec() == QMessageBox::Yes)
    removeFile(currentRow(), QFile::encodeName(cell->text()).toStdString());
}

void FileList::removeFile(int row, const std::string& path) {
  const DicomFile* file = find(path);
  if (!file)
    return;
  // Sent before the erase below: receivers get a reference to a file that is about to be
  // destroyed, and must not keep it.
  emit removing(*file);
  // The row shown goes with nothing chosen in its place: the next row is not shown unasked (and
  // an image that cannot be shown does not open its box unasked).
  if (selectionModel()->isRowSelected(row, QModelIndex()) || currentRow() == row) {
    selectionModel()->clearSelection();
    // Clearing the selection leaves the current index in place, and Qt would move that to a
    // neighbouring row when this one is removed.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  for (auto it = admitted.begin(); it != admitted.end(); ++it) {
    if (it->get() == file) {
      admitted.erase(it);
      // The erase invalidates the iterator, so the loop must stop here.
      break;
    }
  }
  removeRow(row);
}

void FileList::removeAll() {
  // Destroys the files without emitting removing(), so pointers taken earlier from fileIn() or
  // files() no longer hold.
  admitted.clear();
  setRowCount(0);
}
