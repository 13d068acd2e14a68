#pragma once

#include "dicom_layout.h"
#include "frame_geometry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Transfer syntax that the program refuses: JPEG Lossless, Non-Hierarchical, First-Order Prediction.
extern const char* const kJpegLosslessUid;
// SOP class Digital Mammography X-Ray Image Storage - For Processing.
extern const char* const kMammoForProcessingUid;
// SOP classes that some CR readers send their raw mammography QC images as: Computed Radiography
// Image Storage, and Digital X-Ray Image Storage - For Processing.
extern const char* const kComputedRadiographyUid;
extern const char* const kDigitalXRayForProcessingUid;

// The name of a SOP class of images, as the standard gives it; empty for one it does not know.
std::string sopClassName(const std::string& uid);

// Pixel spacings (mm) the program measures with: any detector lies well inside.
constexpr float kMinPixelSpacingMm = 0.01f;
constexpr float kMaxPixelSpacingMm = 10.0f;

// The header values the program keeps, in the order of the DICOM tags.
enum class HeaderField {
  TransferSyntaxUid,
  SopClassUid,
  SopInstanceUid,
  StudyDate,
  SeriesDate,
  AcquisitionDate,
  ContentDate,
  StudyTime,
  SeriesTime,
  AcquisitionTime,
  ContentTime,
  Manufacturer,
  InstitutionName,
  ModelName,
  Kvp,
  DeviceSerialNumber,
  PlateId,
  ExposureTime,
  XRayTubeCurrent,
  Exposure,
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
  PresentationIntentType,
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

// Imager Pixel Spacing (0018,1164) as the program pairs its two values, in mm: the first value
// with Columns (the horizontal extent, the spacing between two columns), the second with Rows
// (the spacing between two rows). The width of an image is columns x betweenColumns and its
// height rows x betweenRows. The uniformity analysis takes each value along its own axis once the
// image is turned; the placement of the circles keeps the first value along x and the second
// along y whatever the turn. A single value serves for both. (DICOM lists the row spacing first;
// every reading agrees for the square pixels of every mammography detector.)
struct PixelSpacing {
  double betweenColumns = 0.0;
  double betweenRows = 0.0;
};

// "24x30" when both sides of the image, in whole centimetres, exceed 18 cm; "18x24" otherwise.
// The ROI set and the size class of the history and the uniformity file are chosen by it.
std::string sizeClass(int widthCm, int heightCm);

// The header of one DICOM file, read once when the object is made: its path, its values decoded
// by the file's character set (UTF-8) and the numbers the program measures with. A value: it
// never changes and never reads the header again. A file whose header cannot be read keeps why
// in getReadFailure(), every text empty and every number 0.
class DicomFile {
public:
  explicit DicomFile(std::string path);

  // The value as the file holds it, padding included (the export file keeps its bytes).
  const std::string& getValue(HeaderField field) const;
  // The value without the spaces that pad DICOM values to an even length: the history, the
  // uniformity file and the reports name a unit, a plate or a setting by it.
  std::string getTrimmed(HeaderField field) const;
  const std::string& getPath() const { return path; }
  // Why the header cannot be read (missing, unreadable, damaged, unsupported transfer syntax),
  // in French; empty when it is read.
  const std::string& getReadFailure() const { return readFailure; }
  bool hasHeader() const { return readFailure.empty(); }
  // Why the image cannot be measured (the file changed or went since, damaged or inconsistent
  // pixel data, a pixel spacing outside the limits), in French; empty when it can. Reads the
  // file's layout again; the layout read is given back when asked for.
  std::string getImageDefect(DicomLayout* layoutRead = nullptr) const;

  const std::string& getSopInstanceUid() const { return getValue(HeaderField::SopInstanceUid); }
  const std::string& getManufacturer() const { return getValue(HeaderField::Manufacturer); }
  const std::string& getInstitutionName() const { return getValue(HeaderField::InstitutionName); }
  const std::string& getModelName() const { return getValue(HeaderField::ModelName); }
  const std::string& getKvp() const { return getValue(HeaderField::Kvp); }
  const std::string& getSerialNumber() const { return getValue(HeaderField::DeviceSerialNumber); }
  const std::string& getPlateId() const { return getValue(HeaderField::PlateId); }
  const std::string& getDetectorId() const { return getValue(HeaderField::DetectorId); }
  const std::string& getAnode() const { return getValue(HeaderField::AnodeTargetMaterial); }
  const std::string& getFilter() const { return getValue(HeaderField::FilterMaterial); }
  const std::string& getPhotometricInterpretation() const { return getValue(HeaderField::PhotometricInterpretation); }
  const std::string& getPatientOrientation() const { return getValue(HeaderField::PatientOrientation); }
  const std::string& getLaterality() const { return getValue(HeaderField::Laterality); }
  const std::string& getImageLaterality() const { return getValue(HeaderField::ImageLaterality); }

  std::string getCreationDate() const;
  std::string getLastCalibrationDate() const;
  const std::string& getPlateOrDetectorId() const;
  std::string getMas() const;
  float getRows() const { return rows; }
  float getColumns() const { return columns; }
  // Index 0: the first value of Imager Pixel Spacing, 1: the second (see PixelSpacing).
  float getPixelSpacing(int index) const;
  const PixelSpacing& getSpacing() const { return spacing; }
  float getWidthMm() const;
  float getHeightMm() const;
  std::string getDimensions() const;
  std::string getSizeClass() const;
  // When the image was acquired, as ISO 8601 ("2026-12-01T09:30:00"): Acquisition Date and Time,
  // else Content, else Series, else Study Date and Time (a date without its time is taken at
  // midnight); empty when none of them holds a valid date.
  const std::string& getAcquired() const { return acquired; }
  double getKvpNumber() const { return kvp; }
  // The exposure in mAs: Exposure in µAs (0018,1153) / 1000, else Exposure in mAs (0018,1152),
  // else Exposure Time (0018,1150, ms) x X-Ray Tube Current (0018,1151, mA) / 1000; NaN when the
  // header holds none of them.
  double getMasNumber() const { return mas; }
  bool isCompressed() const;
  bool isForProcessing() const;

  // A multi-frame tomosynthesis object (reconstructed planes or projections): its geometry from
  // the functional groups, which also gives getSpacing(); null for a 2D image, and when the
  // geometry cannot be taken (getGeometryFailure() then says why, in French).
  const FrameGeometry* getFrameGeometry() const { return frameGeometry ? &*frameGeometry : nullptr; }
  bool isFrameStack() const { return stackClass; }
  const std::string& getGeometryFailure() const { return geometryFailure; }

  // Lines 1 to 14 of the export block; empty when the header could not be read.
  std::string getExportHeader() const;

private:
  void readHeader();

  std::string path;
  std::string readFailure;
  std::map<HeaderField, std::string> headerValues;
  float rows = 0.0f;
  float columns = 0.0f;
  float spacingValues[2] = {0.0f, 0.0f};
  PixelSpacing spacing;
  double kvp = 0.0;
  double mas = 0.0;
  std::string acquired;
  bool stackClass = false;
  std::optional<FrameGeometry> frameGeometry;
  std::string geometryFailure;
};
