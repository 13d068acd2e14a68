// The viewer pipeline: quarter turns checked by their pixels, window/level and MONOCHROME1
// inversion, read errors, the display in the window and its reset.
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "examination.h"
#include "falvane_error.h"
#include "stored_pixels.h"
#include "falvane_window.h"
#include "window_form.h"
#include "window_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSurfaceFormat>
#include <QTest>
#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGDCMImageReader2.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageActor.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageData.h>
#include <vtkImageViewer2.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRegularPolygonSource.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

// The data tables carry these values as int, and turnChoice compares them with the int value of
// chooseQuarterTurn's result, so the order here must follow that of QuarterTurn.
enum Turn { None, CounterClockwise, Clockwise };

// Builds a new reader at each call, so a file written again under the same path is read again and
// not taken from an earlier result.
vtkSmartPointer<vtkImageData> readAsDelivered(const std::string& path) {
  vtkNew<vtkGDCMImageReader2> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  // The smart pointer takes its own reference to the output, which keeps the image alive once the
  // local reader is destroyed on return.
  vtkSmartPointer<vtkImageData> image = reader->GetOutput();
  return image;
}

// An image examined and drawn in a widget of its own, as the window draws it.
struct Shown {
  // Runs the two stages in the order they depend on each other: examineImage works on the still
  // empty pixels, then display receives the same pixels with the examination made from them. The
  // widget gets its size before the viewer draws into it.
  Shown(const std::string& path, const std::string& roiFile) : file(path) {
    ExaminationSettings settings;
    settings.rois.files = {roiFile};
    examination = examineImage(file, settings, pixels, WithUniformity::Yes, true);
    widget.resize(300, 300);
    viewer.display(file, pixels, examination, &widget);
  }
  // Members are built in this order and destroyed in reverse. The file must come first because the
  // constructor's body reads it, and the viewer last so that it goes away while the widget, the
  // pixels and the examination it was given still exist.
  const DicomFile file;
  StoredPixels pixels;
  Examination examination;
  QVTKOpenGLNativeWidget widget;
  DicomViewer viewer;
};

// The mean grey of the middle of a view, where the picture is, circles and numbers left out:
// 0 black, 1 white.
double meanGrey(const QImage& shot) {
  // Samples one pixel in three, both ways, in the middle third of the view. A shot of 300 x 300
  // gives x and y from 100 to 199, so 34 x 34 = 1156 samples at most.
  double sum = 0;
  int count = 0;
  for (int y = shot.height() / 3; y < shot.height() * 2 / 3; y += 3)
    for (int x = shot.width() / 3; x < shot.width() * 2 / 3; x += 3) {
      const QRgb pixel = shot.pixel(x, y);
      // Equal red, green and blue mark the picture; the coloured overlays fail this test and count
      // neither in the sum nor in the divisor.
      if (qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel)) {
        sum += qGray(pixel);
        ++count;
      }
    }
  // With no grey pixel at all the result is 0, the same as for a black view, so callers that ask
  // for a minimum grey fail in both cases.
  return count ? sum / count / 255.0 : 0.0;
}

// Every pixel is its own: the corners and the orientation can be told apart.
DicomFixture distinctPixels(unsigned columns, unsigned rows) {
  DicomFixture fixture;
  fixture.columns = columns;
  fixture.rows = rows;
  fixture.spacing("0.5");
  // Values stay unique up to 100 columns: in a 5 x 3 image the last pixel holds 1000 + 4 + 200 =
  // 1204. From 101 columns on they repeat, x = 100 in row 0 giving 1100 like x = 0 in row 1. Tests
  // that need another pattern replace this function after the call.
  fixture.pixel = [](unsigned x, unsigned y) { return 1000.0 + x + 100.0 * y; };
  return fixture;
}

}  // namespace

class TestViewer : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { folder = makeTempFolder(); }
  void cleanupTestCase() { std::filesystem::remove_all(folder); }
  void turnChoice_data();
  void turnChoice();
  void orientImageByPixels_data();
  void orientImageByPixels();
  void turnBySamplesMatchesTheCubicReslice_data();
  void turnBySamplesMatchesTheCubicReslice();
  void windowLevelAndMonochrome1();
  void everyPictureIsVisible_data();
  void everyPictureIsVisible();
  void mouseWindowLevelReachesThePicture();
  void errorObserverKeepsTheTexts();
  void unreadablePixelsThrowThePath();
  void displayFillsTheViewAndResetBlanksIt();
  void circlesLieOverTheMeasuredDiscs_data();
  void circlesLieOverTheMeasuredDiscs();
  void overlayActors();
  void overlaysMoveWithTheirActors();
  void mapColourRange_data();
  void mapColourRange();
  void eachMapNeedsItsOwnFigures();
  void uniformityMapLiesOverItsSamples_data();
  void uniformityMapLiesOverItsSamples();

private:
  // A set with one small disc near the chest wall, for the images of a few pixels.
  std::string roiFile() const {
    const std::string path = folder + "/tiny CR et DR(18x24).csv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << "ROI,x,y,radius\n1,0,0.1,0.05\n";
    return path;
  }
  std::string folder;
};

// The three texts are the patient orientation, the image laterality and the laterality, in the
// order chooseQuarterTurn takes them. The doubled backslash is one character in the value, the
// separator DICOM puts between the two directions.
void TestViewer::turnChoice_data() {
  QTest::addColumn<QString>("po");
  QTest::addColumn<QString>("il");
  QTest::addColumn<QString>("l");
  QTest::addColumn<bool>("portrait");
  QTest::addColumn<int>("turn");
  // Rows that differ in one input show what decides: P\L with image laterality R turns clockwise
  // without a laterality, but not at all once the laterality is R too.
  QTest::newRow("P\\L, R, no laterality") << "P\\L" << "R" << "" << false << int(Clockwise);
  QTest::newRow("P\\FL, R, no laterality") << "P\\FL" << "R" << "" << true << int(Clockwise);
  QTest::newRow("P\\L, R, laterality R") << "P\\L" << "R" << "R" << false << int(None);
  QTest::newRow("P\\FL, L") << "P\\FL" << "L" << "" << true << int(None);
  QTest::newRow("A\\R, L, no laterality") << "A\\R" << "L" << "" << false << int(CounterClockwise);
  QTest::newRow("A\\FR, L, L") << "A\\FR" << "L" << "L" << false << int(Clockwise);
  QTest::newRow("A\\R, L, R") << "A\\R" << "L" << "R" << false << int(None);
  QTest::newRow("A\\R, R, L") << "A\\R" << "R" << "L" << false << int(CounterClockwise);
  // For an orientation that is neither of the known pairs, the shape decides here: the same texts
  // turn a portrait image and leave a landscape one as it is. The two rows after these turn a
  // landscape image, because of laterality R or image laterality R.
  QTest::newRow("other, L, none, portrait") << "" << "L" << "" << true << int(CounterClockwise);
  QTest::newRow("other, L, none, landscape") << "" << "L" << "" << false << int(None);
  QTest::newRow("other, L, R") << "X" << "L" << "R" << false << int(CounterClockwise);
  QTest::newRow("other, R") << "" << "R" << "" << false << int(CounterClockwise);
}

void TestViewer::turnChoice() {
  QFETCH(QString, po);
  QFETCH(QString, il);
  QFETCH(QString, l);
  QFETCH(bool, portrait);
  QFETCH(int, turn);
  // Only the comparison of the two sizes matters for the shape: 30 rows by 24 columns is portrait,
  // 24 by 30 landscape.
  const float rows = portrait ? 30.0f : 24.0f;
  const float columns = portrait ? 24.0f : 30.0f;
  QCOMPARE(int(chooseQuarterTurn(po.toStdString(), il.toStdString(), l.toStdString(), rows, columns)), turn);
}

// These texts go through a written file and quarterTurnOf, unlike those of turnChoice, so the rows
// with spaces check that padding around or inside a value does not change the turn.
void TestViewer::orientImageByPixels_data() {
  QTest::addColumn<QString>("po");
  QTest::addColumn<QString>("il");
  QTest::addColumn<QString>("l");
  QTest::addColumn<bool>("portrait");
  QTest::addColumn<int>("turn");
  QTest::newRow("portrait turned counter-clockwise") << "" << "R" << "" << true << int(CounterClockwise);
  QTest::newRow("landscape turned counter-clockwise") << "A\\R" << "R" << "" << false << int(CounterClockwise);
  QTest::newRow("landscape turned clockwise, spaces in texts") << "P\\ L " << " R" << "" << false << int(Clockwise);
  QTest::newRow("portrait turned clockwise") << "P\\L" << "R" << "" << true << int(Clockwise);
  QTest::newRow("identity reslice") << "A\\R" << "L" << "R" << false << int(None);
  QTest::newRow("other orientation, padded laterality") << "" << "L" << "L " << true << int(CounterClockwise);
}

// Turns a tiny image and looks up, for each output sample, the input sample it must have come
// from. The expected turn is written out as coordinates here, so a mirrored or wrongly directed
// result cannot pass.
void TestViewer::orientImageByPixels() {
  QFETCH(QString, po);
  QFETCH(QString, il);
  QFETCH(QString, l);
  QFETCH(bool, portrait);
  QFETCH(int, turn);
  // distinctPixels takes columns first: the portrait image is 3 wide and 5 high.
  DicomFixture fixture = portrait ? distinctPixels(3, 5) : distinctPixels(5, 3);
  fixture.setRaw(0x0020, 0x0020, po.toStdString()).setRaw(0x0020, 0x0062, il.toStdString());
  // An empty text means the laterality is not written at all, rather than written with an empty
  // value.
  if (!l.isEmpty())
    fixture.setRaw(0x0020, 0x0060, l.toStdString());
  const std::string path = folder + "/orient.dcm";
  fixture.write(path);
  DicomFile file(path);
  vtkSmartPointer<vtkImageData> input = readAsDelivered(path);

  vtkSmartPointer<vtkImageData> output = turnBySamples(input, quarterTurnOf(file));
  QVERIFY(output);

  int in[3], out[3];
  input->GetDimensions(in);
  output->GetDimensions(out);
  // d0 is the input's width and d1 its height. The 3 x 5 portrait image must come out 6 x 4, the 5
  // x 3 landscape one stays 5 x 3 even when turned.
  const int d0 = in[0], d1 = in[1];
  // A portrait image is resliced to rows + 1 samples wide and columns + 1 high.
  QCOMPARE(out[0], portrait ? d1 + 1 : d0);
  QCOMPARE(out[1], portrait ? d0 + 1 : d1);
  for (int q = 0; q < out[1]; ++q) {
    for (int p = 0; p < out[0]; ++p) {
      int x = p, y = q;
      // Goes backwards from output (p, q) to input (x, y). In the 3 x 5 image turned
      // counter-clockwise, output (0, 0) comes from input (0, 4) and output (4, 2) from input (2,
      // 0).
      if (turn == CounterClockwise) {
        x = q;
        y = d1 - 1 - p;
      } else if (turn == Clockwise) {
        x = d0 - 1 - q;
        y = p;
      }
      // Output samples with no source must be 0. For the 3 x 5 image these are the extra column p
      // = 5, where y = -1, and the extra row q = 3, where x = 3. A turned 5 x 3 image keeps its
      // size, so its columns p = 3 and 4 are empty and part of the input is not shown.
      const bool inside = x >= 0 && x < d0 && y >= 0 && y < d1;
      const double expected = inside ? input->GetScalarComponentAsDouble(x, y, 0, 0) : 0.0;
      QCOMPARE(output->GetScalarComponentAsDouble(p, q, 0, 0), expected);
    }
  }
}

void TestViewer::turnBySamplesMatchesTheCubicReslice_data() {
  QTest::addColumn<QString>("spacing");
  QTest::addColumn<int>("columns");
  QTest::addColumn<int>("rows");
  // Four spacings by two shapes make eight rows, each shape being tried both as landscape and as
  // portrait.
  for (const char* spacing : {"0.085", "0.1", "0.07", "0.5"})
    for (const auto& [columns, rows] : {std::pair<int, int>{97, 61}, {61, 97}})
      QTest::addRow("%s, %d x %d", spacing, columns, rows) << spacing << columns << rows;
}

// Holds the direct copy of samples to the result of turnByReslice, byte for byte, for the three
// turns. A change to either function that moves, rounds or interpolates a single sample makes them
// differ.
void TestViewer::turnBySamplesMatchesTheCubicReslice() {
  QFETCH(QString, spacing);
  QFETCH(int, columns);
  QFETCH(int, rows);
  DicomFixture fixture = distinctPixels(columns, rows);
  fixture.spacing(spacing.toStdString());
  // Neighbours get very different values, so a sample shifted by one or blended with the next
  // cannot go unnoticed: (1, 0) holds 7919 and (0, 1) holds 104729 - 65536 = 39193. The remainder
  // keeps values within 16 bits.
  fixture.pixel = [](unsigned x, unsigned y) { return (x * 7919 + y * 104729) % 65536; };
  const std::string path = folder + "/samples.dcm";
  fixture.write(path);
  vtkSmartPointer<vtkImageData> input = readAsDelivered(path);
  for (QuarterTurn turn : {QuarterTurn::None, QuarterTurn::CounterClockwise, QuarterTurn::Clockwise}) {
    vtkSmartPointer<vtkImageData> moved = turnBySamples(input, turn);
    vtkSmartPointer<vtkImageData> resliced = turnByReslice(input, turn);
    QVERIFY(moved);
    int movedExtent[6], reslicedExtent[6];
    moved->GetExtent(movedExtent);
    resliced->GetExtent(reslicedExtent);
    // Compares the six extent numbers at once. Extent, scalar type and spacing come before the
    // samples, because equal bytes mean the same picture only if they are laid out the same way.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(movedExtent), sizeof movedExtent),
             QByteArray(reinterpret_cast<char*>(reslicedExtent), sizeof reslicedExtent));
    QCOMPARE(moved->GetScalarType(), resliced->GetScalarType());
    QCOMPARE(moved->GetSpacing()[0], resliced->GetSpacing()[0]);
    // Copies the sample buffer as raw bytes. Its length is points times the size of one scalar,
    // which covers the whole buffer for images of one component, as these are.
    const auto bytes = [](vtkImageData* image) {
      return QByteArray(static_cast<const char*>(image->GetScalarPointer()),
                        int(image->GetNumberOfPoints() * image->GetScalarSize()));
    };
    QVERIFY(bytes(moved) == bytes(resliced));
  }

  // Unequal spacings are left to the reslice, which interpolates.
  fixture.spacing("0.1\\0.2");
  fixture.write(path);
  QVERIFY(!turnBySamples(readAsDelivered(path), QuarterTurn::CounterClockwise));
}

// Checks that the inversion lies in the sign of the window alone: the level and the range of the
// displayed data must be the same for both photometric interpretations.
void TestViewer::windowLevelAndMonochrome1() {
  for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
    DicomFixture fixture = distinctPixels(8, 6);
    fixture.photometric = photometric;
    // One pixel holds the minimum 100 and the opposite corner the maximum 4000, the rest lie from
    // 2000 to 2007. The window expected below is the full range, 4000 - 100 = 3900, and the level
    // its middle, (100 + 4000) / 2 = 2050.
    fixture.pixel = [](unsigned x, unsigned y) { return x == 0 && y == 0 ? 100.0 : x == 7 && y == 5 ? 4000.0 : 2000.0 + x; };
    fixture.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
    const std::string path = folder + "/window.dcm";
    fixture.write(path);
    Shown shown(path, roiFile());
    vtkImageViewer2* imageViewer = shown.viewer.getImageViewer();
    // MONOCHROME1 is shown through a negative window on the stored values: low values light.
    const bool inverted = QByteArray(photometric) == "MONOCHROME1";
    QCOMPARE(imageViewer->GetColorWindow(), inverted ? -3900.0 : 3900.0);
    QCOMPARE(imageViewer->GetColorLevel(), 2050.0);
    // The picture is the stored values, not an inverted copy (the view is not on screen: its
    // pipeline is brought up to date by hand).
    imageViewer->GetWindowLevel()->Update();
    double shownRange[2];
    imageViewer->GetInput()->GetScalarRange(shownRange);
    QCOMPARE(shownRange[0], 100.0);
    QCOMPARE(shownRange[1], 4000.0);
  }
}

void TestViewer::everyPictureIsVisible_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("flat 16-bit") << "flat";
  QTest::newRow("8-bit after 16-bit") << "8-bit";
  QTest::newRow("8-bit MONOCHROME1 twin") << "8-bit MONOCHROME1";
  QTest::newRow("signed 16-bit") << "signed";
}

// Displays a first image, then one of the given kind in the same window, and measures what is
// really drawn with a grab of the widget. A window or level carried over from the first image
// would show as a mean grey out of range.
void TestViewer::everyPictureIsVisible() {
  QFETCH(QString, kind);
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,2,1\n");
  fixture.show();
  FalvaneUI& window = fixture.window();
  QVTKOpenGLNativeWidget* widget = window.form()->vtkWidget;
  // A 16-bit image first, whose window would leave the next picture black if it stayed.
  DicomFixture before = distinctPixels(400, 300);
  before.spacing("0.1").set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // Values run from 20000 to 23990, far above those of the pictures that follow, which reach 3000
  // at most.
  before.pixel = [](unsigned x, unsigned) { return 20000.0 + 10.0 * x; };
  window.addFiles({QString::fromStdString(fixture.writeImage("before.dcm", before))}, false);

  const auto picture = [&](const std::string& photometric) {
    DicomFixture image = distinctPixels(400, 300);
    image.spacing("0.1").set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
    image.photometric = photometric;
    const bool inverted = photometric == "MONOCHROME1";
    if (kind == "flat") {
      image.pixel = [](unsigned, unsigned) { return 3000.0; };
    } else if (kind == "signed") {
      image.pixelSigned = true;
      // The signed picture holds 300 to 499, a narrow range that reads as mid grey only if the
      // window follows the data.
      image.pixel = [](unsigned x, unsigned y) { return 300.0 + (x * 7919 + y * 104729) % 200; };
    } else {
      image.bitsAllocated = 8;
      // Values lie from 80 to 179. The inverted twin stores 255 minus each of them, so 175 down to
      // 76, and stays within 8 bits.
      image.pixel = [inverted](unsigned x, unsigned y) {
        const double value = 80.0 + (x * 7919 + y * 104729) % 100;
        return inverted ? 255.0 - value : value;
      };
    }
    // The name holds both the photometric interpretation and the kind, so the twin has a path of
    // its own and isDisplayed can tell it from the picture shown before it.
    const std::string path = fixture.writeImage(photometric + "-" + kind.toStdString() + ".dcm", image);
    window.addFiles({QString::fromStdString(path)}, false);
    // A null image reports that the file is not displayed. QVERIFY cannot be used here, since on
    // failure it returns without a value and this lambda must return an image.
    return window.getViewer()->isDisplayed(path) ? widget->grab().toImage() : QImage();
  };
  const QImage shot = picture("MONOCHROME2");
  QVERIFY(!shot.isNull());
  const double grey = meanGrey(shot);
  // A uniform black view gives 0 and a white one 1; the wide band between accepts any readable
  // picture without fixing its exact grey.
  QVERIFY2(grey > 0.25 && grey < 0.75, qPrintable(QStringLiteral("mean grey %1").arg(grey)));
  if (kind.contains("MONOCHROME1")) {
    // The twin stores every value turned over: drawn turned over again, it is the same picture,
    // pixel by pixel, not only on average.
    const QImage twin = picture("MONOCHROME1");
    // The sizes must agree first, because the loop reads the twin at coordinates taken from the
    // first shot.
    QCOMPARE(twin.size(), shot.size());
    double difference = 0;
    int count = 0;
    for (int y = shot.height() / 3; y < shot.height() * 2 / 3; y += 2)
      for (int x = shot.width() / 3; x < shot.width() * 2 / 3; x += 2, ++count)
        difference += std::abs(qGray(twin.pixel(x, y)) - qGray(shot.pixel(x, y))) / 255.0;
    // 0.02 of the full scale is about 5 grey levels out of 255, on average over the sampled
    // pixels.
    QVERIFY2(difference / count < 0.02, qPrintable(QStringLiteral("mean difference %1").arg(difference / count)));
  }
}

void TestViewer::mouseWindowLevelReachesThePicture() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,2,1\n");
  fixture.show();
  FalvaneUI& window = fixture.window();
  QVTKOpenGLNativeWidget* widget = window.form()->vtkWidget;
  DicomFixture image = distinctPixels(400, 300);
  image.spacing("0.1").set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // A gradient from 1000 to 2995 across the picture, so that a change of level moves the grey of
  // many pixels.
  image.pixel = [](unsigned x, unsigned) { return 1000.0 + 5.0 * x; };
  window.addFiles({QString::fromStdString(fixture.writeImage("gradient.dcm", image))}, false);
  // Both the grey and the level are taken before the drag; the grab draws the widget, so the value
  // is that of the picture as first displayed.
  const double before = meanGrey(widget->grab().toImage());
  const double levelBefore = window.getViewer()->getImageViewer()->GetColorLevel();
  // A drag with the left button changes the window and the level, as in every VTK image view.
  const QPoint centre = widget->rect().center();
  // The moves are sent to the widget itself, the button held: QTest would move the display's
  // pointer, whose events may come after the release on a slow machine.
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, centre);
  // Ten moves of 12 pixels straight down end at 120 below the centre, where the button is
  // released. VTK's image interaction ties the vertical movement to the level, which is why the
  // level is what is checked.
  for (int step = 1; step <= 10; ++step) {
    const QPoint at = centre + QPoint(0, 12 * step);
    // A move is caused by no button, hence NoButton, while the held one is named in the next
    // argument; without it the event would not describe a drag.
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and returns when the widget has handled the move, so the ten
    // moves come before the release.
    QApplication::sendEvent(widget, &move);
  }
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, centre + QPoint(0, 120));
  QVERIFY(window.getViewer()->getImageViewer()->GetColorLevel() != levelBefore);
  const double after = meanGrey(widget->grab().toImage());
  // The level alone could change without reaching the screen, so the drawn grey must move too, by
  // more than 0.05 of the full scale.
  QVERIFY2(std::abs(after - before) > 0.05, qPrintable(QStringLiteral("mean grey %1, then %2").arg(before).arg(after)));
}

// Calls Execute by hand, as VTK would when an event is raised, and checks that flags and texts are
// kept apart for warnings and errors.
void TestViewer::errorObserverKeepsTheTexts() {
  vtkNew<ErrorObserver> observer;
  QVERIFY(!observer->hasError && !observer->hasWarning);
  // An array and not a literal pointer, because VTK passes call data as a non-const void pointer.
  char warning[] = "careful";
  observer->Execute(nullptr, vtkCommand::WarningEvent, warning);
  observer->Execute(nullptr, vtkCommand::ModifiedEvent, warning);
  QVERIFY(observer->hasWarning);
  QVERIFY(!observer->hasError);
  QCOMPARE(observer->warningMessage, std::string("careful"));
  // An error without a text still sets the flag and leaves an empty message. Callers must
  // therefore test hasError and not whether the message is empty.
  observer->Execute(nullptr, vtkCommand::ErrorEvent, nullptr);
  QVERIFY(observer->hasError);
  QCOMPARE(observer->errorMessage, std::string());
}

void TestViewer::unreadablePixelsThrowThePath() {
  const std::string roiFile = folder + "/set CR et DR(18x24).csv";
  std::ofstream(roiFile) << "ROI,x,y,radius\n1,0,0.2,0.1\n";
  const std::string path = folder + "/damaged.dcm";
  writeDamagedImage(path, 64, 48, "0.1");

  // Opened outside the try block: the damaged file must still open, and only the examination,
  // which needs the pixels, is expected to throw.
  DicomFile file(path);
  ExaminationSettings settings;
  settings.rois.files = {roiFile};
  StoredPixels pixels;
  // Stays empty if nothing is thrown, so the comparison at the end fails in that case as well.
  QString thrown;
  try {
    examineImage(file, settings, pixels, WithUniformity::Yes, true);
  } catch (const FalvaneError& error) {
    QCOMPARE(error.kind(), FalvaneError::Kind::Unreadable);
    thrown = userText(error);
  }
  QCOMPARE(thrown, QString::fromStdString("Impossible de lire le fichier " + path + " : " + kDamagedImageReason));
}

void TestViewer::displayFillsTheViewAndResetBlanksIt() {
  WindowFixture fixture;
  fixture.writeRoiFile("CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,2,1\n");
  fixture.show();
  DicomFixture image = distinctPixels(400, 300);
  image.spacing("0.1");
  image.pixel = [](unsigned x, unsigned) { return 1000.0 + 10.0 * x; };
  const std::string path = fixture.writeImage("shown.dcm", image);
  fixture.window().addFiles({QString::fromStdString(path)}, false);

  FalvaneUI& window = fixture.window();
  QVTKOpenGLNativeWidget* widget = window.form()->vtkWidget;
  QVERIFY(window.getViewer()->isDisplayed(path));
  // One more character must be enough to make the answer no: the path has to match as a whole, not
  // as a beginning.
  QVERIFY(!window.getViewer()->isDisplayed(path + "x"));
  QCOMPARE(widget->renderWindow(), window.getViewer()->getImageViewer()->GetRenderWindow());
  // VTK's image interaction, with nothing on the right button.
  QVERIFY(widget->interactor()->HasObserver(vtkCommand::LeftButtonPressEvent));
  QVERIFY(!widget->interactor()->HasObserver(vtkCommand::RightButtonPressEvent));

  // Collects the distinct greys of one pixel in seven, both ways, over the whole widget. It serves
  // twice: many levels prove that a gradient is drawn, the single level 0 that the view is blank.
  auto greyLevels = [widget] {
    const QImage shot = widget->grab().toImage();
    QSet<int> levels;
    for (int y = 0; y < shot.height(); y += 7)
      for (int x = 0; x < shot.width(); x += 7)
        levels.insert(qGray(shot.pixel(x, y)));
    return levels;
  };
  QVERIFY2(greyLevels().size() > 20, "the displayed image shows a gradient");

  // A flat MONOCHROME1 field with noise shows a readable grey, not black: the middle of the view,
  // where the picture is, circles and numbers left out.
  for (const char* photometric : {"MONOCHROME1", "MONOCHROME2"}) {
    DicomFixture flat = distinctPixels(400, 300);
    flat.spacing("0.1").set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");  // not turned
    flat.photometric = photometric;
    // Noise from 2000 to 2999 spread evenly over the picture, so its mean should fall near the
    // middle grey whichever way the values are turned.
    flat.pixel = [](unsigned x, unsigned y) { return 2000.0 + (x * 7919 + y * 104729) % 1000; };
    const std::string flatPath = fixture.writeImage(std::string(photometric) + ".dcm", flat);
    window.addFiles({QString::fromStdString(flatPath)}, false);
    QVERIFY(window.getViewer()->isDisplayed(flatPath));
    const double grey = meanGrey(widget->grab().toImage());
    QVERIFY2(grey > 0.25 && grey < 0.75, qPrintable(QStringLiteral("%1: mean grey %2").arg(photometric).arg(grey)));
  }

  window.resetViewer();
  QVERIFY(!window.getViewer()->isDisplayed(path));
  // QCOMPARE needs both sides to have the same type, hence the cast to the base class.
  QCOMPARE(widget->renderWindow(), static_cast<vtkRenderWindow*>(window.getViewer()->getBlankRenderWindow()));
  // Lets the event loop run for a while, so that repaints still waiting after the reset are done
  // before the view is grabbed.
  QTest::qWait(50);
  // The overlays must be gone as well as the picture: a circle or number left behind would add a
  // level other than 0.
  QCOMPARE(greyLevels(), QSet<int>{0});
}

void TestViewer::circlesLieOverTheMeasuredDiscs_data() {
  QTest::addColumn<uint>("columns");
  QTest::addColumn<uint>("rows");
  QTest::addColumn<QString>("spacing");
  QTest::addColumn<QString>("orientation");  // patient orientation; image laterality L
  QTest::addColumn<int>("turn");
  QTest::newRow("landscape, not turned, 0.1") << 300u << 240u << "0.1" << "P\\L" << int(QuarterTurn::None);
  // The sizes go with the spacing so that the field stays about the same: 300 x 0.1 = 30 mm and
  // 352 x 0.085 = 29.92 mm.
  QTest::newRow("landscape, not turned, 0.085") << 352u << 282u << "0.085" << "P\\L" << int(QuarterTurn::None);
  QTest::newRow("portrait, counter-clockwise, 0.1") << 240u << 300u << "0.1" << "" << int(QuarterTurn::CounterClockwise);
  QTest::newRow("portrait, counter-clockwise, 0.085") << 282u << 352u << "0.085" << "" << int(QuarterTurn::CounterClockwise);
  QTest::newRow("portrait, clockwise, 0.1") << 240u << 300u << "0.1" << "A\\R" << int(QuarterTurn::Clockwise);
  QTest::newRow("landscape, counter-clockwise, 0.1") << 300u << 240u << "0.1" << "A\\R" << int(QuarterTurn::CounterClockwise);
  QTest::newRow("portrait, not turned, 0.1") << 240u << 300u << "0.1" << "P\\L" << int(QuarterTurn::None);
}

void TestViewer::circlesLieOverTheMeasuredDiscs() {
  QFETCH(uint, columns);
  QFETCH(uint, rows);
  QFETCH(QString, spacing);
  QFETCH(QString, orientation);
  QFETCH(int, turn);
  DicomFixture image = distinctPixels(columns, rows);
  image.spacing(spacing.toStdString()).set(0x0020, 0x0062, "L");
  if (!orientation.isEmpty())
    image.set(0x0020, 0x0020, orientation.toStdString());
  if (turn == int(QuarterTurn::Clockwise))
    image.set(0x0020, 0x0060, "L");
  const std::string path = folder + "/placed.dcm";
  image.write(path);
  const std::string roiFile = folder + "/placed CR et DR(18x24).csv";
  std::ofstream(roiFile) << "ROI,x,y,radius\n1,0,1,0.3\n2,-0.8,0.5,0.2\n3,0.9,1.8,0.25\n";
  DicomFile file(path);
  QCOMPARE(int(chooseQuarterTurn(orientation.remove(' ').toStdString(), "L",
                                 turn == int(QuarterTurn::Clockwise) ? "L" : "", file.getRows(),
                                 file.getColumns())),
           turn);
  Shown drawn(path, roiFile);
  const DicomViewer& viewer = drawn.viewer;
  QCOMPARE(viewer.getRois().size(), std::size_t(3));
  vtkImageData* shown = viewer.getImageViewer()->GetInput();
  vtkImageActor* actor = viewer.getImageViewer()->GetImageActor();
  // The picture is the stored image drawn turned: the disc's centre is turned sample (cx, cy),
  // stored where the turn takes it from.
  const TurnedView turned = turnedView(nullptr, VTK_UNSIGNED_SHORT, int(columns), int(rows),
                                       RowOrder::AsStored, QuarterTurn(turn));
  // The picture covers every stored sample, turned, and nothing else: a portrait image that is not
  // turned (and a landscape one that is) is drawn whole, beyond the frame its circles are placed in.
  const bool across = QuarterTurn(turn) != QuarterTurn::None;
  const double wholeWidth = across ? rows : columns, wholeHeight = across ? columns : rows;
  double bounds[6];
  actor->GetBounds(bounds);
  QCOMPARE(QVector<double>({bounds[0], bounds[1], bounds[2], bounds[3]}),
           QVector<double>({0.0, wholeWidth - 1.0, 0.0, wholeHeight - 1.0}));
  for (const Roi& roi : viewer.getRois()) {
    // Where the image actor draws the centre sample of the disc.
    double point[3];
    const std::ptrdiff_t stored = turned.first + roi.getCenterX() * turned.stepP + roi.getCenterY() * turned.stepQ;
    const int index[3] = {int(stored % columns), int(stored / columns), 0};
    shown->TransformIndexToPhysicalPoint(index, point);
    const double homogeneous[4] = {point[0], point[1], point[2], 1.0};
    double world[4];
    actor->GetMatrix()->MultiplyPoint(homogeneous, world);
    double circle[3];
    roi.getCircleActor()->GetPosition(circle);
    QVERIFY2(std::abs(circle[0] - world[0]) < 1e-6 && std::abs(circle[1] - world[1]) < 1e-6,
             qPrintable(QStringLiteral("ROI %1: circle at (%2, %3), centre sample drawn at (%4, %5)")
                            .arg(roi.getLabel()).arg(circle[0]).arg(circle[1]).arg(world[0]).arg(world[1])));
  }
}

void TestViewer::overlayActors() {
  // The window's picture puts turned sample (p, q) at world (p, q): the circle is at the disc's
  // centre, above the picture.
  vtkNew<vtkRenderer> renderer;
  {
    // Lives in an inner block while the renderer outlives it, so that the check after the block
    // sees what the destructor does: it must take both actors out of the renderer.
    Roi roi(RoiPlacement{7, 100.0, 1500, 599});
    QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 0);
    roi.attachRenderer(renderer);
    QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 2);
    vtkActor* circle = roi.getCircleActor();
    double position[3];
    circle->GetPosition(position);
    QCOMPARE(position[0], 1500.0);
    QCOMPARE(position[1], 599.0);
    QCOMPARE(position[2], 1.0);
    // Goes back from the actor through its mapper to the shape that feeds it; the cast gives null
    // if that is not a regular polygon.
    auto* source = vtkRegularPolygonSource::SafeDownCast(circle->GetMapper()->GetInputAlgorithm());
    QVERIFY(source);
    QCOMPARE(source->GetRadius(), 100.0);
    QCOMPARE(source->GetNumberOfSides(), 64);
    // Without the filled polygon only the outline is drawn, so the measured disc stays visible
    // inside it.
    QVERIFY(!source->GetGeneratePolygon());
    double colour[3];
    circle->GetProperty()->GetColor(colour);
    QCOMPARE(colour[2], 0.8);
    // Colour components are not negative, so a sum of 0 means that red and green are both 0.
    QCOMPARE(colour[0] + colour[1], 0.0);
    vtkActor* label = roi.getLabelActor();
    label->GetPosition(position);
    // The number starts 51 to the left of the centre and 50 below it, for a radius of 100, and is
    // scaled by 99.
    QCOMPARE(position[0], 1449.0);
    QCOMPARE(position[1], 549.0);
    QCOMPARE(position[2], 1.0);
    QCOMPARE(label->GetScale()[0], 99.0);

    // Attached again, the same two actors stay in the renderer.
    roi.attachRenderer(renderer);
    QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 2);
    QCOMPARE(roi.getCircleActor(), circle);
  }
  QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 0);
}

// Checks that actors follow their Roi when it is moved: they must neither leave the renderer nor
// be counted twice, and only the last owner removes them.
void TestViewer::overlaysMoveWithTheirActors() {
  vtkNew<vtkRenderer> renderer;
  Roi roi(RoiPlacement{3, 2.0, 5, 5});
  roi.attachRenderer(renderer);
  QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 2);
  {
    std::vector<Roi> many;
    // The emptied roi lives on to the end of the function, so the final count of 0 shows that its
    // actors went with the vector's element.
    many.push_back(std::move(roi));
    // Nothing is reserved, so the vector reallocates while it grows and moves elements that are
    // already attached.
    for (int i = 0; i < 20; ++i) {
      many.emplace_back(RoiPlacement{i, 1.0, 1, 1});
      many.back().attachRenderer(renderer);
    }
    // 21 elements with two actors each. A move that dropped the actors from the renderer would
    // give fewer.
    QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 42);
  }
  QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 0);
}

void TestViewer::mapColourRange_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<double>("bound");  // the setting the map is drawn to twice of
  QTest::addColumn<double>("range");
  // Each map its own setting: d_PV and d_SNR their tolerances, the local deviations artefact_pct.
  QTest::newRow("d_PV") << int(UniformityMap::Pv) << 12.0 << 24.0;
  QTest::newRow("d_SNR") << int(UniformityMap::Snr) << 20.0 << 40.0;
  QTest::newRow("local deviations") << int(UniformityMap::Artefacts) << 2.5 << 5.0;
  QTest::newRow("local deviations, no threshold") << int(UniformityMap::Artefacts) << 0.0 << 1.0;
}

void TestViewer::mapColourRange() {
  QFETCH(int, kind);
  QFETCH(double, bound);
  QFETCH(double, range);
  UniformityResult result;
  // Every setting apart, so that a map taking another's is caught.
  result.settings.tolerancePv = 12;
  result.settings.toleranceSnr = 20;
  result.settings.artefactPct = 2.5;
  const UniformityMap map = UniformityMap(kind);
  if (map == UniformityMap::Pv)
    result.settings.tolerancePv = bound;
  else if (map == UniformityMap::Snr)
    result.settings.toleranceSnr = bound;
  else
    result.settings.artefactPct = bound;
  QCOMPARE(UniformityOverlay::colourRange(result, map), range);
}

void TestViewer::eachMapNeedsItsOwnFigures() {
  // Squares without a local-deviation map (an image analysed before it had one), and a map
  // without squares: each map is drawn from its own figures only.
  vtkNew<vtkRenderer> renderer;
  UniformityResult squares;
  squares.gridColumns = squares.gridRows = 1;
  squares.rois.resize(1);
  squares.area = {0, 10, 0, 10};
  UniformityResult blocks;
  blocks.area = {0, 10, 0, 10};
  blocks.deviationMap.columns = blocks.deviationMap.rows = 2;
  blocks.deviationMap.p1 = blocks.deviationMap.q1 = 10;
  blocks.deviationMap.blockP = blocks.deviationMap.blockQ = 5;
  blocks.deviationMap.deviation = {0.5, -4.0, 0.0, 1.0};
  Artefact dust;
  dust.firstColumn = dust.lastColumn = 1;
  blocks.artefacts = {dust};
  UniformityOverlay overlay;
  for (const auto& [result, kind, shown] :
       {std::tuple{&squares, UniformityMap::Artefacts, false}, {&squares, UniformityMap::Pv, true},
        {&blocks, UniformityMap::Snr, false}, {&blocks, UniformityMap::Artefacts, true},
        {&blocks, UniformityMap::None, false}}) {
    overlay.show(renderer, *result, kind);
    QCOMPARE(overlay.isShown(), shown);
    // The blocks, the scale and the artefacts' outline; nothing left of a map shown before.
    if (kind == UniformityMap::Artefacts && shown)
      QCOMPARE(renderer->GetViewProps()->GetNumberOfItems(), 3);
  }
  QCOMPARE(renderer->GetViewProps()->GetNumberOfItems(), 0);
}

void TestViewer::uniformityMapLiesOverItsSamples_data() {
  QTest::addColumn<uint>("columns");
  QTest::addColumn<uint>("rows");
  QTest::addColumn<QString>("orientation");  // patient orientation; image laterality L
  QTest::addColumn<int>("turn");
  QTest::newRow("portrait, not turned") << 360u << 520u << "P\\L" << int(QuarterTurn::None);
  QTest::newRow("portrait, counter-clockwise") << 360u << 520u << "" << int(QuarterTurn::CounterClockwise);
  QTest::newRow("landscape, not turned") << 520u << 360u << "P\\L" << int(QuarterTurn::None);
  QTest::newRow("landscape, counter-clockwise") << 520u << 360u << "A\\R" << int(QuarterTurn::CounterClockwise);
}

void TestViewer::uniformityMapLiesOverItsSamples() {
  // A flat field of 18 x 26 cm at 0.5 mm with a patch 40 % darker near each end of its long
  // axis, 10 to 35 mm from one edge and 35 to 55 mm from the other (not mirrors of each other):
  // the map, drawn over the picture, shows each patch blue
  // (below the colour range) over the stored samples of that patch, wherever the turn puts them,
  // and the picture draws those samples. An image that is not turned is analysed whole.
  QFETCH(uint, columns);
  QFETCH(uint, rows);
  QFETCH(QString, orientation);
  QFETCH(int, turn);
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,5,1\n");
  fixture.window().resize(1024, 768);
  fixture.show();
  const bool portrait = rows > columns;
  // The patches, as stored (x, y): the long axis is y for a portrait image, x for a landscape one.
  const unsigned along = portrait ? rows : columns, across = portrait ? columns : rows;
  const auto inPatch = [=](unsigned x, unsigned y) {
    const unsigned a = portrait ? y : x, b = portrait ? x : y;
    const bool acrossMiddle = b >= across / 2 - 40 && b < across / 2 + 40;
    return acrossMiddle && ((a >= 20 && a < 70) || (a >= along - 110 && a < along - 70));
  };
  DicomFixture image = distinctPixels(columns, rows);
  image.set(0x0020, 0x0062, "L");
  if (!orientation.isEmpty())
    image.set(0x0020, 0x0020, orientation.toStdString());
  image.pixel = [inPatch](unsigned x, unsigned y) {
    const double noisy = 1000.0 + 20 * ((x + y) % 2);
    return inPatch(x, y) ? 0.6 * noisy : noisy;
  };
  FalvaneUI& window = fixture.window();
  window.addFiles({QString::fromStdString(fixture.writeImage("patches.dcm", image))}, false);
  QCOMPARE(int(quarterTurnOf(DicomFile(fixture.path("patches.dcm")))), turn);
  window.form()->mapCB->setCurrentIndex(int(UniformityMap::Pv));
  QTest::qWait(50);
  const DicomViewer& viewer = *window.getViewer();
  QVERIFY(viewer.getUniformityOverlay().isShown());
  const UniformityResult& result = *window.getExamination()->uniformity;
  QCOMPARE(result.storedWidth * result.storedHeight, int(columns * rows));
  vtkImageData* shown = viewer.getImageViewer()->GetInput();
  vtkImageActor* actor = viewer.getImageViewer()->GetImageActor();
  vtkRenderer* renderer = viewer.getImageViewer()->GetRenderer();
  QVTKOpenGLNativeWidget* widget = window.form()->vtkWidget;
  const QImage shot = widget->grabFramebuffer();
  const double ratio = widget->devicePixelRatioF();
  // Where the picture draws stored sample (x, y), and the colour on screen there.
  const auto drawnAt = [&](unsigned x, unsigned y, double world[4]) {
    double point[3];
    const int index[3] = {int(x), int(y), 0};
    shown->TransformIndexToPhysicalPoint(index, point);
    const double homogeneous[4] = {point[0], point[1], point[2], 1.0};
    actor->GetMatrix()->MultiplyPoint(homogeneous, world);
  };
  const auto colourAt = [&](const double world[4]) {
    renderer->SetWorldPoint(world[0], world[1], 0.0, 1.0);
    renderer->WorldToDisplay();
    const double* display = renderer->GetDisplayPoint();
    return shot.pixelColor(int(display[0] / ratio * shot.devicePixelRatioF()),
                           shot.height() - 1 - int(display[1] / ratio * shot.devicePixelRatioF()));
  };
  const auto blue = [](const QColor& c) { return c.blue() - c.red() > 80 && c.blue() - c.green() > 80; };
  int* extent = actor->GetDisplayExtent();
  int patchesSeen = 0;
  for (const unsigned a : {45u, along - 90}) {
    const unsigned x = portrait ? across / 2 : a, y = portrait ? a : across / 2;
    QVERIFY(inPatch(x, y));
    // The picture draws the patch's centre sample.
    QVERIFY2(int(x) >= extent[0] && int(x) <= extent[1] && int(y) >= extent[2] && int(y) <= extent[3],
             qPrintable(QStringLiteral("stored (%1, %2) outside the drawn extent %3..%4 x %5..%6")
                            .arg(x).arg(y).arg(extent[0]).arg(extent[1]).arg(extent[2]).arg(extent[3])));
    double world[4];
    drawnAt(x, y, world);
    // A square of the analysis lies over it, 40 % below the average.
    const auto over = std::find_if(result.rois.begin(), result.rois.end(), [&](const UniformityRoi& roi) {
      return world[0] >= roi.p && world[0] < roi.p + result.sideP && world[1] >= roi.q && world[1] < roi.q + result.sideQ;
    });
    QVERIFY(over != result.rois.end());
    QVERIFY2(over->dPv < -30, qPrintable(QString::number(over->dPv)));
    const QColor colour = colourAt(world);
    QVERIFY2(blue(colour), qPrintable(colour.name()));
    ++patchesSeen;
    // And the field beside the patch is at the average: no blue there.
    double besideWorld[4];
    drawnAt(portrait ? x - 80 : x, portrait ? y : y - 80, besideWorld);
    QVERIFY2(!blue(colourAt(besideWorld)), qPrintable(colourAt(besideWorld).name()));
  }
  QCOMPARE(patchesSeen, 2);
}

// The moc output is included after this because TestViewer, with its Q_OBJECT, is defined in a
// source and not in a header; it needs the complete class above it.
FALVANE_GUI_TEST_MAIN(TestViewer)
#include "test_viewer.moc"
