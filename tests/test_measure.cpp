// The measuring road on its own: the pixels as the program reads them, checked sample by sample
// against GDCM's VTK reader followed by the turn, and the discs measured through the turn.
// Runs without any display.
#include "falvane_error.h"
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "measurement.h"
#include "stored_pixels.h"
#include "turned_image.h"

#include <QTest>
#include <vtkGDCMImageReader2.h>
#include <vtkImageData.h>
#include <vtkNew.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <type_traits>

Q_DECLARE_METATYPE(std::function<void(DicomFixture&)>)

namespace {

template <typename T>
int vtkTypeOfSample() {
  if constexpr (std::is_same_v<T, unsigned char>) return VTK_UNSIGNED_CHAR;
  else if constexpr (std::is_same_v<T, signed char>) return VTK_SIGNED_CHAR;
  else if constexpr (std::is_same_v<T, unsigned short>) return VTK_UNSIGNED_SHORT;
  else if constexpr (std::is_same_v<T, short>) return VTK_SHORT;
  else if constexpr (std::is_same_v<T, int>) return VTK_INT;
  else return VTK_FLOAT;
}

struct TurnTags {
  QuarterTurn turn;
  const char* patientOrientation;
  const char* imageLaterality;
};
const TurnTags kTurns[] = {{QuarterTurn::None, "P\\L", "L"},
                           {QuarterTurn::CounterClockwise, "A\\R", "R"},
                           {QuarterTurn::Clockwise, "P\\L", "R"}};

// Every sample its own value, so that a sample read from the wrong place shows.
double distinct(unsigned x, unsigned y) { return 1000.0 + x + 37.0 * y; }

// The turned image as GDCM's VTK reader and the turn by samples give it: what the program
// measured on before it read the pixels itself.
vtkSmartPointer<vtkImageData> referenceTurn(const std::string& path, QuarterTurn turn) {
  vtkNew<vtkGDCMImageReader2> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkSmartPointer<vtkImageData> delivered = reader->GetOutput();
  // The turn takes samples by index: neither the Image Position, where the reader puts the
  // image, nor unequal spacings, which a reslice would interpolate across, move them.
  delivered->SetOrigin(0.0, delivered->GetOrigin()[1], 0.0);
  delivered->SetSpacing(1.0, 1.0, 1.0);
  return turnBySamples(delivered, turn);
}

bool sameSamples(vtkImageData* a, vtkImageData* b) {
  int da[3], db[3];
  a->GetDimensions(da);
  b->GetDimensions(db);
  return da[0] == db[0] && da[1] == db[1] && a->GetScalarType() == b->GetScalarType() &&
         std::memcmp(a->GetScalarPointer(), b->GetScalarPointer(),
                     static_cast<std::size_t>(a->GetNumberOfPoints()) * a->GetScalarSize()) == 0;
}

}  // namespace

class TestMeasure : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { folder = makeTempFolder(); }
  void cleanupTestCase() { std::filesystem::remove_all(folder); }
  void samplesEqualTheReference_data();
  void samplesEqualTheReference();
  void discsReadAloneMeasureAsTheReference_data() { samplesEqualTheReference_data(); }
  void discsReadAloneMeasureAsTheReference();
  void turnedSamplesLandWhereTheTurnPutsThem();
  void largeImagesReadInHalvesEqualTheReference_data();
  void largeImagesReadInHalvesEqualTheReference();
  void discsMeasureEverySampleOnce();
  void discsSideBySideGiveTheSameBits_data();
  void discsSideBySideGiveTheSameBits();
  void paddingIsNotMeasured();
  void readFailuresNameTheFile();

private:
  std::string folder;
};

void TestMeasure::samplesEqualTheReference_data() {
  QTest::addColumn<std::function<void(DicomFixture&)>>("change");
  using Change = std::function<void(DicomFixture&)>;
  QTest::newRow("16-bit landscape") << Change([](DicomFixture&) {});
  QTest::newRow("16-bit portrait") << Change([](DicomFixture& f) { std::swap(f.columns, f.rows); });
  QTest::newRow("8-bit") << Change([](DicomFixture& f) {
    f.bitsAllocated = 8;
    f.pixel = [](unsigned x, unsigned y) { return x + 5.0 * y; };
  });
  QTest::newRow("8-bit signed") << Change([](DicomFixture& f) {
    f.bitsAllocated = 8;
    f.pixelSigned = true;
    f.pixel = [](unsigned x, unsigned y) { return -100.0 + x + 5.0 * y; };
  });
  QTest::newRow("16-bit signed") << Change([](DicomFixture& f) {
    f.pixelSigned = true;
    f.pixel = [](unsigned x, unsigned y) { return -700.0 + x + 37.0 * y; };
  });
  QTest::newRow("32-bit") << Change([](DicomFixture& f) {
    f.bitsAllocated = 32;
    f.pixel = [](unsigned x, unsigned y) { return 3e9 + x + 37.0 * y; };
  });
  QTest::newRow("32-bit signed") << Change([](DicomFixture& f) {
    f.bitsAllocated = 32;
    f.pixelSigned = true;
    f.pixel = [](unsigned x, unsigned y) { return -2e9 + x + 37.0 * y; };
  });
  // Bits above the stored ones hold other data (overlays): they are not part of the value.
  QTest::newRow("12 of 16 bits, high bits set") << Change([](DicomFixture& f) {
    f.bitsStored = 12;
    f.pixel = [](unsigned x, unsigned y) { return (x + y) % 3 == 0 ? 0xF000 + distinct(x, y) : distinct(x, y); };
  });
  QTest::newRow("12 of 16 bits, signed") << Change([](DicomFixture& f) {
    f.bitsStored = 12;
    f.pixelSigned = true;
    f.pixel = [](unsigned x, unsigned y) { return (x + y) % 2 ? 4095.0 - x : -2048.0 + y; };
  });
  QTest::newRow("big endian") << Change([](DicomFixture& f) {
    f.transferSyntax = "1.2.840.10008.1.2.2";
    f.bitsStored = 14;
  });
  QTest::newRow("implicit little endian") << Change([](DicomFixture& f) { f.transferSyntax = "1.2.840.10008.1.2"; });
  QTest::newRow("JPEG 2000") << Change([](DicomFixture& f) { f.transferSyntax = "1.2.840.10008.1.2.4.90"; });
  QTest::newRow("JPEG 2000, 12 bits signed") << Change([](DicomFixture& f) {
    f.transferSyntax = "1.2.840.10008.1.2.4.90";
    f.bitsStored = 12;
    f.pixelSigned = true;
    f.pixel = [](unsigned x, unsigned y) { return -900.0 + x + 37.0 * y; };
  });
  QTest::newRow("JPEG-LS") << Change([](DicomFixture& f) { f.transferSyntax = "1.2.840.10008.1.2.4.80"; });
  QTest::newRow("RLE") << Change([](DicomFixture& f) { f.transferSyntax = "1.2.840.10008.1.2.5"; });
  QTest::newRow("MONOCHROME1") << Change([](DicomFixture& f) { f.photometric = "MONOCHROME1"; });
  // GDCM rescales the values of the classes that carry a modality rescale, not mammography's.
  QTest::newRow("rescale on mammography") << Change([](DicomFixture& f) {
    f.set(0x0028, 0x1052, "-100").set(0x0028, 0x1053, "2");
  });
  QTest::newRow("rescale on CT") << Change([](DicomFixture& f) {
    f.sopClass = "1.2.840.10008.5.1.4.1.1.2";
    f.set(0x0028, 0x1052, "-100").set(0x0028, 0x1053, "2");
  });
  QTest::newRow("fractional rescale on CT") << Change([](DicomFixture& f) {
    f.sopClass = "1.2.840.10008.5.1.4.1.1.2";
    f.set(0x0028, 0x1052, "0.5").set(0x0028, 0x1053, "0.25");
  });
  QTest::newRow("spacing 0.085") << Change([](DicomFixture& f) { f.spacing("0.085\\0.085"); });
  QTest::newRow("unequal spacings, portrait") << Change([](DicomFixture& f) {
    std::swap(f.columns, f.rows);
    f.spacing("0.1\\0.12");
  });
  QTest::newRow("image position") << Change([](DicomFixture& f) { f.set(0x0020, 0x0032, "12.5\\-3\\0"); });
}

void TestMeasure::samplesEqualTheReference() {
  QFETCH(std::function<void(DicomFixture&)>, change);
  for (const TurnTags& tags : kTurns) {
    DicomFixture fixture;
    fixture.columns = 24;
    fixture.rows = 18;
    fixture.spacing("0.1");
    fixture.pixel = distinct;
    change(fixture);
    fixture.set(0x0020, 0x0020, tags.patientOrientation).set(0x0020, 0x0062, tags.imageLaterality);
    const std::string path = folder + "/image.dcm";
    fixture.write(path);

    DicomFile file(path);
    QCOMPARE(quarterTurnOf(file), tags.turn);
    StoredPixels pixels;
    pixels.read(file, true);
    const TurnedView ours = pixels.view(tags.turn);
    vtkSmartPointer<vtkImageData> reference = referenceTurn(path, tags.turn);
    // The range taken while reading is the range of every stored value.
    vtkNew<vtkGDCMImageReader2> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    double expectedRange[2];
    reader->GetOutput()->GetScalarRange(expectedRange);
    QVERIFY(pixels.valueRange());
    QCOMPARE(pixels.valueRange()[0], expectedRange[0]);
    QCOMPARE(pixels.valueRange()[1], expectedRange[1]);
    const double spacing[3] = {1, 1, 1}, origin[3] = {0, 0, 0};
    vtkSmartPointer<vtkImageData> turned = turnedCopy(ours, spacing, origin);
    QVERIFY2(sameSamples(turned, reference), QTest::currentDataTag());

    // Discs clear of the padding measure exactly as before, to the last bit.
    int compared = 0;
    for (const auto& [cx, cy, r] : {std::tuple{8, 6, 4.5}, std::tuple{0, 0, 3.0}, std::tuple{12, 9, 20.0}}) {
      const DiscStatistics before = measureDisc(plainView(reference), cx, cy, r);
      const DiscStatistics now = measureDisc(ours, cx, cy, r);
      if (now.count != before.count)
        continue;  // the disc reaches the padding: see paddingIsNotMeasured
      QCOMPARE(now.sum, before.sum);
      QCOMPARE(now.variance, before.variance);
      ++compared;
    }
    QVERIFY(compared >= 2);
  }
}

void TestMeasure::discsReadAloneMeasureAsTheReference() {
  QFETCH(std::function<void(DicomFixture&)>, change);
  for (const TurnTags& tags : kTurns) {
    DicomFixture fixture;
    fixture.columns = 60;
    fixture.rows = 44;
    fixture.spacing("0.1");
    fixture.pixel = distinct;
    change(fixture);
    fixture.set(0x0020, 0x0020, tags.patientOrientation).set(0x0020, 0x0062, tags.imageLaterality);
    const std::string path = folder + "/discs.dcm";
    fixture.write(path);
    // Another image of the same size read whole first: a row the discs need but left unread
    // would keep its values.
    DicomFixture decoy = fixture;
    decoy.pixel = [](unsigned, unsigned) { return 3.0; };
    const std::string decoyPath = folder + "/decoy.dcm";
    decoy.write(decoyPath);
    StoredPixels pixels;
    pixels.read(DicomFile(decoyPath));

    const DicomFile file(path);
    const std::vector<DiscPlace> places = {{5, 5, 4.0}, {30, 20, 6.5}, {52, 38, 3.0}, {2, 40, 5.0}, {40, 3, 2.5}};
    pixels.readForDiscs(file, tags.turn, places);
    const std::vector<DiscStatistics> ours = measureDiscs(pixels.view(tags.turn), places);
    const vtkSmartPointer<vtkImageData> turned = referenceTurn(path, tags.turn);
    const TurnedView reference = plainView(turned);
    int compared = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
      const DiscStatistics expected = measureDisc(reference, places[i].cx, places[i].cy, places[i].r);
      if (expected.count != ours[i].count)
        continue;  // the disc reaches the padding: see paddingIsNotMeasured
      QCOMPARE(ours[i].sum, expected.sum);
      QCOMPARE(ours[i].variance, expected.variance);
      ++compared;
    }
    QVERIFY(compared >= 3);
  }
}

void TestMeasure::largeImagesReadInHalvesEqualTheReference_data() {
  QTest::addColumn<unsigned>("bitsAllocated");
  QTest::addColumn<unsigned>("bitsStored");
  QTest::addColumn<QString>("syntax");
  const QString little = QStringLiteral("1.2.840.10008.1.2.1"), big = QStringLiteral("1.2.840.10008.1.2.2");
  QTest::newRow("16 bits") << 16U << 16U << little;
  QTest::newRow("12 of 16 bits, high bits set") << 16U << 12U << little;
  QTest::newRow("big endian") << 16U << 14U << big;
  QTest::newRow("8 bits") << 8U << 8U << little;
  QTest::newRow("32 bits") << 32U << 32U << little;
}

void TestMeasure::largeImagesReadInHalvesEqualTheReference() {
  // An image of several megabytes is read in two halves side by side: every sample the same as
  // GDCM's, the stored bits kept in both, and the range of both halves, its highest value in the
  // first and its lowest in the second.
  QFETCH(unsigned, bitsAllocated);
  QFETCH(unsigned, bitsStored);
  QFETCH(QString, syntax);
  DicomFixture fixture;
  fixture.columns = bitsAllocated == 8 ? 4400 : 2200;
  fixture.rows = 2100;
  fixture.bitsAllocated = bitsAllocated;
  fixture.bitsStored = bitsStored;
  fixture.transferSyntax = syntax.toStdString();
  fixture.spacing("0.1");
  const double top = bitsAllocated == 8 ? 250 : 4000, masked = bitsStored == 12 ? 0xF000 : 0;
  fixture.pixel = [=](unsigned x, unsigned y) {
    if (y == 3 && x == 7)
      return top;
    if (y == 2090 && x == 11)
      return 2.0;
    const double value = 10 + (x * 7 + y * 13) % static_cast<unsigned>(top - 20);
    return (x + y) % 3 == 0 ? masked + value : value;
  };
  const std::string path = folder + "/é grande " + std::to_string(bitsAllocated) + ".dcm";
  fixture.write(path);
  const DicomFile file(path);
  vtkSmartPointer<vtkImageData> reference = referenceTurn(path, QuarterTurn::None);
  const double spacing[3] = {1, 1, 1}, origin[3] = {0, 0, 0};
  for (const bool withRange : {false, true}) {
    StoredPixels pixels;
    pixels.read(file, withRange);
    QVERIFY(sameSamples(turnedCopy(pixels.view(QuarterTurn::None), spacing, origin), reference));
    if (withRange) {
      QVERIFY(pixels.valueRange());
      QCOMPARE(pixels.valueRange()[0], 2.0);
      QCOMPARE(pixels.valueRange()[1], top);
    }
  }
  std::filesystem::remove(path);
}

void TestMeasure::turnedSamplesLandWhereTheTurnPutsThem() {
  // A portrait image of 3 columns and 4 rows, stored row after row: 0 1 2 / 10 11 12 / ...
  DicomFixture fixture;
  fixture.columns = 3;
  fixture.rows = 4;
  fixture.spacing("0.1");
  fixture.pixel = [](unsigned x, unsigned y) { return 10.0 * y + x; };
  const std::string path = folder + "/small.dcm";
  fixture.write(path);
  DicomFile file(path);
  StoredPixels pixels;
  pixels.read(file);
  const double spacing[3] = {1, 1, 1}, origin[3] = {0, 0, 0};
  const auto row = [&](QuarterTurn turn, int q) {
    vtkSmartPointer<vtkImageData> image = turnedCopy(pixels.view(turn), spacing, origin);
    QList<int> values;
    for (int p = 0; p < image->GetDimensions()[0]; ++p)
      values << static_cast<int>(image->GetScalarComponentAsDouble(p, q, 0, 0));
    return values;
  };
  // The frame is 5 x 4 and VTK's row 0 is the bottom of the picture. Turned counter-clockwise,
  // the bottom row holds the first stored column, the first stored row on the left.
  QCOMPARE(row(QuarterTurn::CounterClockwise, 0), (QList<int>{0, 10, 20, 30, 0}));
  QCOMPARE(row(QuarterTurn::CounterClockwise, 2), (QList<int>{2, 12, 22, 32, 0}));
  QCOMPARE(row(QuarterTurn::CounterClockwise, 3), (QList<int>{0, 0, 0, 0, 0}));
  QCOMPARE(row(QuarterTurn::Clockwise, 0), (QList<int>{32, 22, 12, 2, 0}));
  // Not turned, the portrait image is cut to the landscape frame: its top rows stay out.
  QCOMPARE(row(QuarterTurn::None, 0), (QList<int>{30, 31, 32, 0, 0}));
  QCOMPARE(row(QuarterTurn::None, 3), (QList<int>{0, 1, 2, 0, 0}));
}

void TestMeasure::discsMeasureEverySampleOnce() {
  // Against the plain loop over the disc's box, one distance test per sample, in the same order:
  // any disc, radius and place, on an image of random values, gives the same bits.
  const int width = 40, height = 30;
  std::vector<std::uint16_t> values(width * height);
  std::srand(7);
  for (std::uint16_t& v : values)
    v = static_cast<std::uint16_t>(std::rand() % 4096);
  TurnedView view;
  view.data = values.data();
  view.scalarType = VTK_UNSIGNED_SHORT;
  view.width = view.storedWidth = width;
  view.height = view.storedHeight = height;
  view.stepP = 1;
  view.stepQ = width;
  for (int trial = 0; trial < 2000; ++trial) {
    const int cx = std::rand() % 60 - 10, cy = std::rand() % 50 - 10;
    const double r = (std::rand() % 4000) / 100.0;
    int count = 0;
    double sum = 0, squares = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
            const double v = values[y * width + x];
            if (pass == 0) {
              sum += v;
              ++count;
            } else {
              squares += (v - sum / count) * (v - sum / count);
            }
          }
    const DiscStatistics measured = measureDisc(view, cx, cy, r);
    const QByteArray where = QByteArray::number(cx) + "," + QByteArray::number(cy) + " r " + QByteArray::number(r);
    QVERIFY2(std::max(measured.count, 0) == count, where);
    if (count > 0) {
      QVERIFY2(measured.sum == sum, where);
      QVERIFY2(measured.variance == squares / count, where);
    }
  }
}

namespace {

// The statistics of one disc the plain way: every sample of the box tested, its sum then its
// squares about the mean added one after the other, row after row, in the view's order.
template <typename T>
DiscStatistics plainDisc(const TurnedView& view, int cx, int cy, double r) {
  DiscStatistics s;
  const T* data = static_cast<const T*>(view.data);
  const auto each = [&](const auto& use) {
    for (int y = 0; y < view.storedHeight; ++y)
      for (int x = 0; x < view.storedWidth; ++x)
        if (static_cast<double>((x - cx) * (x - cx) + (y - cy) * (y - cy)) <= r * r)
          use(static_cast<double>(data[view.first + x * view.stepP + y * view.stepQ]));
  };
  int count = 0;
  double sum = 0, squares = 0;
  each([&](double v) {
    sum += v;
    ++count;
  });
  const double mean = count ? sum / count : 0.0;
  each([&](double v) { squares += (v - mean) * (v - mean); });
  s.count = count;
  s.sum = sum;
  s.variance = squares / count;
  return s;
}

template <typename T>
void compareSideBySide(int turnIndex, unsigned seed) {
  // An odd size, so that the last row and column differ from the others.
  const int columns = 37, rows = 29;
  std::vector<T> values(static_cast<std::size_t>(columns) * rows);
  std::srand(seed);
  for (T& v : values) {
    if constexpr (std::is_floating_point_v<T>)
      v = static_cast<T>((std::rand() % 100000) / 7.0 - 3000.0);
    else
      v = static_cast<T>(std::rand() % 65536 + static_cast<long long>(std::numeric_limits<T>::min()));
  }
  const QuarterTurn turn = kTurns[turnIndex].turn;
  const TurnedView view = turnedView(values.data(), vtkTypeOfSample<T>(), columns, rows, RowOrder::AsStored, turn);
  std::vector<DiscPlace> places;
  for (int k = 0; k < 11; ++k)  // more than one group of four, and a group left over
    places.push_back({std::rand() % 50 - 8, std::rand() % 50 - 8, (std::rand() % 2500) / 100.0});
  places.push_back({view.storedWidth - 1, view.storedHeight - 1, 6.0});  // at the last row and column
  places.push_back({-100, -100, 2.0});                                  // outside the frame
  const std::vector<DiscStatistics> together = measureDiscs(view, places);
  QCOMPARE(together.size(), places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto [cx, cy, r] = places[i];
    const DiscStatistics alone = measureDisc(view, cx, cy, r);
    const QByteArray where = QByteArray::number(cx) + "," + QByteArray::number(cy) + " r " + QByteArray::number(r);
    QVERIFY2(together[i].count == alone.count, where);
    QVERIFY2(std::memcmp(&together[i].sum, &alone.sum, sizeof(double)) == 0, where);
    QVERIFY2(std::memcmp(&together[i].variance, &alone.variance, sizeof(double)) == 0, where);
    if (alone.count <= 0)
      continue;
    const DiscStatistics plain = plainDisc<T>(view, cx, cy, r);
    QVERIFY2(alone.count == plain.count, where);
    QVERIFY2(alone.sum == plain.sum, where);
    QVERIFY2(alone.variance == plain.variance, where);
  }
}

}  // namespace

void TestMeasure::discsSideBySideGiveTheSameBits_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("turn");
  for (const int type : {VTK_UNSIGNED_CHAR, VTK_SIGNED_CHAR, VTK_UNSIGNED_SHORT, VTK_SHORT, VTK_INT, VTK_FLOAT})
    for (int turn = 0; turn < 3; ++turn)
      QTest::addRow("%s, turn %d", vtkImageScalarTypeNameMacro(type), turn) << type << turn;
}

void TestMeasure::discsSideBySideGiveTheSameBits() {
  // Several discs measured together give each disc's figures to the last bit, as one disc
  // alone and as the plain loop over every sample: 8 and 16 bits, signed, wider and floating
  // samples, through every turn.
  QFETCH(int, type);
  QFETCH(int, turn);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    switch (type) {
      case VTK_UNSIGNED_CHAR: compareSideBySide<unsigned char>(turn, seed); break;
      case VTK_SIGNED_CHAR: compareSideBySide<signed char>(turn, seed); break;
      case VTK_UNSIGNED_SHORT: compareSideBySide<unsigned short>(turn, seed); break;
      case VTK_SHORT: compareSideBySide<short>(turn, seed); break;
      case VTK_INT: compareSideBySide<int>(turn, seed); break;
      default: compareSideBySide<float>(turn, seed); break;
    }
    if (QTest::currentTestFailed())
      return;
  }
}

void TestMeasure::paddingIsNotMeasured() {
  // A flat portrait image turned: the frame has one more column and row than the image, filled
  // with zeros. A disc on the last column counts only the image's own pixels.
  DicomFixture fixture;
  fixture.columns = 18;
  fixture.rows = 24;
  fixture.spacing("0.1");
  fixture.pixel = [](unsigned, unsigned) { return 500.0; };
  fixture.set(0x0020, 0x0020, "A\\R").set(0x0020, 0x0062, "R");
  const std::string path = folder + "/flat.dcm";
  fixture.write(path);
  DicomFile file(path);
  StoredPixels pixels;
  pixels.read(file);
  const TurnedView view = pixels.view(QuarterTurn::CounterClockwise);
  QCOMPARE(view.width, 25);
  QCOMPARE(view.storedWidth, 24);
  const DiscStatistics edge = measureDisc(view, 24, 9, 3.0);
  QVERIFY(edge.count > 0);
  QCOMPARE(edge.mean(), 500.0);
  QCOMPARE(edge.stdDev(), 0.0);
  // On the padding alone, nothing is measured, and the disc is left out.
  const RoiPlacement inside{1, 2.0, 10, 9}, padding{2, 0.5, 24, 18};
  QCOMPARE(measureDisc(view, padding.centerX, padding.centerY, padding.radius).count, 0);
  const std::vector<MeasuredRoi> measured = measureRois(view, {inside, padding});
  QCOMPARE(measured.size(), std::size_t(1));
  QCOMPARE(measured[0].placement.label, 1);
}

void TestMeasure::readFailuresNameTheFile() {
  const std::string gone = folder + "/gone.dcm";
  smallImage().write(gone);
  DicomFile file(gone);
  QVERIFY(file.getReadFailure().empty());
  std::filesystem::remove(gone);
  StoredPixels pixels;
  try {
    pixels.read(file);
    QFAIL("a file that went was read");
  } catch (const FalvaneError& error) {
    QCOMPARE(error.kind(), FalvaneError::Kind::Unreadable);
    QVERIFY2(error.message().rfind("Impossible de lire le fichier " + gone + " : ", 0) == 0, error.what());
  }
}

QTEST_APPLESS_MAIN(TestMeasure)
#include "test_measure.moc"
