// The statistics export: the file's bytes, its shortened blocks, and every way it can end.
#include "french_typography.h"
#include "dicom_file.h"
#include "falvane_window.h"
#include "modal_answerer.h"
#include "window_form.h"
#include "window_fixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QSurfaceFormat>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// The three ids 1, 2 and 3 become the columns of the "ROI;1;2;3" row in statisticsRows, so a
// change here must be matched there.
const char* const kThreeRois = "ROI,x,y,radius\n1,0,1,0.5\n2,-1,1,0.5\n3,1,1,0.5\n";

// Every expected statistic follows from the single pixel value: flatImage(512) must give a mean of
// 512,00 in each ROI and a deviation of 0,00, wherever the ROIs fall.
DicomFixture flatImage(double value) {
  DicomFixture image = smallImage(value);
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");  // not turned
  return image;
}

// Builds the end of one image's block: a blank line, three statistics rows, 83 asterisks and
// another blank line. Only the means vary, passed already joined, as in "512,00;512,00;512,00".
// The literal is cut after \xC9 because a hex escape takes every hex digit that follows:
// "\xC9cart" would be read as the escape \xC9ca. The first piece is wrapped in std::string because
// two plain literals or pointers cannot be added.
std::string statisticsRows(const char* means) {
  return std::string("\r\nROI;1;2;3\r\nMoyenne;") + means + "\r\n\xC9" "cart-type;0,00;0,00;0,00\r\nRSB;0,00;0,00;0,00\r\n" +
         std::string(83, '*') + "\r\n\r\n";
}

// Gives each test a window whose ROI folder holds one set, and an answerer for the modal dialogs
// it opens. Tests add images, then call exportTo, then read answerer.boxes and the file on disk.
struct ExportFixture {
  ExportFixture() {
    // Written before the window is shown and before any image is added, so that the ROI set is
    // there when the first image needs it.
    files.writeRoiFile("set CR et DR(18x24).csv", kThreeRois);
    files.show();
  }
  const WindowForm* ui() { return files.window().form(); }
  void add(const std::string& name, const DicomFixture& image) {
    files.window().addFiles({QString::fromStdString(files.writeImage(name, image))}, false);
  }
  // Exports, choosing `target` in the save dialog (empty: cancel it).
  void exportTo(const std::string& target) {
    // The reactions are queued before the export starts, because the dialogs are modal:
    // onExportBtnClick returns only once they have been dealt with. The target is captured by
    // copy, while the dialog's title and filters are kept in the fixture for later checks.
    answerer.handleDialog([this, target](QWidget* widget) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      dialogTitle = dialog->windowTitle();
      dialogFilters = dialog->nameFilters();
      if (target.empty()) {
        dialog->reject();
        return;
      }
      typeFileName(dialog, QString::fromStdString(target));
      // QFileDialog makes done() protected, but it is public in QDialog, hence the cast; the call
      // is virtual and still reaches the QFileDialog version. Calling done() rather than accept()
      // also skips the checks accept() makes, such as the question about overwriting an existing
      // file.
      static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    // One Ok is queued for the box that ends the export. An export that shows no box leaves it
    // unused, which slowExportCanBeCancelled checks through pending().
    answerer.answerBox(QMessageBox::Ok);
    files.window().onExportBtnClick();
  }
  // Declared before files, so it is built first and destroyed last: the answerer exists for the
  // window's whole life.
  ModalAnswerer answerer;
  WindowFixture files;
  QString dialogTitle;
  QStringList dialogFilters;
};

}  // namespace

// Qt Test runs each private slot as a separate test, and each one builds its own ExportFixture, so
// no files, boxes or window state pass from one to the next.
class TestExport : public QObject {
  Q_OBJECT

private slots:
  void goldenFile();
  void imageWithoutRoisStopsTheExport();
  void outputThatIsAnImageIsRefused();
  void nothingToExport();
  void cancelledDialog();
  void fileThatCannotBeCreated();
  void readOnlyFileKeepsItsContent();
  void fullDiskIsNotASuccess();
  void newNameWithoutSuffixIsACsvFile();
  void failingImageIsReported();
  void slowExportCanBeCancelled();
};

void TestExport::goldenFile() {
  ExportFixture fixture;
  DicomFixture a = flatImage(512);
  // Image a fills the header fields the export prints. Date and time are joined and reordered,
  // 20160315 and 142530 giving "15/03/2016 14:25:30", and the exposure is divided by a thousand,
  // 12345 giving "12.345".
  a.set(0x0008, 0x0018, "1.2.3.4").set(0x0008, 0x0021, "20160315").set(0x0008, 0x0031, "142530")
      .set(0x0008, 0x0080, "CHU Lyon").set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, "MX3000")
      .set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01").set(0x0018, 0x700C, "20151201")
      .set(0x0018, 0x700E, "093000").set(0x0018, 0x0060, "28").set(0x0018, 0x1153, "12345")
      .set(0x0018, 0x1191, "MOLY").set(0x0018, 0x7050, "RH");
  DicomFixture b = flatImage(2048);
  // Image b covers the absent and blank fields. Two spaces are printed as they are after
  // "Fabriquant;", a single space counts as "Aucune valeur", and a missing exposure gives "0"
  // instead of that text.
  b.set(0x0008, 0x0018, "5.6.7.8").setRaw(0x0008, 0x0070, "  ").setRaw(0x0018, 0x1004, " ");
  fixture.add("a.dcm", a);
  fixture.add("b.dcm", b);

  const std::string out = fixture.files.path("stats.csv");
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the export begins. The byte comparison below then fails if any of it survives.
  std::ofstream(out) << "old content that must go\n";
  fixture.exportTo(out);
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(fixture.dialogTitle, QStringLiteral("Exporter les statistiques"));
  QCOMPARE(fixture.dialogFilters, QStringList{"Fichiers CSV (*.csv)"});
  QCOMPARE(int(fixture.answerer.boxes.size()), 1);
  const SeenBox& done = fixture.answerer.boxes.front();
  QCOMPARE(done.title, QStringLiteral("Exporter"));
  QCOMPARE(done.text, QStringLiteral("Exportation effectuée avec succès\n") + QString::fromStdString(out));
  QCOMPARE(done.icon, QMessageBox::Information);
  QVERIFY(done.topLevel);
  QVERIFY(fixture.ui()->exportProgressBar->isHidden());
  QCOMPARE(fixture.ui()->exportProgressBar->value(), 2);
  QVERIFY(!QApplication::overrideCursor());

  // The expected bytes are Latin-1, one byte per accented letter, with CRLF line ends. "cr\xE9" is
  // cut before "ation" because a is a hex digit; "\xE8le" needs no cut, since l is not. Header
  // numbers keep a decimal point, while the statistics use a comma.
  const std::string expected =
      "Nom du fichier;" + fixture.files.path("a.dcm") + "\r\n"
      "Date de cr\xE9" "ation;15/03/2016 14:25:30\r\n"
      "UID;1.2.3.4\r\n"
      "Dimensions;30.0 x 24.0mm\r\n"
      "Nom du centre;CHU Lyon\r\n"
      "Fabriquant;Acme\r\n"
      "Mod\xE8le;MX3000\r\n"
      "Num\xE9ro de s\xE9rie;SN42\r\n"
      "Num\xE9ro de plaque ou d\xE9tecteur;PL01\r\n"
      "Date derni\xE8re calibration;01/12/2015 09:30:00\r\n"
      "Kv;28\r\n"
      "mAs;12.345\r\n"
      "Anode;MOLY\r\n"
      "Filtre;RH\r\n" +
      statisticsRows("512,00;512,00;512,00") +
      "Nom du fichier;" + fixture.files.path("b.dcm") + "\r\n"
      "Date de cr\xE9" "ation;Aucune valeur\r\n"
      "UID;5.6.7.8\r\n"
      "Dimensions;30.0 x 24.0mm\r\n"
      "Nom du centre;Aucune valeur\r\n"
      "Fabriquant;  \r\n"
      "Mod\xE8le;Aucune valeur\r\n"
      "Num\xE9ro de s\xE9rie;Aucune valeur\r\n"
      "Num\xE9ro de plaque ou d\xE9tecteur;Aucune valeur\r\n"
      "Date derni\xE8re calibration;Aucune valeur\r\n"
      "Kv;Aucune valeur\r\n"
      "mAs;0\r\n"
      "Anode;Aucune valeur\r\n"
      "Filtre;Aucune valeur\r\n" +
      statisticsRows("2048,00;2048,00;2048,00");
  // Line by line first, so that a difference names its line; then byte for byte.
  const std::string written = readFileBytes(out);
  // A failed QCOMPARE leaves the test function, so this one has to come first to be of use. It
  // stops at a NUL byte because of c_str(); the comparison of the whole strings after it does not.
  QCOMPARE(QString::fromLatin1(written.c_str()).split("\r\n"), QString::fromLatin1(expected.c_str()).split("\r\n"));
  QCOMPARE(written, expected);
}

// The image without ROIs sits between two that can be measured, so the test shows that one such
// image ends the whole export and that not even the first image's block is written.
void TestExport::imageWithoutRoisStopsTheExport() {
  ExportFixture fixture;
  // Every ROI of the large set lies outside the image.
  fixture.files.writeRoiFile("set CR et DR(24x30).csv", "ROI,x,y,radius\n1,40,1,0.5\n");
  fixture.files.window().resetViewer();  // a fresh viewer lists the ROI folder again
  fixture.add("small.dcm", flatImage(100));
  DicomFixture large = flatImage(100);
  // Only the size differs from the other two images, and it is what selects the 24x30 set instead
  // of the 18x24 one.
  large.columns = 3000;
  large.rows = 2400;
  fixture.answerer.answerBox(QMessageBox::Ok);  // the display says so too
  fixture.add("large.dcm", large);
  // The box names the file, with the colon held to its word.
  QCOMPARE(fixture.answerer.boxes.back().text, QStringLiteral("Aucune ROI n'a pu être placée sur l'image.\nFichier\u00a0: ") +
                                                   QString::fromStdString(fixture.files.path("large.dcm")));
  QCOMPARE(fixture.ui()->roiTabs->infoROI()->rowCount(), 0);
  fixture.add("small2.dcm", flatImage(100));
  // Drops the box shown while large.dcm was loaded, so that the count and index below concern the
  // export alone.
  fixture.answerer.boxes.clear();

  const std::string out = fixture.files.path("short.csv");
  fixture.exportTo(out);
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(int(fixture.answerer.boxes.size()), 1);
  QCOMPARE(fixture.answerer.boxes[0].text, QStringLiteral("L'image suivante n'a pas pu être exportée\u00a0:\n") +
                                               QString::fromStdString(fixture.files.path("large.dcm")) +
                                               QStringLiteral("\nAucune ROI n'a pu être placée sur l'image."));
  QVERIFY(!std::filesystem::exists(out));
}

// The bytes are read before the export and compared afterwards, so the test covers both the
// message and the image file itself.
void TestExport::outputThatIsAnImageIsRefused() {
  ExportFixture fixture;
  fixture.add("a.dcm", flatImage(100));
  const std::string image = fixture.files.path("a.dcm");
  const std::string before = readFileBytes(image);
  fixture.exportTo(image);
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(fixture.answerer.boxes.back().title, QStringLiteral("Erreur d'exportation"));
  QCOMPARE(fixture.answerer.boxes.back().text,
           QStringLiteral("Le fichier choisi est l'une des images de la liste\u00a0:\n") + QString::fromStdString(image) +
               QStringLiteral("\nVeuillez choisir un autre nom de fichier."));
  QCOMPARE(readFileBytes(image), before);
}

void TestExport::nothingToExport() {
  ExportFixture fixture;
  fixture.answerer.answerBox(QMessageBox::Ok);
  // Goes through the real button instead of exportTo, as no save dialog is expected: the single
  // box must appear straight away.
  fixture.ui()->exportBtn->click();
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(int(fixture.answerer.boxes.size()), 1);
  QCOMPARE(fixture.answerer.boxes[0].title, QStringLiteral("Exporter"));
  QCOMPARE(fixture.answerer.boxes[0].text, QStringLiteral("Il n'y a rien à exporter car aucune statistique n'a été calculée."));
  QVERIFY(!fixture.answerer.boxes[0].topLevel);
}

void TestExport::cancelledDialog() {
  ExportFixture fixture;
  fixture.add("a.dcm", flatImage(100));
  // Cancelling still ends in a box, which uses up the Ok queued by exportTo.
  fixture.exportTo("");
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(int(fixture.answerer.boxes.size()), 1);
  QCOMPARE(fixture.answerer.boxes[0].text,
           QStringLiteral("Vous devez choisir un emplacement et un nom de fichier valide pour exporter les statistiques."));
  QVERIFY(!std::filesystem::exists(fixture.files.path("stats.csv")));
  QVERIFY(fixture.ui()->exportProgressBar->isHidden());
}

void TestExport::fileThatCannotBeCreated() {
  ExportFixture fixture;
  fixture.add("a.dcm", flatImage(100));
  fixture.add("b.dcm", flatImage(100));
  fixture.exportTo(fixture.files.path("missing-folder/stats.csv"));
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(int(fixture.answerer.boxes.size()), 1);
  QCOMPARE(fixture.answerer.boxes[0].title, QStringLiteral("Erreur d'exportation"));
  QCOMPARE(fixture.answerer.boxes[0].text,
           QStringLiteral("Une erreur est survenue lors de l'exportation des statistiques.\nVeuillez réessayer vers une nouvelle destination."));
  // Nothing was measured: the file could not be created beside its target.
  QVERIFY(fixture.ui()->exportProgressBar->isHidden());
  QVERIFY(!QApplication::overrideCursor());
}

void TestExport::readOnlyFileKeepsItsContent() {
  // Permission bits do not bind root, so the export would succeed and the checks below would fail.
  if (geteuid() == 0)
    QSKIP("the superuser writes into read-only files");
  ExportFixture fixture;
  fixture.add("a.dcm", flatImage(100));
  const std::string out = fixture.files.path("locked.csv");
  std::ofstream(out) << "kept";
  // By default permissions() replaces the whole mode, leaving read access for the owner and
  // nothing else.
  std::filesystem::permissions(out, std::filesystem::perms::owner_read);
  fixture.exportTo(out);
  QCOMPARE(fixture.answerer.boxes[0].title, QStringLiteral("Erreur d'exportation"));
  QCOMPARE(readFileBytes(out), std::string("kept"));
  // The bar reached the only image, unlike in fileThatCannotBeCreated, where it is only checked to
  // be hidden.
  QCOMPARE(fixture.ui()->exportProgressBar->value(), 1);
  QVERIFY(fixture.ui()->exportProgressBar->isHidden());
}

void TestExport::fullDiskIsNotASuccess() {
  ExportFixture fixture;
  fixture.add("a.dcm", flatImage(100));
  // On Linux /dev/full opens normally but every write to it fails with "no space left", so the
  // error can only be noticed by checking the writes or the flush, not the opening.
  fixture.exportTo("/dev/full");
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(int(fixture.answerer.boxes.size()), 1);
  QCOMPARE(fixture.answerer.boxes[0].title, QStringLiteral("Erreur d'exportation"));
}

void TestExport::newNameWithoutSuffixIsACsvFile() {
  ExportFixture fixture;
  fixture.add("a.dcm", flatImage(100));
  fixture.exportTo(fixture.files.path("semaine 12"));
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(fixture.answerer.boxes.front().text,
           QStringLiteral("Exportation effectuée avec succès\n") + QString::fromStdString(fixture.files.path("semaine 12.csv")));
  QVERIFY(!std::filesystem::exists(fixture.files.path("semaine 12")));
  // find() returning 0 means that the file starts with this text; an empty file would give npos.
  QVERIFY(readFileBytes(fixture.files.path("semaine 12.csv")).find("Nom du fichier;") == 0);
}

void TestExport::failingImageIsReported() {
  ExportFixture fixture;
  fixture.add("good.dcm", flatImage(100));
  const std::string damaged = fixture.files.path("damaged.dcm");
  writeDamagedImage(damaged, 300, 240, "0.1");
  fixture.answerer.answerBox(QMessageBox::Ok);  // the display's own "Erreur" box
  // Passed to the window directly, because add() would write a DicomFixture under that name first.
  fixture.files.window().addFiles({QString::fromStdString(damaged)}, false);
  fixture.add("after.dcm", flatImage(100));
  fixture.answerer.boxes.clear();

  const std::string out = fixture.files.path("stats.csv");
  std::ofstream(out) << "previous export";
  fixture.exportTo(out);
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  QCOMPARE(int(fixture.answerer.boxes.size()), 1);
  const SeenBox& box = fixture.answerer.boxes.front();
  QCOMPARE(box.title, QStringLiteral("Erreur d'exportation"));
  QCOMPARE(box.text, QStringLiteral("L'image suivante n'a pas pu être exportée\u00a0:\n") +
                         QString::fromStdString(damaged) + QStringLiteral("\nImpossible de lire le fichier ") +
                         QString::fromStdString(damaged + "\u00a0: " + kDamagedImageReason));
  // The export stopped: the file that was there stays as it was, and no partial file is left.
  QCOMPARE(readFileBytes(out), std::string("previous export"));
  // Partial files are recognised by the prefix ".stats.csv."; a result of 0 from find() would mean
  // that a name starts with it.
  for (const auto& entry : std::filesystem::directory_iterator(fixture.files.folder))
    QVERIFY2(entry.path().filename().string().find(".stats.csv.") != 0, entry.path().c_str());
  // The bar stopped at 2 of 3, the position of the damaged image: after.dcm was not reached.
  QCOMPARE(fixture.ui()->exportProgressBar->value(), 2);
  QVERIFY(fixture.ui()->exportProgressBar->isHidden());
  QVERIFY(!QApplication::overrideCursor());
}

void TestExport::slowExportCanBeCancelled() {
  ExportFixture fixture;
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"})
    fixture.add(name, flatImage(100));
  const std::string out = fixture.files.path("stats.csv");
  std::ofstream(out) << "previous export";
  // The first image takes longer than the wait before the export offers to stop; once it is
  // offered, the user clicks "Annuler".
  bool offered = false;
  // The lambda runs inside the export's own call that changes the bar, so the 700 ms sleep at
  // value 1 holds up the export itself. At value 2 the stop dialog must be visible and gets its
  // click. The button text includes the & that marks its keyboard shortcut.
  QObject::connect(fixture.ui()->exportProgressBar, &QProgressBar::valueChanged, [&](int value) {
    if (value == 1)
      QThread::msleep(700);
    auto* stopper = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    if (value == 2 && stopper && stopper->isVisible()) {
      auto* cancel = stopper->findChild<QPushButton*>();
      offered = cancel && cancel->isVisible() && cancel->text() == QStringLiteral("&Annuler");
      if (cancel)
        QTest::mouseClick(cancel, Qt::LeftButton);
    }
  });
  fixture.exportTo(out);
  // Without this check, an export that never showed the stop dialog would only be caught
  // indirectly by the checks below.
  QVERIFY(offered);
  QVERIFY_NO_UNEXPECTED_DIALOG(fixture.answerer);
  // No box: the user knows what was asked. The file that was there stays, no partial file is left.
  QVERIFY2(fixture.answerer.boxes.empty(), fixture.answerer.boxes.empty() ? "" : qPrintable(fixture.answerer.boxes.front().text));
  // The Ok queued by exportTo is still waiting, which confirms that no message box came up.
  QCOMPARE(fixture.answerer.pending(), 1);
  QCOMPARE(readFileBytes(out), std::string("previous export"));
  for (const auto& entry : std::filesystem::directory_iterator(fixture.files.folder))
    QVERIFY2(entry.path().filename().string().find(".stats.csv.") != 0, entry.path().c_str());
  QVERIFY(fixture.ui()->exportProgressBar->isHidden());
  // Cancelled at the second of three images, so c.dcm was not reached.
  QCOMPARE(fixture.ui()->exportProgressBar->value(), 2);
  QVERIFY(!QApplication::overrideCursor());
  QVERIFY(!qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()));
}

// The .moc include after this line is needed because TestExport has Q_OBJECT but is declared in a
// .cpp file, so its generated code must be compiled where the class is visible.
FALVANE_GUI_TEST_MAIN(TestExport)
#include "test_export.moc"
