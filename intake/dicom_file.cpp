#include "dicom_file.h"

#include "dicom_layout.h"
#include "header_text.h"

#include <gdcmReader.h>
#include <gdcmStringFilter.h>
#include <gdcmTrace.h>

#include <iomanip>
#include <sstream>

const char* const kJpegLosslessUid = "1.2.840.10008.1.2.4.70";
const char* const kMammoForProcessingUid = "1.2.840.10008.5.1.4.1.1.1.2.1";

const std::vector<HeaderFieldTag> headerFieldTags = {
    {HeaderField::TransferSyntaxUid, 0x0002, 0x0010},
    {HeaderField::SopClassUid, 0x0008, 0x0016},
    {HeaderField::SopInstanceUid, 0x0008, 0x0018},
    {HeaderField::SeriesDate, 0x0008, 0x0021},
    {HeaderField::SeriesTime, 0x0008, 0x0031},
    {HeaderField::Manufacturer, 0x0008, 0x0070},
    {HeaderField::InstitutionName, 0x0008, 0x0080},
    {HeaderField::ModelName, 0x0008, 0x1090},
    {HeaderField::Kvp, 0x0018, 0x0060},
    {HeaderField::DeviceSerialNumber, 0x0018, 0x1000},
    {HeaderField::PlateId, 0x0018, 0x1004},
    {HeaderField::ExposureInMicroAs, 0x0018, 0x1153},
    {HeaderField::ImagerPixelSpacing, 0x0018, 0x1164},
    {HeaderField::AnodeTargetMaterial, 0x0018, 0x1191},
    {HeaderField::DetectorId, 0x0018, 0x700A},
    {HeaderField::LastCalibrationDate, 0x0018, 0x700C},
    {HeaderField::LastCalibrationTime, 0x0018, 0x700E},
    {HeaderField::FilterMaterial, 0x0018, 0x7050},
    {HeaderField::PhotometricInterpretation, 0x0028, 0x0004},
    {HeaderField::Rows, 0x0028, 0x0010},
    {HeaderField::Columns, 0x0028, 0x0011},
    {HeaderField::PatientOrientation, 0x0020, 0x0020},
    {HeaderField::Laterality, 0x0020, 0x0060},
    {HeaderField::ImageLaterality, 0x0020, 0x0062},
};

bool isBlankValue(const std::string& value) { return value.empty() || value == " "; }

std::string formatDateTime(const std::string& date, const std::string& time) {
  std::string text;
  if (date.size() == 8)
    text += date.substr(6, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 4) + " ";
  if (time.size() >= 4) {
    text += time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  } else if (!time.empty()) {
    // Hours only, or hours and part of the minutes: show what the value holds.
    text += time.substr(0, 2);
    if (time.size() > 2)
      text += ":" + time.substr(2);
  }
  return text;
}

std::string formatFixed1(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(1) << value;
  return out.str();
}

std::string formatNumber(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

void writeHeaderLine(std::ostream& out, const std::string& label, const std::string& value) {
  // Export lines end with CR LF on every platform.
  out << label << ";" << (isBlankValue(value) ? std::string("Aucune valeur") : value) << "\r\n";
}

DicomFile::DicomFile(std::string path) : path(std::move(path)) {}

void DicomFile::loadHeader() {
  headerValues.clear();
  // The structure is checked first, so that GDCM only ever parses a well-formed file.
  DicomLayout layout;
  readFailure = readDicomLayout(path, layout);
  if (readFailure.empty() && !isSupportedTransferSyntax(layout.transferSyntax))
    readFailure = "syntaxe de transfert " + layout.transferSyntax + " non prise en charge";
  if (!readFailure.empty())
    return;
  // A file that cannot be read is reported by the admission rules, not by GDCM's traces.
  gdcm::Trace::ErrorOff();
  gdcm::Trace::WarningOff();
  gdcm::StringFilter filter;
  gdcm::Reader reader;
  reader.SetFileName(path.c_str());
  // The header only: the pixel data is read once, by the measurement.
  const gdcm::Tag pixelData(0x7fe0, 0x0010);
  if (!reader.ReadUpToTag(pixelData, {pixelData})) {
    readFailure = "en-t\xC3\xAAte DICOM illisible";
    return;
  }
  filter.SetFile(reader.GetFile());
  // Values are kept as UTF-8 text; the export writes them back as ISO-8859-1.
  const std::string characterSet = filter.ToString(gdcm::Tag(0x0008, 0x0005));
  for (const HeaderFieldTag& entry : headerFieldTags)
    headerValues[entry.field] =
        decodeHeaderText(filter.ToString(gdcm::Tag(entry.group, entry.element)), characterSet);
}

std::string DicomFile::getValue(HeaderField field) {
  if (headerValues.empty())
    loadHeader();
  auto found = headerValues.find(field);
  return found == headerValues.end() ? std::string() : found->second;
}

std::string DicomFile::getPath() const { return path; }

std::string DicomFile::getReadFailure() {
  if (headerValues.empty())
    loadHeader();
  return readFailure;
}

std::string DicomFile::getImageDefect(DicomLayout* layoutRead) {
  // Read afresh: the file may have changed or gone since it was added.
  DicomLayout own;
  DicomLayout& layout = layoutRead ? *layoutRead : own;
  std::string defect = readDicomLayout(path, layout);
  if (defect.empty())
    defect = pixelDataDefect(layout);
  if (defect.empty()) {
    std::string spacingText = getValue(HeaderField::ImagerPixelSpacing);
    while (!spacingText.empty() && spacingText.back() == ' ')
      spacingText.pop_back();
    if (spacingText.empty())
      return "espacement des pixels (0018,1164) absent";
    for (int index = 0; index < 2; ++index) {
      const float spacing = getPixelSpacing(index);
      if (!(spacing >= kMinPixelSpacingMm && spacing <= kMaxPixelSpacingMm))
        return "espacement des pixels (0018,1164) invalide \xC2\xAB " + spacingText + " \xC2\xBB";
    }
  }
  return defect;
}

std::string DicomFile::getSopInstanceUid() { return getValue(HeaderField::SopInstanceUid); }
std::string DicomFile::getManufacturer() { return getValue(HeaderField::Manufacturer); }
std::string DicomFile::getInstitutionName() { return getValue(HeaderField::InstitutionName); }
std::string DicomFile::getModelName() { return getValue(HeaderField::ModelName); }
std::string DicomFile::getKvp() { return getValue(HeaderField::Kvp); }
std::string DicomFile::getSerialNumber() { return getValue(HeaderField::DeviceSerialNumber); }
std::string DicomFile::getPlateId() { return getValue(HeaderField::PlateId); }
std::string DicomFile::getDetectorId() { return getValue(HeaderField::DetectorId); }
std::string DicomFile::getAnode() { return getValue(HeaderField::AnodeTargetMaterial); }
std::string DicomFile::getFilter() { return getValue(HeaderField::FilterMaterial); }
std::string DicomFile::getPhotometricInterpretation() {
  return getValue(HeaderField::PhotometricInterpretation);
}
std::string DicomFile::getPatientOrientation() { return getValue(HeaderField::PatientOrientation); }
std::string DicomFile::getLaterality() { return getValue(HeaderField::Laterality); }
std::string DicomFile::getImageLaterality() { return getValue(HeaderField::ImageLaterality); }

std::string DicomFile::getCreationDate() {
  return formatDateTime(getValue(HeaderField::SeriesDate), getValue(HeaderField::SeriesTime));
}

std::string DicomFile::getLastCalibrationDate() {
  return formatDateTime(getValue(HeaderField::LastCalibrationDate),
                        getValue(HeaderField::LastCalibrationTime));
}

std::string DicomFile::getPlateOrDetectorId() {
  const std::string plate = getPlateId();
  const std::string detector = getDetectorId();
  return isBlankValue(plate) ? detector : plate;
}

float DicomFile::getNumber(HeaderField field) {
  return static_cast<float>(readNumber(getValue(field)));
}

std::string DicomFile::getMas() {
  return formatNumber(getNumber(HeaderField::ExposureInMicroAs) / 1000.0f);
}

float DicomFile::getRows() { return getNumber(HeaderField::Rows); }
float DicomFile::getColumns() { return getNumber(HeaderField::Columns); }

float DicomFile::getPixelSpacing(int index) {
  const std::string spacing = getValue(HeaderField::ImagerPixelSpacing);
  const std::size_t slash = spacing.find('\\');
  std::string text;
  if (index == 0)
    text = spacing.substr(0, slash);
  else if (index == 1)
    text = slash == std::string::npos ? spacing : spacing.substr(slash + 1);
  else
    return 0.0f;
  return static_cast<float>(readNumber(text));
}

float DicomFile::getWidthMm() { return getColumns() * getPixelSpacing(0); }
float DicomFile::getHeightMm() { return getRows() * getPixelSpacing(1); }

std::string DicomFile::getDimensions() {
  return formatFixed1(getWidthMm()) + " x " + formatFixed1(getHeightMm()) + "mm";
}

bool DicomFile::isCompressed() { return getValue(HeaderField::TransferSyntaxUid) == kJpegLosslessUid; }
bool DicomFile::isForProcessing() { return getValue(HeaderField::SopClassUid) == kMammoForProcessingUid; }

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
