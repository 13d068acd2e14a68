// The window and falvane-export take the same images the same way: one table of files through
// the window's list and "Exporter", and through the batch command; the same admission or
// refusal, the same refusal text, and for an admitted image the same bytes in the export file.
// Also every transfer syntax the batch refuses, and why.
#include "french_messages.h"
#include "dicom_file.h"
#include "falvane_window.h"
#include "modal_answerer.h"
#include "window_fixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QSurfaceFormat>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include <filesystem>
#include <fstream>

namespace {

// Three discs, in the form the ROI files take: a header line, then one line per disc. Both roads
// must find this same set in the ROIs folder, since a difference in the set would show as a
// difference in the exported bytes.
const char* const kSet = "ROI,x,y,radius\n1,0,1,0.5\n2,-1,1,0.5\n3,1,1.5,0.4\n";

// A picture with texture, so that means and deviations are not round or zero: the values run from
// 1000 to 1049. At x 3, y 4 the sum is 21 + 52 = 73, which leaves 23, so the pixel is 1023. The
// exposure tag is in µAs: 80000 is 80 mAs.
DicomFixture goodImage() {
  DicomFixture image = smallImage();
  image.set(0x0008, 0x0080, "Centre").set(0x0018, 0x1153, "80000").set(0x0018, 0x1000, "SN42");
  image.pixel = [](unsigned x, unsigned y) { return 1000 + (x * 7 + y * 13) % 50; };
  return image;
}

struct Run {
  int status;
  QStringList report;  // the lines of standard error
};

// falvane-export in `folder` with no display, in the test's own locale.
Run runExport(const std::string& folder, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(folder));
  process.start(QStringLiteral(FALVANE_EXPORT_PATH), arguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          messagesOf(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts)};
}

}  // namespace

class TestParity : public QObject {
  Q_OBJECT

private slots:
  void windowAndBatchAgree_data();
  void windowAndBatchAgree();
  void batchRefusesTransferSyntaxes_data();
  void batchRefusesTransferSyntaxes();
};

void TestParity::windowAndBatchAgree_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("admitted");
  QTest::newRow("good image") << "good" << "images/good.dcm" << true;
  QTest::newRow("for presentation") << "presentation" << "images/presentation.dcm" << false;
  QTest::newRow("JPEG Lossless") << "lossless" << "images/lossless.dcm" << false;
  QTest::newRow("unsupported transfer syntax") << "mpeg2" << "images/mpeg2.dcm" << false;
  QTest::newRow("cut file") << "cut" << "images/cut.dcm" << false;
  QTest::newRow("missing file") << "missing" << "images/missing.dcm" << false;
  // The bytes are those of the good image, so the name alone brings the refusal; the last row,
  // with the same stem and no suffix, is admitted.
  QTest::newRow(".DCM") << "good" << "images/IMG0001.DCM" << false;
  QTest::newRow("accents in the name and the folder") << "good" << "Contrôle qualité/mammo été.dcm" << true;
  QTest::newRow("no suffix") << "good" << "images/IMG0001" << true;
}

void TestParity::windowAndBatchAgree() {
  QFETCH(QString, kind);
  QFETCH(QString, name);
  QFETCH(bool, admitted);
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSet);
  fixture.show();
  const QString path = QString::fromStdString(fixture.folder) + "/" + name;
  const std::string file = QFile::encodeName(path).toStdString();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  DicomFixture image = goodImage();
  if (kind == "presentation")
    image.sopClass = "1.2.840.10008.5.1.4.1.1.1.2";
  else if (kind == "lossless")
    image.transferSyntax = "1.2.840.10008.1.2.4.70";
  else if (kind == "mpeg2") {
    image.transferSyntax = "1.2.840.10008.1.2.4.100";
    image.pixelDataBytes = std::string(300 * 240 * 2, '\0');
  }
  if (kind != "missing")
    image.write(file);
  if (kind == "cut")
    std::filesystem::resize_file(file, 140);

  // The window: the file added to the list, the box answered if it comes.
  QString windowRefusal;
  {
    ModalAnswerer answerer;
    if (!admitted)
      answerer.answerBox(QMessageBox::Ok);
    fixture.window().addFiles({path}, false);
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(int(fixture.window().getFiles().size()), admitted ? 1 : 0);
    if (!admitted) {
      QCOMPARE(int(answerer.boxes.size()), 1);
      windowRefusal = answerer.boxes.front().text;
    }
  }

  // The batch, given the same path.
  const Run run = runExport(fixture.folder, {"-o", "batch.csv", path});
  if (!admitted) {
    QCOMPARE(run.status, 1);
    QCOMPARE(run.report.size(), 2);
    QCOMPARE(run.report[0], path + ": " + messagesOf(windowRefusal).replace('\n', ' '));
    QCOMPARE(run.report[1],
             QStringLiteral("falvane-export : 0 image exportée, 1 refusée, 0 en échec ; fichier inchangé : batch.csv"));
    return;
  }
  QCOMPARE(run.report, QStringList{"falvane-export : 1 image exportée, 0 refusée, 0 en échec ; fichier : batch.csv"});
  QCOMPARE(run.status, 0);

  // The window's "Exporter", the file dialog answered with the window's own file.
  ModalAnswerer answerer;
  const QString windowFile = QString::fromStdString(fixture.path("window.csv"));
  answerer.handleDialog([&windowFile](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    typeFileName(dialog, windowFile);
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  answerer.answerBox(QMessageBox::Ok);
  fixture.window().onExportBtnClick();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(answerer.boxes.back().text, QStringLiteral("Exportation effectuée avec succès\n") + windowFile);
  const std::string windowBytes = readFileBytes(windowFile.toStdString());
  const std::string batchBytes = readFileBytes(fixture.path("batch.csv"));
  QVERIFY(windowBytes.find("\r\nMoyenne;") != std::string::npos);
  QCOMPARE(QString::fromLatin1(batchBytes.c_str()).split("\r\n"), QString::fromLatin1(windowBytes.c_str()).split("\r\n"));
  QCOMPARE(batchBytes, windowBytes);
}

void TestParity::batchRefusesTransferSyntaxes_data() {
  QTest::addColumn<QString>("syntax");
  QTest::addColumn<bool>("compressed");  // refused as compressed; otherwise as unreadable
  QTest::newRow("JPEG Lossless .70") << "1.2.840.10008.1.2.4.70" << true;
  QTest::newRow("deflated") << "1.2.840.10008.1.2.1.99" << false;
  QTest::newRow("JPEG Extended .51 is read; .52 is not") << "1.2.840.10008.1.2.4.52" << false;
  QTest::newRow("JPEG 2000 Part 2") << "1.2.840.10008.1.2.4.92" << false;
  QTest::newRow("MPEG2") << "1.2.840.10008.1.2.4.100" << false;
  // Written as Explicit VR Little Endian, then its UID changed in the file meta information to
  // one of the same length that no one has defined.
  QTest::newRow("unknown UID") << "1.2.840.10008.1.2.7" << false;
}

void TestParity::batchRefusesTransferSyntaxes() {
  QFETCH(QString, syntax);
  QFETCH(bool, compressed);
  const std::string folder = makeTempFolder();
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << kSet;
  const std::string path = folder + "/image.dcm";
  DicomFixture image = goodImage();
  image.transferSyntax = syntax.toStdString();
  const bool unknown = syntax == "1.2.840.10008.1.2.7";
  if (unknown)
    image.transferSyntax = "1.2.840.10008.1.2.1";
  else if (!compressed && syntax != "1.2.840.10008.1.2.1.99")
    image.pixelDataBytes = std::string(300 * 240 * 2, '\0');  // no codec makes them: the bytes as they are
  image.write(path);
  if (unknown) {
    std::string bytes = readFileBytes(path);
    // The length 20 takes in the zero byte that pads the 19-character UID to an even length. A
    // longer UID that starts the same way is therefore not matched, and replacing 19 characters
    // leaves the padding and every length in the file as they were.
    const std::size_t at = bytes.find(std::string("1.2.840.10008.1.2.1\0", 20));
    QVERIFY(at != std::string::npos);
    bytes.replace(at, 19, syntax.toStdString());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Proves that the file really carries the UID of this row, so that the refusal below is about
  // that syntax and not about another one the fixture might have written.
  QCOMPARE(readFileBytes(path).find(syntax.toStdString()) != std::string::npos, true);

  const Run run = runExport(folder, {"-o", "out.csv", QString::fromStdString(path)});
  const QString p = QString::fromStdString(path);
  const QString why = compressed ? "L'image: " + p + " n'a pas été chargée car elle est au format compressée"
                                 : "Impossible de lire le fichier " + p + " : syntaxe de transfert " + syntax +
                                       " non prise en charge";
  // The list stands in parentheses because the macro would otherwise split its arguments at the
  // comma inside the braces.
  QCOMPARE(run.report, (QStringList{p + ": " + why,
                                    "falvane-export : 0 image exportée, 1 refusée, 0 en échec ; fichier inchangé : out.csv"}));
  QCOMPARE(run.status, 1);
  std::filesystem::remove_all(folder);
}

FALVANE_GUI_TEST_MAIN(TestParity)
#include "test_parity.moc"
