// The export block of one image: header lines, then the ROI statistics rows.
// Fixed labels are ISO-8859-1 and every line ends with CR LF.
#include "dicom_file.h"
#include "dicom_viewer.h"

#include <fstream>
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
  writeHeaderLine(out, "Nom du fichier", getPath());
  writeHeaderLine(out, "Date de cr\xE9" "ation", getCreationDate());
  writeHeaderLine(out, "UID", getSopInstanceUid());
  writeHeaderLine(out, "Dimensions", getDimensions());
  writeHeaderLine(out, "Nom du centre", getInstitutionName());
  writeHeaderLine(out, "Fabriquant", getManufacturer());
  writeHeaderLine(out, "Mod\xE8le", getModelName());
  writeHeaderLine(out, "Num\xE9ro de s\xE9rie", getSerialNumber());
  writeHeaderLine(out, "Num\xE9ro de plaque ou d\xE9tecteur", getPlateOrDetectorId());
  writeHeaderLine(out, "Date derni\xE8re calibration", getLastCalibrationDate());
  writeHeaderLine(out, "Kv", getKvp());
  writeHeaderLine(out, "mAs", getMas());
  writeHeaderLine(out, "Anode", getAnode());
  writeHeaderLine(out, "Filtre", getFilter());
  return out.str();
}

bool DicomViewer::exportStatistics(DicomFile* file, const std::string& fileName) const {
  std::ofstream out(fileName, std::ios::app);
  if (!out.is_open())
    return false;
  out << file->getExportHeader();
  if (!rois.empty()) {
    writeRow(out, "ROI", rois, [](const Roi& roi) { return std::to_string(roi.getLabel()); });
    writeRow(out, "Moyenne", rois, [](const Roi& roi) { return exportedStatistic(roi.getMean()); });
    writeRow(out, "\xC9" "cart-type", rois,
             [](const Roi& roi) { return exportedStatistic(roi.getStdDev()); });
    writeRow(out, "RSB", rois, [](const Roi& roi) { return exportedStatistic(roi.getSnr()); });
    out << kLineEnd << std::string(83, '*') << kLineEnd << kLineEnd;
  }
  // A write that failed (a full disk, a device error) must not pass for a written block.
  out.close();
  return !out.fail();
}
