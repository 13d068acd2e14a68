#pragma once

#include "dicom_layout.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// Transfer syntax that the program refuses: JPEG Lossless, Non-Hierarchical, First-Order Prediction.
extern const char* const kJpegLosslessUid;
// SOP class Digital Mammography X-Ray Image Storage - For Processing.
extern const char* const kMammoForProcessingUid;

// Pixel spacings (mm) the program measures with: any detector lies well inside.
constexpr float kMinPixelSpacingMm = 0.01f;
constexpr float kMaxPixelSpacingMm = 10.0f;

// The header values the program keeps, in the order of the DICOM tags.
enum class HeaderField {
  TransferSyntaxUid,
  SopClassUid,
  SopInstanceUid,
  SeriesDate,
  SeriesTime,
  Manufacturer,
  InstitutionName,
  ModelName,
  Kvp,
  DeviceSerialNumber,
  PlateId,
  ExposureInMicroAs,
  ImagerPixelSpacing,
  AnodeTargetMaterial,
  DetectorId,
  LastCalibrationDate,
  LastCalibrationTime,
  FilterMaterial,
  PhotometricInterpretation,
  Rows,
  Columns,
  PatientOrientation,
  Laterality,
  ImageLaterality,
};

struct HeaderFieldTag {
  HeaderField field;
  std::uint16_t group;
  std::uint16_t element;
};

// One entry per HeaderField, in enumeration order.
extern const std::vector<HeaderFieldTag> headerFieldTags;

// A value that is empty or exactly one space is shown and exported as "Aucune valeur".
bool isBlankValue(const std::string& value);

// "DD/MM/YYYY " from an 8-character DICOM date, then "hh:mm:ss" from a DICOM time.
std::string formatDateTime(const std::string& date, const std::string& time);
std::string formatFixed1(float value);
// As a default output stream writes a float (%g, six significant digits).
std::string formatNumber(float value);
void writeHeaderLine(std::ostream& out, const std::string& label, const std::string& value);

// One DICOM file of the list: its path and, once asked, its header values. The file is read
// through GDCM on the first getter call; a file that cannot be read is tried again on each call.
// Text values are decoded by the file's character set and kept as UTF-8.
class DicomFile {
public:
  explicit DicomFile(std::string path);
  DicomFile(const DicomFile&) = delete;
  DicomFile& operator=(const DicomFile&) = delete;

  std::string getValue(HeaderField field);
  std::string getPath() const;
  // Why the header cannot be read (missing, unreadable, damaged, unsupported transfer syntax),
  // in French; empty once it is read.
  std::string getReadFailure();
  // Why the image cannot be measured (the file changed or went since, damaged or inconsistent
  // pixel data, a pixel spacing outside the limits), in French; empty when it can. The layout
  // read for it is given back when asked for.
  std::string getImageDefect(DicomLayout* layoutRead = nullptr);
  // True once the header has been read; reading nothing.
  bool hasHeader() const { return !headerValues.empty(); }

  std::string getSopInstanceUid();
  std::string getManufacturer();
  std::string getInstitutionName();
  std::string getModelName();
  std::string getKvp();
  std::string getSerialNumber();
  std::string getPlateId();
  std::string getDetectorId();
  std::string getAnode();
  std::string getFilter();
  std::string getPhotometricInterpretation();
  std::string getPatientOrientation();
  std::string getLaterality();
  std::string getImageLaterality();

  std::string getCreationDate();
  std::string getLastCalibrationDate();
  std::string getPlateOrDetectorId();
  std::string getMas();
  float getRows();
  float getColumns();
  float getPixelSpacing(int index);
  float getWidthMm();
  float getHeightMm();
  std::string getDimensions();
  bool isCompressed();
  bool isForProcessing();

  // Lines 1 to 14 of the export block; empty when the header could not be read.
  std::string getExportHeader();

private:
  void loadHeader();
  float getNumber(HeaderField field);

  std::string path;
  std::map<HeaderField, std::string> headerValues;
  std::string readFailure;
};
