// The rules of the measuring road, each held against a computation of its own: the rounding of a
// cell, the character sets of the header, the top of Latin-1, the history's replacement of an
// image, the tolerances at their edge, the size class and the pairing of the pixel spacing.
// Runs with no display.
#include "baseline.h"
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "examination.h"
#include "export_run.h"
#include "header_text.h"
#include "history_database.h"
#include "roi_placement.h"
#include "stored_pixels.h"
#include "uniformity.h"
#include "uniformity_file.h"

#include <QTest>

#include <iconv.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// UTF-8 text in another character set, by glibc's converter: the bytes a unit of that set writes.
std::string encodedBy(const char* charset, const std::string& utf8) {
  iconv_t converter = iconv_open(charset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("iconv knows no ") + charset);
  std::string in = utf8;
  std::string out(in.size() * 4 + 8, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t fromLeft = in.size(), toLeft = out.size();
  const std::size_t converted = iconv(converter, &from, &fromLeft, &to, &toLeft);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || fromLeft != 0)
    throw std::runtime_error(std::string("not every character of the sample is in ") + charset);
  out.resize(out.size() - toLeft);
  return out;
}

// The cells of one ";"-separated line, without its CR LF.
QList<QByteArray> cells(const std::string& line) {
  QByteArray bytes = QByteArray::fromStdString(line);
  if (bytes.endsWith("\r\n"))
    bytes.chop(2);
  return bytes.split(';');
}

// The line of a block that starts with `label;`, without its CR LF; empty when there is none.
std::string lineOf(const std::string& block, const std::string& label) {
  const std::size_t at = block.compare(0, label.size() + 1, label + ";") == 0 ? 0 : block.find("\n" + label + ";");
  if (at == std::string::npos)
    return std::string();
  const std::size_t start = at == 0 ? 0 : at + 1;
  return block.substr(start, block.find("\r\n", start) - start);
}

// Not turned: the orientation of a left image seen from the back.
DicomFixture& unturned(DicomFixture& image) {
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  return image;
}

// Runs the one export loop over `images` into `output`; the outcome of each.
std::vector<ImageOutcome> exportImages(const std::string& roiFolder, const std::vector<std::string>& images,
                                       const std::string& output) {
  ExportRequest request;
  request.examination.rois = roiSetIn(roiFolder, "CR et DR");
  request.output = output;
  request.decodeApart = false;
  ExportRun run(request);
  std::vector<ImageOutcome> outcomes;
  if (!run.open())
    throw std::runtime_error(run.writeFailures().front());
  for (const std::string& image : images)
    outcomes.push_back(run.add(image));
  if (!run.commit())
    throw std::runtime_error(run.writeFailures().front());
  return outcomes;
}

}  // namespace

class TestRules : public QObject {
  Q_OBJECT

private slots:
  void init() { folder = makeTempFolder(); }
  void cleanup() { std::filesystem::remove_all(folder); }
  void meanOfThreePixelsIsRoundedInItsCell();
  void frenchNumberRoundsAsTheDecimalExpansion_data();
  void frenchNumberRoundsAsTheDecimalExpansion();
  void singleByteSetsDecodeAsIconv_data();
  void singleByteSetsDecodeAsIconv();
  void topOfLatin1ReachesTheExportFile_data();
  void topOfLatin1ReachesTheExportFile();
  void historyReplacesAnImageByItsUid();
  void uniformityToleranceIsInclusive();
  void baselineToleranceIsInclusive_data();
  void baselineToleranceIsInclusive();
  void sizeClassIsTheSameForEveryConsumer_data();
  void sizeClassIsTheSameForEveryConsumer();
  void spacingPairsFirstValueWithColumns_data();
  void spacingPairsFirstValueWithColumns();
  void roiCentresFollowTheSpacingPairing();

private:
  std::string write(const std::string& name, const DicomFixture& image) {
    const std::string path = folder + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image.write(path);
    return path;
  }
  std::string folder;
};

void TestRules::meanOfThreePixelsIsRoundedInItsCell() {
  // One row of three pixels, 1000, 1000 and 1002, and one disc of 1.5 pixels about the middle
  // one: the disc holds the three, whose mean is 1000 + 2/3.
  DicomFixture image;
  image.columns = 3;
  image.rows = 1;
  image.spacing("0.1");
  image.pixel = [](unsigned x, unsigned) { return x == 2 ? 1002.0 : 1000.0; };
  unturned(image);
  const std::string path = write("three.dcm", image);
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << "ROI,x,y,radius\n1,0,0,0.015\n";

  const std::string output = folder + "/stats.csv";
  const std::vector<ImageOutcome> outcomes = exportImages(folder + "/ROIs/", {path}, output);
  QCOMPARE(int(outcomes.size()), 1);
  QCOMPARE(char(outcomes[0].kind), char(ImageOutcome::Block));
  const std::string written = readFileBytes(output);
  QCOMPARE(QByteArray::fromStdString(lineOf(written, "ROI")), QByteArray("ROI;1"));
  QCOMPARE(QByteArray::fromStdString(lineOf(written, "Moyenne")), QByteArray("Moyenne;1000,67"));
  // The deviations from the mean are -2/3, -2/3 and 4/3: the variance is 8/9.
  const double sd = std::sqrt(8.0 / 9.0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%.2f", sd);
  QCOMPARE(QByteArray::fromStdString(lineOf(written, "\xC9" "cart-type")),
           QByteArray("\xC9" "cart-type;") + QByteArray(expected).replace('.', ','));
  std::snprintf(expected, sizeof expected, "%.2f", (3002.0 / 3.0) / sd);
  QCOMPARE(QByteArray::fromStdString(lineOf(written, "RSB")), QByteArray("RSB;") + QByteArray(expected).replace('.', ','));
}

void TestRules::frenchNumberRoundsAsTheDecimalExpansion_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("decimals");
  QTest::addColumn<QString>("expected");
  // Each value with the exact decimal expansion of its binary double: a tie is rounded to the even
  // digit, anything else to the nearer one.
  QTest::newRow("1000 + 2/3") << 1000.0 + 2.0 / 3.0 << 2 << "1000,67";
  QTest::newRow("0.125 exactly: tie to even") << 0.125 << 2 << "0,12";
  QTest::newRow("0.375 exactly: tie to even") << 0.375 << 2 << "0,38";
  QTest::newRow("-0.125 exactly") << -0.125 << 2 << "-0,12";
  QTest::newRow("2.5 exactly, no decimal") << 2.5 << 0 << "2";
  QTest::newRow("3.5 exactly, no decimal") << 3.5 << 0 << "4";
  // 2.67499999999999982236431605997495353221893310546875
  QTest::newRow("2.675 lies below") << 2.675 << 2 << "2,67";
  // 1.00499999999999989341858963598497211933135986328125
  QTest::newRow("1.005 lies below") << 1.005 << 2 << "1,00";
  // 1.0149999999999999023003738329862244427204132080078125
  QTest::newRow("1.015 lies below") << 1.015 << 2 << "1,01";
  // 0.1350000000000000088817841970012523233890533447265625
  QTest::newRow("0.135 lies above") << 0.135 << 2 << "0,14";
  // 999.9950000000000045474735088646411895751953125
  QTest::newRow("999.995 lies above, carried") << 999.995 << 2 << "1000,00";
  // 1000.6649999999999636202119290828704833984375
  QTest::newRow("1000.665 lies below") << 1000.665 << 2 << "1000,66";
  QTest::newRow("carry into the integer part") << 9.996 << 2 << "10,00";
  QTest::newRow("no thousands separator") << 1234567.0 << 2 << "1234567,00";
  QTest::newRow("one decimal") << 23.45 << 1 << "23,4";  // 23.449999999999999289457264239899814128875732421875
  QTest::newRow("not a number") << std::nan("") << 2 << "nan";
  // A value that rounds to zero has no sign, whichever side it comes from.
  QTest::newRow("-0.004 rounds to zero") << -0.004 << 2 << "0,00";
  QTest::newRow("-0.0049 rounds to zero") << -0.0049 << 2 << "0,00";
  QTest::newRow("+0.004 rounds to zero") << 0.004 << 2 << "0,00";
  QTest::newRow("-0.0 itself") << -0.0 << 2 << "0,00";
  QTest::newRow("-0.04, one decimal") << -0.04 << 1 << "0,0";
  QTest::newRow("-0.4, no decimal") << -0.4 << 0 << "0";
  QTest::newRow("-0.005 lies above: -0,01") << -0.005 << 2 << "-0,01";  // -0.005000000000000000104...
  QTest::newRow("-0.006 keeps its sign") << -0.006 << 2 << "-0,01";
  QTest::newRow("-10.001 keeps its sign") << -10.001 << 2 << "-10,00";
}

void TestRules::frenchNumberRoundsAsTheDecimalExpansion() {
  QFETCH(double, value);
  QFETCH(int, decimals);
  QFETCH(QString, expected);
  QCOMPARE(QString::fromStdString(frenchNumber(value, decimals)), expected);
}

void TestRules::singleByteSetsDecodeAsIconv_data() {
  QTest::addColumn<QByteArray>("term");
  QTest::addColumn<QByteArray>("iconvName");
  QTest::addColumn<QByteArray>("escape");  // announces the set in its ISO 2022 form
  QTest::addColumn<QString>("sample");     // letters of the set's own script
  struct Set {
    const char* number;
    const char* iconvName;
    const char* escape;
    const char* sample;
  };
  const Set sets[] = {
      {"100", "ISO-8859-1", "\x1B-A", "Clinique Sainte-Thérèse, Noël, ÿ"},
      {"101", "ISO-8859-2", "\x1B-B", "Łódź Žďár Ščř őű"},
      {"109", "ISO-8859-3", "\x1B-C", "Ħamrun Ġżira ĉĝĥĵŝŭ"},
      {"110", "ISO-8859-4", "\x1B-D", "Ķekava Ļ ŅŖ ĸ ŪĀĒĪ"},
      {"144", "ISO-8859-5", "\x1B-L", "Больница Љубљана"},
      {"127", "ISO-8859-6", "\x1B-G", "مستشفى"},
      {"126", "ISO-8859-7", "\x1B-F", "Νοσοκομείο Αθηνών"},
      {"138", "ISO-8859-8", "\x1B-H", "בית חולים"},
      {"148", "ISO-8859-9", "\x1B-M", "İstanbul Şişli ğı"},
      {"203", "ISO-8859-15", "\x1B-b", "Œuvre € Šž Ÿ œ"},
      {"166", "TIS-620", "\x1B-T", "โรงพยาบาล"},
      {"13", "SHIFT_JIS", "\x1B)I", "ﾋﾞｮｳｲﾝ ｶﾝｻ"},
  };
  for (const Set& set : sets) {
    QTest::addRow("ISO_IR %s", set.number) << QByteArray("ISO_IR ") + set.number << QByteArray(set.iconvName)
                                           << QByteArray() << QString::fromUtf8(set.sample);
    QTest::addRow("ISO 2022 IR %s", set.number) << QByteArray("ISO 2022 IR ") + set.number
                                                << QByteArray(set.iconvName) << QByteArray(set.escape)
                                                << QString::fromUtf8(set.sample);
  }
  QTest::newRow("ISO_IR 192") << QByteArray("ISO_IR 192") << QByteArray("UTF-8") << QByteArray()
                              << QStringLiteral("Thérèse Łódź Больница 病院");
  QTest::newRow("no value: Latin-1") << QByteArray() << QByteArray("ISO-8859-1") << QByteArray()
                                     << QStringLiteral("Hôpital Sainte-Thérèse ÿ");
  QTest::newRow("ISO_IR 6: Latin-1") << QByteArray("ISO_IR 6") << QByteArray("ISO-8859-1") << QByteArray()
                                     << QStringLiteral("Hôpital Sainte-Thérèse ÿ");
}

void TestRules::singleByteSetsDecodeAsIconv() {
  QFETCH(QByteArray, term);
  QFETCH(QByteArray, iconvName);
  QFETCH(QByteArray, escape);
  QFETCH(QString, sample);
  const std::string bytes = escape.toStdString() + encodedBy(iconvName.constData(), sample.toStdString());
  // The sample is written in the set's own bytes, not in ASCII alone.
  QVERIFY(std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  DicomFixture image;
  if (!term.isNull())
    image.set(0x0008, 0x0005, term.toStdString());
  image.set(0x0008, 0x0080, bytes);
  DicomFile file(write("charset.dcm", image));
  QCOMPARE(file.getReadFailure(), std::string());
  QCOMPARE(QString::fromStdString(file.getTrimmed(HeaderField::InstitutionName)), sample);
}

void TestRules::topOfLatin1ReachesTheExportFile_data() {
  QTest::addColumn<QByteArray>("term");
  QTest::addColumn<QByteArray>("stored");
  QTest::addColumn<QByteArray>("exported");
  QTest::newRow("UTF-8, the last Latin-1 letter") << QByteArray("ISO_IR 192") << QByteArray("\xC3\xBF") << QByteArray("\xFF");
  QTest::newRow("UTF-8, À and é") << QByteArray("ISO_IR 192") << QByteArray("\xC3\x80" "\xC3\xA9") << QByteArray("\xC0\xE9");
  QTest::newRow("UTF-8, the first letter after Latin-1") << QByteArray("ISO_IR 192") << QByteArray("y\xC4\x80" "z")
                                                         << QByteArray("y?z");
  QTest::newRow("UTF-8, euro and Œ") << QByteArray("ISO_IR 192") << QByteArray("\xE2\x82\xAC\xC5\x92") << QByteArray("??");
  QTest::newRow("Latin-1 undeclared, ÿ À é") << QByteArray() << QByteArray("\xFF\xC0\xE9 ") << QByteArray("\xFF\xC0\xE9 ");
  QTest::newRow("Latin-9 euro, ÿ") << QByteArray("ISO_IR 203") << QByteArray("\xA4\xFF") << QByteArray("?\xFF");
}

void TestRules::topOfLatin1ReachesTheExportFile() {
  QFETCH(QByteArray, term);
  QFETCH(QByteArray, stored);
  QFETCH(QByteArray, exported);
  DicomFixture image = smallImage(500);
  unturned(image);
  if (!term.isNull())
    image.set(0x0008, 0x0005, term.toStdString());
  image.setRaw(0x0008, 0x0080, stored.toStdString());
  const std::string path = write("latin.dcm", image);
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << "ROI,x,y,radius\n1,0,1,0.5\n";
  const std::string output = folder + "/stats.csv";
  const std::vector<ImageOutcome> outcomes = exportImages(folder + "/ROIs/", {path}, output);
  QCOMPARE(char(outcomes.at(0).kind), char(ImageOutcome::Block));
  QCOMPARE(QByteArray::fromStdString(lineOf(readFileBytes(output), "Nom du centre")),
           QByteArray("Nom du centre;") + exported);
  // The same conversion, asked of the UTF-8 text itself.
  QCOMPARE(QByteArray::fromStdString(toLatin1Text(DicomFile(path).getInstitutionName())), exported);
}

void TestRules::historyReplacesAnImageByItsUid() {
  DicomFixture image = smallImage(800);
  image.set(0x0008, 0x0018, "1.2.250.1.59.1").set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01");
  const std::string first = write("first/image.dcm", image);
  const std::string copy = folder + "/elsewhere/copy.dcm";
  std::filesystem::create_directories(folder + "/elsewhere");
  std::filesystem::copy_file(first, copy);

  HistoryDatabase history;
  QVERIFY2(history.open(folder + "/historique.sqlite"), history.error().c_str());
  const ImageRecord::Circle circle{1, 800.0, 0.0, 0.0};
  ImageRecord a = imageRecord(DicomFile(first), {}, nullptr, false);
  a.circles = {circle};
  QVERIFY2(history.record(a), history.error().c_str());
  ImageRecord b = imageRecord(DicomFile(copy), {}, nullptr, false);
  b.circles = {circle};
  QVERIFY2(history.record(b), history.error().c_str());
  // The same image from another path: one record, which names the path it came from last.
  std::vector<ImageRecord> records = history.records();
  QCOMPARE(int(records.size()), 1);
  QCOMPARE(records[0].sopInstanceUid, std::string("1.2.250.1.59.1"));
  QCOMPARE(records[0].path, std::filesystem::canonical(copy).string());

  // Another image written over the first path: a record of its own beside the other.
  image.set(0x0008, 0x0018, "1.2.250.1.59.2");
  image.write(copy);
  ImageRecord c = imageRecord(DicomFile(copy), {}, nullptr, false);
  c.circles = {circle};
  QVERIFY2(history.record(c), history.error().c_str());
  records = history.records();
  QCOMPARE(int(records.size()), 2);
  QStringList uids;
  for (const ImageRecord& record : records) {
    uids << QString::fromStdString(record.sopInstanceUid);
    QCOMPARE(record.path, std::filesystem::canonical(copy).string());
  }
  uids.sort();
  QCOMPARE(uids, (QStringList{"1.2.250.1.59.1", "1.2.250.1.59.2"}));
}

void TestRules::uniformityToleranceIsInclusive() {
  // Two squares of 2 x 2 pixels: 70, 80, 70, 80 (mean 75, SD 5, SNR 15) and 120, 130, 120, 130
  // (mean 125, SD 5, SNR 25). PV_mean is 100 and SNR_mean 20: both deviations are exactly 25 %.
  const std::vector<unsigned short> pixels = {70, 80, 120, 130,   //
                                              80, 70, 130, 120};  //
  const TurnedView view = turnedView(pixels.data(), VTK_UNSIGNED_SHORT, 4, 2, RowOrder::AsStored, QuarterTurn::None);
  UniformitySettings settings;
  settings.roiMm = 2;
  settings.stepMm = 2;
  settings.marginMm = 0;
  settings.pixelPct = 100;  // no pixel deviates: the squares alone decide
  settings.minSquares = 2;  // two squares are enough to be judged here
  settings.minFieldCm2 = 0;  // and so is a field of 8 mm²
  for (const bool pv : {true, false}) {
    double& tolerance = pv ? settings.tolerancePv : settings.toleranceSnr;
    for (const double atEdge : {25.0, std::nextafter(25.0, 0.0)}) {
      settings.tolerancePv = settings.toleranceSnr = 25.0;
      tolerance = atEdge;
      const UniformityResult result = analyseUniformity(view, {1.0, 1.0}, settings);
      QCOMPARE(int(result.rois.size()), 2);
      QCOMPARE(result.maxDPv, 25.0);
      QCOMPARE(result.maxDSnr, 25.0);
      const bool fails = atEdge < 25.0;
      QCOMPARE(result.pvFails(), pv && fails);
      QCOMPARE(result.snrFails(), !pv && fails);
      QCOMPARE(result.verdict(), std::string(fails ? "Non conforme" : "Conforme"));
    }
  }
}

void TestRules::baselineToleranceIsInclusive_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<double>("reference");
  QTest::addColumn<double>("deviation");  // |value - reference| / |reference| x 100, exact
  QTest::newRow("above the reference") << 150.0 << 100.0 << 50.0;
  QTest::newRow("below the reference") << 50.0 << 100.0 << 50.0;
  QTest::newRow("a quarter") << 5.0 << 4.0 << 25.0;
  QTest::newRow("negative reference") << -12.0 << -8.0 << 50.0;
}

void TestRules::baselineToleranceIsInclusive() {
  QFETCH(double, value);
  QFETCH(double, reference);
  QFETCH(double, deviation);
  ImageRecord image, then;
  image.sopInstanceUid = "1.2.3";
  then.sopInstanceUid = "1.2.4";
  image.circles = {{1, value, 1.0, value}};
  then.circles = {{1, reference, 1.0, reference}};
  image.mas = then.mas = 40.0;
  image.uniformity = ImageRecord::Uniformity{value, value, value, value, 0, "Conforme", "", "", "", "", 1, {}};
  then.uniformity = ImageRecord::Uniformity{reference, reference, reference, reference, 0, "Conforme", "", "", "", "", 1, {}};
  // The largest uniformity deviations are judged by their difference in points, |value - reference|.
  const double points = std::abs(value - reference);
  for (int edge = 0; edge < 3; ++edge) {
    const auto around = [edge](double limit) {
      return edge == 0 ? limit : edge == 1 ? std::nextafter(limit, 0.0) : std::nextafter(limit, 1e9);
    };
    BaselineCriteria criteria;
    criteria.relativePct = around(deviation);
    criteria.points = around(points);
    const BaselineComparison comparison = compareWithBaseline(image, then, criteria);
    // ROI 1's mean and SNR, mAs, and the four uniformity figures.
    QCOMPARE(int(comparison.deviations.size()), 7);
    for (const BaselineDeviation& d : comparison.deviations) {
      const bool byPoints = d.quantity == "Écart PV max" || d.quantity == "Écart RSB max";
      QCOMPARE(d.criterion == Criterion::Points, byPoints);
      const double expected = d.quantity == "mAs" ? 0.0 : byPoints ? points : deviation;
      const double tolerance = byPoints ? criteria.points : criteria.relativePct;
      QCOMPARE(d.deviation, expected);
      QCOMPARE(d.exceeds(), expected > tolerance);
    }
    QCOMPARE(comparison.exceeds(), edge == 1);
  }
}

void TestRules::sizeClassIsTheSameForEveryConsumer_data() {
  QTest::addColumn<int>("columns");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("spacing");
  QTest::addColumn<int>("widthCm");   // the whole centimetres of each side, worked out by hand
  QTest::addColumn<int>("heightCm");
  // 0.1 is read as the float 0.100000001490116...: 1799 x 0.1 is 179.9 mm, 1800 x 0.1 is 180 mm.
  QTest::newRow("17.99 x 24") << 1799 << 2400 << "0.1" << 17 << 24;
  QTest::newRow("18.0 x 24") << 1800 << 2400 << "0.1" << 18 << 24;
  QTest::newRow("18.01 x 30") << 1801 << 3000 << "0.1" << 18 << 30;
  QTest::newRow("18.99 x 24") << 1899 << 2400 << "0.1" << 18 << 24;
  QTest::newRow("19.0 x 24") << 1900 << 2400 << "0.1" << 19 << 24;
  QTest::newRow("24 x 19.0") << 2400 << 1900 << "0.1" << 24 << 19;
  QTest::newRow("24 x 18.99") << 2400 << 1899 << "0.1" << 24 << 18;
  QTest::newRow("24 x 30") << 2400 << 3000 << "0.1" << 24 << 30;
  QTest::newRow("30 x 24") << 3000 << 2400 << "0.1" << 30 << 24;
  // 0.19 is the float 0.189999997615..., and 1000 of them 189.9999976 mm: a float product
  // rounds to 190 mm, 19 cm (a product in double would be 18.99... cm).
  QTest::newRow("19.0 in single precision") << 1000 << 1000 << "0.19" << 19 << 19;
  // 0.05 is the float 0.0500000007...: 3599 x 0.05 is 179.95 mm.
  QTest::newRow("17.995 x 19.0 at 0.05") << 3599 << 3800 << "0.05" << 17 << 19;
  QTest::newRow("19.0 x 19.0 at 0.05") << 3800 << 3800 << "0.05" << 19 << 19;
}

void TestRules::sizeClassIsTheSameForEveryConsumer() {
  QFETCH(int, columns);
  QFETCH(int, rows);
  QFETCH(QString, spacing);
  QFETCH(int, widthCm);
  QFETCH(int, heightCm);
  // The sides in single precision, cut to whole centimetres, as the table says.
  const float pitch = std::stof(spacing.toStdString());
  QCOMPARE(static_cast<int>(static_cast<float>(columns) * pitch / 10.0f), widthCm);
  QCOMPARE(static_cast<int>(static_cast<float>(rows) * pitch / 10.0f), heightCm);
  const std::string expected = widthCm > 18 && heightCm > 18 ? "24x30" : "18x24";

  DicomFixture image;
  image.columns = static_cast<unsigned>(columns);
  image.rows = static_cast<unsigned>(rows);
  image.spacing(spacing.toStdString());
  image.set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01");
  unturned(image);
  image.withPixelData = false;  // the header alone decides
  const std::string path = write("size.dcm", image);
  const DicomFile file(path);
  QCOMPARE(file.getReadFailure(), std::string());
  QCOMPARE(file.getSizeClass(), expected);

  // The ROI set: each file places a ROI numbered after its class.
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << "ROI,x,y,radius\n18,0,1,0.5\n";
  std::ofstream(folder + "/ROIs/set CR et DR(24x30).csv") << "ROI,x,y,radius\n24,0,1,0.5\n";
  const std::vector<RoiPlacement> placed = placeRois(file, roiSetIn(folder + "/ROIs/", "CR et DR"));
  QCOMPARE(int(placed.size()), 1);
  QCOMPARE(placed[0].label, expected == "24x30" ? 24 : 18);

  // The "Format" column of the uniformity file.
  const QList<QByteArray> header = cells(uniformityHeaderLine());
  const QList<QByteArray> line = cells(uniformityLine(file, UniformityResult()));
  QCOMPARE(header.indexOf("Format"), 4);
  QCOMPARE(line.value(4), QByteArray::fromStdString(expected));

  // The history's size class, as it is stored and read back.
  HistoryDatabase history;
  QVERIFY2(history.open(folder + "/historique.sqlite"), history.error().c_str());
  ImageRecord record = imageRecord(file, {}, nullptr, false);
  QCOMPARE(record.sizeClass, expected);
  record.sopInstanceUid = "1.2.250.7";
  QVERIFY2(history.record(record), history.error().c_str());
  const std::optional<ImageRecord> stored = history.find("1.2.250.7");
  QVERIFY(stored);
  QCOMPARE(stored->sizeClass, expected);
}

void TestRules::spacingPairsFirstValueWithColumns_data() {
  QTest::addColumn<bool>("turned");
  QTest::newRow("not turned") << false;
  QTest::newRow("quarter-turned") << true;
}

void TestRules::spacingPairsFirstValueWithColumns() {
  QFETCH(bool, turned);
  // 600 columns 0.1 mm apart and 250 rows 0.2 mm apart: 60 mm wide, 50 mm high.
  const double betweenColumns = 0.1, betweenRows = 0.2;
  DicomFixture image;
  image.columns = 600;
  image.rows = 250;
  image.spacing("0.1\\0.2");
  image.pixel = [](unsigned x, unsigned y) { return 1000.0 + (x + y) % 7; };
  if (!turned)
    unturned(image);  // without an orientation the image is turned counter-clockwise
  const std::string path = write("pairing.dcm", image);
  const DicomFile file(path);
  QCOMPARE(int(quarterTurnOf(file)), int(turned ? QuarterTurn::CounterClockwise : QuarterTurn::None));

  char dimensions[64];
  std::snprintf(dimensions, sizeof dimensions, "%.1f x %.1fmm", 600 * betweenColumns, 250 * betweenRows);
  QCOMPARE(file.getDimensions(), std::string(dimensions));
  QCOMPARE(QByteArray::fromStdString(lineOf(file.getExportHeader(), "Dimensions")),
           QByteArray("Dimensions;") + QByteArray(dimensions));

  // The squares: 10 mm is 100 columns and 50 rows of the stored image. Turned, the stored rows
  // run along the image's width.
  StoredPixels pixels;
  pixels.read(file);
  const QuarterTurn turn = quarterTurnOf(file);
  const UniformityResult result =
      analyseUniformity(pixels.view(turn), turnedSpacing(file.getSpacing(), turn), UniformitySettings());
  const int alongColumns = static_cast<int>(std::lround(10.0 / betweenColumns));
  const int alongRows = static_cast<int>(std::lround(10.0 / betweenRows));
  QCOMPARE(alongColumns, 100);
  QCOMPARE(alongRows, 50);
  QCOMPARE(result.sideP, turned ? alongRows : alongColumns);
  QCOMPARE(result.sideQ, turned ? alongColumns : alongRows);
  // The 5 mm margin (from the exposed field, here the whole image) and step the same way.
  QVERIFY(result.fieldFound);
  QCOMPARE(result.area.p0, turned ? 25 : 50);
  QCOMPARE(result.area.q0, turned ? 50 : 25);
  QCOMPARE(result.stepP, turned ? 25 : 50);
  QCOMPARE(result.stepQ, turned ? 50 : 25);
}

void TestRules::roiCentresFollowTheSpacingPairing() {
  // A landscape image, not turned: x (from the centre line) is counted in columns 0.1 mm apart,
  // y (from the chest-wall edge) in rows 0.2 mm apart. 12.34 mm is 123.4 columns and 61.7 rows.
  DicomFixture image;
  image.columns = 600;
  image.rows = 250;
  image.spacing("0.1\\0.2");
  unturned(image);
  image.withPixelData = false;
  const DicomFile file(write("centres.dcm", image));
  std::filesystem::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << "ROI,x,y,radius\n1,1.234,1.234,0.5\n2,-1.234,2.468,0.25\n";
  const std::vector<RoiPlacement> placed = placeRois(file, roiSetIn(folder + "/ROIs/", "CR et DR"));
  QCOMPARE(int(placed.size()), 2);
  QCOMPARE(placed[0].centerX, 300 + 123);
  QCOMPARE(placed[0].centerY, 61);
  QCOMPARE(placed[0].radius, 5.0 / static_cast<double>(0.1f));
  QCOMPARE(placed[1].centerX, 300 - 123);
  QCOMPARE(placed[1].centerY, 123);
}

QTEST_APPLESS_MAIN(TestRules)
#include "test_rules.moc"
