// Damaged and hostile files: every cut of a file, values that disagree with each other or with
// the pixel data, code streams that disagree with the header, and every transfer syntax that is
// admitted measured like the same pixels stored uncompressed.
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "dicom_layout.h"
#include "examination.h"
#include "export_run.h"
#include "falvane_error.h"
#include "stored_pixels.h"

#include <QTest>

#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

// Three rows follow the heading line, which is why the tests expect exactly three measured
// circles.
const char* const kSet = "ROI,x,y,radius\n1,0,0.5,0.3\n2,-0.5,1,0.2\n3,0.6,1.2,0.25\n";

// 20 x 16 pixels at 1 mm, not turned, a ramp so that every disc has its own values.
DicomFixture rampImage() {
  DicomFixture image;
  image.columns = 20;
  image.rows = 16;
  // "1\\1" is one backslash in the file, the separator between the two values of a DICOM pair.
  image.spacing("1\\1").set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // Values run from 1000 at (0,0) to 1000 + 133 + 195 + 0 = 1328 at (19,15), so they still fit
  // when a test stores only 12 bits. The slopes differ along x and y, so swapped axes or a shifted
  // row change the means.
  image.pixel = [](unsigned x, unsigned y) { return 1000.0 + 7 * x + 13 * y + (x * y) % 5; };
  return image;
}

// Least significant byte first, as the little endian files patched here need: 0xFFFFFFF0 gives F0
// FF FF FF. Each char() keeps only the low 8 bits of the shifted value.
std::string bytesOf(std::uint32_t value) {
  return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// Rewrites `count` bytes at the first place where `marker` is found, `offset` bytes after it.
void patch(const std::string& path, const std::string& marker, std::size_t offset, const std::string& bytes) {
  // The offset counts from the first byte of the marker, not from its end, so an 8-byte marker
  // with offset 8 rewrites what comes right after it. Bytes are replaced one for one, so the file
  // keeps its length as long as the patch lies inside it.
  std::string content = readFileBytes(path);
  const std::size_t at = content.find(marker);
  // In a helper this macro marks the test as failed and returns from the helper only; the calling
  // test goes on with the file unpatched.
  QVERIFY2(at != std::string::npos, "marker not found");
  content.replace(at + offset, bytes.size(), bytes);
  // The unnamed stream is closed at the end of the statement, so the new content is on disk before
  // the caller opens the file again.
  std::ofstream(path, std::ios::binary) << content;
}

// The explicit lengths are needed because the literals hold zero bytes, at which a plain
// conversion from char* would stop. Both markers begin with the tag (7FE0,0010), the VR and two
// reserved bytes; the second goes on with the undefined length FFFFFFFF that announces
// encapsulated fragments.
const std::string kPixelDataOw("\xE0\x7F\x10\x00OW\0\0", 8);
const std::string kEncapsulatedPixels("\xE0\x7F\x10\x00OB\0\0\xFF\xFF\xFF\xFF", 12);

// The reason the record gives for a file: at admission, or else at measurement.
std::string reasonFor(const std::string& path) {
  // The image defect is asked for only when the file could be read, so a read failure takes
  // precedence. An empty string means that the file is admitted.
  DicomFile file(path);
  const std::string failure = file.getReadFailure();
  return failure.empty() ? file.getImageDefect() : failure;
}

}  // namespace

// Builds small DICOM files with a fixture, damages them on disk, and checks the reason for refusal
// or the values measured. Qt Test runs each test slot once for every row of the _data slot of the
// same name. The rows share one temporary folder and rewrite the same file names in it, so they
// must run one after the other, and each row writes its files before it reads them.
class TestDamaged : public QObject {
  Q_OBJECT

private slots:
  // Qt Test calls this before the first test and cleanupTestCase after the last. Until it has run,
  // folder is empty and path() would point at the root of the file system.
  void initTestCase() { folder = makeTempFolder(); }
  void cleanupTestCase() { std::filesystem::remove_all(folder); }
  void everyCutIsRefused_data();
  void everyCutIsRefused();
  void hostileFiles_data();
  void hostileFiles();
  void admittedSyntaxesMeasureLikeUncompressed_data();
  void admittedSyntaxesMeasureLikeUncompressed();
  void whatFollowsThePixels_data();
  void whatFollowsThePixels();
  void decodingApart_data();
  void decodingApart();
  void flippedByteInCodeStream_data();
  // Rows are matched to their test by name, so this slot need not stand next to
  // flippedByteInCodeStream.
  void hugeDeclaredFrame_data();
  void hugeDeclaredFrame();
  void flippedByteInCodeStream();

private:
  std::string path(const std::string& name) const { return folder + "/" + name; }
  // Goes through the same steps as an examination: the disc set is written to a file, named in the
  // settings, and examineImage returns one result per disc. A file whose pixels are refused makes
  // it throw FalvaneError, which hostileFiles relies on.
  std::vector<MeasuredRoi> measure(const std::string& image) {
    const std::string roiFile = path("set CR et DR(18x24).csv");
    std::ofstream(roiFile) << kSet;
    ExaminationSettings settings;
    settings.rois.files = {roiFile};
    StoredPixels pixels;
    return examineImage(DicomFile(image), settings, pixels, WithUniformity::No).circles;
  }
  std::string folder;
};

void TestDamaged::everyCutIsRefused_data() {
  QTest::addColumn<QString>("syntax");
  QTest::newRow("explicit little endian") << "1.2.840.10008.1.2.1";
  QTest::newRow("implicit little endian") << "1.2.840.10008.1.2";
  QTest::newRow("JPEG 2000") << "1.2.840.10008.1.2.4.90";
  QTest::newRow("RLE") << "1.2.840.10008.1.2.5";
  QTest::newRow("JPEG-LS") << "1.2.840.10008.1.2.4.80";
}

void TestDamaged::everyCutIsRefused() {
  QFETCH(QString, syntax);
  DicomFixture image = rampImage();
  image.transferSyntax = syntax.toStdString();
  const std::string whole = path("whole.dcm");
  image.write(whole);
  // A sequence of undefined length in the header, so that cuts fall inside items too.
  const bool isImplicit = syntax == "1.2.840.10008.1.2";
  // Bytes of (0008,1140) with undefined length, holding one item of undefined length with
  // (0008,1150) = "1.2" padded to 4 bytes, then the item and sequence delimiters. Implicit syntax
  // has no VR: the sequence loses its 4 bytes of "SQ" and reserve, and the inner element has a
  // 4-byte length where explicit syntax has "UI" and a 2-byte length. This makes 44 bytes for
  // implicit and 48 for explicit.
  const std::string sequence =
      std::string("\x08\x00\x40\x11", 4) + (isImplicit ? "" : std::string("SQ\0\0", 4)) +
      std::string("\xFF\xFF\xFF\xFF\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF\x08\x00\x50\x11", 16) +
      (isImplicit ? std::string("\x04\x00\x00\x00", 4) : std::string("UI\x04\x00", 4)) +
      std::string("1.2\0\xFE\xFF\x0D\xE0\0\0\0\0\xFE\xFF\xDD\xE0\0\0\0\0", 20);
  std::string bytes = readFileBytes(whole);
  // Inserted just before (0018,1164), the pixel spacing. Tags must stay in ascending order, so
  // this holds only while the elements written ahead of it have tags below (0008,1140).
  bytes.insert(bytes.find(std::string("\x18\x00\x64\x11", 4)), sequence);
  std::ofstream(whole, std::ios::binary | std::ios::trunc) << bytes;
  // The whole file must pass and be measured first; otherwise a refusal of the cuts below would
  // prove nothing about the cutting.
  QCOMPARE(reasonFor(whole), std::string());
  QCOMPARE(measure(whole).size(), std::size_t(3));
  const std::string cut = path("cut.dcm");
  // Starts with an empty file and ends with one that lacks only its last byte. The whole file is
  // left out, as it is meant to pass.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
    const std::string reason = reasonFor(cut);
    if (reason.empty())
      QFAIL(qPrintable(QStringLiteral("a file cut at %1 of %2 bytes passes").arg(size).arg(bytes.size())));
  }
}

void TestDamaged::hostileFiles_data() {
  // The row name is also the key under which hostileFiles finds how to make the file, so a new row
  // needs an entry of the same name there.
  QTest::addColumn<QString>("reason");
  // 20 x 16 pixels of 2 bytes each make the 640 bytes expected.
  QTest::newRow("2 bytes of pixel data")
      << "données de pixels incomplètes (2 octets pour 640 attendus)";
  QTest::newRow("no pixel data") << "pas de données de pixels";
  QTest::newRow("pixel data longer than the file") << "données de pixels tronquées";
  QTest::newRow("Columns as text") << "valeur de (0028,0011) mal codée";
  // 46341 squared is 2147488281, just above the largest signed 32-bit value, 2147483647; a pixel
  // count held in an int would overflow. The bytes 05 B5 written for both sides are 0xB505 =
  // 46341.
  QTest::newRow("46341 x 46341") << "dimensions hors limites (46341 x 46341, au plus 20000 pixels de côté)";
  QTest::newRow("colour") << "image de 3 échantillons par pixel, non prise en charge";
  QTest::newRow("Bits Allocated 12") << "profondeur de 12 bits non prise en charge";
  // Read as the low bits, these pixels would give other numbers than they hold.
  QTest::newRow("High Bit 15 for 9 bits stored")
      << "bit de poids fort (0028,0102) 15 pour 9 bits stockés : disposition des pixels non prise en charge";
  QTest::newRow("spacing 1e30") << "espacement des pixels (0018,1164) invalide « 1e30\\1e30 »";
  QTest::newRow("spacing 0") << "espacement des pixels (0018,1164) invalide « 0\\0 »";
  QTest::newRow("spacing negative") << "espacement des pixels (0018,1164) invalide « -0.1\\0.1 »";
  QTest::newRow("spacing NaN") << "espacement des pixels (0018,1164) invalide « NaN\\NaN »";
  QTest::newRow("no spacing") << "espacement des pixels (0018,1164) absent";
  QTest::newRow("RLE with 0 segments") << "en-tête RLE incohérent (0 segment(s))";
  QTest::newRow("JPEG 2000, 32 bits allocated for a 16-bit stream")
      << "le flux JPEG 2000 (20 x 16, 1 composante(s), 16 bits) ne correspond pas à l'en-tête";
  QTest::newRow("JPEG 2000, 12 columns for 20")
      << "le flux JPEG 2000 (20 x 16, 1 composante(s), 16 bits) ne correspond pas à l'en-tête";
  QTest::newRow("JPEG-LS, RGB") << "interprétation photométrique « RGB » non prise en charge";
  QTest::newRow("JPEG lossless, 8 columns for 20")
      << "le flux JPEG (20 x 16, 1 composante(s), 16 bits) ne correspond pas à l'en-tête";
  QTest::newRow("deflated") << "syntaxe de transfert 1.2.840.10008.1.2.1.99 non prise en charge";
  QTest::newRow("JPEG extended with 16-bit samples") << "flux JPEG invalide (précision de 16 bits)";
  QTest::newRow("unknown VR") << "élément (0008,0080) de type inconnu";
  QTest::newRow("a sequence in the file meta group") << "élément (0002,0012) de type SQ dans le groupe d'en-tête (0002)";
  // An element out of order hides the ones before it from other readers (the orientation, say).
  QTest::newRow("element out of tag order") << "élément (0008,0080) hors de l'ordre des étiquettes";
}

void TestDamaged::hostileFiles() {
  QFETCH(QString, reason);
  const std::string name = QTest::currentDataTag();
  const std::string file = path("hostile.dcm");
  DicomFixture image = rampImage();
  // The entries capture the image by reference and do nothing until called, so only the one for
  // the current row changes it. An empty entry marks a row whose damage is done on the written
  // file further down.
  const std::map<std::string, std::function<void()>> makers = {
      {"2 bytes of pixel data", [&] { image.pixelDataBytes = std::string("\x01\x02", 2); }},
      {"no pixel data", [&] { image.withPixelData = false; }},
      {"Columns as text", [&] { image.setRaw(0x0028, 0x0011, "abc"); }},
      {"46341 x 46341",
       [&] { image.setRaw(0x0028, 0x0010, "\x05\xB5").setRaw(0x0028, 0x0011, "\x05\xB5").pixelDataBytes =
                 std::string(10240, '\0'); }},
      {"colour", [&] { image.setRaw(0x0028, 0x0002, std::string("\x03\x00", 2)); }},
      {"Bits Allocated 12", [&] { image.setRaw(0x0028, 0x0100, std::string("\x0C\x00", 2)); }},
      {"High Bit 15 for 9 bits stored",
       [&] { image.bitsStored = 9;
             image.setRaw(0x0028, 0x0102, std::string("\x0F\x00", 2)); }},
      {"spacing 1e30", [&] { image.spacing("1e30\\1e30"); }},
      {"spacing 0", [&] { image.spacing("0\\0"); }},
      {"spacing negative", [&] { image.spacing("-0.1\\0.1"); }},
      {"spacing NaN", [&] { image.spacing("NaN\\NaN"); }},
      {"no spacing", [&] { image.values.erase({0x0018, 0x1164}); }},
      {"RLE with 0 segments", [&] { image.transferSyntax = "1.2.840.10008.1.2.5"; }},
      {"JPEG 2000, 32 bits allocated for a 16-bit stream",
       [&] { image.transferSyntax = "1.2.840.10008.1.2.4.90";
             image.setRaw(0x0028, 0x0100, std::string("\x20\x00", 2)); }},
      {"JPEG 2000, 12 columns for 20",
       [&] { image.transferSyntax = "1.2.840.10008.1.2.4.90";
             // Only the header element changes; the pixels are still encoded 20 wide, hence the 20
             // x 16 stream named in the expected reason.
             image.setRaw(0x0028, 0x0011, std::string("\x0C\x00", 2)); }},
      {"JPEG-LS, RGB", [&] { image.transferSyntax = "1.2.840.10008.1.2.4.80"; image.set(0x0028, 0x0004, "RGB"); }},
      {"JPEG lossless, 8 columns for 20",
       [&] { image.transferSyntax = "1.2.840.10008.1.2.4.57";
             image.setRaw(0x0028, 0x0011, std::string("\x08\x00", 2)); }},
      {"deflated", [&] { image.transferSyntax = "1.2.840.10008.1.2.1.99"; }},
      {"JPEG extended with 16-bit samples", [&] { image.transferSyntax = "1.2.840.10008.1.2.4.51"; }},
      {"pixel data longer than the file", [] {}},
      {"unknown VR", [&] { image.set(0x0008, 0x0080, "Centre"); }},
      {"a sequence in the file meta group", [] {}},
      {"element out of tag order", [&] { image.set(0x0008, 0x0070, "Acme").set(0x0008, 0x0080, "Centre"); }},
  };
  // at() throws for a name without an entry, so a row with a mistyped name cannot pass as an
  // undamaged image.
  makers.at(name)();
  image.write(file);
  // These defects are made in the bytes after writing. The length 0xFFFFFFF0 is huge but is not
  // FFFFFFFF, which would mean undefined. For RLE the offset skips the 12-byte element header, the
  // 8-byte empty offset table and the 8-byte item header, reaching the segment count. A VR stands
  // 4 bytes after the start of its tag. The last patch turns (0008,0070) into (0008,0090), so that
  // (0008,0080) comes after a higher tag.
  if (name == "pixel data longer than the file")
    patch(file, kPixelDataOw, 8, bytesOf(0xFFFFFFF0));
  else if (name == "RLE with 0 segments")
    patch(file, kEncapsulatedPixels, 12 + 8 + 8, bytesOf(0));  // after the empty offset table
  else if (name == "unknown VR")
    patch(file, std::string("\x08\x00\x80\x00", 4), 4, "ZZ");
  else if (name == "a sequence in the file meta group")
    patch(file, std::string("\x02\x00\x12\x00", 4), 4, "SQ");
  else if (name == "element out of tag order")
    patch(file, std::string("\x08\x00\x70\x00", 4), 2, std::string("\x90\x00", 2));
  QCOMPARE(QString::fromStdString(reasonFor(file)), reason);

  // Measuring it is refused with the same reason, before any decoder sees it.
  if (DicomFile(file).getReadFailure().empty()) {
    // Stays empty if measure() does not throw, and the comparison after the catch then fails.
    QString thrown;
    try {
      measure(file);
    } catch (const FalvaneError& error) {
      QCOMPARE(error.kind(), FalvaneError::Kind::Unreadable);
      thrown = userText(error);
    }
    // The user sees one sentence: the file, then the same reason as at admission.
    QCOMPARE(thrown, QStringLiteral("Impossible de lire le fichier ") + QString::fromStdString(file) +
                         QStringLiteral(" : ") + reason);
  }
}

void TestDamaged::admittedSyntaxesMeasureLikeUncompressed_data() {
  QTest::addColumn<QString>("syntax");
  QTest::addColumn<uint>("bits");
  QTest::newRow("implicit little endian") << "1.2.840.10008.1.2" << 16u;
  QTest::newRow("explicit big endian") << "1.2.840.10008.1.2.2" << 16u;
  QTest::newRow("JPEG lossless SV1, 8 bits") << "1.2.840.10008.1.2.4.57" << 8u;
  QTest::newRow("JPEG lossless SV1, 16 bits") << "1.2.840.10008.1.2.4.57" << 16u;
  QTest::newRow("JPEG-LS lossless") << "1.2.840.10008.1.2.4.80" << 16u;
  QTest::newRow("JPEG 2000 lossless") << "1.2.840.10008.1.2.4.90" << 16u;
  QTest::newRow("RLE, 8 bits") << "1.2.840.10008.1.2.5" << 8u;
  QTest::newRow("RLE, 16 bits") << "1.2.840.10008.1.2.5" << 16u;
  // The lossy syntaxes as GDCM writes them without a rate: their decoding path, exactly.
  QTest::newRow("JPEG-LS near-lossless") << "1.2.840.10008.1.2.4.81" << 16u;
  QTest::newRow("JPEG 2000") << "1.2.840.10008.1.2.4.91" << 16u;
}

void TestDamaged::admittedSyntaxesMeasureLikeUncompressed() {
  QFETCH(QString, syntax);
  QFETCH(uint, bits);
  DicomFixture image = rampImage();
  // Set before either file is written, so that the plain and the stored one hold the same pixels
  // at the same depth.
  image.bitsAllocated = bits;
  // The usual ramp reaches 1328 and would not fit in 8 bits. This one ends at 20 + 133 + 75 + 0 =
  // 228, below 255.
  if (bits == 8)
    image.pixel = [](unsigned x, unsigned y) { return 20.0 + 7 * x + 5 * y + (x * y) % 5; };
  // Written while the fixture still has its default syntax; only the transfer syntax changes
  // between the two files, so any difference in the results comes from the way the pixels are
  // stored.
  image.write(path("plain.dcm"));
  image.transferSyntax = syntax.toStdString();
  image.write(path("stored.dcm"));
  QCOMPARE(QString::fromStdString(reasonFor(path("stored.dcm"))), QString());
  const std::vector<MeasuredRoi> plain = measure(path("plain.dcm"));
  const std::vector<MeasuredRoi> stored = measure(path("stored.dcm"));
  QCOMPARE(stored.size(), std::size_t(3));
  // Equal sizes are checked before the loop, which indexes both lists by the size of the plain
  // one.
  QCOMPARE(stored.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    QCOMPARE(stored[i].statistics.count, plain[i].statistics.count);
    QCOMPARE(stored[i].statistics.mean(), plain[i].statistics.mean());
    QCOMPARE(stored[i].statistics.stdDev(), plain[i].statistics.stdDev());
  }
}

void TestDamaged::whatFollowsThePixels_data() {
  QTest::addColumn<QString>("syntax");
  QTest::addColumn<bool>("withHighBit");
  QTest::addColumn<QByteArray>("tail");  // bytes added after the pixel data
  QTest::addColumn<QString>("reason");  // empty: measured as without the tail
  // Three bytes are too few even for a tag, so a parser that goes on past the pixels cannot read
  // an element here.
  const QByteArray stray("\x01\x02\x03", 3);
  // Data Set Trailing Padding (FFFC,FFFC) declaring 0xF0000000 bytes, with 4 of them there.
  const QByteArray beyondTheFile("\xFC\xFF\xFC\xFFOB\0\0\x00\x00\x00\xF0\0\0\0\0", 16);
  const QByteArray padding("\xFC\xFF\xFC\xFFOB\0\0\x04\x00\x00\x00\0\0\0\0", 16);
  // The literal is split before "Centre" because C and e are hexadecimal digits and would
  // otherwise be taken into the \x00 escape. The tag (0008,0080) is lower than that of the pixel
  // data it follows.
  const QByteArray outOfOrder("\x08\x00\x80\x00LO\x06\x00" "Centre", 14);
  const QString native = "1.2.840.10008.1.2.1";
  const QString jpeg2000 = "1.2.840.10008.1.2.4.90";
  const QString rle = "1.2.840.10008.1.2.5";
  // Native pixels are read without the decoders: nothing after them is parsed.
  QTest::newRow("native, stray bytes") << native << true << stray << "";
  QTest::newRow("native, an element beyond the file") << native << true << beyondTheFile << "";
  QTest::newRow("native without High Bit, an element beyond the file") << native << false << beyondTheFile << "";
  QTest::newRow("native, an element out of order") << native << true << outOfOrder << "";
  // The decoders parse to the end of the file: what follows must be sound.
  QTest::newRow("JPEG 2000, trailing padding") << jpeg2000 << true << padding << "";
  QTest::newRow("JPEG 2000, an element beyond the file") << jpeg2000 << true << beyondTheFile
                                                         << "fichier tronqué ou endommagé";
  QTest::newRow("RLE, an element out of order") << rle << true << outOfOrder
                                                << "élément (0008,0080) hors de l'ordre des étiquettes";
  QTest::newRow("RLE, stray bytes") << rle << true << stray << "fichier tronqué ou endommagé";
  // Pixel data of a defined length under a compressed syntax: parsed on past it all the same.
  const QString definedRle = "defined length under RLE";
  QTest::newRow("RLE of a defined length, an element beyond the file") << definedRle << true << beyondTheFile
                                                                       << "fichier tronqué ou endommagé";
  QTest::newRow("RLE of a defined length, stray bytes") << definedRle << true << stray << "fichier tronqué ou endommagé";
  QTest::newRow("RLE of a defined length, an element out of order")
      << definedRle << true << outOfOrder << "élément (0008,0080) hors de l'ordre des étiquettes";
}

void TestDamaged::whatFollowsThePixels() {
  QFETCH(QString, syntax);
  QFETCH(bool, withHighBit);
  QFETCH(QByteArray, tail);
  QFETCH(QString, reason);
  DicomFixture image = rampImage();
  // With 12 bits stored, High Bit is 11, the 0B that is searched for below when the element has to
  // be removed.
  image.bitsStored = 12;
  image.write(path("plain.dcm"));
  // A native file said to be RLE (a UID of the same length): its pixel data keep their length.
  const bool definedLength = syntax.startsWith(QLatin1String("defined length"));
  image.transferSyntax = definedLength ? "1.2.840.10008.1.2.1" : syntax.toStdString();
  image.write(path("tail.dcm"));
  std::string bytes = readFileBytes(path("tail.dcm"));
  if (definedLength) {
    const std::size_t uid = bytes.find("1.2.840.10008.1.2.1");
    QVERIFY(uid != std::string::npos);
    // Both UIDs have 19 characters, so the declared lengths in the header remain true and only the
    // meaning of the pixel data changes.
    bytes.replace(uid, 19, "1.2.840.10008.1.2.5");
  }
  if (!withHighBit) {
    const std::string highBit("\x28\x00\x02\x01US\x02\x00\x0B\x00", 10);
    const std::size_t at = bytes.find(highBit);
    QVERIFY(at != std::string::npos);
    // Removes the whole element: tag, VR, length and value, 10 bytes.
    bytes.erase(at, highBit.size());
  }
  // The tail goes at the very end of the file, straight after the pixel data.
  bytes += tail.toStdString();
  std::ofstream(path("tail.dcm"), std::ios::binary | std::ios::trunc) << bytes;

  QCOMPARE(QString::fromStdString(reasonFor(path("tail.dcm"))), reason);
  // A refused file has nothing to measure; the rows without a reason go on to be compared with the
  // plain file.
  if (!reason.isEmpty())
    return;
  const std::vector<MeasuredRoi> plain = measure(path("plain.dcm"));
  const std::vector<MeasuredRoi> withTail = measure(path("tail.dcm"));
  QCOMPARE(withTail.size(), std::size_t(3));
  for (std::size_t i = 0; i < plain.size(); ++i) {
    QCOMPARE(withTail[i].statistics.count, plain[i].statistics.count);
    QCOMPARE(withTail[i].statistics.mean(), plain[i].statistics.mean());
    QCOMPARE(withTail[i].statistics.stdDev(), plain[i].statistics.stdDev());
  }
}

void TestDamaged::decodingApart_data() {
  QTest::addColumn<QString>("child");  // what the decoding process does
  QTest::addColumn<QString>("reason");  // the end of the line that reports it; empty: its outcome comes back
  QTest::newRow("answers") << "answers" << "";
  QTest::newRow("loops for ever") << "loops" << "le décodage a dépassé 1 s";
  QTest::newRow("is stopped") << "stopped" << "le décodage a dépassé 1 s";
  // The signal's description depends on the platform and its language, so it is asked of the
  // system and not written out here.
  QTest::newRow("aborts") << "aborts"
                          << QStringLiteral("le décodage s'est arrêté (%1)").arg(QString::fromLocal8Bit(::strsignal(SIGABRT)));
  QTest::newRow("exits with a failure") << "fails" << "le décodage a échoué";
}

void TestDamaged::decodingApart() {
  QFETCH(QString, child);
  QFETCH(QString, reason);
  const std::string what = child.toStdString();
  // The function given to workApart runs in the decoding process, so it may abort, stop or exit
  // without ending the test. Nothing opens /images/a.dcm: the path only appears in the message.
  // The last argument allows 1 second.
  const ImageOutcome outcome = workApart("/images/a.dcm", [&what] {
    // pause() returns after a handled signal, hence the loop. The process sleeps and uses no
    // processor time, so the limit has to be measured in elapsed time.
    if (what == "loops")
      for (;;)
        ::pause();
    // A stopped process neither ends nor answers, so waiting for its exit alone would hang; the
    // time limit has to cover this case too.
    if (what == "stopped")
      ::raise(SIGSTOP);
    if (what == "aborts")
      std::abort();
    // _exit ends the process at once, without exit handlers or the flushing of stdio buffers, and
    // returns no outcome: the non-zero status is all there is to report.
    if (what == "fails")
      ::_exit(3);
    // Each field checked below is filled, and the text holds a line end, so a field lost or
    // altered on the way back shows.
    ImageOutcome answer = ImageOutcome::of(ImageOutcome::Block, "bloc\r\n");
    answer.uniformity = "ligne";
    answer.recordedUid = "1.2.250.1.59.7";
    return answer;
  }, 1.0);
  if (reason.isEmpty()) {
    QCOMPARE(int(outcome.kind), int(ImageOutcome::Block));
    QCOMPARE(outcome.text, std::string("bloc\r\n"));
    QCOMPARE(outcome.uniformity, std::string("ligne"));
    QCOMPARE(outcome.recordedUid, std::string("1.2.250.1.59.7"));
    return;
  }
  QCOMPARE(int(outcome.kind), int(ImageOutcome::Failed));
  QCOMPARE(QString::fromStdString(outcome.text), QStringLiteral("Impossible de lire le fichier /images/a.dcm : ") + reason);
}

void TestDamaged::flippedByteInCodeStream_data() {
  QTest::addColumn<int>("bitsStored");
  QTest::addColumn<double>("where");  // how far into the coded data after the start of data, 0 to 1
  QTest::addColumn<int>("mask");       // the bits flipped
  // 2 depths x 10 places x 4 masks make 80 rows, named for example "12 bits, at 0.02, ^01".
  for (int bits : {12, 14})
    for (double where : {0.0, 0.02, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.98})
      for (int mask : {0x01, 0x10, 0x80, 0xFF})
        QTest::newRow(qPrintable(QStringLiteral("%1 bits, at %2, ^%3").arg(bits).arg(where).arg(mask, 2, 16, QLatin1Char('0'))))
            << bits << where << mask;
}

void TestDamaged::flippedByteInCodeStream() {
  QFETCH(int, bitsStored);
  QFETCH(double, where);
  QFETCH(int, mask);
  // A textured lossless JPEG 2000 image, large enough for a code stream of several kilobytes.
  DicomFixture image;
  image.columns = 96;
  image.rows = 80;
  image.bitsStored = static_cast<unsigned>(bitsStored);
  image.spacing("1\\1");
  // The highest value that the depth can hold: 4095 for 12 bits, 16383 for 14.
  const double top = std::ldexp(1.0, bitsStored) - 1;
  // fmod keeps the texture below top. At (95,79) the sum is 1900 + 3515 + 4187 + 58 = 9660, which
  // wraps to 1470 for 12 bits and stays 9660 for 14.
  image.pixel = [top](unsigned x, unsigned y) { return std::fmod(1900.0 + 37 * x + 53 * y + (x * y * 7) % 97, top); };
  image.transferSyntax = "1.2.840.10008.1.2.4.90";
  image.write(path("flipped.dcm"));
  std::string bytes = readFileBytes(path("flipped.dcm"));
  // FF 93 is the start-of-data marker of the JPEG 2000 stream and FF D9, searched from the end,
  // its end marker. The coded bytes lie between them.
  const std::size_t data = bytes.find("\xFF\x93");
  const std::size_t end = bytes.rfind("\xFF\xD9");
  // At least one coded byte is required; with fewer, the unsigned subtraction end - data - 3 below
  // would wrap round to a huge number.
  QVERIFY(data != std::string::npos && end != std::string::npos && end > data + 2);
  // 0 gives the first coded byte and 1 would give the last, so neither marker is touched. With
  // data = 1000, end = 5003 and where = 0.25, the span is 4000 and the byte flipped is 1002 + 1000
  // = 2002.
  const std::size_t at = data + 2 + static_cast<std::size_t>(where * double(end - data - 3));
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  std::ofstream(path("flipped.dcm"), std::ios::binary | std::ios::trunc) << bytes;

  // Refused as damaged, or decoded into values that Bits Stored can hold: never garbage.
  StoredPixels pixels;
  try {
    pixels.read(DicomFile(path("flipped.dcm")));
  } catch (const FalvaneError& error) {
    QVERIFY2(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Impossible de lire le fichier ") +
                                                        QString::fromStdString(path("flipped.dcm")) +
                                                        QStringLiteral(" : image compressée abîmée (")),
             error.what());
    // A refusal is one of the two accepted outcomes, provided that the message names the file and
    // calls the compressed image damaged.
    return;
  }
  // Type and size are checked first, because the cast and the 96 x 80 values read below depend on
  // them.
  QCOMPARE(pixels.scalarType(), VTK_UNSIGNED_SHORT);
  QCOMPARE(pixels.columns(), 96);
  QCOMPARE(pixels.rows(), 80);
  const auto* values = static_cast<const std::uint16_t*>(pixels.data());
  const std::uint16_t highest = *std::max_element(values, values + 96 * 80);
  // A damaged stream may decode to other values than were stored, and that is accepted; what is
  // checked is that 16-bit storage holds nothing above the declared depth, such as 5000 in a
  // 12-bit image.
  QVERIFY2(highest <= top, qPrintable(QStringLiteral("a value of %1 in a %2-bit image").arg(highest).arg(bitsStored)));
}

// Most significant byte first, the order used in a JPEG 2000 code stream, unlike bytesOf: 6000
// gives 00 00 17 70.
std::string big32Bytes(std::uint32_t value) {
  return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

void TestDamaged::hugeDeclaredFrame_data() {
  QTest::addColumn<uint>("side");          // the side that the header and the code stream declare
  QTest::addColumn<qulonglong>("memory");  // what the decoding process may take, in bytes
  QTest::addColumn<QString>("reason");
  const QString tooLarge = QStringLiteral("image trop grande pour être décodée");
  // At 2 bytes per pixel the decoded images take 72 million and 288 million bytes, more than the
  // 64 MB and 200 MB allowed. The third takes 800 million, which would fit in 1 GB, so there it is
  // the decoder's working space that exceeds the limit. Its side of 20000 is the largest that
  // admission accepts.
  QTest::newRow("6000 pixels, 64 MB") << 6000u << qulonglong(64) * 1024 * 1024 << tooLarge;
  QTest::newRow("12000 pixels, 200 MB") << 12000u << qulonglong(200) * 1024 * 1024 << tooLarge;
  QTest::newRow("20000 pixels, 1 GB") << 20000u << qulonglong(1024) * 1024 * 1024 << tooLarge;
  // Allowed what it needs, the decoder finds the code stream far too short for such an image.
  // (The decoder's working space for such a tile takes more than 800 MB in a fresh process.)
  QTest::newRow("6000 pixels, the default")
      << 6000u << qulonglong(kDecodeMemoryFactor * 6000ull * 6000 * 2 + kDecodeMemoryAllowance)
      << QStringLiteral("image compressée abîmée (");
}

void TestDamaged::hugeDeclaredFrame() {
  QFETCH(uint, side);
  QFETCH(qulonglong, memory);
  QFETCH(QString, reason);
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's allocator maps memory of its own and stops the process at the limit
  // before the decoder's allocation can fail: the limit is the release build's to check.
  QSKIP("sous AddressSanitizer, la limite de mémoire du décodage n'est pas celle du programme");
#endif
  // A small lossless JPEG 2000 image, one tile, whose header and code stream then declare a
  // huge one: a file of a few kilobytes.
  DicomFixture image;
  image.columns = 64;
  image.rows = 64;
  image.spacing("0.1\\0.1");
  image.transferSyntax = "1.2.840.10008.1.2.4.90";
  image.write(path("huge.dcm"));
  // Header values are little endian and 16 bits wide: 6000 = 0x1770 is written 70 17.
  const std::string side16{char(side & 0xFF), char(side >> 8)};
  patch(path("huge.dcm"), std::string("\x28\x00\x10\x00US\x02\x00", 8), 8, side16);
  patch(path("huge.dcm"), std::string("\x28\x00\x11\x00US\x02\x00", 8), 8, side16);
  // Offsets count from the FF 4F that opens the stream. The tile size must grow with the image:
  // were it left at 64, a side of 6000 would mean 94 x 94 tiles instead of one huge one.
  for (std::size_t at : {8, 12, 24, 28})  // Xsiz, Ysiz, XTsiz, YTsiz of the SIZ segment
    patch(path("huge.dcm"), "\xFF\x4F\xFF\x51", at, big32Bytes(side));
  QVERIFY(std::filesystem::file_size(path("huge.dcm")) < 16384);
  // Header and code stream agree on the size, so admission lets the file through and the refusal
  // has to come from the decoding itself.
  QCOMPARE(QString::fromStdString(reasonFor(path("huge.dcm"))), QString());

  const std::string file = path("huge.dcm");
  // The error is caught inside the decoding process and sent back as a Failed outcome with its
  // text, since an exception cannot cross to the parent. A successful decoding returns Block and
  // fails the check on the kind. The 120 seconds leave the memory limit, not the time, to decide
  // the result.
  const ImageOutcome outcome = workApart(file, [&file] {
    StoredPixels pixels;
    try {
      pixels.read(DicomFile(file));
    } catch (const FalvaneError& error) {
      return ImageOutcome::of(ImageOutcome::Failed, error.what());
    }
    return ImageOutcome::of(ImageOutcome::Block, "décodée");
  }, 120.0, memory);
  QCOMPARE(int(outcome.kind), int(ImageOutcome::Failed));
  // Only the beginning is compared, because the reason for a damaged image goes on with a detail
  // in brackets.
  QVERIFY2(QString::fromStdString(outcome.text).startsWith(QStringLiteral("Impossible de lire le fichier ") +
                                                           QString::fromStdString(file) + " : " + reason),
           outcome.text.c_str());
}

// The tests need neither an application object nor an event loop. The moc output is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_APPLESS_MAIN(TestDamaged)
#include "test_damaged.moc"
