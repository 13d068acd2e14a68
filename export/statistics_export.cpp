// The export block of one image: header lines, then the ROI statistics rows.
// Fixed labels are ISO-8859-1 and every line ends with CR LF.
#include "dicom_file.h"
#include "dicom_viewer.h"
#include "export_run.h"
#include "header_text.h"

#include <functional>
#include <sstream>

namespace {

const char* const kLineEnd = "\r\n";

// A statistic with two decimals and a decimal comma, as French spreadsheets read it.
std::string exportedStatistic(double value) {
  std::string text = formatStatistic(value);
  for (char& c : text)
    if (c == '.')
      c = ',';
  return text;
}

void writeRow(std::ostream& out, const char* label, const std::vector<Roi>& rois,
              const std::function<std::string(const Roi&)>& field) {
  out << kLineEnd << label;
  for (const Roi& roi : rois)
    out << ';' << field(roi);
}

}  // namespace

std::string DicomFile::getExportHeader() {
  std::ostringstream out;
  if (!hasHeader())
    return out.str();
  // The file is ISO-8859-1 throughout: the path and the UTF-8 header texts are written in it too,
  // each as one cell whatever it holds.
  const auto line = [&out](const char* label, const std::string& value) {
    writeHeaderLine(out, label, csvTextField(toLatin1Text(value)));
  };
  writeHeaderLine(out, "Nom du fichier", csvTextField(pathAsLatin1(getPath())));
  line("Date de cr\xE9" "ation", getCreationDate());
  line("UID", getSopInstanceUid());
  line("Dimensions", getDimensions());
  line("Nom du centre", getInstitutionName());
  line("Fabriquant", getManufacturer());
  line("Mod\xE8le", getModelName());
  line("Num\xE9ro de s\xE9rie", getSerialNumber());
  line("Num\xE9ro de plaque ou d\xE9tecteur", getPlateOrDetectorId());
  line("Date derni\xE8re calibration", getLastCalibrationDate());
  line("Kv", getKvp());
  line("mAs", getMas());
  line("Anode", getAnode());
  line("Filtre", getFilter());
  return out.str();
}

bool DicomViewer::exportStatistics(DicomFile* file, const std::string& fileName) const {
  std::ostringstream block;
  writeStatistics(file, block);
  return appendToFile(fileName, block.str());
}

void DicomViewer::writeStatistics(DicomFile* file, std::ostream& out) const {
  out << file->getExportHeader();
  if (!rois.empty()) {
    writeRow(out, "ROI", rois, [](const Roi& roi) { return std::to_string(roi.getLabel()); });
    writeRow(out, "Moyenne", rois, [](const Roi& roi) { return exportedStatistic(roi.getMean()); });
    writeRow(out, "\xC9" "cart-type", rois,
             [](const Roi& roi) { return exportedStatistic(roi.getStdDev()); });
    writeRow(out, "RSB", rois, [](const Roi& roi) { return exportedStatistic(roi.getSnr()); });
    out << kLineEnd << std::string(83, '*') << kLineEnd << kLineEnd;
  }
}
