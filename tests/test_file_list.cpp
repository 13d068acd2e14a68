// The file list: admission with its boxes, adding by dialog and by drop, sizes, accented paths,
// the dialog's folder, removal, clearing and the information panel.
#include "french_typography.h"
#include "admission.h"
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "falvane_window.h"
#include "modal_answerer.h"
#include "window_form.h"
#include "window_fixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeData>
#include <QScrollBar>
#include <QSurfaceFormat>
#include <QTest>
#include <QUrl>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// This UID goes both into the image written to disk and into the text expected of the refusal box,
// so the two cannot drift apart.
const char* const kForPresentation = "1.2.840.10008.5.1.4.1.1.1.2";

// A window with a ROI set for small images, shown, answering its boxes.
struct ListFixture {
  // The set holds a single ROI, hence the one row that removingRows() expects in the ROI table
  // while an image is displayed. It is written before the window is shown.
  ListFixture() {
    files.writeRoiFile("set CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
    files.show();
  }
  FalvaneUI& window() { return files.window(); }
  const WindowForm* ui() { return files.window().form(); }
  // Writes a DICOM file under the fixture's folder and returns its full path, ready for
  // addFiles(). The name may contain folders, as in "data/serie1/a.dcm": they are created first.
  QString image(const std::string& name, const DicomFixture& fixture = smallImage()) {
    std::filesystem::create_directories(std::filesystem::path(files.path(name)).parent_path());
    return QString::fromStdString(files.writeImage(name, fixture));
  }
  // Reads the paths listed in the table, top to bottom, so comparing the result checks the order
  // of the rows as well as their content. Each row must have an item in column 3, since it is
  // dereferenced unchecked.
  QStringList column3() {
    QStringList texts;
    for (int row = 0; row < ui()->tableFiles->rowCount(); ++row)
      texts << ui()->tableFiles->item(row, 3)->text();
    return texts;
  }
  // The button is a descendant of the widget placed in column 0, not that widget itself, hence
  // findChild(). Rows shift up after a removal, so look the button up again by its current row
  // rather than keep the pointer.
  QPushButton* removeButton(int row) {
    return ui()->tableFiles->cellWidget(row, 0)->findChild<QPushButton*>();
  }
  // Declared before the window so that it is constructed first and destroyed last: members are
  // destroyed in reverse order, and the answerer is then there for the whole life of the window.
  ModalAnswerer answerer;
  WindowFixture files;
};

}  // namespace

// Qt Test calls the private slots in the order of their declaration, and admission() once per row
// of admission_data(). No state passes from one test to the next: each builds its own window on
// its own files, except fileSizes(), which needs only a folder. Boxes and dialogs are modal, so a
// test queues its answer or handler before the call that opens them.
class TestFileList : public QObject {
  Q_OBJECT

private slots:
  void admission_data();
  void admission();
  void samePathTwiceAndOtherPathsToTheSameFile();
  void addingSelectsTheFirstNewRow();
  void cancellingTheDialogChangesNothing();
  void dialogOpensAboveTheLastFolder();
  void fileSizes();
  void accentedPathIsListedDisplayedAndRemovable();
  void dragAndDrop();
  void removingRows();
  void clearingTheList();
  void informationPanel();
  void crClassAdmittedBySetting();
  void longValuesReadInFull();
};

// Each row names a file, how admission() is to make it, and the box expected. An empty title means
// that the file is admitted without a box. "none" and "missing" both leave the disk without the
// file: the first is for a folder path ending in "/", the second for an ordinary name.
void TestFileList::admission_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");  // what the file is
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");  // %1 stands for the full path
  // Title of the refusals decided on the name or on a missing folder. admission() derives the icon
  // from the title: this one goes with Information, "Attention" with Warning.
  const QString nameTitle = "Erreur lors de l'ajout du fichier";
  // %2 is the bare file name, filled in by the rows below, while %1 is left for admission(), which
  // alone knows the full path.
  const QString nameText = "Impossible d'ouvrir le fichier %2. Veuillez vous assurer qu'il s'agit bien d'un fichier DICOM, puis réessayez.";
  // The same sentence serves for every SOP class refused here, CT included; the line that each row
  // appends tells which class was found.
  const QString presentation = "L'image: %1\nn'a pas été chargée car elle est de type ''for presentation''";
  QTest::newRow("no suffix") << "IMG0001" << "image" << "" << "";
  QTest::newRow("dcm") << "image.dcm" << "image" << "" << "";
  QTest::newRow("JPEG 2000 admitted") << "j2k.dcm" << "jpeg2000" << "" << "";
  // The suffix in capitals is refused, and the user is told that this is why.
  QTest::newRow("DCM") << "image.DCM" << "image" << nameTitle
      << QString(nameText).replace("%2", "image.DCM") +
             "\nSeuls les fichiers sans extension ou d'extension « .dcm » en minuscules sont acceptés : "
             "renommez-le en « image.dcm ».";
  // replace() edits a string in place, so each row works on a copy of the constant pattern.
  QTest::newRow("dicom") << "image.dicom" << "image" << nameTitle << QString(nameText).replace("%2", "image.dicom");
  // The content is a valid image here, as in the other rows of kind "image": the dots in the name
  // are enough for a refusal.
  QTest::newRow("UID name") << "1.2.840.1234.5" << "image" << nameTitle << QString(nameText).replace("%2", "1.2.840.1234.5");
  // A missing folder named with its final "/" is said as such, not as a file without a name.
  QTest::newRow("missing folder") << "folder/" << "none" << nameTitle << "Dossier introuvable : %1";
  // The class seen is named.
  QTest::newRow("for presentation") << "pres.dcm" << "presentation" << "Attention"
      << presentation + "\nClasse SOP : Digital Mammography X-Ray Image Storage - For Presentation (" + kForPresentation + ")";
  QTest::newRow("other SOP class") << "ct.dcm" << "ct" << "Attention"
      << presentation + "\nClasse SOP : CT Image Storage (1.2.840.10008.5.1.4.1.1.2)";
  // Common start of the messages for a name that passes but a file that cannot be read. Each row
  // appends its own reason, so a wrong diagnosis fails the test even though the file is refused.
  const QString unreadable = "Impossible de lire le fichier %1 : ";
  QTest::newRow("not DICOM") << "text.dcm" << "text" << "Attention" << unreadable + "ce n'est pas un fichier DICOM";
  QTest::newRow("missing") << "gone.dcm" << "missing" << "Attention" << unreadable + "fichier introuvable";
  QTest::newRow("cut in its header") << "cut.dcm" << "cut" << "Attention" << unreadable + "fichier tronqué ou endommagé";
  QTest::newRow("folder") << "folder.dcm" << "folder" << "Attention" << unreadable + "c'est un dossier";
  QTest::newRow("JPEG lossless .70") << "lossless.dcm" << "lossless" << "Attention"
      << "L'image: %1\nn'a pas été chargée car elle est au format compressée";
}

// Runs one row of admission_data(). A first image is listed beforehand, so that a refusal can be
// seen to leave an existing list alone and an admission to add after it.
void TestFileList::admission() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QString, title);
  QFETCH(QString, text);
  ListFixture list;
  const QString first = list.image("first.dcm");
  list.window().addFiles({first}, false);

  DicomFixture fixture = smallImage();
  // Each of these kinds changes one field of an image that is otherwise admitted, so the outcome
  // depends on that field alone.
  if (kind == "presentation")
    fixture.sopClass = kForPresentation;
  else if (kind == "ct")
    fixture.sopClass = "1.2.840.10008.5.1.4.1.1.2";
  else if (kind == "lossless")
    fixture.transferSyntax = kJpegLosslessUid;
  else if (kind == "jpeg2000")
    fixture.transferSyntax = "1.2.840.10008.1.2.4.90";
  QString path = QString::fromStdString(list.files.path(name.toStdString()));
  // For "cut", a full image is written and then shortened to 140 bytes: the 128-byte preamble, the
  // 4 bytes "DICM" and 8 bytes more. The file is thus still recognizable as DICOM, but ends inside
  // its header, unlike "text", which has no DICOM mark at all.
  if (kind == "text")
    std::ofstream(path.toStdString()) << "plain text";
  else if (kind == "folder")
    std::filesystem::create_directories(path.toStdString());
  else if (kind == "cut")
    std::filesystem::resize_file(list.image(name.toStdString(), fixture).toStdString(), 140);
  else if (kind != "none" && kind != "missing")
    path = list.image(name.toStdString(), fixture);

  // Queued before addFiles(), which does not return until its box is closed. Nothing is queued for
  // an admitted file, so a box raised by mistake counts as unexpected.
  if (!title.isEmpty())
    list.answerer.answerBox(QMessageBox::Ok);
  list.window().addFiles({path}, false);
  QVERIFY_NO_UNEXPECTED_DIALOG(list.answerer);
  if (title.isEmpty()) {
    QCOMPARE(list.column3(), (QStringList{first, path}));
    // The added file also becomes the current one, in place of first.dcm.
    QCOMPARE(list.window().getCurrentFile()->getPath(), path.toStdString());
    return;
  }
  QCOMPARE(int(list.answerer.boxes.size()), 1);
  const SeenBox& box = list.answerer.boxes.front();
  QCOMPARE(box.icon, title == "Attention" ? QMessageBox::Warning : QMessageBox::Information);
  QCOMPARE(box.title, title);
  // In French typography: no line of the box starts with a colon or a closing guillemet.
  QCOMPARE(box.text, frenchTypography(text.arg(path)));
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QVERIFY(box.topLevel);
  QVERIFY(!box.waitPointer);
  // A refusal leaves the list and the rows as they were.
  QCOMPARE(list.column3(), QStringList{first});
  // The table and the window's own collection of files are separate, so both are checked: a
  // refused file must appear in neither.
  QCOMPARE(int(list.window().getFiles().size()), 1);
}

// The list tells files apart by their path as written, not by the file reached. A link to the
// folder gives a second path to the same image, and both are accepted; only the repetition of an
// identical path raises the box.
void TestFileList::samePathTwiceAndOtherPathsToTheSameFile() {
  ListFixture list;
  const QString path = list.image("real/a.dcm");
  std::filesystem::create_directory_symlink(list.files.path("real"), list.files.path("link"));
  const QString linked = QString::fromStdString(list.files.path("link/a.dcm"));
  list.window().addFiles({path, linked}, false);
  QCOMPARE(list.column3(), (QStringList{path, linked}));

  list.answerer.answerBox(QMessageBox::Ok);
  list.window().addFiles({path}, false);
  QVERIFY_NO_UNEXPECTED_DIALOG(list.answerer);
  QCOMPARE(int(list.answerer.boxes.size()), 1);
  const SeenBox& box = list.answerer.boxes.front();
  QCOMPARE(box.icon, QMessageBox::Information);
  QCOMPARE(box.title, QStringLiteral("Fichier existant"));
  QCOMPARE(box.text, QStringLiteral("Le fichier que vous essayez d'ajouter est déjà présent dans la liste."));
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(list.column3(), (QStringList{path, linked}));
}

namespace {

// Rows of the current selection in ascending order. The selection model promises no order, so they
// are sorted before being compared.
QList<int> selectedRows(ListFixture& list) {
  QList<int> rows;
  // Qt's selectedRows() returns a row only when all of its columns are selected, so these checks
  // also rely on the table selecting whole rows.
  for (const QModelIndex& index : list.ui()->tableFiles->selectionModel()->selectedRows())
    rows << index.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

void TestFileList::addingSelectsTheFirstNewRow() {
  ListFixture list;
  // b is refused for its capital suffix, in the middle of the batch. One answer is therefore
  // queued, and c must still be added after the refusal.
  const QString a = list.image("a.dcm"), b = list.image("b.DCM"), c = list.image("c.dcm");
  list.answerer.answerBox(QMessageBox::Ok);
  list.window().addFiles({a, b, c}, false);
  QCOMPARE(int(list.answerer.boxes.size()), 1);
  QCOMPARE(list.column3(), (QStringList{a, c}));
  // Row 0 is a, the first file added by this call, not c, the last one. The next call adds d
  // alone, as row 2, and the selection moves there.
  QCOMPARE(selectedRows(list), QList<int>{0});
  QVERIFY(list.window().getViewer()->isDisplayed(a.toStdString()));

  const QString d = list.image("d.dcm");
  list.window().addFiles({d}, false);
  QCOMPARE(list.column3(), (QStringList{a, c, d}));
  QCOMPARE(selectedRows(list), QList<int>{2});
  QVERIFY(list.window().getViewer()->isDisplayed(d.toStdString()));
  // One image is shown at a time: a click with Ctrl or Shift selects another, not a second one.
  QTableWidget* table = list.ui()->tableFiles;
  // visualItemRect() gives coordinates of the viewport, so the click is sent to the viewport and
  // not to the table, whose origin is shifted by its headers.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, table->visualItemRect(table->item(0, 3)).center());
  QCOMPARE(selectedRows(list), QList<int>{0});
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier, table->visualItemRect(table->item(1, 3)).center());
  QCOMPARE(selectedRows(list), QList<int>{1});
  QVERIFY(list.window().getViewer()->isDisplayed(c.toStdString()));
  // Row 2 is d and column 2 holds the size. The expected number comes from the same function as
  // the cell; its rounding is checked in fileSizes().
  QCOMPARE(list.ui()->tableFiles->item(2, 2)->text(),
           QString::number(getFileSizeKb(d.toStdString())));
  // A null pointer means that no override cursor is left. Such cursors are stacked for the whole
  // application, so one that is set and not restored would stay after the loading.
  QVERIFY(!QApplication::overrideCursor());
  QVERIFY_NO_UNEXPECTED_DIALOG(list.answerer);
}

void TestFileList::cancellingTheDialogChangesNothing() {
  ListFixture list;
  const QString a = list.image("a.dcm");
  list.window().addFiles({a}, false);
  list.answerer.handleDialog([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  list.window().onAddBtnClick();
  // Shows that the handler ran, hence that the dialog did open. Without this check the test would
  // also pass if the button did nothing.
  QCOMPARE(list.answerer.pending(), 0);
  QCOMPARE(list.column3(), QStringList{a});
  QCOMPARE(list.ui()->tableFiles->selectionModel()->selectedRows().first().row(), 0);
  QVERIFY(!QApplication::overrideCursor());
}

void TestFileList::dialogOpensAboveTheLastFolder() {
  ListFixture list;
  const QString path = list.image("data/serie1/a.dcm");
  // What the dialog showed, compared once it is closed: a check that failed inside the handler
  // would leave the dialog open and the test waiting on it.
  QString opened, seen;
  // The handler runs while onAddBtnClick() is still waiting on the dialog, and reports through the
  // two captured strings. If some other widget opens, its class name goes into `seen`, so the
  // failed comparison tells what came up.
  const auto chooseNothing = [&opened, &seen](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    seen = dialog ? dialog->windowTitle() + (dialog->fileMode() == QFileDialog::ExistingFiles ? " / files" : " / ?")
                  : QString::fromLatin1(widget->metaObject()->className());
    opened = dialog ? dialog->directory().absolutePath() : QString();
    widget->close();
  };
  const QString dialogSeen = QStringLiteral("Ajouter le(s) fichier(s) DICOM... / files");
  list.window().addFiles({path}, false);
  list.answerer.handleDialog(chooseNothing);
  list.window().onAddBtnClick();
  QCOMPARE(seen, dialogSeen);
  // The file is in data/serie1, and the dialog opens one level higher, in data, from where the
  // neighbouring series can be reached.
  QCOMPARE(opened, QString::fromStdString(list.files.path("data")));

  // A file of a root folder leaves the dialog in that root folder.
  list.answerer.answerBox(QMessageBox::Ok);
  // The file does not exist and is refused with a box, yet its folder is remembered: the last path
  // offered counts, not the last one admitted. "/" has no parent, so going one level up stays
  // there.
  list.window().addFiles({QStringLiteral("/falvane-missing.dcm")}, false);
  list.answerer.handleDialog(chooseNothing);
  list.window().onAddBtnClick();
  QCOMPARE(seen, dialogSeen);
  QCOMPARE(opened, QStringLiteral("/"));
  QVERIFY_NO_UNEXPECTED_DIALOG(list.answerer);

  // Choosing files in the dialog adds them.
  const QString chosen = list.image("data/serie1/b.dcm");
  list.answerer.handleDialog([&chosen](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    typeFileName(dialog, chosen);
    // accept() is protected in QFileDialog but public in QDialog. Calling it through the base
    // class compiles, and being virtual it still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
  });
  list.window().onAddBtnClick();
  QCOMPARE(list.column3(), (QStringList{path, chosen}));
}

void TestFileList::fileSizes() {
  const std::string folder = makeTempFolder();
  // The size is the whole number of 1024-byte blocks plus one, except that an empty file gives 0.
  // So 1023 bytes give 0 + 1 = 1, but 1024 already give 1 + 1 = 2 and 2048 give 3: this is not a
  // plain rounding up.
  const std::pair<int, qint64> cases[] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 2}, {2048, 3}};
  for (const auto& [bytes, kb] : cases) {
    const std::string path = folder + "/f" + std::to_string(bytes);
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    QCOMPARE(getFileSizeKb(path), kb);
  }
  // A missing file gives 0 like an empty one, so the result cannot be used to test whether a file
  // exists.
  QCOMPARE(getFileSizeKb(folder + "/missing"), qint64(0));
  std::filesystem::remove_all(folder);
}

// The path passes between QString and std::string, as UTF-8, when it is listed, displayed and
// removed. An accent altered in one direction would make one of these comparisons fail, so both
// the folder and the file name carry some.
void TestFileList::accentedPathIsListedDisplayedAndRemovable() {
  ListFixture list;
  const QString path = list.image("Contrôle qualité/mammo été.dcm");
  list.window().addFiles({path}, false);
  QCOMPARE(list.column3(), QStringList{path});
  QVERIFY(list.window().getViewer()->isDisplayed(path.toStdString()));
  QCOMPARE(list.window().getCurrentFile()->getPath(), path.toStdString());
  list.removeButton(0)->click();
  QCOMPARE(list.ui()->tableFiles->rowCount(), 0);
  QVERIFY(list.window().getFiles().empty());
}

void TestFileList::dragAndDrop() {
  ListFixture list;
  const QString a = list.image("drop/a.dcm"), b = list.image("drop/b.dcm");
  std::filesystem::create_directories(list.files.path("drop/serie"));

  // Text that looks like a file name is not enough: a drag without URLs must be refused.
  QMimeData plain;
  plain.setText(QStringLiteral("a.dcm"));
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
  // Cleared by hand so that isAccepted() afterwards reflects only what the window decided. The
  // same is done for the second drag.
  refused.setAccepted(false);
  QApplication::sendEvent(&list.window(), &refused);
  QVERIFY(!refused.isAccepted());

  QMimeData uris;
  // b comes before a on purpose: the rows must follow the order of the drop, not the alphabet. The
  // events keep only a pointer to this object, so it must outlive them.
  uris.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a),
                QUrl::fromLocalFile(QString::fromStdString(list.files.path("drop/serie")))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &uris, Qt::LeftButton, Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(&list.window(), &enter);
  QVERIFY(enter.isAccepted());

  // The dropped folder is offered like a file and refused by the checks.
  list.answerer.answerBox(QMessageBox::Ok);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &uris, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&list.window(), &drop);
  QCOMPARE(list.column3(), (QStringList{b, a}));
  QCOMPARE(int(list.answerer.boxes.size()), 1);
  QCOMPARE(list.answerer.boxes.front().title, QStringLiteral("Attention"));
  QVERIFY(list.answerer.boxes.front().text.contains(QString::fromStdString(list.files.path("drop/serie"))));
  QVERIFY(list.window().getViewer()->isDisplayed(b.toStdString()));
  // The dialog then opens above the folder of the last dropped item, read from its local path.
  QCOMPARE(list.window().form()->tableFiles->lastFolder().absolutePath(), QString::fromStdString(list.files.folder));
  QVERIFY(!list.answerer.boxes.front().waitPointer);
  QVERIFY(!QApplication::overrideCursor());
}

void TestFileList::removingRows() {
  ListFixture list;
  const QString a = list.image("a.dcm"), b = list.image("b.dcm");
  list.window().addFiles({a, b}, false);
  QVERIFY(list.window().getViewer()->isDisplayed(a.toStdString()));
  // One row, for the single ROI of the fixture's set, measured on a, which is displayed.
  QCOMPARE(list.ui()->roiTabs->infoROI()->rowCount(), 1);

  // Removing another row changes neither the statistics nor the panel.
  list.removeButton(1)->click();
  QCOMPARE(list.column3(), QStringList{a});
  QCOMPARE(list.ui()->roiTabs->infoROI()->rowCount(), 1);
  QVERIFY(list.ui()->headerInfos->item(1, 0));
  QVERIFY(list.window().getViewer()->isDisplayed(a.toStdString()));

  // Only a is left, as row 0, and it is the image displayed. Removing it must undo everything that
  // its display filled in.
  list.removeButton(0)->click();
  QCOMPARE(list.ui()->tableFiles->rowCount(), 0);
  QCOMPARE(list.ui()->roiTabs->infoROI()->rowCount(), 0);
  // QTableWidget::clear() would drop the header labels along with the cells. This check and the
  // one on "UID" below make sure that only the content goes.
  QCOMPARE(list.ui()->roiTabs->infoROI()->horizontalHeaderItem(0)->text(), QStringLiteral("ROI"));
  // The cells must have no item at all, not merely an empty text, in each of the 12 rows of the
  // panel.
  for (int row = 0; row < 12; ++row)
    QVERIFY(!list.ui()->headerInfos->item(row, 0));
  QCOMPARE(list.ui()->headerInfos->verticalHeaderItem(0)->text(), QStringLiteral("UID"));
  // A fresh viewer (a new one may take the address of the one it replaces): nothing measured.
  QVERIFY(list.window().getViewer()->getRois().empty());
  QVERIFY(!list.window().getExamination());
  QVERIFY(!list.window().getViewer()->isDisplayed(a.toStdString()));
  QVERIFY(!list.window().getCurrentFile());
  // With no image left, the widget is attached to the viewer's blank render window. The cast
  // brings both pointers to the same type for the comparison.
  QCOMPARE(list.ui()->vtkWidget->renderWindow(),
           static_cast<vtkRenderWindow*>(list.window().getViewer()->getBlankRenderWindow()));
}

void TestFileList::clearingTheList() {
  ListFixture list;
  list.answerer.answerBox(QMessageBox::Ok);
  // The list is still empty, so the window only informs and asks nothing: the answer queued is Ok,
  // not Yes or No.
  list.window().onEmptyBtnClick();
  QCOMPARE(list.answerer.boxes.back().title, QStringLiteral("Vide"));
  QCOMPARE(list.answerer.boxes.back().text, QStringLiteral("La liste d'image DICOM est déjà vide."));
  QCOMPARE(list.answerer.boxes.back().icon, QMessageBox::Information);

  const QString a = list.image("a.dcm"), b = list.image("b.dcm");
  list.window().addFiles({a, b}, false);
  // The boxes accumulate in the answerer, hence back() for the latest. The button is answered No
  // and must change nothing; the menu action is then answered Yes, which shows that both ways in
  // lead to the same question.
  list.answerer.answerBox(QMessageBox::No);
  list.ui()->clearBtn->click();
  const SeenBox& question = list.answerer.boxes.back();
  QCOMPARE(question.title, QStringLiteral("Vider la liste"));
  // French typography puts a no-break space before the question mark. It is written as an escape
  // because it looks like an ordinary space in the source.
  QCOMPARE(question.text, QStringLiteral("Voulez-vous vraiment vider votre liste d'images DICOM\u00a0?"));
  QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(list.column3(), (QStringList{a, b}));

  list.answerer.answerBox(QMessageBox::Yes);
  list.ui()->actionVider_la_liste->trigger();
  QCOMPARE(list.ui()->tableFiles->rowCount(), 0);
  QVERIFY(list.window().getFiles().empty());
  QVERIFY(!list.window().getCurrentFile());
  QCOMPARE(list.ui()->roiTabs->infoROI()->rowCount(), 0);
  QVERIFY(!list.ui()->headerInfos->item(0, 0));
  QVERIFY(!list.window().getViewer()->isDisplayed(a.toStdString()));
  QVERIFY_NO_UNEXPECTED_DIALOG(list.answerer);
}

void TestFileList::informationPanel() {
  ListFixture list;
  DicomFixture full = smallImage();
  full.set(0x0008, 0x0018, "1.2.3.4").set(0x0008, 0x0080, "Centre Sein Lyon")
      .set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, "Mammo 3000").set(0x0018, 0x1000, "SN42")
      .set(0x0018, 0x1004, "PL").set(0x0018, 0x700C, "20151201").set(0x0018, 0x700E, "0930")
      .set(0x0018, 0x0060, "28").set(0x0018, 0x1153, "12345").set(0x0018, 0x1191, "MOLY")
      .set(0x0018, 0x7050, "RHODIUM ");
  list.window().addFiles({list.image("full.dcm", full)}, false);
  // In the order of the panel's rows. Some values are transformed: 20151201 and 0930 become
  // "01/12/2015 09:30:", with nothing after the last colon as the time has no seconds, and 12345
  // is divided by 1000 to give "12.345". The space that ends "RHODIUM " is kept as stored. The
  // dimensions come from smallImage(), not from the tags set above.
  const QStringList expected = {"1.2.3.4", "30.0 x 24.0mm", "Centre Sein Lyon", "Acme", "Mammo 3000",
                                "SN42", "PL", "01/12/2015 09:30:", "28", "12.345", "MOLY", "RHODIUM "};
  QTableWidget* panel = list.ui()->headerInfos;
  for (int row = 0; row < 12; ++row) {
    QCOMPARE(panel->item(row, 0)->text(), expected[row]);
    QVERIFY(!panel->item(row, 0)->font().italic());
    QCOMPARE(panel->item(row, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
  }

  DicomFixture sparse = smallImage();
  // The blank in (0018,1004) counts as no value, so row 6 falls back on (0018,700A) and shows
  // "D123". The date has no time beside it, so row 7 ends with the separating space.
  sparse.setRaw(0x0018, 0x1004, " ").set(0x0018, 0x700A, "D123").set(0x0018, 0x700C, "20151201");
  list.window().addFiles({list.image("sparse.dcm", sparse)}, false);
  QCOMPARE(panel->item(2, 0)->text(), QStringLiteral("Aucune valeur"));
  // Row 2 shows the missing value in italics, whereas row 9 shows the same words upright: the font
  // alone does not tell whether a value is missing.
  QVERIFY(panel->item(2, 0)->font().italic());
  QCOMPARE(panel->item(9, 0)->text(), QStringLiteral("Aucune valeur"));
  QVERIFY(!panel->item(9, 0)->font().italic());
  QCOMPARE(panel->item(6, 0)->text(), QStringLiteral("D123"));
  QCOMPARE(panel->item(7, 0)->text(), QStringLiteral("01/12/2015 "));

  // Header texts read by their character set: Latin-1, as most units write them.
  DicomFixture latin1 = smallImage();
  // The two accented letters are single bytes, as Latin-1 stores them, and would not be valid
  // UTF-8. A hex escape takes in every hex digit that follows; here "r" and "s" end them.
  latin1.set(0x0008, 0x0005, "ISO_IR 100").setRaw(0x0008, 0x0080, "Clinique Sainte-Th\xE9r\xE8se");
  list.window().addFiles({list.image("latin1.dcm", latin1)}, false);
  QCOMPARE(panel->item(2, 0)->text(), QStringLiteral("Clinique Sainte-Thérèse"));
}

void TestFileList::longValuesReadInFull() {
  ListFixture list;
  // The checks on widths and scroll bars below depend on the size of the window, so it is verified
  // first.
  QCOMPARE(list.window().size(), QSize(1024, 768));
  // 63 characters, one short of the 64 that DICOM allows for a UID: about the longest value this
  // row can receive.
  const std::string uid = "1.2.826.0.1.3680043.2.1125.1.20161231235959.123456789.987654321";
  const std::string centre = "Centre Hospitalier Universitaire Gabriel-Montpied, Clermont-Ferrand";
  DicomFixture image = smallImage();
  image.set(0x0008, 0x0018, uid).set(0x0008, 0x0080, centre);
  list.window().addFiles({list.image("long.dcm", image)}, false);
  QTableWidget* panel = list.ui()->headerInfos;
  // The cell may show a shortened text, so the tooltip has to carry the value in full.
  QCOMPARE(panel->item(0, 0)->toolTip(), QString::fromStdString(uid));
  QCOMPARE(panel->item(2, 0)->toolTip().trimmed(), QString::fromStdString(centre));  // padded to even length
  // The column fills the panel and long values are cut in the middle: nothing scrolls sideways.
  QCOMPARE(panel->textElideMode(), Qt::ElideMiddle);
  QCOMPARE(panel->columnWidth(0), panel->viewport()->width());
  // isVisible() is false for any child of a hidden window. The check means something only because
  // the fixture has shown this one.
  QVERIFY(!panel->horizontalScrollBar()->isVisible());
  // The scroll bar hides no row.
  QVERIFY(!panel->verticalScrollBar()->isVisible());
  // The size column is as wide as its header.
  QHeaderView* header = list.ui()->tableFiles->horizontalHeader();
  QVERIFY(list.ui()->tableFiles->columnWidth(2) >= header->sectionSizeHint(2));
}

void TestFileList::crClassAdmittedBySetting() {
  // [admission] cr=oui: a raw image stored as Computed Radiography Image Storage enters the list
  // and is examined as a mammography image for processing is.
  WindowFixture files;
  // The setting is written before show(). ListFixture would not do here, since its constructor
  // already shows the window.
  std::filesystem::create_directories(files.path("config/falvane"));
  std::ofstream(files.path("config/falvane/falvane.ini")) << "[admission]\ncr=oui\n";
  files.writeRoiFile("set CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  files.show();
  DicomFixture cr = smallImage();
  cr.sopClass = kComputedRadiographyUid;
  const QString path = QString::fromStdString(files.writeImage("cr.dcm", cr));
  // No answerer is present in this test, as the file is expected to enter without a box.
  files.window().addFiles({path}, false);
  QCOMPARE(files.window().form()->tableFiles->rowCount(), 1);
  QVERIFY(files.window().getExamination().has_value());
}

FALVANE_GUI_TEST_MAIN(TestFileList)
#include "test_file_list.moc"
