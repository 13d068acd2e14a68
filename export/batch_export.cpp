#include "batch_export.h"

#include "admission.h"
#include "dicom_file.h"
#include "export_run.h"
#include "roi_files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <ostream>

namespace {

std::string oneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString(); }

QString shown(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Why the window would refuse the file, or an empty text.
QString refusal(DicomFile& file, const std::vector<std::string>& admitted) {
  const QFileInfo info(shown(file.getPath()));
  if (!hasAcceptedFileName(info))
    return fileNameRefusalText(info.fileName());
  const std::string failure = file.getReadFailure();
  if (!failure.empty())
    return unreadableText(shown(file.getPath()), failure);
  if (!file.isForProcessing())
    return forPresentationRefusalText(shown(file.getPath()));
  if (file.isCompressed())
    return compressedRefusalText(shown(file.getPath()));
  if (std::find(admitted.begin(), admitted.end(), file.getPath()) != admitted.end())
    return duplicateRefusalText();
  return QString();
}

}  // namespace

std::vector<std::string> collectImages(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<std::string> images;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      images.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(path, error))
      if (!entry.is_directory(error))
        found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    images.insert(images.end(), found.begin(), found.end());
  }
  return images;
}

BatchStatus runBatchExport(const BatchRequest& request, std::ostream& report) {
  // On a terminal the progress line is rewritten in place, and report lines clear it first.
  const char* const clear = request.showProgress ? "\r\033[K" : "";
  if (!createEmptyFile(request.output)) {
    report << "falvane-export: cannot write " << request.output << "\n";
    return kBatchFailed;
  }
  std::string roiFolder = request.roiFolder;
  if (!roiFolder.empty() && roiFolder.back() != '/')
    roiFolder += '/';
  const std::vector<std::string> roiFiles = listFiles(roiFolder);
  const std::vector<std::string> images = collectImages(request.paths);

  BatchStatus status = kBatchDone;
  std::vector<std::string> admitted;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string& path = images[i];
    if (request.showProgress)
      report << clear << "[" << i + 1 << "/" << images.size() << "] " << path << std::flush;
    DicomFile file(path);
    const QString refused = refusal(file, admitted);
    if (!refused.isEmpty()) {
      report << clear << path << ": " << oneLine(refused) << "\n";
      status = kBatchIncomplete;
      continue;
    }
    admitted.push_back(path);
    try {
      if (!exportImage(&file, roiFiles, request.option, request.output)) {
        report << clear << "falvane-export: cannot write " << request.output << "\n";
        return kBatchFailed;
      }
    } catch (...) {
      report << clear << path << ": " << oneLine(failureText(std::current_exception())) << "\n";
      status = kBatchIncomplete;
    }
  }
  report << clear << std::flush;
  return status;
}
