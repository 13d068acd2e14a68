// falvane-export: the window's statistics export, without a window.
#include "batch_export.h"
#include "roi_files.h"
#include "app_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace {

// Each image needs a few buffers of its own size. They come from the heap and are kept there for
// the next image instead of going back to the system, and the heap asks for huge pages, so that
// filling them costs few page faults.
void prepareImageMemory() {
  constexpr std::size_t kHeap = std::size_t(256) << 20;
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  void* block = std::malloc(kHeap);
  if (!block)
    return;
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + kHeap) & ~(kHugePage - 1);
  if (end > start)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("falvane-export"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Measures the ROIs of DICOM for-processing mammography images and writes their statistics "
      "into one CSV file, as Falvane's export does."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption rois(QStringLiteral("rois"), QStringLiteral("Folder of ROI definition files (default: ROIs/)."),
                                QStringLiteral("DIR"), QString::fromLatin1(kRoiFolder));
  const QCommandLineOption option(QStringLiteral("option"), QStringLiteral("ROI-set option (default: CR et DR)."),
                                  QStringLiteral("TEXT"), QStringLiteral("CR et DR"));
  const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                  QStringLiteral("The CSV file to write."), QStringLiteral("OUTPUT.csv"));
  parser.addOptions({rois, option, output});
  parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Image files, or folders of images."),
                               QStringLiteral("PATH..."));
  if (!parser.parse(QCoreApplication::arguments())) {
    std::cerr << "falvane-export: " << parser.errorText().toStdString() << "\n"
              << "Usage: falvane-export [--rois DIR] [--option TEXT] -o OUTPUT.csv PATH...\n";
    return kBatchFailed;
  }
  if (parser.isSet(QStringLiteral("help")))
    parser.showHelp(0);
  if (parser.isSet(QStringLiteral("version")))
    parser.showVersion();
  if (!parser.isSet(output) || parser.positionalArguments().isEmpty()) {
    std::cerr << "Usage: falvane-export [--rois DIR] [--option TEXT] -o OUTPUT.csv PATH...\n";
    return kBatchFailed;
  }

  BatchRequest request;
  for (const QString& path : parser.positionalArguments())
    request.paths.push_back(QFile::encodeName(path).toStdString());
  request.roiFolder = QFile::encodeName(parser.value(rois)).toStdString();
  request.option = parser.value(option).toStdString();
  request.output = QFile::encodeName(parser.value(output)).toStdString();
  request.showProgress = isatty(STDERR_FILENO);
  prepareImageMemory();
  return runBatchExport(request, std::cerr);
}
