// Prints the time and size of the PDF report of a year of weekly QC: one site of six plates (300
// images), then a hundred plates (5,000 images). One image in a hundred is beyond its tolerance;
// the files of the images whose map the report draws (those and each plate's last) are written
// as 18 x 24 cm images at 0.2 mm.
#include "history_database.h"
#include "pdf_report.h"
#include "synthetic_dicom.h"

#include <QDate>
#include <QGuiApplication>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// Images per plate, which sets the number of plates: 300 / 50 = 6 and 5,000 / 50 = 100.
constexpr int kWeeks = 50;

// Copies the identifiers from the record, so that the file and its database row name the same
// image. The caller's generator moves on with each pixel.
void writeImage(const std::string& path, const ImageRecord& record, double gain, std::mt19937& random) {
  SyntheticDicom image;
  image.columns = 900;
  image.rows = 1200;
  image.spacing("0.2");
  image.set(0x0008, 0x0018, record.sopInstanceUid).set(0x0018, 0x1000, record.serialNumber)
      .set(0x0018, 0x1004, record.detectorId).set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L");
  // Drawing a number changes the distribution, and what a lambda captures by value is const inside
  // it, so the distribution is held through a pointer.
  auto noise = std::make_shared<std::normal_distribution<double>>(0.0, 1.0);
  std::mt19937* source = &random;
  image.pixel = [gain, noise, source](unsigned x, unsigned) {
    // With a gain of 1 the signal rises from 985 at the left edge to about 1,015 at the right. The
    // noise follows its square root: about 19 at 1,000.
    const double signal = gain * 1000.0 * (1.0 + 0.03 * (x / 900.0 - 0.5));
    return std::round(signal + 0.6 * std::sqrt(signal) * (*noise)(*source));
  };
  image.write(path);
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object is built, which is when Qt chooses its platform; no
  // display is needed then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::printf("%8s%8s%10s%12s%10s\n", "images", "maps", "pages", "seconds", "MB");
  for (const int images : {300, 5000}) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("falvane-bench-report-" + std::to_string(images));
    // A run that stopped on an error leaves its folder behind, and its database would add old rows
    // to this one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    HistoryDatabase history;
    if (!history.open((folder / "h.sqlite").string())) {
      std::fprintf(stderr, "%s\n", history.error().c_str());
      return 1;
    }
    std::mt19937 random(7);
    const int plates = images / kWeeks;
    int maps = 0;
    for (int plate = 0; plate < plates; ++plate)
      for (int week = 0; week < kWeeks; ++week) {
        ImageRecord record;
        record.sopInstanceUid = "1.2.250.7." + std::to_string(plate) + "." + std::to_string(week);
        // Six plates to a site, three to a serial number: plate 7 is PL2 of CR-2 at Site 1.
        record.institution = "Site " + std::to_string(plate / 6);
        record.manufacturer = "Acme";
        record.model = "CR 2";
        record.serialNumber = "CR-" + std::to_string(plate / 3);
        record.detectorId = "PL" + std::to_string(plate % 3 + 1);
        // Week 0 is 6 January and week 49 is 15 December, both inside the period requested below.
        record.acquired = QDate(2025, 1, 6).addDays(7 * week).toString(Qt::ISODate).toStdString() + "T09:00:00";
        record.kvp = 28;
        record.mas = 63.5;
        record.anode = "TUNGSTEN";
        record.filter = "RHODIUM";
        record.columns = 900;
        record.rows = 1200;
        record.sizeClass = "18x24";
        // One plate in ten steps 15 % up over its last five weeks: one image in a hundred.
        const bool beyond = plate % 10 == 0 && week >= kWeeks - 5;
        const double gain = beyond ? 1.15 : 1.0 + 0.01 * std::normal_distribution<double>(0, 1)(random);
        record.circles = {{1, 1000 * gain, 20, 50 * std::sqrt(gain)}, {2, 990 * gain, 20, 49.5 * std::sqrt(gain)}};
        record.uniformity = ImageRecord::Uniformity{1000 * gain, 50, 2.1, 3.4, 0, "Conforme", "", "", "", "", 1, {}};
        record.path = (folder / (record.sopInstanceUid + ".dcm")).string();
        // The other records keep a path with no file behind it. This writes 10 files for 300
        // images (five for plate 0, one for each other plate) and 140 for 5,000.
        if (beyond || week == kWeeks - 1) {
          writeImage(record.path, record, gain, random);
          ++maps;
        }
        if (!history.record(record)) {
          std::fprintf(stderr, "%s\n", history.error().c_str());
          return 1;
        }
      }
    ReportRequest request;
    request.from = QDate(2025, 1, 1);
    request.to = QDate(2025, 12, 31);
    request.version = "bench";
    const std::string pdf = (folder / "rapport.pdf").string();
    std::string problem;
    // The clock starts once the database and the images are written, so only the report is timed.
    const auto start = std::chrono::steady_clock::now();
    const bool written = writePdfReport(history, request, pdf, problem);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Counts the page objects; the character after "Page" must not be an "s", which leaves out the
    // "/Pages" nodes of the page tree. Latin-1 turns each byte into one character, so binary data
    // cannot upset the search.
    const int pages = static_cast<int>(QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()))
                                           .count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]"))));
    std::printf("%8d%8d%10d%12.2f%10.2f\n", images, maps, pages, seconds, bytes.size() / 1e6);
    // Shows this row before the longer run starts, even when the output is piped.
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
  }
  return 0;
}
