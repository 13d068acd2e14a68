// ROI definition files, their choice, the placement of the ROIs and their statistics. Runs
// without any display: measuring must work on a machine without a screen.
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "examination.h"
#include "falvane_error.h"
#include "roi_files.h"
#include "roi_folder.h"
#include "roi_placement.h"
#include "stored_pixels.h"
#include "scoped_environment.h"

#include <QDir>
#include <QTest>
#include <sys/stat.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using Rows = std::vector<std::map<std::string, double>>;

// A VTK image seen as it is, every sample stored.
TurnedView viewOf(vtkImageData* image) {
  // The buffer and its scalar type come straight from the image, so one helper serves the unsigned
  // short, short and float cases. The first two dimensions are read and the third is not: the
  // image has to be a single slice.
  return turnedView(image->GetScalarPointer(), image->GetScalarType(), image->GetDimensions()[0],
                    image->GetDimensions()[1], RowOrder::Upward, QuarterTurn::None);
}

// Fills the image from a formula of column and row. The same formula is given to discOf, which
// keeps the pixels and the expected figures in step. The values pass as double and are stored as
// `type`, so the formula must stay within that type's range.
vtkSmartPointer<vtkImageData> makeImage(int columns, int rows, int type,
                                        const std::function<double(int, int)>& value) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(columns, rows, 1);
  // The dimensions must be set first, since the buffer is sized from them. Its content is
  // undefined until the loop below has written each pixel.
  image->AllocateScalars(type, 1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      image->SetScalarComponentFromDouble(x, y, 0, 0, value(x, y));
  return image;
}

// The disc statistics computed here from the pixel formula, independently of the program.
struct Expected {
  int count = 0;
  double mean = 0;
  double sd = 0;
};
// Tests the whole image pixel by pixel on squared distances, with the edge of the disc included:
// radius 1 about (10, 10) takes the centre and its four neighbours, radius 0.9999999 the centre
// alone. The variance is divided by the count, not by the count less one. A disc that holds no
// pixel leaves all three figures at 0.
Expected discOf(int columns, int rows, double cx, double cy, double r,
                const std::function<double(int, int)>& value) {
  std::vector<double> values;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        values.push_back(value(x, y));
  Expected e;
  e.count = static_cast<int>(values.size());
  for (double v : values)
    e.mean += v / e.count;
  // The mean must be complete before this second pass. Until the square root below, `sd` holds the
  // variance.
  for (double v : values)
    e.sd += (v - e.mean) * (v - e.mean) / e.count;
  e.sd = std::sqrt(e.sd);
  return e;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name without the ending runs once per row of it.
class TestRois : public QObject {
  Q_OBJECT

private slots:
  // One temporary folder serves the whole class, so files stay there from one test to the next
  // until the cleanup after the last one.
  void initTestCase() { folder = makeTempFolder(); }
  void cleanupTestCase() { std::filesystem::remove_all(folder); }
  void readRoiCsv_data();
  void readRoiCsv();
  void invalidFileThrows();
  void reportedRoiFiles_data();
  void reportedRoiFiles();
  void listFilesInNameOrder();
  void roiFolderSearchOrder_data();
  void roiFolderSearchOrder();
  void removeSpacesEverywhere();
  void chooseRoiFile_data();
  void chooseRoiFile();
  void placement_data();
  void placement();
  void noRoiFileThrows();
  void setWithoutRoisIsNamed_data();
  void setWithoutRoisIsNamed();
  void statistics_data();
  void statistics();
  void specialValues();
  void fractionalAndSignedData();
  void monochrome1MeasuresStoredValues();

private:
  // Replaces a file of the same name, so the rows of a table can share one name. The return value
  // is the full path, ready for the reader.
  std::string writeText(const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    // Binary mode keeps CR LF and NUL bytes as the test gives them. The stream is a temporary,
    // closed at the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string folder;
};

// `firstX` counts only for rows that expect at least one ROI. Those rows all give their first ROI
// the number 1, y 6 and radius 1, which readRoiCsv checks as fixed values.
void TestRois::readRoiCsv_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("rowCount");
  QTest::addColumn<double>("firstX");
  QTest::newRow("ends with a line feed") << "ROI,x,y,radius\n1,0.5,6,1\n2,-7.5,3,1\n" << 2 << 0.5;
  QTest::newRow("last line without line feed") << "ROI,x,y,radius\n1,0.5,6,1\n2,-7.5,3,1" << 2 << 0.5;
  QTest::newRow("CR LF") << "ROI,x,y,radius\r\n1,0.5,6,1\r\n2,-7.5,3,1\r\n" << 2 << 0.5;
  QTest::newRow("trailing empty lines") << "ROI,x,y,radius\n1,0.5,6,1\n\n \r\n" << 1 << 0.5;
  // Empty lines are accepted at the end, as in the case above, but one followed by more data costs
  // the whole file its rows, including those read before it.
  QTest::newRow("empty line inside drops every row") << "ROI,x,y,radius\n1,0.5,6,1\n\n2,1,1,1\n" << 0 << 0.0;
  QTest::newRow("byte-order mark") << "\xEF\xBB\xBFROI,x,y,radius\n1,0.5,6,1\n" << 1 << 0.5;
  QTest::newRow("blanks around fields") << "ROI, x ,\ty, radius\n 1 , 0.5,6 ,1\n" << 1 << 0.5;
  QTest::newRow("three fields drop every row") << "ROI,x,y,radius\n1,0.5,6,1\n2,1,3\n3,1,1,1\n" << 0 << 0.0;
  // A field is read as far as its number goes, giving 1.5 here. With no leading number, as in the
  // next case, it counts as 0 and the row is kept.
  QTest::newRow("number then letters") << "ROI,x,y,radius\n1,1.5abc,6,1\n" << 1 << 1.5;
  QTest::newRow("letters only") << "ROI,x,y,radius\n1,abc,6,1\n" << 1 << 0.0;
  // Fields are matched by the names in the header, not by position: 2.5 is x, the first 1 the
  // radius, the second 1 the ROI number and 6 is y.
  QTest::newRow("columns in another order") << "x,radius,ROI,y\n2.5,1,1,6\n" << 1 << 2.5;
  QTest::newRow("header only") << "ROI,x,y,radius\n" << 0 << 0.0;
}

void TestRois::readRoiCsv() {
  QFETCH(QString, text);
  QFETCH(int, rowCount);
  QFETCH(double, firstX);
  // The leading :: is needed because the test method has the same name and would hide the function
  // under test. The same holds for the other :: calls in this class.
  const Rows rows = ::readRoiCsv(writeText("rois.csv", text.toStdString()), ',');
  QCOMPARE(int(rows.size()), rowCount);
  if (rowCount > 0) {
    QCOMPARE(rows[0].at("x"), firstX);
    QCOMPARE(rows[0].at("ROI"), 1.0);
    QCOMPARE(rows[0].at("y"), 6.0);
    QCOMPARE(rows[0].at("radius"), 1.0);
  }
}

// A line with too many fields is an error shown to the user, whereas one with too few, in the
// table above, silently yields no rows. If nothing is thrown, `message` stays empty and the
// comparison after the catch fails.
void TestRois::invalidFileThrows() {
  QString message;
  try {
    ::readRoiCsv(writeText("five.csv", "ROI,x,y,radius\n1,0,6,1\n2,0,6,1,9\n"), ',');
  } catch (const FalvaneError& error) {
    QCOMPARE(error.kind(), FalvaneError::Kind::NoRoiSet);
    message = userText(error);
  }
  QCOMPARE(message, QStringLiteral("Impossible de lire fichier .CSV; veuillez vérifier sa structure. \nFichier invalide."));

  // A file that does not exist is no error at this level: the result is simply empty.
  QVERIFY(::readRoiCsv(folder + "/missing.csv", ',').empty());
}

void TestRois::reportedRoiFiles_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("reason");  // the end of the message, after the path
  QTest::newRow("semicolons") << QByteArray("ROI;x;y;radius\n1;0;6;1\n")
                              << ", ligne 1 : les champs doivent être séparés par des virgules, pas par « ; »";
  QTest::newRow("semicolon in a data line") << QByteArray("ROI,x,y,radius\n1,0,6,1\n2;0;6;1\n")
                                            << ", ligne 3 : les champs doivent être séparés par des virgules, pas par « ; »";
  QTest::newRow("nan") << QByteArray("ROI,x,y,radius\n1,nan,6,1\n") << ", ligne 2 : valeur hors limites « nan »";
  // The bad value stands in the ROI column here and in the x column in the case above: the check
  // is not tied to one column.
  QTest::newRow("infinite") << QByteArray("ROI,x,y,radius\n1,0,6,1\n-inf,0,6,1\n")
                            << ", ligne 3 : valeur hors limites « -inf »";
  // 3e9 is a finite number but exceeds 2147483647, the largest 32-bit int.
  QTest::newRow("too large for a label") << QByteArray("ROI,x,y,radius\n3e9,0,6,1\n")
                                         << ", ligne 2 : valeur hors limites « 3e9 »";
  QByteArray many("ROI,x,y,radius\n");
  for (int i = 1; i <= 1001; ++i)
    many += QByteArray::number(i) + ",0,6,1\n";
  QTest::newRow("1001 ROIs") << many << ", ligne 1002 : plus de 1000 ROIs";
  // The header takes 15 bytes and the blanks 1048576, so the file is over the limit by the length
  // of the header alone.
  QTest::newRow("over 1 MB") << QByteArray("ROI,x,y,radius\n") + QByteArray(1 << 20, ' ')
                             << ", ligne 1 : le fichier dépasse 1 Mo";
}

void TestRois::reportedRoiFiles() {
  QFETCH(QByteArray, text);
  QFETCH(QString, reason);
  const std::string path = writeText("reported.csv", text.toStdString());
  QString message;
  try {
    ::readRoiCsv(path, ',');
  } catch (const FalvaneError& error) {
    QCOMPARE(error.kind(), FalvaneError::Kind::NoRoiSet);
    message = userText(error);
  }
  QCOMPARE(message, QStringLiteral("Fichier de ROIs invalide : ") + QString::fromStdString(path) + reason);
}

void TestRois::listFilesInNameOrder() {
  // The closing slash matters: the paths expected below are this text with the file name directly
  // after it.
  const std::string roiFolder = folder + "/list/";
  // Also creates the parent folder. `sub` itself must not show up in the list.
  std::filesystem::create_directories(roiFolder + "sub");
  for (const char* name : {"b.csv", "a.csv", "c"})
    std::ofstream(roiFolder + name) << "x";
  // A name written by a Latin-1 system is not valid UTF-8: it is listed and opens all the same.
  const std::string latin1Name = "\xE9t\xE9 CR et DR(18x24).csv";
  std::ofstream(roiFolder + latin1Name) << "ROI,x,y,radius\n1,0,1,0.5\n";
  // Only regular files: reading a pipe or a device would never end.
  QCOMPARE(mkfifo((roiFolder + "pipe CR et DR(24x30).csv").c_str(), 0600), 0);
  // The link's target is a character device, so the check for a regular file has to look through
  // the link.
  std::filesystem::create_symlink("/dev/zero", roiFolder + "zero CR et DR(24x30).csv");
  // A set open in a spreadsheet or an editor leaves lock and backup files beside it: never sets.
  for (const char* name : {".~lock.a CR et DR(24x30).csv#", "a CR et DR(24x30).csv~", ".#a CR et DR(24x30).csv",
                           ".hidden CR et DR(24x30).csv"})
    std::ofstream(roiFolder + name) << "ROI,x,y,radius\n1,0,6,1\n";
  // The order is that of the bytes: 0xE9, which starts the Latin-1 name, comes after every ASCII
  // letter. That name is therefore last, and the next check opens it through back().
  const std::vector<std::string> expected = {roiFolder + "a.csv", roiFolder + "b.csv", roiFolder + "c",
                                             roiFolder + latin1Name};
  QCOMPARE(listFiles(roiFolder), expected);
  QCOMPARE(::readRoiCsv(expected.back(), ',').size(), std::size_t(1));
  // A folder that does not exist gives an empty list and no exception.
  QVERIFY(listFiles(folder + "/none/").empty());
}

// The rows go down the order of preference: the working folder, the user's data folder, then the
// installed sets. Each row after the first takes away what an earlier place needs to be chosen.
void TestRois::roiFolderSearchOrder_data() {
  QTest::addColumn<bool>("workingSets");  // ROIs/ in the working folder
  QTest::addColumn<QString>("dataHome");  // XDG_DATA_HOME: "absolute", "relative" or "unset"
  QTest::addColumn<bool>("userSets");     // falvane/ROIs/ under the data folder it names
  QTest::addColumn<QString>("found");     // "working", "xdg", "home" or "installed"
  QTest::newRow("working folder first") << true << "absolute" << true << "working";
  QTest::newRow("then the user's") << false << "absolute" << true << "xdg";
  QTest::newRow("user's under ~/.local/share") << false << "unset" << true << "home";
  QTest::newRow("relative XDG_DATA_HOME ignored") << false << "relative" << true << "home";
  QTest::newRow("then the installed ones") << false << "absolute" << false << "installed";
}

void TestRois::roiFolderSearchOrder() {
  QFETCH(bool, workingSets);
  QFETCH(QString, dataHome);
  QFETCH(bool, userSets);
  QFETCH(QString, found);
  const std::string root = makeTempFolder();
  const std::string xdg = root + "/xdg", home = root + "/home", working = root + "/working";
  std::filesystem::create_directories(working);
  if (workingSets)
    std::filesystem::create_directories(working + "/ROIs");
  // Both user folders are created together, so the value of XDG_DATA_HOME alone decides which of
  // them is found.
  if (userSets) {
    std::filesystem::create_directories(xdg + "/falvane/ROIs");
    std::filesystem::create_directories(home + "/.local/share/falvane/ROIs");
  }
  // The current folder belongs to the whole process and the search looks for ROIs/ relative to it,
  // so it is kept here and put back at the end.
  const QString previousFolder = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(working));
  {
    const ScopedEnvironment homeVariable("HOME", QByteArray::fromStdString(home));
    const ScopedEnvironment dataVariable("XDG_DATA_HOME", dataHome == "absolute" ? QByteArray::fromStdString(xdg)
                                                          : dataHome == "relative" ? QByteArray("xdg") : QByteArray());
    // Above, the variable was given an empty value. Removing it makes this row test a variable
    // that is absent.
    if (dataHome == "unset")
      qunsetenv("XDG_DATA_HOME");
    // This test program lives in tests/ of the build folder, which stands for an installed bin/.
    const std::string installed =
        QDir::cleanPath(QStringLiteral(TESTS_BINARY_DIR "/../share/falvane/ROIs")).toStdString() + "/";
    // The working folder's result stays relative while the others are absolute. All four end with
    // a slash, so a file name can be appended directly.
    const std::map<QString, std::string> expected = {{"working", "ROIs/"},
                                                     {"xdg", xdg + "/falvane/ROIs/"},
                                                     {"home", home + "/.local/share/falvane/ROIs/"},
                                                     {"installed", installed}};
    QCOMPARE(QString::fromStdString(findRoiFolder()), QString::fromStdString(expected.at(found)));
    // This folder is the same in every row, whichever place the search above has settled on.
    QCOMPARE(QString::fromStdString(installedRoiFolder()), QString::fromStdString(installed));
  }
  QDir::setCurrent(previousFolder);
  std::filesystem::remove_all(root);
}

// Works in place and removes blank, tab, CR, LF, vertical tab and form feed, inside the text as
// well as at its ends. The backslash between the two values stays.
void TestRois::removeSpacesEverywhere() {
  std::string text = " P\\ L\t\r\n\v\f";
  removeSpaces(text);
  QCOMPARE(text, std::string("P\\L"));
}

void TestRois::chooseRoiFile_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<QString>("chosen");
  QTest::newRow("24 x 30") << "CR et DR" << 24 << 30 << "ROIs/first CR et DR(24x30).csv";
  QTest::newRow("18 x 24") << "CR et DR" << 18 << 24 << "ROIs/CR et DR(18x24).csv";
  QTest::newRow("19 x 30 is large") << "CR et DR" << 19 << 30 << "ROIs/first CR et DR(24x30).csv";
  // One long side is not enough: with a side of 18 cm the small set is taken, while 19 x 30 just
  // above gets the large one.
  QTest::newRow("18 x 30 is small") << "CR et DR" << 18 << 30 << "ROIs/CR et DR(18x24).csv";
  // "DR(24x30)" does occur inside two of the listed names, yet the result is empty: matching the
  // tail of a longer option is not enough.
  QTest::newRow("other option") << "DR" << 24 << 30 << "";
}

void TestRois::chooseRoiFile() {
  QFETCH(QString, option);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(QString, chosen);
  // The first listed file with the key wins.
  const std::vector<std::string> files{"ROIs/first CR et DR(24x30).csv", "ROIs/second CR et DR(24x30).csv",
                                       "ROIs/CR et DR(18x24).csv"};
  QCOMPARE(QString::fromStdString(::chooseRoiFile(files, option.toStdString(), width, height)), chosen);
}

// In the landscape case x counts from column 1500, half the width. ROI 2 lies 140 mm to the left:
// 140 / 0.1000000015 is 1399.99998, cut to 1399, which gives column 101. ROI 3 would be centred on
// column 51, nearer the edge than its radius of about 100 pixels, and is left out. ROIs 5 and 6
// have their centres below and above the image. ROI 4 is kept although its disc passes the last
// row.
void TestRois::placement_data() {
  QTest::addColumn<int>("columns");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("definition");
  QTest::addColumn<QString>("centres");  // "x,y;x,y", the accepted ROIs in order
  // 0.1 mm pixels read as the float 0.100000001490116: 6 cm lands on row 599.
  QTest::newRow("landscape 30 x 24") << 3000 << 2400
      << "1,0,6,1\n2,-14,6,1\n3,-14.5,6,1\n4,14,23.9,1\n5,0,24.1,1\n6,0,-0.5,1\n"
      << "1500,599;101,599;2899,2389";
  // Here x runs along the 3000 rows, so its origin is 1500 and not half the columns. ROI 1 is at
  // 1500 - 1494 = 6 and is accepted although its disc crosses the edge. ROI 3 would land on 3009
  // and ROI 4 on 2449 of 2400, so both are dropped.
  QTest::newRow("portrait 24 x 30") << 2400 << 3000
      << "1,-14.95,6,1\n2,0,6,1\n3,15.1,6,1\n4,0,24.5,1\n"
      << "6,599;1500,599";
  // The long side again carries x, hence 1500. One centimetre is 99.999999 pixels, cut to 99.
  QTest::newRow("19.9 x 30 uses the large set") << 1990 << 3000 << "1,0,1,1\n" << "1500,99";
}

void TestRois::placement() {
  QFETCH(int, columns);
  QFETCH(int, rows);
  QFETCH(QString, definition);
  QFETCH(QString, centres);
  DicomFixture fixture;
  fixture.columns = columns;
  fixture.rows = rows;
  fixture.spacing("0.1");
  fixture.pixel = [](unsigned, unsigned) { return 1000.0; };
  const std::string path = folder + "/placement.dcm";
  fixture.write(path);
  DicomFile file(path);

  RoiSet set;
  // Both size classes are offered, so placeRois has to pick the file from the image's own size
  // before it places anything.
  set.files = {writeText("small CR et DR(18x24).csv", "ROI,x,y,radius\n9,0,1,1\n"),
               writeText("large CR et DR(24x30).csv", "ROI,x,y,radius\n" + definition.toStdString())};
  QStringList placed;
  for (const RoiPlacement& roi : placeRois(file, set)) {
    placed << QStringLiteral("%1,%2").arg(roi.centerX).arg(roi.centerY);
    // The spacing is a float widened to double, so the radius is about 99.9999985 pixels. Dividing
    // by the double 0.1 would give 100 and fail the comparison.
    QCOMPARE(roi.radius, (1 * 10.0) / double(0.1f));
  }
  // Joining the centres checks their number, their order and their positions in one comparison.
  QCOMPARE(placed.join(';'), centres);
}

// 1800 columns of 0.1 mm make 18 cm, the small class, while the one file on offer is for the large
// class.
void TestRois::noRoiFileThrows() {
  DicomFixture fixture;
  fixture.columns = 1800;
  fixture.rows = 2400;
  fixture.spacing("0.1");
  const std::string path = folder + "/small.dcm";
  fixture.write(path);
  DicomFile file(path);
  RoiSet set;
  set.files = {writeText("only CR et DR(24x30).csv", "ROI,x,y,radius\n1,0,6,1\n")};
  // Gives the text the user would read, or an empty string when nothing is thrown or the error is
  // of another kind. Either way the comparisons below fail.
  const auto messageFor = [&file](const RoiSet& rois) {
    try {
      placeRois(file, rois);
    } catch (const FalvaneError& error) {
      return error.kind() == FalvaneError::Kind::NoRoiSet ? userText(error) : QString();
    }
    return QString();
  };
  QCOMPARE(messageFor(set), QStringLiteral("Aucun fichier de ROIs n'a été trouvé."));
  // Started from a menu, the user learns which folder was searched.
  set.folder = folder + "/";
  QCOMPARE(messageFor(set), QStringLiteral("Aucun fichier de ROIs n'a été trouvé.\nDossier cherché : ") +
                                QString::fromStdString(folder + "/"));
}

void TestRois::setWithoutRoisIsNamed_data() {
  QTest::addColumn<QByteArray>("text");  // the set's content; empty with `readable` false: no such file
  QTest::addColumn<bool>("readable");
  QTest::newRow("empty") << QByteArray() << true;
  QTest::newRow("header only") << QByteArray("ROI,x,y,radius\n") << true;
  QTest::newRow("three fields") << QByteArray("ROI,x,y\n1,0,6\n") << true;
  // The length is given because the text contains NUL bytes: without it the array would end at the
  // first one, after three bytes.
  QTest::newRow("UTF-16") << QByteArray("\xFF\xFER\0O\0I\0,\0x\0\n\0", 14) << true;
  QTest::newRow("unreadable") << QByteArray() << false;
}

void TestRois::setWithoutRoisIsNamed() {
  QFETCH(QByteArray, text);
  QFETCH(bool, readable);
  DicomFixture fixture = smallImage();
  const std::string image = folder + "/set-image.dcm";
  fixture.write(image);
  const std::string path = folder + "/empty CR et DR(18x24).csv";
  // Clears what a row that stopped early may have left, since the name is used for a file in some
  // rows and for a folder in another.
  std::filesystem::remove(path);
  if (readable)
    writeText("empty CR et DR(18x24).csv", text.toStdString());
  else
    std::filesystem::create_directory(path);  // listed by name, opened as a folder: no content
  RoiSet set;
  set.files = {path};
  QString message;
  try {
    placeRois(DicomFile(image), set);
  } catch (const FalvaneError& error) {
    QCOMPARE(error.kind(), FalvaneError::Kind::NoRoiSet);
    message = userText(error);
  }
  // The set is named and blamed, not the image.
  QVERIFY2(message.startsWith(QStringLiteral("Fichier de ROIs invalide : ") + QString::fromStdString(path) + " : "),
           qPrintable(message));
  // The reason tells a set that was read but held no usable ROI from one whose content could not
  // be read at all.
  QVERIFY(message.contains(readable ? QStringLiteral("aucune ROI lisible") : QStringLiteral("fichier illisible")));
  std::filesystem::remove_all(path);
}

void TestRois::statistics_data() {
  QTest::addColumn<int>("cx");
  QTest::addColumn<int>("cy");
  QTest::addColumn<double>("radius");
  QTest::addColumn<int>("count");
  QTest::newRow("radius one pixel") << 10 << 10 << 1.0 << 5;
  QTest::newRow("radius zero") << 10 << 10 << 0.0 << 1;
  QTest::newRow("radius just under one") << 10 << 10 << 0.9999999 << 1;
  // A full disc of radius 5 holds 81 pixels. The image has 15 rows, so the one pixel at row 15 is
  // lost.
  QTest::newRow("radius five, cut by the last row") << 10 << 10 << 5.0 << 80;
  // Column 19 is the last, so the centre column and the three to its left remain: 7 + 5 + 5 + 1 =
  // 18.
  QTest::newRow("partly beyond the last column") << 19 << 5 << 3.0 << 18;
  // Of the 13 pixels of a full disc, rows 14, 13 and 12 keep 5 + 3 + 1 = 9. The next case loses
  // the other four on the left side in the same way.
  QTest::newRow("partly beyond the last row") << 5 << 14 << 2.0 << 9;
  QTest::newRow("partly before the first column") << 0 << 7 << 2.0 << 9;
}

void TestRois::statistics() {
  QFETCH(int, cx);
  QFETCH(int, cy);
  QFETCH(double, radius);
  QFETCH(int, count);
  // Whole numbers up to 1721, which an unsigned short holds exactly. The square of y makes the
  // values uneven about the centre, so a disc shifted by a row changes the mean.
  const auto value = [](int x, int y) { return 1000.0 + 7 * x + 3 * y * y; };
  auto image = makeImage(20, 15, VTK_UNSIGNED_SHORT, value);
  const DiscStatistics roi = measureDisc(viewOf(image), cx, cy, radius);
  const Expected expected = discOf(20, 15, cx, cy, radius, value);
  QCOMPARE(roi.count, count);
  // The reference is held to the count in the table too, so that an error shared by both
  // computations would still show.
  QCOMPARE(expected.count, count);
  QCOMPARE(roi.mean(), expected.mean);
  QVERIFY(std::abs(roi.stdDev() - expected.sd) < 1e-9);
  // A disc of one pixel has no spread. Its SNR is defined as 0 instead of a division by zero.
  if (expected.sd == 0)
    QCOMPARE(roi.snr(), 0.0);
  else
    QVERIFY(std::abs(roi.snr() - expected.mean / expected.sd) < 1e-9);
}

void TestRois::specialValues() {
  auto flat = makeImage(10, 10, VTK_UNSIGNED_SHORT, [](int, int) { return 512.0; });
  // Never measured: the mean and the SNR are -1. This differs from a disc that was measured but
  // met no pixel, checked further down, whose mean is 0 and whose SNR is not a number.
  const DiscStatistics unmeasured;
  QCOMPARE(unmeasured.mean(), -1.0);
  QVERIFY(std::isnan(unmeasured.stdDev()));
  QCOMPARE(unmeasured.snr(), -1.0);

  const DiscStatistics even = measureDisc(viewOf(flat), 5, 5, 3.0);
  QCOMPARE(even.mean(), 512.0);
  QCOMPARE(even.stdDev(), 0.0);
  QCOMPARE(even.snr(), 0.0);

  // The disc spans columns 28 to 32 of an image that ends at column 9.
  const DiscStatistics beyond = measureDisc(viewOf(flat), 30, 5, 2.0);
  QCOMPARE(beyond.count, 0);
  QCOMPARE(beyond.mean(), 0.0);
  QVERIFY(std::isnan(beyond.stdDev()));
  QVERIFY(std::isnan(beyond.snr()));

  // A negative radius gives the same figures as no measurement. It must not be squared into a
  // valid disc of radius 2.
  const DiscStatistics negative = measureDisc(viewOf(flat), 5, 5, -2.0);
  QCOMPARE(negative.mean(), -1.0);
  QVERIFY(std::isnan(negative.stdDev()));
  QCOMPARE(negative.snr(), -1.0);

  QCOMPARE(formatStatistic(1234.5678), std::string("1234.57"));
  QCOMPARE(formatStatistic(12), std::string("12.00"));
  QCOMPARE(formatStatistic(-1), std::string("-1.00"));
  // Rounded to zero from below: no sign, as every file writes zero.
  QCOMPARE(formatStatistic(-0.004), std::string("0.00"));
  QCOMPARE(formatStatistic(-0.0), std::string("0.00"));
  QCOMPARE(formatStatistic(-0.006), std::string("-0.01"));
  // The sign bit of a NaN depends on the operation that produced it, and the C library may print
  // "-nan". The text has to be the same for both.
  QCOMPARE(formatStatistic(std::sqrt(-1.0)), std::string("nan"));
  QCOMPARE(formatStatistic(0.0 / std::sqrt(0.0)), std::string("nan"));
}

void TestRois::fractionalAndSignedData() {
  // The standard deviation is that of the values as read, not of their integer parts.
  const auto fractional = [](int x, int y) { return (x + y) % 2 ? 0.75 : 0.25; };
  auto floats = makeImage(9, 9, VTK_FLOAT, fractional);
  const DiscStatistics roi = measureDisc(viewOf(floats), 4, 4, 2.0);
  const Expected expected = discOf(9, 9, 4, 4, 2.0, fractional);
  QCOMPARE(roi.mean(), expected.mean);
  QVERIFY(std::abs(roi.stdDev() - expected.sd) < 1e-12);
  QVERIFY(roi.stdDev() > 0.2);

  // The values run from -500 to -564. Read as unsigned 16-bit numbers, -500 would become 65036.
  const auto negative = [](int x, int y) { return -500.0 - x * y; };
  auto shorts = makeImage(9, 9, VTK_SHORT, negative);
  const DiscStatistics signedRoi = measureDisc(viewOf(shorts), 4, 4, 2.0);
  const Expected signedExpected = discOf(9, 9, 4, 4, 2.0, negative);
  QCOMPARE(signedRoi.mean(), signedExpected.mean);
  QVERIFY(std::abs(signedRoi.stdDev() - signedExpected.sd) < 1e-9);
  // With a negative mean the SNR is reported as -1, not as the quotient, although the deviation is
  // not zero here.
  QCOMPARE(signedRoi.snr(), -1.0);
}

void TestRois::monochrome1MeasuresStoredValues() {
  DicomFixture fixture;
  fixture.columns = 300;
  fixture.rows = 240;
  fixture.spacing("0.1");
  fixture.photometric = "MONOCHROME1";
  fixture.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // The stored value rises with the column, so a mean taken after inverting the grey levels, or
  // about another column, would not match.
  fixture.pixel = [](unsigned x, unsigned) { return 2000.0 + x; };
  const std::string path = folder + "/mono1.dcm";
  fixture.write(path);
  DicomFile file(path);
  ExaminationSettings settings;
  settings.rois.files = {writeText("m CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1.2,0.5\n")};
  StoredPixels pixels;
  const Examination examination = examineImage(file, settings, pixels, WithUniformity::No, true);
  QCOMPARE(int(examination.circles.size()), 1);
  const MeasuredRoi& roi = examination.circles.front();
  QCOMPARE(roi.placement.centerX, 150);
  // 12 mm / 0.1000000015 is 119.9999982, cut to 119. The radius is about 50 pixels, so the disc
  // lies wholly inside the 300 x 240 image and the symmetry used below holds.
  QCOMPARE(roi.placement.centerY, 119);
  // The disc is symmetric about its centre column, so its mean is the centre's stored value
  // (the value depends only on the column).
  QCOMPARE(roi.statistics.mean(), 2150.0);
}

// This main creates no application object, so no display is opened. The include after it brings in
// the code moc generates for a Q_OBJECT class defined in a source file.
QTEST_APPLESS_MAIN(TestRois)
#include "test_rois.moc"
