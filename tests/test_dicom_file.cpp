// The DICOM file record: header values, dates, dimensions, exposure, identifiers and the
// record of a file that cannot be read.
#include "admission.h"
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "header_text.h"
#include "french_typography.h"

#include <QDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>

// Writes small DICOM files from fixtures and checks what the program reads back from them: header
// texts, numbers, dates, export lines and the decision to admit an image. Most slots follow one
// path: a `DicomFixture` is filled, `write()` puts it in the temporary folder shared by the slots,
// and a `DicomFile` made from that path is compared with the expected values. A slot ending in
// `_data` fills the table for the slot of the same name, which Qt Test then runs once per row. The
// date, number and typography helpers are also called directly, without a file.
class TestDicomFile : public QObject {
  Q_OBJECT

private slots:
  // Runs once before the first test; `write()` puts its files under this folder, so it has to
  // exist by then.
  void initTestCase() { folder = makeTempFolder(); }
  void cleanupTestCase() { QDir(QString::fromStdString(folder)).removeRecursively(); }
  void formatDateTime_data();
  void formatDateTime();
  void fullHeaderFromAFile();
  void dimensions_data();
  void dimensions();
  void exposure_data();
  void exposure();
  void masFromWhicheverTagHoldsIt_data();
  void masFromWhicheverTagHoldsIt();
  void acquisitionDateFromTheFirstDateHeld_data();
  void acquisitionDateFromTheFirstDateHeld();
  void plateOrDetector_data();
  void plateOrDetector();
  void transferSyntaxAndSopClass_data();
  void transferSyntaxAndSopClass();
  void headerIsReadOnceWhenMade();
  void numberFormats();
  void numbersIgnoreTheLocale_data();
  void numbersIgnoreTheLocale();
  void characterSets_data();
  void characterSets();
  void exportCellsHoldTheirValue_data();
  void exportCellsHoldTheirValue();
  void crClassesAdmittedWhenTheSiteSaysSo_data();
  void crClassesAdmittedWhenTheSiteSaysSo();
  void admissionSettingsFromTheFile();
  void frenchTypographyKeepsLinesWhole_data();
  void frenchTypographyKeepsLinesWhole();

private:
  // Returns the path, so that a file can be written and read in a single expression. A name used
  // again replaces the file of the previous row, which works because rows run one after the other.
  std::string write(const char* name, const DicomFixture& fixture) {
    const std::string path = folder + "/" + name;
    fixture.write(path);
    return path;
  }
  std::string folder;
};

// The blanks and colons left at the end are part of the expected result. A date of 8 characters is
// followed by a space even when no time comes after it, and a date of any other length shown here
// is dropped with its space. The time is cut in pairs: "0930" gives "09:30:" with its second
// colon, "143" gives "14:3", and "14" stays without a colon.
void TestDicomFile::formatDateTime_data() {
  QTest::addColumn<QString>("date");
  QTest::addColumn<QString>("time");
  QTest::addColumn<QString>("text");
  QTest::newRow("date and time with fraction") << "20160315" << "142530.123" << "15/03/2016 14:25:30";
  QTest::newRow("date, empty time") << "20160315" << "" << "15/03/2016 ";
  QTest::newRow("empty date, hhmm time") << "" << "0930" << "09:30:";
  QTest::newRow("10-character date left out") << "2016.03.15" << "142530" << "14:25:30";
  QTest::newRow("nothing") << "" << "" << "";
  QTest::newRow("hours only") << "20160315" << "14" << "15/03/2016 14";
  QTest::newRow("one digit") << "" << "9" << "9";
  QTest::newRow("three digits") << "" << "143" << "14:3";
}

void TestDicomFile::formatDateTime() {
  QFETCH(QString, date);
  QFETCH(QString, time);
  QFETCH(QString, text);
  // The leading `::` is needed: inside the class, the slot of the same name hides the function
  // under test.
  QCOMPARE(QString::fromStdString(::formatDateTime(date.toStdString(), time.toStdString())), text);
}

// Fills one header with a different value in each tag, so that a getter reading the wrong tag
// fails. Several expected texts end in a blank: DICOM values have an even length, and some getters
// keep the pad while others are given even-length values here.
void TestDicomFile::fullHeaderFromAFile() {
  DicomFixture fixture;
  fixture.set(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1125.1")
      .set(0x0008, 0x0021, "20160315").set(0x0008, 0x0031, "142530.123")
      .set(0x0008, 0x0070, "Acme Imaging").set(0x0008, 0x0080, "Centre Sein")
      .set(0x0008, 0x1090, "Mammo 3000").set(0x0018, 0x0060, "28")
      .set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL7")
      .set(0x0018, 0x1191, "MOLYBDENUM").set(0x0018, 0x700A, "DET9")
      .set(0x0018, 0x700C, "20151201").set(0x0018, 0x7050, "RHODIUM")
      .set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0060, "L").set(0x0020, 0x0062, "R");
  fixture.photometric = "MONOCHROME1";
  DicomFile file(write("full.dcm", fixture));
  QCOMPARE(QString::fromStdString(file.getSopInstanceUid()), QStringLiteral("1.2.826.0.1.3680043.2.1125.1"));
  // Comes from the series date and time, the only ones this fixture sets; the fraction of a second
  // is dropped.
  QCOMPARE(QString::fromStdString(file.getCreationDate()), QStringLiteral("15/03/2016 14:25:30"));
  QCOMPARE(QString::fromStdString(file.getManufacturer()), QStringLiteral("Acme Imaging"));
  // "Centre Sein" has 11 characters, so it is stored with one pad blank, and this getter returns
  // it with the pad.
  QCOMPARE(QString::fromStdString(file.getInstitutionName()), QStringLiteral("Centre Sein "));
  QCOMPARE(QString::fromStdString(file.getModelName()), QStringLiteral("Mammo 3000"));
  QCOMPARE(QString::fromStdString(file.getKvp()), QStringLiteral("28"));
  QCOMPARE(QString::fromStdString(file.getSerialNumber()), QStringLiteral("SN42"));
  // Both a plate and a detector are in the file: the plate wins, and its 3 characters carry a pad
  // blank.
  QCOMPARE(QString::fromStdString(file.getPlateOrDetectorId()), QStringLiteral("PL7 "));
  QCOMPARE(QString::fromStdString(file.getDetectorId()), QStringLiteral("DET9"));
  QCOMPARE(QString::fromStdString(file.getAnode()), QStringLiteral("MOLYBDENUM"));
  QCOMPARE(QString::fromStdString(file.getFilter()), QStringLiteral("RHODIUM "));
  // The final blank is not padding, since the 8 digits stored are already even: it is the one put
  // after a date without a time, as in the rows of `formatDateTime_data()`.
  QCOMPARE(QString::fromStdString(file.getLastCalibrationDate()), QStringLiteral("01/12/2015 "));
  QCOMPARE(QString::fromStdString(file.getPhotometricInterpretation()), QStringLiteral("MONOCHROME1 "));
  QCOMPARE(QString::fromStdString(file.getPatientOrientation()), QStringLiteral("P\\L "));
  QCOMPARE(QString::fromStdString(file.getLaterality()), QStringLiteral("L "));
  QCOMPARE(QString::fromStdString(file.getImageLaterality()), QStringLiteral("R "));
  // Rows and columns were not set above: 6 and 8 are the fixture's own defaults, and changing
  // those breaks this test.
  QCOMPARE(file.getRows(), 6.0f);
  QCOMPARE(file.getColumns(), 8.0f);
  QCOMPARE(file.getValue(HeaderField::TransferSyntaxUid), std::string("1.2.840.10008.1.2.1"));
  QVERIFY(file.isForProcessing());
  QVERIFY(!file.isCompressed());
}

void TestDicomFile::dimensions_data() {
  QTest::addColumn<uint>("columns");
  QTest::addColumn<uint>("rows");
  QTest::addColumn<QString>("spacing");
  QTest::addColumn<float>("width");
  QTest::addColumn<float>("height");
  QTest::addColumn<QString>("text");
  // 2816 x 0.085 = 239.36 and 3584 x 0.085 = 304.64, shown with one decimal as 239.4 and 304.6.
  QTest::newRow("square 0.085") << 2816u << 3584u << "0.085\\0.085" << 2816 * 0.085f << 3584 * 0.085f
                                << "239.4 x 304.6mm";
  QTest::newRow("single value for both") << 20u << 10u << "0.1" << 20 * 0.1f << 10 * 0.1f << "2.0 x 1.0mm";
  // The first value goes with Columns, the second with Rows.
  QTest::newRow("unequal") << 20u << 10u << "0.1\\0.5" << 20 * 0.1f << 10 * 0.5f << "2.0 x 5.0mm";
  // Without a spacing the size is 0 rather than a failure, even though the rows and columns are
  // known.
  QTest::newRow("missing") << 20u << 10u << "" << 0.0f << 0.0f << "0.0 x 0.0mm";
}

void TestDicomFile::dimensions() {
  QFETCH(uint, columns);
  QFETCH(uint, rows);
  QFETCH(QString, spacing);
  QFETCH(float, width);
  QFETCH(float, height);
  QFETCH(QString, text);
  DicomFixture fixture;
  fixture.columns = columns;
  fixture.rows = rows;
  if (!spacing.isEmpty())
    fixture.spacing(spacing.toStdString());
  DicomFile file(write("dimensions.dcm", fixture));
  QCOMPARE(file.getWidthMm(), width);
  QCOMPARE(file.getHeightMm(), height);
  QCOMPARE(QString::fromStdString(file.getDimensions()), text);
  // Index 2 lies past both values of the pair: the answer is 0, whatever the spacing stored.
  QCOMPARE(file.getPixelSpacing(2), 0.0f);
}

// The tag holds microampere-seconds and the text shows mAs, so 12345 gives 12.345. A missing tag
// also reads "0", so this text cannot tell an absent exposure from a zero one; `getMasNumber()`
// can, with NaN.
void TestDicomFile::exposure_data() {
  QTest::addColumn<QString>("microAs");
  QTest::addColumn<QString>("mas");
  QTest::newRow("fraction") << "12345" << "12.345";
  QTest::newRow("whole") << "125000" << "125";
  QTest::newRow("missing") << "" << "0";
}

void TestDicomFile::exposure() {
  QFETCH(QString, microAs);
  QFETCH(QString, mas);
  DicomFixture fixture;
  if (!microAs.isEmpty())
    fixture.set(0x0018, 0x1153, microAs.toStdString());
  DicomFile file(write("exposure.dcm", fixture));
  QCOMPARE(QString::fromStdString(file.getMas()), mas);
}

void TestDicomFile::masFromWhicheverTagHoldsIt_data() {
  // (0018,1153) Exposure in uAs, (0018,1152) Exposure in mAs, (0018,1150) Exposure Time in ms,
  // (0018,1151) X-Ray Tube Current in mA; an empty text leaves the tag out.
  QTest::addColumn<QString>("microAs");
  QTest::addColumn<QString>("exposure");
  QTest::addColumn<QString>("time");
  QTest::addColumn<QString>("current");
  QTest::addColumn<double>("mas");  // NaN: absent
  // NaN marks an exposure that is absent, because 0 is a real value in this table.
  const double absent = std::nan("");
  QTest::newRow("uAs first") << "63500" << "70" << "1000" << "80" << 63.5;
  QTest::newRow("uAs of 0 is a value") << "0" << "70" << "" << "" << 0.0;
  QTest::newRow("mAs without uAs") << "" << "71.2" << "1000" << "80" << 71.2;
  // Milliseconds times milliamperes, divided by 1000: 1250 x 64 / 1000 = 80 mAs. The product
  // counts only when both uAs and mAs are left out, and the next row shows that one factor alone
  // gives nothing.
  QTest::newRow("time x current") << "" << "" << "1250" << "64" << 80.0;
  QTest::newRow("time without current") << "" << "" << "1250" << "" << absent;
  QTest::newRow("none") << "" << "" << "" << "" << absent;
  // A lone blank counts as no value, so the search moves on to the next tag instead of reading 0.
  QTest::newRow("blank uAs, then mAs") << " " << "42" << "" << "" << 42.0;
  // Text that is no number gives an absent exposure, although `readNumber()` turns the same "abc"
  // into 0.
  QTest::newRow("not a number") << "abc" << "" << "" << "" << absent;
}

void TestDicomFile::masFromWhicheverTagHoldsIt() {
  QFETCH(QString, microAs);
  QFETCH(QString, exposure);
  QFETCH(QString, time);
  QFETCH(QString, current);
  QFETCH(double, mas);
  DicomFixture fixture;
  const std::pair<std::uint16_t, QString> tags[] = {{0x1153, microAs}, {0x1152, exposure}, {0x1150, time}, {0x1151, current}};
  for (const auto& [element, value] : tags)
    if (!value.isEmpty())
      fixture.set(0x0018, element, value.toStdString());
  const DicomFile file(write("mas.dcm", fixture));
  // NaN is not equal to itself, so the absent case is tested with `isnan` instead of a comparison;
  // on failure the message shows the number that was read.
  if (std::isnan(mas))
    QVERIFY2(std::isnan(file.getMasNumber()), qPrintable(QString::number(file.getMasNumber())));
  else
    QCOMPARE(file.getMasNumber(), mas);
}

void TestDicomFile::acquisitionDateFromTheFirstDateHeld_data() {
  // Study, Series, Acquisition and Content Date, each with its time; empty: left out.
  QTest::addColumn<QStringList>("study");
  QTest::addColumn<QStringList>("series");
  QTest::addColumn<QStringList>("acquisition");
  QTest::addColumn<QStringList>("content");
  QTest::addColumn<QString>("acquired");
  const QStringList none;
  // The four dates differ by one day, so the result tells which one was taken: acquisition (the
  // 3rd), and in the rows below content (the 4th), then series (the 2nd), then study (the 1st).
  QTest::newRow("acquisition first") << QStringList{"20250101", "080000"} << QStringList{"20250102", "090000"}
                                     << QStringList{"20250103", "100000"} << QStringList{"20250104", "110000"}
                                     << "2025-01-03T10:00:00";
  QTest::newRow("no series date, acquisition date") << none << none << QStringList{"20250106", "141000"} << none
                                                    << "2025-01-06T14:10:00";
  QTest::newRow("content without acquisition") << QStringList{"20250101", "080000"} << QStringList{"20250102", "090000"}
                                               << none << QStringList{"20250104", "110000"} << "2025-01-04T11:00:00";
  QTest::newRow("series without acquisition or content") << QStringList{"20250101", "080000"}
                                                         << QStringList{"20250102", "090000"} << none << none
                                                         << "2025-01-02T09:00:00";
  QTest::newRow("study only") << QStringList{"20250101", "080000"} << none << none << none << "2025-01-01T08:00:00";
  // A date without its time is kept, at midnight; it is not passed over for another date.
  QTest::newRow("a date without its time") << none << none << QStringList{"20250107", ""} << none
                                           << "2025-01-07T00:00:00";
  // Month 13 and day 45 do not exist: the date is refused, and its time is dropped with it, since
  // the result takes both from the series.
  QTest::newRow("an invalid acquisition date, then the series") << none << QStringList{"20250102", "090000"}
                                                               << QStringList{"20251345", "100000"} << none
                                                               << "2025-01-02T09:00:00";
  // A time without any date gives an empty text, not a partial one.
  QTest::newRow("no date at all") << none << none << QStringList{"", "100000"} << none << "";
}

void TestDicomFile::acquisitionDateFromTheFirstDateHeld() {
  QFETCH(QStringList, study);
  QFETCH(QStringList, series);
  QFETCH(QStringList, acquisition);
  QFETCH(QStringList, content);
  QFETCH(QString, acquired);
  DicomFixture fixture;
  const std::pair<std::uint16_t, QStringList> dates[] = {{0x0020, study}, {0x0021, series}, {0x0022, acquisition},
                                                         {0x0023, content}};
  for (const auto& [element, dateAndTime] : dates) {
    // An empty list has no elements to index, so it must be skipped before `[0]` and `[1]` are
    // read. A list that is not empty has to hold both entries, with "" for the one left out.
    if (dateAndTime.isEmpty())
      continue;
    if (!dateAndTime[0].isEmpty())
      fixture.set(0x0008, element, dateAndTime[0].toStdString());
    // Each time tag lies 0x10 after its date: 0x0022 for the acquisition date, 0x0032 for its
    // time.
    if (!dateAndTime[1].isEmpty())
      fixture.set(0x0008, static_cast<std::uint16_t>(element + 0x10), dateAndTime[1].toStdString());
  }
  const DicomFile file(write("dates.dcm", fixture));
  QCOMPARE(QString::fromStdString(file.getAcquired()), acquired);
}

// Only an empty value or exactly one blank gives way to the detector; two blanks are shown as they
// are. This is the same rule as `isBlankValue()`, checked in `numberFormats()`.
void TestDicomFile::plateOrDetector_data() {
  QTest::addColumn<QString>("plate");
  QTest::addColumn<bool>("hasPlate");
  QTest::addColumn<QString>("shown");
  QTest::newRow("one space is blank") << " " << true << "D123";
  QTest::newRow("two spaces are a value") << "  " << true << "  ";
  // The plate tag is left out of the file altogether, as opposed to being present and blank in the
  // first row.
  QTest::newRow("missing plate") << "" << false << "D123";
  QTest::newRow("plate") << "P1" << true << "P1";
}

void TestDicomFile::plateOrDetector() {
  QFETCH(QString, plate);
  QFETCH(bool, hasPlate);
  QFETCH(QString, shown);
  DicomFixture fixture;
  fixture.set(0x0018, 0x700A, "D123");
  if (hasPlate)
    fixture.setRaw(0x0018, 0x1004, plate.toStdString());
  DicomFile file(write("plate.dcm", fixture));
  QCOMPARE(QString::fromStdString(file.getPlateOrDetectorId()), shown);
}

// The two flags are independent: the transfer syntax decides `compressed`, and the SOP class
// decides `forProcessing`.
void TestDicomFile::transferSyntaxAndSopClass_data() {
  QTest::addColumn<QString>("syntax");
  QTest::addColumn<QString>("sopClass");
  QTest::addColumn<bool>("compressed");
  QTest::addColumn<bool>("forProcessing");
  const QString forProcessing = "1.2.840.10008.5.1.4.1.1.1.2.1";
  QTest::newRow("explicit little endian") << "1.2.840.10008.1.2.1" << forProcessing << false << true;
  QTest::newRow("JPEG lossless .70") << "1.2.840.10008.1.2.4.70" << forProcessing << true << true;
  QTest::newRow("JPEG 2000") << "1.2.840.10008.1.2.4.90" << forProcessing << false << true;
  QTest::newRow("for presentation") << "1.2.840.10008.1.2.1" << "1.2.840.10008.5.1.4.1.1.1.2" << false << false;
}

void TestDicomFile::transferSyntaxAndSopClass() {
  QFETCH(QString, syntax);
  QFETCH(QString, sopClass);
  QFETCH(bool, compressed);
  QFETCH(bool, forProcessing);
  DicomFixture fixture;
  fixture.transferSyntax = syntax.toStdString();
  // Odd-length UIDs are stored with a NUL pad, which the comparison must not see.
  fixture.sopClass = sopClass.toStdString();
  const std::string path = write("syntax.dcm", fixture);
  const std::string bytes = readFileBytes(path);
  // Both classes have an odd length, 29 and 27 characters, so this check runs for each row. It
  // proves that the NUL really is in the file; without it, the comparisons below could pass
  // without having met a pad.
  if (fixture.sopClass.size() % 2)
    QVERIFY(bytes.find(fixture.sopClass + '\0') != std::string::npos);
  DicomFile file(path);
  QCOMPARE(file.isCompressed(), compressed);
  QCOMPARE(file.isForProcessing(), forProcessing);
}

void TestDicomFile::headerIsReadOnceWhenMade() {
  const std::string path = folder + "/later.dcm";
  { std::ofstream(path) << "not DICOM"; }
  // A file that is not DICOM still gives a usable object: texts are empty, numbers are 0, both
  // flags are false, and `hasHeader()` is what tells it from a file that was read.
  DicomFile file(path);
  QCOMPARE(file.getSopInstanceUid(), std::string());
  QCOMPARE(file.getRows(), 0.0f);
  QCOMPARE(QString::fromStdString(file.getMas()), QStringLiteral("0"));
  QCOMPARE(QString::fromStdString(file.getDimensions()), QStringLiteral("0.0 x 0.0mm"));
  QVERIFY(!file.isForProcessing());
  QVERIFY(!file.isCompressed());
  QVERIFY(!file.hasHeader());

  // The header is a value read when it is made: a file written since is read by a new one.
  DicomFixture fixture;
  fixture.set(0x0008, 0x0018, "1.2.3.4");
  fixture.write(path);
  // The first object keeps its empty header although a valid file now stands at its path.
  QVERIFY(!file.hasHeader());
  const DicomFile written(path);
  QCOMPARE(QString::fromStdString(written.getSopInstanceUid()), QStringLiteral("1.2.3.4"));

  // Once read, the header is not read again.
  std::remove(path.c_str());
  QCOMPARE(QString::fromStdString(written.getSopInstanceUid()), QStringLiteral("1.2.3.4"));
}

void TestDicomFile::numberFormats() {
  QCOMPARE(formatFixed1(239.36f), std::string("239.4"));
  QCOMPARE(formatFixed1(0.0f), std::string("0.0"));
  // Plain rounding to one decimal would print "-0.0"; the sign is dropped when the rounded value
  // is zero. In the next line -0.06 rounds to -0.1 and keeps it.
  QCOMPARE(formatFixed1(-0.04f), std::string("0.0"));
  QCOMPARE(formatFixed1(-0.06f), std::string("-0.1"));
  QCOMPARE(formatNumber(12.345f), std::string("12.345"));
  QCOMPARE(formatNumber(125.0f), std::string("125"));
  // Six significant digits are kept, so 1234.567 becomes 1234.57, while 125 above shows no
  // decimals at all.
  QCOMPARE(formatNumber(1234.567f), std::string("1234.57"));
  QVERIFY(isBlankValue(""));
  QVERIFY(isBlankValue(" "));
  QVERIFY(!isBlankValue("  "));
}

namespace {

// Runs with the numbers of a French desktop (decimal comma) for the length of a scope.
class FrenchNumbers {
public:
  // With a null pointer, `setlocale` only asks for the current locale. The answer is copied into a
  // string at once, since a later call may overwrite the text it points to.
  FrenchNumbers() : previous(std::setlocale(LC_NUMERIC, nullptr)) {
    // `setlocale` returns null and changes nothing when the locale is not installed; `active` then
    // stays false.
    active = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
  }
  // The locale belongs to the whole process: without this, the tests that follow would run with a
  // decimal comma.
  ~FrenchNumbers() { std::setlocale(LC_NUMERIC, previous.c_str()); }
  // To be checked by the user of the class: if the locale is missing, numbers would still use a
  // point and the test would pass without testing anything.
  bool active = false;

private:
  std::string previous;
};

}  // namespace

void TestDicomFile::numbersIgnoreTheLocale_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("number");
  QTest::newRow("decimal point") << "0.085" << 0.085;
  // Leading blanks are skipped and reading stops at the first character that cannot belong to the
  // number: -1.5e2 is read as -150 and "mm" is ignored.
  QTest::newRow("blanks, sign, exponent, trailing text") << "  -1.5e2mm" << -150.0;
  QTest::newRow("plus sign") << "+7.5" << 7.5;
  // The comma is no decimal separator, even under the French locale, where the C library's own
  // functions would read 1.5.
  QTest::newRow("a comma ends the number") << "1,5" << 1.0;
  QTest::newRow("spacing pair") << "0.1\\0.2" << 0.1;
  // Text without a number gives 0, as does an empty one, so a caller cannot tell either from a
  // stored 0.
  QTest::newRow("not a number") << "abc" << 0.0;
  QTest::newRow("empty") << "" << 0.0;
}

void TestDicomFile::numbersIgnoreTheLocale() {
  QFETCH(QString, text);
  QFETCH(double, number);
  const std::string bytes = text.toStdString();
  QCOMPARE(readNumber(bytes), number);
  // Lives until the end of the slot, so the locale is put back even when a failed check returns
  // early.
  const FrenchNumbers french;
  QVERIFY2(french.active, "the fr_FR.UTF-8 locale is not installed (scripts/setup generates it)");
  QCOMPARE(readNumber(bytes), number);
  // Read the way the program reads it, the header gives the same number under that locale.
  DicomFixture fixture;
  fixture.spacing(bytes);
  DicomFile file(write("spacing.dcm", fixture));
  QCOMPARE(file.getPixelSpacing(0), static_cast<float>(number));
}

void TestDicomFile::characterSets_data() {
  QTest::addColumn<QByteArray>("characterSet");  // null: no Specific Character Set at all
  QTest::addColumn<QByteArray>("stored");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QByteArray>("exported");
  const QByteArray latin1("Clinique Sainte-Th\xE9r\xE8se");
  const QString french = QStringLiteral("Clinique Sainte-Thérèse");
  QTest::newRow("no value: Latin-1") << QByteArray() << latin1 << french << latin1;
  // ISO_IR 6 is plain ASCII, yet bytes above 0x7F are still read as Latin-1 instead of being lost.
  QTest::newRow("ISO_IR 6 with Latin-1 bytes") << QByteArray("ISO_IR 6") << latin1 << french << latin1;
  QTest::newRow("ISO_IR 100") << QByteArray("ISO_IR 100") << latin1 << french << latin1;
  QTest::newRow("ISO_IR 192") << QByteArray("ISO_IR 192") << QByteArray("H\xC3\xB4pital")
                              << QStringLiteral("Hôpital") << QByteArray("H\xF4pital");
  // The escape sequence that switches the character set is consumed: neither the shown text nor
  // the export contains it.
  QTest::newRow("ISO 2022 IR 100 with its escape")
      << QByteArray("ISO 2022 IR 100") << QByteArray("\x1B-A") + latin1 << french << latin1;
  QTest::newRow("second value of a code extension")
      << QByteArray("\\ISO 2022 IR 100") << latin1 << french << latin1;
  QTest::newRow("unknown term: Latin-1") << QByteArray("ISO_IR 999") << latin1 << french << latin1;
  // In Latin-2, 0xA3 is Ł, 0xF3 is ó and 0xBC is ź. Only ó exists in Latin-1, at the same code, so
  // the export writes "?" for the two others. The literal is split because "d" is a hexadecimal
  // digit and would be taken into the escape before it.
  QTest::newRow("Latin-2, outside Latin-1 in the export")
      << QByteArray("ISO_IR 101") << QByteArray("\xA3\xF3" "d\xBC") << QStringLiteral("Łódź")
      << QByteArray("?\xF3" "d?");
  // The emoji takes four bytes in UTF-8 and two units in a `QString`, but must give a single "?"
  // in the export: one for each character, not for each unit.
  QTest::newRow("UTF-8 outside the first plane") << QByteArray("ISO_IR 192")
                                                 << QByteArray("A\xF0\x9F\x98\x80") << QStringLiteral("A😀")
                                                 << QByteArray("A?");
}

void TestDicomFile::characterSets() {
  QFETCH(QByteArray, characterSet);
  QFETCH(QByteArray, stored);
  QFETCH(QString, shown);
  QFETCH(QByteArray, exported);
  DicomFixture fixture;
  // Tests for null, not for empty: a null array leaves the tag out of the file.
  if (!characterSet.isNull())
    fixture.set(0x0008, 0x0005, characterSet.toStdString());
  // `setRaw` stores the bytes as given. The Latin-1 name has 23 of them, and a pad blank would
  // show up in the comparisons below.
  fixture.setRaw(0x0008, 0x0080, stored.toStdString()).set(0x0008, 0x0070, "Acme");
  DicomFile file(write("charset.dcm", fixture));
  // The window shows the UTF-8 value as it is.
  QCOMPARE(QString::fromStdString(file.getInstitutionName()), shown);
  QCOMPARE(QString::fromStdString(file.getManufacturer()), QStringLiteral("Acme"));
  const std::string header = file.getExportHeader();
  // Searching from the label to the line end checks the whole cell; a value with something added
  // after it would not match. The export is in Latin-1, hence the separate `exported` bytes.
  QVERIFY(header.find("Nom du centre;" + exported.toStdString() + "\r\n") != std::string::npos);
}

void TestDicomFile::exportCellsHoldTheirValue_data() {
  QTest::addColumn<QByteArray>("stored");
  QTest::addColumn<QByteArray>("exported");
  // Even lengths: the values are written without padding.
  QTest::newRow("plain") << QByteArray("Centre Seins") << QByteArray("Centre Seins");
  // The carriage return and the line feed each become a blank, so the value cannot start a row of
  // its own; the quotes keep its semicolons inside one cell.
  QTest::newRow("a row of its own") << QByteArray("X\r\nMoyenne;9999,00;9999,00")
                                    << QByteArray("\"X  Moyenne;9999,00;9999,00\"");
  // A spreadsheet takes a cell starting with "=" as a formula; the apostrophe in front makes it
  // text. As the value contains quotes, the cell is also quoted and each inner quote doubled.
  QTest::newRow("formula") << QByteArray("=HYPERLINK(\"http://x\")")
                           << QByteArray("\"'=HYPERLINK(\"\"http://x\"\")\"");
  // The apostrophe alone is enough here: without a semicolon, quote or line break, the cell needs
  // no quotes.
  QTest::newRow("plus, minus, at") << QByteArray("+1") << QByteArray("'+1");
  QTest::newRow("minus") << QByteArray("-2") << QByteArray("'-2");
  QTest::newRow("at") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
  QTest::newRow("quote inside") << QByteArray("Centre \"Seins\"") << QByteArray("\"Centre \"\"Seins\"\"\"");
}

void TestDicomFile::exportCellsHoldTheirValue() {
  QFETCH(QByteArray, stored);
  QFETCH(QByteArray, exported);
  DicomFixture fixture;
  fixture.setRaw(0x0008, 0x0080, stored.toStdString());
  DicomFile file(write("cells.dcm", fixture));
  QCOMPARE(file.getReadFailure(), std::string());
  const std::string header = file.getExportHeader();
  QVERIFY2(header.find("Nom du centre;" + exported.toStdString() + "\r\n") != std::string::npos, header.c_str());
  // Fourteen lines, each label with one cell.
  QCOMPARE(std::count(header.begin(), header.end(), '\n'), std::ptrdiff_t(14));
}

void TestDicomFile::crClassesAdmittedWhenTheSiteSaysSo_data() {
  QTest::addColumn<QString>("sopClass");
  QTest::addColumn<QString>("intent");  // Presentation Intent Type; empty: none in the file
  QTest::addColumn<bool>("byDefault");  // admitted without [admission] cr
  QTest::addColumn<bool>("withCr");     // admitted with [admission] cr=oui
  QTest::addColumn<QString>("className");
  const QString cr = kComputedRadiographyUid, dx = kDigitalXRayForProcessingUid;
  // The class name is empty because this image is admitted under both settings, so no refusal text
  // is ever compared.
  QTest::newRow("mammography for processing") << QString(kMammoForProcessingUid) << "" << true << true << "";
  QTest::newRow("CR, no intent") << cr << "" << false << true << "Computed Radiography Image Storage";
  QTest::newRow("CR, for processing") << cr << "FOR PROCESSING" << false << true << "Computed Radiography Image Storage";
  // The setting opens the class, not the intent: a CR image marked for presentation stays refused,
  // while one with no intent at all is admitted.
  QTest::newRow("CR, for presentation") << cr << "FOR PRESENTATION" << false << false
                                        << "Computed Radiography Image Storage";
  QTest::newRow("DX for processing") << dx << "FOR PROCESSING" << false << true
                                     << "Digital X-Ray Image Storage - For Processing";
  QTest::newRow("DX for processing, no intent") << dx << "" << false << true
                                                << "Digital X-Ray Image Storage - For Processing";
  QTest::newRow("DX for presentation") << "1.2.840.10008.5.1.4.1.1.1.1" << "FOR PRESENTATION" << false << false
                                       << "Digital X-Ray Image Storage - For Presentation";
  QTest::newRow("mammography for presentation") << "1.2.840.10008.5.1.4.1.1.1.2" << "FOR PRESENTATION" << false
                                                << false << "Digital Mammography X-Ray Image Storage - For Presentation";
}

void TestDicomFile::crClassesAdmittedWhenTheSiteSaysSo() {
  QFETCH(QString, sopClass);
  QFETCH(QString, intent);
  QFETCH(bool, byDefault);
  QFETCH(bool, withCr);
  QFETCH(QString, className);
  DicomFixture image = smallImage();
  image.sopClass = sopClass.toStdString();
  if (!intent.isEmpty())
    image.set(0x0008, 0x0068, intent.toStdString());
  const std::string path = write("class.dcm", image);
  AdmissionSettings cr;
  cr.crClasses = true;
  for (const bool on : {false, true}) {
    // The same file is tried with the setting off, then on, so the two answers can differ only
    // through the setting.
    const std::variant<DicomFile, Refusal> admitted = admit(path, on ? cr : AdmissionSettings());
    // `get_if` gives null when the variant holds a `DicomFile`, which means admitted. Otherwise
    // the pointer leads into `admitted` and is valid only within this turn of the loop.
    const Refusal* refusal = std::get_if<Refusal>(&admitted);
    QCOMPARE(refusal == nullptr, on ? withCr : byDefault);
    if (!refusal)
      continue;
    // Refused as before, and the class that was seen is named.
    QCOMPARE(int(refusal->reason), int(Refusal::Reason::ForPresentation));
    QString expected = QStringLiteral("L'image: ") + QString::fromStdString(path) +
                       QStringLiteral("\nn'a pas été chargée car elle est de type ''for presentation''\nClasse SOP : ") +
                       className + " (" + sopClass + ")";
    // The intent is named only when the file holds one; otherwise the text ends with the class UID
    // in its parentheses.
    if (!intent.isEmpty())
      expected += ", Presentation Intent Type " + intent;
    QCOMPARE(refusal->text, expected);
  }
}

void TestDicomFile::admissionSettingsFromTheFile() {
  const std::string ini = folder + "/admission.ini";
  std::vector<std::string> problems;
  // A settings file that does not exist gives the defaults and is not a problem to report: the
  // list is still empty when it is checked below.
  QVERIFY(!readAdmissionSettings(folder + "/none.ini", problems).crClasses);
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next line reads it.
  std::ofstream(ini) << "[admission]\ncr=oui\n";
  QVERIFY(readAdmissionSettings(ini, problems).crClasses);
  QVERIFY(problems.empty());
  // Replaces the previous content. One problem is for the value that is neither yes nor no, which
  // leaves the setting off, and one for the unknown key, hence 2.
  std::ofstream(ini) << "[admission]\ncr=peut-etre\nautre=1\n";
  QVERIFY(!readAdmissionSettings(ini, problems).crClasses);
  QCOMPARE(int(problems.size()), 2);
}

void TestDicomFile::frenchTypographyKeepsLinesWhole_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");
  // U+00A0 is written \u00a0 so that the expected texts show where each one goes.
  QTest::newRow("colon") << "Homogénéité : Conforme" << QString::fromUtf8("Homogénéité\u00a0: Conforme");
  // The existing blank before each sign is replaced, not doubled; the ordinary blanks after the
  // signs stay, so a line can still break there.
  QTest::newRow("semicolon, ! and ?") << "a ; b ! c ?" << QString::fromUtf8("a\u00a0; b\u00a0! c\u00a0?");
  QTest::newRow("guillemets with spaces") << "« For Processing »"
                                          << QString::fromUtf8("«\u00a0For Processing\u00a0»");
  // Guillemets differ from the other signs: the non-breaking space is added even where the text
  // had none.
  QTest::newRow("guillemets without") << "«Rapport»" << QString::fromUtf8("«\u00a0Rapport\u00a0»");
  // A colon or question mark with no blank before it is left alone, which keeps times, addresses
  // and queries intact.
  QTest::newRow("time, address and query untouched") << "08:00 https://maj.fr/?a=1 x:y"
                                                     << "08:00 https://maj.fr/?a=1 x:y";
  QTest::newRow("colon at the end") << "Erreur :" << QString::fromUtf8("Erreur\u00a0:");
  QTest::newRow("already non-breaking") << QString::fromUtf8("a\u00a0: b") << QString::fromUtf8("a\u00a0: b");
  QTest::newRow("guillemets already non-breaking")
      << QString::fromUtf8("«\u00a0For Processing\u00a0»") << QString::fromUtf8("«\u00a0For Processing\u00a0»");
  QTest::newRow("empty") << "" << "";
}

void TestDicomFile::frenchTypographyKeepsLinesWhole() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  QCOMPARE(frenchTypography(text), expected);
  // The `std::string` overload takes and returns UTF-8 and must agree with the `QString` one.
  QCOMPARE(QString::fromStdString(frenchTypography(text.toStdString())), expected);
  // Typeset twice, a text stays as it was typeset once: a message may pass two places.
  QCOMPARE(frenchTypography(expected), expected);
}

// Starts the tests without an application object, as none of the slots needs an event loop.
QTEST_APPLESS_MAIN(TestDicomFile)
#include "test_dicom_file.moc"
