// The cost of the history as it grows: a year of records (10,000 by default) written into a
// history of its own, then the PDF report of the whole year, in CPU time; and the hash of one
// large file, by the program and by Qt's SHA-256 for comparison.
//   falvane-bench-history [COUNT] [FILE-TO-HASH] [HISTORY]
// HISTORY is an SQLite file (by default one in a temporary folder) or a postgresql:// address.
#include "history_database.h"
#include "pdf_report.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A department's year: four units of two plates each, both size classes, images spread evenly
// over the year, each with six circles and a uniformity analysis.
ImageRecord yearImage(int index, int count) {
  ImageRecord image;
  const int unit = index % 4;
  const int plate = (index / 4) % 2;
  image.sopInstanceUid = "1.2.826.0.1.3680043.9." + std::to_string(index);
  image.institution = unit < 2 ? "CHU Nord" : "Clinique Sainte-Thérèse";
  image.manufacturer = "Acme";
  image.model = "CR 3000";
  image.serialNumber = "SN" + std::to_string(unit);
  image.detectorId = "PL" + std::to_string(plate);
  const qint64 seconds = static_cast<qint64>(365.0 * 86400.0 * index / count);
  image.acquired = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(seconds).toString(Qt::ISODate).left(19).toStdString();
  image.kvp = 28;
  image.mas = 50 + index % 7;
  image.anode = "MOLYBDENUM";
  image.filter = "MOLYBDENUM";
  image.columns = 2400;
  image.rows = 3000;
  image.sizeClass = (index / 8) % 2 ? "24x30" : "18x24";
  image.path = "/images/" + std::to_string(index) + ".dcm";
  image.sha256 = std::string(64, 'a');
  const double mean = 1000.0 + index % 13;
  for (int label = 1; label <= 6; ++label)
    image.circles.push_back({label, mean + label, 10.0, (mean + label) / 10.0});
  image.uniformity = ImageRecord::Uniformity{mean, 100.0, 4.0, 6.0, 0, "Conforme", "", "", "", "", 1, {}};
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  QTemporaryDir folder;
  const std::string location = argc > 3 ? argv[3] : folder.filePath(QStringLiteral("historique.sqlite")).toStdString();

  HistoryDatabase history;
  if (!history.open(location)) {
    std::fprintf(stderr, "%s\n", history.error().c_str());
    return 1;
  }
  double cpu = cpuSeconds(), wall = wallSeconds();
  for (int i = 0; i < count; ++i)
    if (!history.record(yearImage(i, count))) {
      std::fprintf(stderr, "%s\n", history.error().c_str());
      return 1;
    }
  // A reference marked by hand every quarter on each plate.
  for (int i = count / 4; i < count; i += count / 4)
    for (int offset = 0; offset < 16; ++offset)
      history.markBaseline(yearImage(i + offset, count).sopInstanceUid, "trimestre", "bench");
  std::printf("%d records written: %.2f ms CPU, %.2f ms elapsed per record\n", count,
              (cpuSeconds() - cpu) * 1000.0 / count, (wallSeconds() - wall) * 1000.0 / count);

  // The reference of every image, as the report asks it: from the plate's index, and, for
  // comparison, by listing every reference of the plate and keeping the last one by then.
  const std::vector<ImageRecord> all = history.records();
  cpu = cpuSeconds();
  std::size_t found = 0;
  for (const ImageRecord& image : all)
    found += history.baselineOf(image) ? 1 : 0;
  const double lookupCpu = cpuSeconds() - cpu;
  cpu = cpuSeconds();
  std::size_t listed = 0;
  for (const ImageRecord& image : all) {
    std::optional<std::string> last;
    for (const Reference& reference : history.references(image))
      if (std::make_pair(reference.image.acquired, reference.image.sopInstanceUid) <=
          std::make_pair(image.acquired, image.sopInstanceUid))
        last = reference.image.sopInstanceUid;
    listed += last ? 1 : 0;
  }
  std::printf("reference of each of %zu images: %.2f s CPU (by listing the plate's references: %.2f s)%s\n",
              all.size(), lookupCpu, cpuSeconds() - cpu, found == listed ? "" : " DIFFERENT COUNTS");

  ReportRequest request;
  request.version = "bench";
  std::string problem;
  cpu = cpuSeconds();
  wall = wallSeconds();
  if (!writePdfReport(history, request, folder.filePath(QStringLiteral("rapport.pdf")).toStdString(), problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const double reportCpu = cpuSeconds() - cpu;
  std::printf("report of the year (%d images): %.2f s CPU, %.2f s elapsed\n", count, reportCpu, wallSeconds() - wall);
  std::printf("  %s  report of 10,000 images <= 10 s CPU (scaled: %.2f s)\n",
              reportCpu * 10000.0 / count <= 10.0 ? "met    " : "NOT MET", reportCpu * 10000.0 / count);

  if (argc > 2) {
    const std::string file = argv[2];
    cpu = cpuSeconds();
    const std::string ours = fileSha256(file);
    const double oursCpu = cpuSeconds() - cpu;
    QFile read(QFile::decodeName(file.c_str()));
    cpu = cpuSeconds();
    QCryptographicHash qt(QCryptographicHash::Sha256);
    if (read.open(QIODevice::ReadOnly))
      qt.addData(&read);
    const double qtCpu = cpuSeconds() - cpu;
    std::printf("SHA-256 of %s (%lld bytes): %.1f ms CPU (Qt's: %.1f ms)%s\n", file.c_str(),
                static_cast<long long>(read.size()), oursCpu * 1000.0, qtCpu * 1000.0,
                qt.result().toHex().toStdString() == ours ? "" : " DIFFERENT HASHES");
  }
  return 0;
}
