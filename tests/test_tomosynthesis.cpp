// Digital breast tomosynthesis: the volumes and projections admitted, their geometry read from the
// functional groups, the plane nearest the set height analysed through the 2D road, the profile
// over every frame and its findings, and the profile file of falvane-export.
#include "admission.h"
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "examination.h"
#include "export_run.h"
#include "history_database.h"
#include "judgment_criteria.h"
#include "planted_field.h"
#include "roi_placement.h"
#include "stored_pixels.h"
#include "synthetic_volume.h"
#include "tomosynthesis.h"
#include "uniformity_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// The projections have two storage classes, for processing and for presentation, so the class
// alone tells them apart; the volume has a single one.
const char* const kTomo = "1.2.840.10008.5.1.4.1.1.13.1.3";
const char* const kProjectionProcessing = "1.2.840.10008.5.1.4.1.1.13.1.5";
const char* const kProjectionPresentation = "1.2.840.10008.5.1.4.1.1.13.1.4";
const char* const kJpeg2000Lossless = "1.2.840.10008.1.2.4.90";

// The planes of a 45 mm block reconstructed every `step` mm from `first`, in a shuffled order.
std::vector<double> shuffledHeights(double first, double step, int count, unsigned seed = 7) {
  // Each height is computed from its index rather than by adding up steps, so rounding does not
  // build up: first 0.5, step 1 and count 45 give 0.5 to 44.5 mm.
  std::vector<double> heights;
  for (int i = 0; i < count; ++i)
    heights.push_back(first + step * i);
  // The fixed seed gives the same order at each run, so two volumes built with the same arguments
  // also store their frames alike.
  std::shuffle(heights.begin(), heights.end(), std::mt19937(seed));
  return heights;
}

// A uniform block: each plane a planted field (heel effect and noise), its level rising gently
// with the height, as a reconstruction gives it.
PlantedField blockField() {
  // At 0.5 mm per pixel, 120 x 100 mm makes 240 columns by 200 rows; the pixel coordinates used in
  // the tests below rest on this size.
  PlantedField field;
  field.widthMm = 120;
  field.heightMm = 100;
  field.spacing = 0.5;
  field.level = 2000;
  field.quanta = 2000;
  return field;
}

// A factor of 1.045 at 22.5 mm and 1.047 at 23.5 mm: neighbouring planes differ by about 0.2 %,
// enough to tell them apart but far below the 5 % default tolerance between planes.
double levelAt(double heightMm) { return 1.0 + 0.002 * heightMm; }

// Turns the 2D field into a volume with one frame per height, in the order given. Tests that need
// an artefact replace the pixel function afterwards, and must then apply levelAt themselves if
// they want the gentle rise.
SyntheticVolume volumeOf(const PlantedField& field, std::vector<double> heights) {
  const DicomFixture plane = field.image();
  SyntheticVolume volume;
  volume.columns = plane.columns;
  volume.rows = plane.rows;
  volume.spacingMm = field.spacing;
  volume.positions = std::move(heights);
  // The lambda holds its own copy of the field's pixel function, since the fixture it comes from
  // ends with this call.
  volume.pixel = [pixel = plane.pixel](double height, unsigned x, unsigned y) { return pixel(x, y) * levelAt(height); };
  // Oriented as the planted 2D field is, so that both are read the same way.
  volume.set(0x0020, 0x0020, "P\\L ").set(0x0020, 0x0062, "L ").set(0x0008, 0x0070, "Maker ").set(0x0018, 0x1000, "SN1 ");
  return volume;
}

struct Examined {
  Examination examination;
  std::string uniformityLine;
};

}  // namespace

// The tests share one folder, its ROI files and a counter of written files. Each writes its own
// volumes, so none relies on the files of another, but all need initTestCase to have run.
class TestTomosynthesis : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void admission_data();
  void admission();
  void geometryIsReadWhateverTheFrameOrder();
  void geometryIsReadInEveryUncompressedSyntax_data();
  void geometryIsReadInEveryUncompressedSyntax();
  void aVolumeWithoutPlanePositionsIsRefusedWithItsReason();
  void theChosenPlaneIsMeasuredAsThe2dImageOfItsPixels_data();
  void theChosenPlaneIsMeasuredAsThe2dImageOfItsPixels();
  void aNonUniformPlaneIsNotConforming();
  void aBrightPlaneIsFoundAtItsHeight();
  void jpeg2000FramesGiveTheFiguresOfTheNativeOnes();
  void anAbnormalProjectionIsFound();
  void theHistoryRecordNamesThePlane();
  void exportWritesThePlaneAndTheProfile();
  void eachUnitIsExaminedOnItsOwnPlane();
  void settingsKeepTheirRanges_data();
  void settingsKeepTheirRanges();

private:
  std::string write(const SyntheticVolume& volume);
  // Runs the whole examination on a file, uniformity included, and throws with the file's own
  // reason when its frame geometry cannot be read.
  Examination examine(const std::string& path, const TomosynthesisSettings& tomosynthesis = {});
  ExaminationSettings settings() const;

  std::string folder;
  // Ends with a slash, because file names are appended to it directly.
  std::string rois;
  // Goes into the names of the volumes, flat images and ini files, and is raised before each use
  // so that a new file does not overwrite an earlier one.
  int written = 0;
};

// Qt Test calls this once before the other slots. The same two ROIs are written for both field
// sizes, so the choice between the sets does not change what is measured.
void TestTomosynthesis::initTestCase() {
  folder = makeTempFolder();
  rois = folder + "/ROIs/";
  std::filesystem::create_directories(rois);
  std::ofstream(rois + "set CR et DR(18x24).csv") << "ROI,x,y,radius\n1,0,3,1\n2,-3,3,1\n";
  std::ofstream(rois + "set CR et DR(24x30).csv") << "ROI,x,y,radius\n1,0,3,1\n2,-3,3,1\n";
}

// Each call gives a new path, even for the same volume: a test can change the volume and write it
// again while the first file stays as it was.
std::string TestTomosynthesis::write(const SyntheticVolume& volume) {
  const std::string path = folder + "/volume-" + std::to_string(++written) + ".dcm";
  volume.write(path);
  return path;
}

// Defaults apart from the ROI set, so a test changes only the values it is about.
ExaminationSettings TestTomosynthesis::settings() const {
  ExaminationSettings examination;
  examination.rois = roiSetIn(rois, "CR et DR");
  return examination;
}

Examination TestTomosynthesis::examine(const std::string& path, const TomosynthesisSettings& tomosynthesis) {
  ExaminationSettings examination = settings();
  examination.tomosynthesis = tomosynthesis;
  // The geometry is checked before measuring, so that a badly built volume stops here with its
  // reason instead of failing later on a missing stack.
  const DicomFile file(path);
  if (!file.getFrameGeometry())
    throw std::runtime_error("no geometry: " + file.getGeometryFailure());
  // The pixels end with this call; a test that needs to look at them after the examination calls
  // examineImage with its own StoredPixels.
  StoredPixels pixels;
  return examineImage(file, examination, pixels, WithUniformity::Yes);
}

void TestTomosynthesis::admission_data() {
  QTest::addColumn<QString>("sopClass");
  QTest::addColumn<QString>("intent");
  QTest::addColumn<bool>("tomosynthesisSetting");
  QTest::addColumn<bool>("admitted");
  QTest::newRow("volume for presentation") << kTomo << "FOR PRESENTATION" << true << true;
  // An empty intent means that the attribute is left out of the file, not written empty.
  QTest::newRow("volume without intent") << kTomo << "" << true << true;
  QTest::newRow("projections for processing") << kProjectionProcessing << "FOR PROCESSING" << true << true;
  QTest::newRow("projections for presentation") << kProjectionPresentation << "FOR PRESENTATION" << true << false;
  // The same volume as in the first row: only the setting changes the outcome.
  QTest::newRow("volume, tomosynthesis off") << kTomo << "FOR PRESENTATION" << false << false;
  QTest::newRow("projections, tomosynthesis off") << kProjectionProcessing << "FOR PROCESSING" << false << false;
}

void TestTomosynthesis::admission() {
  QFETCH(QString, sopClass);
  QFETCH(QString, intent);
  QFETCH(bool, tomosynthesisSetting);
  QFETCH(bool, admitted);
  SyntheticVolume volume;
  volume.sopClass = sopClass.toStdString();
  // The frames are described as projections for any class other than the volume's, so that the
  // file's content agrees with its class.
  volume.projections = volume.sopClass != kTomo;
  volume.positions = {-5, 0, 5};
  if (!intent.isEmpty())
    volume.set(0x0008, 0x0068, intent.toStdString());
  AdmissionSettings admission;
  admission.tomosynthesis = tomosynthesisSetting;
  const auto outcome = admit(write(volume), admission);
  // The outcome holds either the opened file or a refusal, so the alternative it holds is the
  // decision itself.
  QCOMPARE(std::holds_alternative<DicomFile>(outcome), admitted);
  if (!admitted) {
    // The three refused rows share this reason, also where projections for processing are turned
    // away by the setting alone. The enumerators are compared as int so that a mismatch prints
    // both values.
    QCOMPARE(int(std::get<Refusal>(outcome).reason), int(Refusal::Reason::ForPresentation));
    QVERIFY(std::get<Refusal>(outcome).text.contains(sopClass));
  }
}

void TestTomosynthesis::geometryIsReadWhateverTheFrameOrder() {
  SyntheticVolume volume;
  // Heights out of order in the file: frame 0 lies at 30.5 mm, frame 1 at 2.5, frame 2 at 18 and
  // frame 3 at 44.
  volume.positions = {30.5, 2.5, 18, 44};
  volume.spacingMm = 0.085;
  const DicomFile file(write(volume));
  const FrameGeometry* geometry = file.getFrameGeometry();
  QVERIFY2(geometry, file.getGeometryFailure().c_str());
  QCOMPARE(geometry->frameCount, 4);
  QCOMPARE(int(geometry->frames.size()), 4);
  // The geometry lists the frames from the lowest up while each entry keeps its place in the file:
  // 2.5 mm is frame 1, 18 mm frame 2, 30.5 mm frame 0 and 44 mm frame 3.
  const int expectedFrames[] = {1, 2, 0, 3};
  const double expectedHeights[] = {2.5, 18, 30.5, 44};
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(geometry->frames[std::size_t(i)].frame, expectedFrames[i]);
    QCOMPARE(geometry->frames[std::size_t(i)].position, expectedHeights[i]);
  }
  // The spacing is held as a float, so the expected value is one too; 0.085 as a double would not
  // be equal.
  QCOMPARE(file.getSpacing().betweenColumns, 0.085f);
  // The result is an index in the sorted list, not a frame of the file. 22.5 is 4.5 mm from 18 and
  // 8 mm from 30.5, hence index 1; 25 is 7 mm and 5.5 mm from them, hence index 2.
  QCOMPARE(geometry->nearest(22.5), 1);
  QCOMPARE(geometry->nearest(25.0), 2);
  // Each frame is read at its place in the file.
  StoredPixels pixels;
  for (int frame = 0; frame < 4; ++frame) {
    pixels.read(file, false, frame);
    const auto* values = static_cast<const std::uint16_t*>(pixels.data());
    // Row 2, column 3 of a picture 8 pixels wide, where the fixture's pattern gives 100 + 3 + 20 =
    // 123.
    QCOMPARE(int(values[2 * 8 + 3]), int(100 + 3 + 10 * 2));
  }
  // Frames count from 0, so 4 is the first number past the end: it must throw rather than read
  // beyond the pixels.
  QVERIFY_EXCEPTION_THROWN(pixels.read(file, false, 4), FalvaneError);
}

void TestTomosynthesis::geometryIsReadInEveryUncompressedSyntax_data() {
  QTest::addColumn<QString>("option");
  // DCMTK writes sequences of defined length, which GDCM keeps as bytes in implicit VR and
  // decodes at each reading: the case a node meets when a unit sends implicit VR.
  QTest::newRow("implicit VR little endian") << "+ti";
  // Here the byte order of the 16-bit values is reversed as well, so the pixel check below also
  // covers the swap.
  QTest::newRow("explicit VR big endian") << "+tb";
  QTest::newRow("implicit VR, sequences of undefined length") << "+ti -e";
}

// The same volume written again by DCMTK in another transfer syntax: the same geometry, the same
// pixels of each frame.
void TestTomosynthesis::geometryIsReadInEveryUncompressedSyntax() {
  QFETCH(QString, option);
  SyntheticVolume volume;
  volume.positions = {30.5, 2.5, 18, 44};
  const std::string native = write(volume);
  const std::string converted = native + ".converted.dcm";
  // One row holds two options in a single string; split at the space, they reach dcmconv as
  // separate arguments.
  QStringList arguments = option.split(QLatin1Char(' '));
  arguments << QString::fromStdString(native) << QString::fromStdString(converted);
  // dcmconv has to be on the path: execute returns a negative number when the program cannot be
  // started, which fails here before the converted file is opened.
  QCOMPARE(QProcess::execute(QStringLiteral("dcmconv"), arguments), 0);
  const DicomFile file(converted);
  const FrameGeometry* geometry = file.getFrameGeometry();
  QVERIFY2(geometry, file.getGeometryFailure().c_str());
  QCOMPARE(int(geometry->frames.size()), 4);
  // The same heights as in the test above, now read from the converted file.
  const double expectedHeights[] = {2.5, 18, 30.5, 44};
  for (int i = 0; i < 4; ++i)
    QCOMPARE(geometry->frames[std::size_t(i)].position, expectedHeights[i]);
  QCOMPARE(geometry->nearest(22.5), 1);
  StoredPixels pixels;
  for (int frame = 0; frame < 4; ++frame) {
    pixels.read(file, false, frame);
    const auto* values = static_cast<const std::uint16_t*>(pixels.data());
    QCOMPARE(int(values[2 * 8 + 3]), int(100 + 3 + 10 * 2));
  }
}

void TestTomosynthesis::aVolumeWithoutPlanePositionsIsRefusedWithItsReason() {
  SyntheticVolume volume;
  volume.positions = {0, 1, 2};
  // The frames are written without their plane positions, although the heights are still set in
  // the volume.
  volume.withPositions = false;
  const auto outcome = admit(write(volume));
  QVERIFY(std::holds_alternative<Refusal>(outcome));
  const Refusal& refusal = std::get<Refusal>(outcome);
  // The reason is the geometry and not the class: the volume passes the class check with the
  // default settings, and fails on what its frames lack. The text names the missing attribute, so
  // that the user can look for it.
  QCOMPARE(int(refusal.reason), int(Refusal::Reason::Geometry));
  QVERIFY2(refusal.text.contains(QStringLiteral("position du plan")) && refusal.text.contains(QStringLiteral("(0020,9113)")),
           qPrintable(refusal.text));
  // Two planes at one height contradict each other: refused too.
  volume.withPositions = true;
  // The positions are present again, so this refusal can only come from the repeated height.
  volume.positions = {0, 1, 1};
  const auto twice = admit(write(volume));
  QVERIFY(std::holds_alternative<Refusal>(twice));
  QVERIFY2(std::get<Refusal>(twice).text.contains(QStringLiteral("hauteur identique")),
           qPrintable(std::get<Refusal>(twice).text));
}

// A negative plane stands for no plane set: half the block is used, 45 / 2 = 22.5 mm, whose
// nearest plane is 22.7 (0.2 mm away, against 0.8 for 21.7).
void TestTomosynthesis::theChosenPlaneIsMeasuredAsThe2dImageOfItsPixels_data() {
  QTest::addColumn<double>("planeMm");
  QTest::addColumn<double>("expectedHeight");
  // Planes at 0.7, 1.7, ... 44.7 mm.
  QTest::newRow("default: half the block") << -1.0 << 22.7;
  // 9.7 is 0.3 mm away and 10.7 is 0.7 mm away, so the lower plane is taken.
  QTest::newRow("set to 10 mm") << 10.0 << 9.7;
  // A height above the block is not refused; the nearest plane is then the last one.
  QTest::newRow("above the last plane") << 80.0 << 44.7;
}

void TestTomosynthesis::theChosenPlaneIsMeasuredAsThe2dImageOfItsPixels() {
  QFETCH(double, planeMm);
  QFETCH(double, expectedHeight);
  const PlantedField field = blockField();
  // Starting at 0.7 mm keeps the planes off the heights asked for, so the nearest has to be found
  // rather than matched.
  const std::vector<double> heights = shuffledHeights(0.7, 1.0, 45);
  const SyntheticVolume volume = volumeOf(field, heights);
  TomosynthesisSettings tomosynthesis;
  tomosynthesis.planeMm = planeMm;
  const Examination examined = examine(write(volume), tomosynthesis);
  QVERIFY(examined.stack);
  // 0.7 + 22 need not give the same double as 22.7, so the height is compared within a tiny
  // margin.
  QVERIFY(std::abs(examined.stack->position - expectedHeight) < 1e-9);
  // The frame counts in file order and indexes the shuffled heights; chosen, below, counts in
  // height order: 22.7 - 0.7 gives plane 22.
  QCOMPARE(heights[std::size_t(examined.stack->frame)], examined.stack->position);
  QCOMPARE(examined.stack->chosen, int(std::lround(expectedHeight - 0.7)));

  // The same pixels as a 2D image.
  DicomFixture flat = field.image();
  // The level of the chosen plane is applied and the value cut to a whole 16-bit number, so that
  // the image holds the values stored for that plane. The clamp comes first, because converting a
  // double outside the range of the type is undefined.
  flat.pixel = [pixel = flat.pixel, level = levelAt(expectedHeight)](unsigned x, unsigned y) {
    return static_cast<double>(static_cast<std::uint16_t>(std::clamp(pixel(x, y) * level, 0.0, 65535.0)));
  };
  flat.set(0x0008, 0x0070, "Maker").set(0x0018, 0x1000, "SN1");
  const std::string flatPath = folder + "/flat-" + std::to_string(++written) + ".dcm";
  flat.write(flatPath);
  StoredPixels pixels;
  ExaminationSettings twoD = settings();
  // The 2D image is judged with the volume's tolerance, so that the results which depend on it can
  // be compared.
  twoD.uniformity.tolerancePv = tomosynthesis.tolerancePv;
  const Examination reference = examineImage(DicomFile(flatPath), twoD, pixels, WithUniformity::Yes);
  const UniformityResult& plane = *examined.uniformity;
  const UniformityResult& image = *reference.uniformity;
  // Rules out an agreement between two analyses that measured next to nothing.
  QVERIFY(image.roisAnalysed > 10);
  QCOMPARE(plane.roisAnalysed, image.roisAnalysed);
  // The pixels are the same and take the same road, so the figures must agree to within the
  // rounding QCOMPARE allows for doubles, with no margin of their own.
  QCOMPARE(plane.pvMean, image.pvMean);
  QCOMPARE(plane.snrMean, image.snrMean);
  QCOMPARE(plane.maxDPv, image.maxDPv);
  QCOMPARE(plane.maxDSnr, image.maxDSnr);
  QCOMPARE(plane.deviatingPixels, image.deviatingPixels);
  QCOMPARE(plane.artefacts.size(), image.artefacts.size());
  // The sizes are compared first, because the loop reads both lists with the same index.
  QCOMPARE(examined.circles.size(), reference.circles.size());
  for (std::size_t i = 0; i < reference.circles.size(); ++i)
    QCOMPARE(examined.circles[i].statistics.mean(), reference.circles[i].statistics.mean());
  QCOMPARE(stackVerdict(FrameStack::Planes, plane), std::string("Homogénéité de l'image reconstruite : Conforme"));
  // A block with its heel effect and noise has no plane artefact.
  QCOMPARE(int(examined.stack->profile.size()), 45);
  QVERIFY(examined.stack->departing().empty());
  // The reference ROI is ROI 1, on the plane analysed.
  QCOMPARE(examined.stack->referenceMean, reference.circles.front().statistics.mean());
}

void TestTomosynthesis::aNonUniformPlaneIsNotConforming() {
  PlantedField field = blockField();
  SyntheticVolume volume = volumeOf(field, shuffledHeights(0.5, 1.0, 45));
  // Every plane 30 % brighter over a 30 x 30 mm region beside the centre.
  volume.pixel = [pixel = field.image().pixel, columns = volume.columns, rows = volume.rows](double height, unsigned x,
                                                                                            unsigned y) {
    // Pixel centres in mm: x from the middle of the width, y up from the bottom edge. With 240 x
    // 200 pixels the region covers columns 140 to 199 and rows 100 to 159, that is 60 x 60 pixels
    // or 30 x 30 mm.
    const double xMm = (x + 0.5 - columns / 2.0) * 0.5, yMm = (rows - y - 0.5) * 0.5;
    const bool region = xMm > 10 && xMm < 40 && yMm > 20 && yMm < 50;
    return pixel(x, y) * levelAt(height) * (region ? 1.3 : 1.0);
  };
  const Examination examined = examine(write(volume));
  QCOMPARE(examined.uniformity->judgement(), UniformityVerdict::NonConforming);
  // The bright region is in each plane, so the fault shows whichever plane is chosen, and the
  // profile's comparison between planes plays no part in the verdict.
  QVERIFY(examined.uniformity->maxDPv > 15);
  QCOMPARE(stackVerdict(FrameStack::Planes, *examined.uniformity),
           std::string("Homogénéité de l'image reconstruite : Non conforme"));
  // Its own tolerance judges it: wide enough, the same plane conforms.
  TomosynthesisSettings lenient;
  // 40 is above the 30 % planted. Only the pixel value criterion is checked afterwards, not the
  // whole verdict.
  lenient.tolerancePv = 40;
  lenient.toleranceSnr = 40;
  const Examination judged = examine(write(volume), lenient);
  QVERIFY2(judged.uniformity->pvFails() == false, judged.uniformity->failedCriteria().c_str());
}

void TestTomosynthesis::aBrightPlaneIsFoundAtItsHeight() {
  const PlantedField field = blockField();
  SyntheticVolume volume = volumeOf(field, shuffledHeights(0.5, 1.0, 45));
  // The plane at 31.5 mm 8 % brighter all over: an artefact of the reconstruction at that height.
  volume.pixel = [pixel = field.image().pixel](double height, unsigned x, unsigned y) {
    // The height is compared within a margin rather than with ==, so the plane is found whatever
    // the rounding of the double.
    return pixel(x, y) * levelAt(height) * (std::abs(height - 31.5) < 1e-9 ? 1.08 : 1.0);
  };
  const Examination examined = examine(write(volume));
  const std::vector<StackEntry> found = examined.stack->departing();
  QCOMPARE(int(found.size()), 1);
  QCOMPARE(found.front().position, 31.5);
  // The index follows the heights: 0.5 + 31 = 31.5 mm. The departure is measured against the
  // neighbouring planes, so the gentle rise and the noise leave it close to 8 but not equal.
  QCOMPARE(found.front().index, 31);
  QVERIFY(std::abs(found.front().departurePct - 8.0) < 0.5);
  // A tolerance above its departure lets it pass.
  TomosynthesisSettings wide;
  // 9 is above the highest departure accepted just before, 8.5, so the same volume must give no
  // finding.
  wide.tolerancePlanePct = 9;
  QVERIFY(examine(write(volume), wide).stack->departing().empty());
}

void TestTomosynthesis::jpeg2000FramesGiveTheFiguresOfTheNativeOnes() {
  const PlantedField field = blockField();
  // Twelve planes from 0.5 to 22.5 mm keep the compression short; the default height of 22.5 mm
  // falls on the last one.
  SyntheticVolume volume = volumeOf(field, shuffledHeights(0.5, 2.0, 12));
  const Examination native = examine(write(volume));
  // Only the transfer syntax changes between the two files, so any difference in the figures comes
  // from decoding.
  volume.transferSyntax = kJpeg2000Lossless;
  const std::string compressedPath = write(volume);
  // Makes sure the file is really compressed; otherwise the comparison would set two native files
  // side by side.
  QCOMPARE(DicomFile(compressedPath).getValue(HeaderField::TransferSyntaxUid), std::string(kJpeg2000Lossless));
  const Examination compressed = examine(compressedPath);
  QCOMPARE(compressed.stack->frame, native.stack->frame);
  QCOMPARE(compressed.uniformity->pvMean, native.uniformity->pvMean);
  QCOMPARE(compressed.uniformity->snrMean, native.uniformity->snrMean);
  QCOMPARE(compressed.uniformity->maxDPv, native.uniformity->maxDPv);
  QCOMPARE(compressed.stack->profile.size(), native.stack->profile.size());
  for (std::size_t i = 0; i < native.stack->profile.size(); ++i) {
    // The profile reads each frame in turn, so this also covers the decoding of the frames other
    // than the one analysed.
    QCOMPARE(compressed.stack->profile[i].fieldMean, native.stack->profile[i].fieldMean);
    QCOMPARE(compressed.stack->profile[i].roiSnr, native.stack->profile[i].roiSnr);
  }
}

void TestTomosynthesis::anAbnormalProjectionIsFound() {
  const PlantedField field = blockField();
  // Built with no positions: the angles are added below, and both the pixel function and the class
  // are replaced.
  SyntheticVolume projections = volumeOf(field, {});
  projections.sopClass = kProjectionProcessing;
  projections.projections = true;
  // Thirteen angles from -12 to 12 degrees, with 0 among them for the central projection.
  for (int angle = -12; angle <= 12; angle += 2)
    projections.positions.push_back(angle);
  std::shuffle(projections.positions.begin(), projections.positions.end(), std::mt19937(3));
  // The signal falls with the path through the block; the projection at 6° is 15 % short.
  const double pi = 3.14159265358979323846;
  // The cosine lowers the signal by about 2 % at 12 degrees and by less than 1 % from one
  // projection to the next, so only the 15 % drop stands out. The angles are whole numbers, so ==
  // is exact here.
  projections.pixel = [pixel = field.image().pixel, pi](double angle, unsigned x, unsigned y) {
    return pixel(x, y) * std::cos(angle * pi / 180) * (angle == 6 ? 0.85 : 1.0);
  };
  const Examination examined = examine(write(projections));
  QVERIFY(examined.stack);
  QCOMPARE(examined.stack->stack, FrameStack::Projections);
  QCOMPARE(examined.stack->position, 0.0);  // the central projection gets the 2D analysis
  // The dark projection does not touch this verdict: uniformity is judged on the central one, and
  // the drop at 6 degrees is reported by the profile.
  QCOMPARE(examined.uniformity->judgement(), UniformityVerdict::Conforming);
  QCOMPARE(int(examined.stack->profile.size()), 13);
  const std::vector<StackEntry> found = examined.stack->departing();
  QCOMPARE(int(found.size()), 1);
  QCOMPARE(found.front().position, 6.0);
  // The departure is signed: a dark frame gives about -15, so 15 is added before taking the
  // absolute value.
  QVERIFY(std::abs(found.front().departurePct + 15.0) < 1.0);
  // The history keeps the projections with their figures, the abnormal one named.
  const ImageRecord::StackProfile kept = stackProfileRecord(*examined.stack);
  QCOMPARE(kept.kind, std::string("projection"));
  QCOMPARE(int(kept.rows.size()), 13);
  for (const ImageRecord::ProfileRow& row : kept.rows) {
    QCOMPARE(row.finding, std::string(row.position == 6.0 ? "projection anormale" : ""));
    // A projection has no reference ROI, so its figure is kept as NaN rather than as 0, which
    // would read as a measurement.
    QVERIFY(std::isnan(row.roiMean));
  }
}

void TestTomosynthesis::theHistoryRecordNamesThePlane() {
  SyntheticVolume volume = volumeOf(blockField(), shuffledHeights(0.5, 1.0, 45));
  // The attribute is in µAs, so 120000 must come out as 120 mAs in the record.
  volume.set(0x0018, 0x1153, "120000");  // 120 mAs
  const std::string path = write(volume);
  const Examination examined = examine(path);
  const ImageRecord record = historyRecord(DicomFile(path), examined, settings(), BaselineCriteria(), false);
  QCOMPARE(record.test, std::string("tomosynthèse"));
  // The record counts planes from 0 in height order; the texts shown to users count from 1, so
  // this one is their plan 23.
  QCOMPARE(record.plane, 22);
  QCOMPARE(record.planeHeightMm, 22.5);
  QCOMPARE(record.mas, 120.0);
  QVERIFY(!record.circles.empty());
  QCOMPARE(record.circles.front().label, 1);
  // ROI 1 stands for the plane in the history, and its mean is the same as the profile's
  // reference.
  QCOMPARE(record.circles.front().mean, examined.stack->referenceMean);
  QCOMPARE(record.uniformity->verdict, std::string("Conforme"));
  // Its judgment keeps the profile over every plane, as examined.
  const ImageRecord::StackProfile& profile = record.uniformity->profile;
  QCOMPARE(profile.kind, std::string("plan"));
  QCOMPARE(profile.analysed, 22);
  QCOMPARE(profile.tolerancePct, examined.stack->tolerancePct);
  QCOMPARE(profile.rows.size(), examined.stack->profile.size());
  for (std::size_t i = 0; i < profile.rows.size(); ++i) {
    const StackEntry& entry = examined.stack->profile[i];
    const ImageRecord::ProfileRow& row = profile.rows[i];
    QCOMPARE(row.index, int(i));
    // The rows run from the lowest plane up while frame keeps the place in the shuffled file, so a
    // row can be traced back to its frame.
    QCOMPARE(row.frame, entry.frame);
    QCOMPARE(row.position, 0.5 + double(i));
    QCOMPARE(row.roiMean, entry.roiMean);
    QCOMPARE(row.fieldSnr, entry.fieldSnr);
    QCOMPARE(row.finding, std::string());
  }

  // Without a ROI set that fits, the central 1 cm² square is the reference ROI.
  ExaminationSettings none = settings();
  // A folder that does not exist and an empty list: no set can fit the field.
  none.rois = RoiSet{folder + "/nowhere/", {}, "CR et DR"};
  // Kept by the test, unlike in examine, because the central square is measured again from these
  // pixels below.
  StoredPixels pixels;
  const Examination squared = examineImage(DicomFile(path), none, pixels, WithUniformity::Yes);
  QVERIFY(squared.stack->referenceSquare);
  // The examination must leave the analysed plane in the pixels, not the last frame the profile
  // read: the levels differ from plane to plane, so another plane would give another mean.
  const TurnedView view = pixels.view(squared.turn);
  // 20 x 20 pixels of 0.5 mm around the centre of the 240 x 200 picture, that is 10 x 10 mm.
  const RectStatistics centre = rectStatistics(view, {110, 130, 90, 110});
  QCOMPARE(squared.stack->referenceMean, centre.mean);
  const ImageRecord squareRecord = historyRecord(DicomFile(path), squared, none, BaselineCriteria(), false);
  // The square takes the label of ROI 1, so the history finds its reference under the same number
  // with or without a ROI set.
  QCOMPARE(squareRecord.circles.front().label, 1);
  QCOMPARE(squareRecord.circles.front().snr, centre.snr());
}

void TestTomosynthesis::exportWritesThePlaneAndTheProfile() {
  const PlantedField field = blockField();
  SyntheticVolume volume = volumeOf(field, shuffledHeights(0.5, 1.0, 45));
  // One bright plane, so that the finding column of the profile file has something to show.
  volume.pixel = [pixel = field.image().pixel](double height, unsigned x, unsigned y) {
    return pixel(x, y) * levelAt(height) * (std::abs(height - 31.5) < 1e-9 ? 1.08 : 1.0);
  };
  const std::string path = write(volume);
  ExportRequest request;
  request.examination = settings();
  request.output = folder + "/export.csv";
  request.uniformityOutput = folder + "/homogeneite.csv";
  request.tomoProfileOutput = folder + "/profil.csv";
  // Declared before the run, which works on it through the pointer in the request, so that it
  // outlives the run.
  HistoryDatabase history;
  QVERIFY2(history.open(folder + "/historique-export.sqlite"), history.error().c_str());
  request.history = &history;
  request.historyFile = history.location();
  // The run goes through open, add for each image, then commit; the files and the history are read
  // only after the commit.
  ExportRun run(request);
  QVERIFY(run.open());
  const ImageOutcome outcome = run.add(path);
  QCOMPARE(char(outcome.kind), char(ImageOutcome::Block));
  QVERIFY(run.commit());
  // Recorded as the plane it analysed, with the hash of the whole file, whose frames were read
  // one after the other into the same pixels.
  const std::vector<ImageRecord> records = history.records();
  QCOMPARE(records.size(), std::size_t(1));
  QCOMPARE(QString::fromStdString(records[0].test), QStringLiteral("tomosynthèse"));
  QCOMPARE(records[0].plane, 22);
  QCOMPARE(records[0].planeHeightMm, 22.5);
  QFile whole(QString::fromStdString(path));
  QVERIFY(whole.open(QIODevice::ReadOnly));
  // The expected hash is computed here from the file's bytes, apart from the program's own
  // reading.
  QCOMPARE(QString::fromStdString(records[0].sha256),
           QString::fromLatin1(QCryptographicHash::hash(whole.readAll(), QCryptographicHash::Sha256).toHex()));
  // The file is in ISO-8859-1 with CRLF line ends, so it is decoded as Latin-1 before being split.
  // The empty part after the last line end is skipped, which leaves the header and one line for
  // the volume.
  const QString uniformity = QString::fromLatin1(QByteArray::fromStdString(readFileBytes(request.uniformityOutput)));
  const QStringList lines = uniformity.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 2);
  QCOMPARE(lines[0].toLatin1().toStdString() + "\r\n", uniformityHeaderLine());
  const QStringList cells = lines[1].split(QLatin1Char(';'));
  // A line with more or fewer cells than the header would shift the columns in a spreadsheet.
  QCOMPARE(cells.size(), lines[0].split(QLatin1Char(';')).size());
  // Plane 22 of the record is written as plan 23, counted from 1, with the height in a decimal
  // comma.
  QVERIFY2(cells[0].endsWith(QStringLiteral(" [plan 23 (22,5 mm)]")), qPrintable(cells[0]));
  QCOMPARE(cells[14], QStringLiteral("Homogénéité de l'image reconstruite : Conforme"));

  const QByteArray profileBytes = QByteArray::fromStdString(readFileBytes(request.tomoProfileOutput));
  const QStringList profile = QString::fromLatin1(profileBytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // The header and one line for each of the 45 planes.
  QCOMPARE(profile.size(), 46);
  QCOMPARE(profileBytes.left(int(stackProfileHeaderLine().size())).toStdString(), stackProfileHeaderLine());
  // Checked on the raw bytes: the degree sign is the single byte B0, where UTF-8 would write two.
  QVERIFY(profileBytes.contains("Position (mm ou \xB0)"));  // ISO-8859-1
  int findings = 0;
  for (const QString& line : profile.mid(1)) {
    const QStringList row = line.split(QLatin1Char(';'));
    QCOMPARE(row.size(), 13);
    QCOMPARE(row[1], QStringLiteral("plan"));
    if (row[12] == QStringLiteral("artefact de plan")) {
      ++findings;
      QCOMPARE(row[4], QStringLiteral("31,50"));
    }
    // The third cell is the plane's number counted from 1, and only the plane analysed says oui.
    QCOMPARE(row[11], QString::fromLatin1(row[2] == QStringLiteral("23") ? "oui" : "non"));
  }
  // The count is needed because the check on the height runs only for a marked line: without it, a
  // file with no finding would pass.
  QCOMPARE(findings, 1);
}

// Three units of one department: one given its own plane (30,5 mm) in the register, one its own
// block (41 mm, so its plane at half of it), one nothing (the settings' 45 mm block, 22,5 mm).
// Each new volume is examined on its unit's plane, and its criteria say which.
void TestTomosynthesis::eachUnitIsExaminedOnItsOwnPlane() {
  const PlantedField field = blockField();
  const std::string where = folder + "/par-appareil";
  std::filesystem::create_directories(where);
  // The same block for each unit, with the same order of frames: only the serial number differs,
  // so a different plane can come only from the unit's own values.
  const auto volumeOfUnit = [&](const char* serial) {
    SyntheticVolume volume = volumeOf(field, shuffledHeights(0.5, 1.0, 45));
    volume.set(0x0018, 0x1000, serial);
    return write(volume);
  };
  HistoryDatabase history;
  QVERIFY2(history.open(where + "/historique.sqlite"), history.error().c_str());
  // Each call is a complete run on the shared history with its own uniformity file. A new run is
  // needed after a change of the register, since the values are read by the run.
  const auto exportRun = [&](const std::vector<std::string>& paths, const std::string& uniformityFile) {
    ExportRequest request;
    request.examination = settings();  // the register's values are read by the run
    request.uniformityOutput = uniformityFile;
    request.history = &history;
    request.historyFile = history.location();
    ExportRun run(request);
    QVERIFY(run.open());
    for (const std::string& path : paths)
      QCOMPARE(char(run.add(path).kind), char(ImageOutcome::Block));
    QVERIFY(run.commit());
  };
  // The first volumes put the units in the register, on the settings' plane.
  exportRun({volumeOfUnit("SN-A"), volumeOfUnit("SN-B"), volumeOfUnit("SN-C")}, where + "/premier.csv");
  QCOMPARE(history.records().size(), std::size_t(3));
  for (const ImageRecord& record : history.records())
    QCOMPARE(record.plane, 22);
  // The register gives each unit its number, which the command line below asks for instead of the
  // serial number.
  std::map<std::string, long long> ids;
  for (const UnitEntry& unit : history.units())
    ids[unit.serialNumber] = unit.id;
  // The register is changed by the report program in its own process, on the history file that is
  // still open here. The exit code is checked, and the error output is shown when it is not 0.
  const auto setUnit = [&](const std::string& serial, const QString& assignment) {
    QProcess report;
    report.start(QStringLiteral(FALVANE_REPORT_PATH), {QStringLiteral("--history"), QString::fromStdString(history.location()),
                                                       QStringLiteral("--set-unit"), QString::number(ids.at(serial)), assignment});
    QVERIFY(report.waitForFinished(60000));
    QVERIFY2(report.exitCode() == 0, report.readAllStandardError().constData());
  };
  setUnit("SN-A", QStringLiteral("plan_mm=30,5"));
  setUnit("SN-B", QStringLiteral("epaisseur_bloc_mm=41"));

  // Volumes written anew rather than the first ones, so the earlier records stay on the settings'
  // plane. The paths are kept in variables because the table below points into them.
  const std::string a = volumeOfUnit("SN-A"), b = volumeOfUnit("SN-B"), c = volumeOfUnit("SN-C");
  exportRun({a, b, c}, where + "/second.csv");
  struct Expected {
    const char* path;
    int plane;
    double heightMm;
    const char* block;
    const char* asked;
    const char* summary;
  };
  // SN-A's own height wins over half the block, which stays at 45 mm. SN-B has only a thickness:
  // 41 / 2 = 20.5 mm, plane 20. SN-C falls back on the settings, 45 / 2 = 22.5 mm, plane 22.
  const Expected expected[] = {{a.c_str(), 30, 30.5, "45", "30.5", "plan à 30,5 mm du support, bloc de 45 mm"},
                               {b.c_str(), 20, 20.5, "41", "20.5", "plan à 20,5 mm du support, bloc de 41 mm"},
                               {c.c_str(), 22, 22.5, "45", "22.5", "plan à 22,5 mm du support, bloc de 45 mm"}};
  std::map<int, double> referenceMeans;
  for (const Expected& unit : expected) {
    const std::optional<ImageRecord> record =
        history.find(DicomFile(unit.path).getTrimmed(HeaderField::SopInstanceUid));
    QVERIFY(record && record->uniformity);
    QCOMPARE(record->plane, unit.plane);
    QCOMPARE(record->planeHeightMm, unit.heightMm);
    // The criteria keep numbers with a decimal point for programs to read; only the summary for
    // users has the comma.
    QCOMPARE(criteriaValue(record->uniformity->criteria, "epaisseur_bloc_mm"), std::string(unit.block));
    QCOMPARE(criteriaValue(record->uniformity->criteria, "plan_mm"), std::string(unit.asked));
    QVERIFY2(criteriaSummary(record->uniformity->criteria).find(unit.summary) != std::string::npos,
             criteriaSummary(record->uniformity->criteria).c_str());
    referenceMeans[unit.plane] = record->circles.front().mean;
  }
  // The planes' level rises with their height as the volumes were written: each record holds the
  // ROI 1 of its own plane.
  QVERIFY(std::abs(referenceMeans[30] / referenceMeans[22] - levelAt(30.5) / levelAt(22.5)) < 1e-3);
  // The ratio cancels the field's own level: 1.041 / 1.045 is about 0.9962. The next plane up
  // would differ by about 0.0019, so the margin of 0.001 still tells neighbouring planes apart.
  QVERIFY(std::abs(referenceMeans[20] / referenceMeans[22] - levelAt(20.5) / levelAt(22.5)) < 1e-3);
  // And the uniformity file names each one's plane.
  const QString second = QString::fromLatin1(QByteArray::fromStdString(readFileBytes(where + "/second.csv")));
  QVERIFY2(second.contains(QStringLiteral(" [plan 31 (30,5 mm)]")) && second.contains(QStringLiteral(" [plan 21 (20,5 mm)]")) &&
               second.contains(QStringLiteral(" [plan 23 (22,5 mm)]")),
           qPrintable(second));

  // A later change of the register leaves the recorded judgments as they were judged.
  setUnit("SN-A", QStringLiteral("plan_mm="));
  // Read again after the change: the plane asked for was stored with the judgment, so it is not
  // looked up in the register.
  const std::optional<ImageRecord> kept = history.find(DicomFile(a).getTrimmed(HeaderField::SopInstanceUid));
  QCOMPARE(criteriaValue(kept->uniformity->criteria, "plan_mm"), std::string("30.5"));
  QCOMPARE(kept->plane, 30);
}

// For a refused text the last column is the default, which must stay in place: 22.5 for the plane,
// 45 for the block, 5 for the tolerance between planes.
void TestTomosynthesis::settingsKeepTheirRanges_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("taken");
  QTest::addColumn<double>("value");
  QTest::newRow("plane, decimal comma") << "plan_mm" << "12,5" << true << 12.5;
  // A negative plane is refused in the file, although the settings use one inside the program for
  // no plane set; the value given back is then half the block.
  QTest::newRow("plane, negative") << "plan_mm" << "-1" << false << 22.5;
  QTest::newRow("block") << "epaisseur_bloc_mm" << "60" << true << 60.0;
  QTest::newRow("block, zero") << "epaisseur_bloc_mm" << "0" << false << 45.0;
  // A decimal point is read like the comma of the first row.
  QTest::newRow("plane tolerance") << "tolerance_plan_pct" << "7.5" << true << 7.5;
  QTest::newRow("plane tolerance, zero") << "tolerance_plan_pct" << "0" << false << 5.0;
  // A text that is not a number is refused in the same way as a number out of range.
  QTest::newRow("projection tolerance, text") << "tolerance_projection_pct" << "dix" << false << 10.0;
  QTest::newRow("pv tolerance") << "tolerance_pv" << "20" << true << 20.0;
  QTest::newRow("snr tolerance, above") << "tolerance_snr" << "101" << false << 15.0;
}

void TestTomosynthesis::settingsKeepTheirRanges() {
  QFETCH(QString, key);
  QFETCH(QString, text);
  QFETCH(bool, taken);
  QFETCH(double, value);
  const std::string ini = folder + "/falvane-" + std::to_string(++written) + ".ini";
  // Written through a temporary stream, closed at the end of the statement, so the file is
  // complete when it is read below.
  std::ofstream(ini) << "[tomosynthese]\n" << key.toStdString() << "=" << text.toStdString() << "\n";
  std::vector<std::string> problems;
  const TomosynthesisSettings settings = readTomosynthesisSettings(ini, problems);
  // A refused value has to be reported and an accepted one must leave no message, so the two
  // outcomes cannot be confused.
  QCOMPARE(problems.empty(), taken);
  QCOMPARE(tomosynthesisSettingValue(settings, key.toStdString()), value);
  if (!taken)
    QVERIFY2(problems.front().find("valeur refusée") != std::string::npos, problems.front().c_str());
  // Every range is the one the settings take.
  for (const TomosynthesisSettingRange& range : tomosynthesisSettingRanges()) {
    // New settings for each key, so one key's value cannot affect the next. The lowest value
    // belongs to the range; the highest is tested from above, where highest + 1 must be refused.
    TomosynthesisSettings probe;
    std::string problem;
    QVERIFY(setTomosynthesisSetting(probe, range.key, QString::number(range.lowest).toStdString(), problem));
    QVERIFY(!setTomosynthesisSetting(probe, range.key, QString::number(range.highest + 1).toStdString(), problem));
  }
}

// No display is needed: the tests work on files, figures and a child process, without any widget.
QTEST_GUILESS_MAIN(TestTomosynthesis)
#include "test_tomosynthesis.moc"
