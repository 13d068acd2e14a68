/*
 * Reads a DICOM header once, when a DicomFile is built, and answers later questions from the
 * values kept. The constructor calls readHeader, which checks the file's structure, lets GDCM
 * parse up to the pixel data and stores each field of headerFieldTags as UTF-8 text; the
 * constructor then derives sizes, spacing, exposure and date. After a read failure those steps are
 * skipped and readFailure holds the reason. Tomosynthesis stacks also get a frame geometry, which
 * replaces the detector's spacing. getImageDefect alone goes back to the file, and getExportHeader
 * writes the kept values as ISO-8859-1 lines.
 */
#include "dicom_file.h"

#include "dicom_layout.h"
#include "header_text.h"

#include <gdcmReader.h>
#include <gdcmStringFilter.h>
#include <gdcmTrace.h>

#include <QDateTime>

#include <cmath>
#include <iomanip>
#include <sstream>

// A transfer syntax, compared with (0002,0010) by isCompressed; the three below are SOP classes,
// compared with (0008,0016).
const char* const kJpegLosslessUid = "1.2.840.10008.1.2.4.70";
const char* const kMammoForProcessingUid = "1.2.840.10008.5.1.4.1.1.1.2.1";
const char* const kComputedRadiographyUid = "1.2.840.10008.5.1.4.1.1.1";
const char* const kDigitalXRayForProcessingUid = "1.2.840.10008.5.1.4.1.1.1.1.1";

// Compares whole UIDs, since some of these are the beginning of others: the Computed Radiography
// one starts all the "Digital" ones. An unknown UID gives empty text, which callers must handle.
std::string sopClassName(const std::string& uid) {
  static const std::pair<const char*, const char*> names[] = {
      {"1.2.840.10008.5.1.4.1.1.1", "Computed Radiography Image Storage"},
      {"1.2.840.10008.5.1.4.1.1.1.1", "Digital X-Ray Image Storage - For Presentation"},
      {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage - For Processing"},
      {"1.2.840.10008.5.1.4.1.1.1.2", "Digital Mammography X-Ray Image Storage - For Presentation"},
      {"1.2.840.10008.5.1.4.1.1.1.2.1", "Digital Mammography X-Ray Image Storage - For Processing"},
      {"1.2.840.10008.5.1.4.1.1.1.3", "Digital Intra-Oral X-Ray Image Storage - For Presentation"},
      {"1.2.840.10008.5.1.4.1.1.1.3.1", "Digital Intra-Oral X-Ray Image Storage - For Processing"},
      {"1.2.840.10008.5.1.4.1.1.2", "CT Image Storage"},
      {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image Storage"},
      {"1.2.840.10008.5.1.4.1.1.12.1", "X-Ray Angiographic Image Storage"},
      {"1.2.840.10008.5.1.4.1.1.13.1.3", "Breast Tomosynthesis Image Storage"},
      {"1.2.840.10008.5.1.4.1.1.13.1.4", "Breast Projection X-Ray Image Storage - For Presentation"},
      {"1.2.840.10008.5.1.4.1.1.13.1.5", "Breast Projection X-Ray Image Storage - For Processing"},
  };
  for (const auto& [known, name] : names)
    if (uid == known)
      return name;
  return std::string();
}

// The fields that readHeader fetches. A HeaderField without an entry here is never stored, and
// getValue then answers with empty text. Each entry fills its own field, so their order has no
// effect.
const std::vector<HeaderFieldTag> headerFieldTags = {
    {HeaderField::TransferSyntaxUid, 0x0002, 0x0010},
    {HeaderField::SopClassUid, 0x0008, 0x0016},
    {HeaderField::SopInstanceUid, 0x0008, 0x0018},
    {HeaderField::StudyDate, 0x0008, 0x0020},
    {HeaderField::SeriesDate, 0x0008, 0x0021},
    {HeaderField::AcquisitionDate, 0x0008, 0x0022},
    {HeaderField::ContentDate, 0x0008, 0x0023},
    {HeaderField::StudyTime, 0x0008, 0x0030},
    {HeaderField::SeriesTime, 0x0008, 0x0031},
    {HeaderField::AcquisitionTime, 0x0008, 0x0032},
    {HeaderField::ContentTime, 0x0008, 0x0033},
    {HeaderField::Manufacturer, 0x0008, 0x0070},
    {HeaderField::InstitutionName, 0x0008, 0x0080},
    {HeaderField::ModelName, 0x0008, 0x1090},
    {HeaderField::Kvp, 0x0018, 0x0060},
    {HeaderField::DeviceSerialNumber, 0x0018, 0x1000},
    {HeaderField::PlateId, 0x0018, 0x1004},
    {HeaderField::ExposureTime, 0x0018, 0x1150},
    {HeaderField::XRayTubeCurrent, 0x0018, 0x1151},
    {HeaderField::Exposure, 0x0018, 0x1152},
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
    {HeaderField::PresentationIntentType, 0x0008, 0x0068},
};

// Only empty text and a single space are blank; two spaces count as a value.
bool isBlankValue(const std::string& value) { return value.empty() || value == " "; }

// Turns "20261201" and "093000.5" into "01/12/2026 09:30:00". A date that is not eight characters
// long is left out and the time shown alone. The characters are only cut and rearranged, not
// checked as a real date or hour.
std::string formatDateTime(const std::string& date, const std::string& time) {
  std::string text;
  if (date.size() == 8)
    text += date.substr(6, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 4) + " ";
  // From four characters on, substr(4, 2) cannot throw: a start equal to the length gives empty
  // text. A shorter time needs the other branch, where "093" becomes "09:3".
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

// The classic locale keeps the decimal point whatever the global locale is. A small negative such
// as -0.04 comes out of the stream as "-0.0", the text that withoutSignedZero receives.
std::string formatFixed1(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(1) << value;
  return withoutSignedZero(out.str());
}

// The stream's default format gives up to six significant digits without trailing zeros: 28.0 is
// "28", 0.25 is "0.25" and 1234567 is "1.23457e+06".
std::string formatNumber(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Label and value are written as they come: a semicolon or line break in a value would break the
// line's two cells, so callers prepare the text first.
void writeHeaderLine(std::ostream& out, const std::string& label, const std::string& value) {
  // Export lines end with CR LF on every platform.
  out << label << ";" << (isBlankValue(value) ? std::string("Aucune valeur") : value) << "\r\n";
}

// Both sides must exceed 18, so orientation does not matter: 24 by 18 is still "18x24", and 19 by
// 24 is already "24x30".
std::string sizeClass(int widthCm, int heightCm) { return widthCm > 18 && heightCm > 18 ? "24x30" : "18x24"; }

namespace {

// "20261201" and "093000.5" as "2026-12-01T09:30:00"; empty without a valid date.
std::string isoDateTime(const std::string& date, const std::string& time) {
  const QDate day = QDate::fromString(QString::fromStdString(date).trimmed(), QStringLiteral("yyyyMMdd"));
  if (!day.isValid())
    return std::string();
  // A short time is filled with zeros on its right, "0930" becoming "093000", and a fraction is
  // cut off. An empty time becomes midnight, as does an impossible one such as "256000", so that a
  // valid date is never lost because of its time.
  const QString clock = QString::fromStdString(time).trimmed().left(6).leftJustified(6, QLatin1Char('0'));
  QTime at = QTime::fromString(clock, QStringLiteral("HHmmss"));
  if (!at.isValid())
    at = QTime(0, 0);
  return QDateTime(day, at).toString(Qt::ISODate).toStdString();
}

// The first value of a numeric text (DS or IS), as a finite number; NaN when the text holds none
// (absent, blank or not a number).
double presentNumber(const std::string& text) {
  bool ok = false;
  // QByteArray reads numbers in the C locale, whatever the desktop's language.
  const double value = QByteArray::fromStdString(text.substr(0, text.find('\\'))).trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? value : std::nan("");
}

// One value of Imager Pixel Spacing: the text before the first backslash, or after it; the whole
// text when there is none.
float spacingValue(const std::string& spacing, int index) {
  // With "0.07\0.08", index 0 reads 0.07 and index 1 reads 0.08; with "0.07" alone, both read
  // 0.07, the pixel being taken as square.
  const std::size_t slash = spacing.find('\\');
  const std::string text = index == 0 || slash == std::string::npos ? spacing.substr(0, slash) : spacing.substr(slash + 1);
  return static_cast<float>(readNumber(text));
}

}  // namespace

// Does not report a bad file by throwing a refusal: the reasons stay in readFailure and
// geometryFailure for refuseByContent to ask about. The header must come first, as everything
// after it is derived from the stored values.
DicomFile::DicomFile(std::string filePath) : path(std::move(filePath)) {
  readHeader();
  if (!readFailure.empty())
    return;
  const auto number = [this](HeaderField field) { return static_cast<float>(readNumber(getValue(field))); };
  rows = number(HeaderField::Rows);
  columns = number(HeaderField::Columns);
  for (int index = 0; index < 2; ++index)
    spacingValues[index] = spacingValue(getValue(HeaderField::ImagerPixelSpacing), index);
  FrameStack stack = FrameStack::Planes;
  stackClass = isFrameStackClass(getTrimmed(HeaderField::SopClassUid), stack);
  if (stackClass) {
    FrameGeometry geometry;
    // When this fails, frameGeometry stays unset, the detector's spacing is kept and the object is
    // still built; refuseByContent and getImageDefect then give geometryFailure as the reason.
    geometryFailure = readFrameGeometry(path, stack, geometry);
    if (geometryFailure.empty()) {
      // A stack's pixels are measured with the spacing of its planes, not of the detector.
      spacingValues[0] = static_cast<float>(geometry.betweenColumns);
      // Index 0 is multiplied by the columns in getWidthMm and index 1 by the rows in getHeightMm,
      // so the distance between columns goes first.
      spacingValues[1] = static_cast<float>(geometry.betweenRows);
      // Moved last, once both spacings have been copied out of it.
      frameGeometry = std::move(geometry);
    }
  }
  // Copied only now, so that a stack's plane spacing is the one kept.
  spacing = {spacingValues[0], spacingValues[1]};
  kvp = readNumber(getValue(HeaderField::Kvp));
  // The exposure in mAs comes from the first source that holds a number: µAs divided by 1000
  // (85000 gives 85), then Exposure, then time by current (500 ms at 100 mA gives 50), then the
  // stack's geometry. NaN passes through the arithmetic, so one missing factor is enough to move
  // on; a written 0 stops the search. If no source has a number, mas stays NaN.
  mas = presentNumber(getValue(HeaderField::ExposureInMicroAs)) / 1000.0;
  if (std::isnan(mas))
    mas = presentNumber(getValue(HeaderField::Exposure));
  if (std::isnan(mas))
    mas = presentNumber(getValue(HeaderField::ExposureTime)) * presentNumber(getValue(HeaderField::XRayTubeCurrent)) / 1000.0;
  if (std::isnan(mas) && frameGeometry)
    mas = frameGeometry->acquisitionMas;
  // The first date the header holds, from the most to the least precise about the exposure.
  const std::pair<HeaderField, HeaderField> dates[] = {{HeaderField::AcquisitionDate, HeaderField::AcquisitionTime},
                                                       {HeaderField::ContentDate, HeaderField::ContentTime},
                                                       {HeaderField::SeriesDate, HeaderField::SeriesTime},
                                                       {HeaderField::StudyDate, HeaderField::StudyTime}};
  // Date and time come from the same pair and are never mixed. An absent or invalid date gives
  // empty text, so the next pair is tried; once acquired is filled, the remaining ones are
  // ignored.
  for (const auto& [date, time] : dates)
    if (acquired.empty())
      acquired = isoDateTime(getValue(date), getValue(time));
}

void DicomFile::readHeader() {
  // The structure is checked first, so that GDCM only ever parses a well-formed file.
  DicomLayout layout;
  // Empty text means success here, as for the other functions that return a failure reason.
  readFailure = readDicomLayout(path, layout);
  if (readFailure.empty() && !isSupportedTransferSyntax(layout.transferSyntax))
    readFailure = "syntaxe de transfert " + layout.transferSyntax + " non prise en charge";
  if (!readFailure.empty())
    return;
  // A file that cannot be read is reported by the admission rules, not by GDCM's traces.
  gdcm::Trace::ErrorOff();
  // Both switches act on GDCM as a whole, not on this reader alone.
  gdcm::Trace::WarningOff();
  gdcm::StringFilter filter;
  gdcm::Reader reader;
  reader.SetFileName(path.c_str());
  // The header only: the pixel data is read once, by the measurement.
  const gdcm::Tag pixelData(0x7fe0, 0x0010);
  // On failure no header value has been stored yet, so each field reads as empty.
  if (!reader.ReadUpToTag(pixelData, {pixelData})) {
    readFailure = "en-tête DICOM illisible";
    return;
  }
  filter.SetFile(reader.GetFile());
  // Values are kept as UTF-8 text; the export writes them back as ISO-8859-1.
  const std::string characterSet = filter.ToString(gdcm::Tag(0x0008, 0x0005));
  // The character set had to be read before this loop, because each value is decoded with it.
  // Decoding once here lets the rest of the class handle UTF-8 only.
  for (const HeaderFieldTag& entry : headerFieldTags)
    headerValues[entry.field] =
        decodeHeaderText(filter.ToString(gdcm::Tag(entry.group, entry.element)), characterSet);
}

// Returns a reference, so the fallback must be static to outlive the call. A reference to a stored
// value lasts only as long as this DicomFile.
const std::string& DicomFile::getValue(HeaderField field) const {
  static const std::string none;
  const auto found = headerValues.find(field);
  return found == headerValues.end() ? none : found->second;
}

// For comparing or showing a value without the spaces that DICOM adds to reach an even length;
// getValue keeps them.
std::string DicomFile::getTrimmed(HeaderField field) const {
  return QString::fromStdString(getValue(field)).trimmed().toStdString();
}

// Gives the first reason why the pixels cannot be measured, or empty text: structure, then pixel
// data, then geometry or spacing. A caller that passes layoutRead gets the fresh layout and need
// not read it again. The spacing judged is the one kept since construction, not a new reading.
std::string DicomFile::getImageDefect(DicomLayout* layoutRead) const {
  // Read afresh: the file may have changed or gone since it was added.
  DicomLayout own;
  DicomLayout& layout = layoutRead ? *layoutRead : own;
  std::string defect = readDicomLayout(path, layout);
  if (defect.empty())
    defect = pixelDataDefect(layout);
  if (defect.empty() && stackClass) {
    if (!frameGeometry)
      return geometryFailure;
    // Written as the negation of "within bounds" so that NaN, for which each comparison is false,
    // is refused too. Both bounds are themselves accepted.
    for (const float value : spacingValues)
      if (!(value >= kMinPixelSpacingMm && value <= kMaxPixelSpacingMm))
        return "espacement des pixels (0028,0030) invalide";
    return defect;
  }
  if (defect.empty()) {
    // Absent and invalid spacing get separate messages, the second quoting the header's text so
    // that the user sees what was rejected.
    const std::string spacingText = getTrimmed(HeaderField::ImagerPixelSpacing);
    if (spacingText.empty())
      return "espacement des pixels (0018,1164) absent";
    for (const float value : spacingValues)
      if (!(value >= kMinPixelSpacingMm && value <= kMaxPixelSpacingMm))
        return "espacement des pixels (0018,1164) invalide « " + spacingText + " »";
  }
  return defect;
}

// The series date and time only, unlike the constructor's acquired, which tries the acquisition
// and content dates before them.
std::string DicomFile::getCreationDate() const {
  return formatDateTime(getValue(HeaderField::SeriesDate), getValue(HeaderField::SeriesTime));
}

std::string DicomFile::getLastCalibrationDate() const {
  return formatDateTime(getValue(HeaderField::LastCalibrationDate), getValue(HeaderField::LastCalibrationTime));
}

// The plate comes first, the detector only standing in for a blank one; the result is itself blank
// when the header has neither.
const std::string& DicomFile::getPlateOrDetectorId() const {
  return isBlankValue(getPlateId()) ? getDetectorId() : getPlateId();
}

// Taken from the µAs field alone, without the fallbacks of mas: 85000 gives "85".
std::string DicomFile::getMas() const {
  return formatNumber(static_cast<float>(readNumber(getValue(HeaderField::ExposureInMicroAs))) / 1000.0f);
}

// Any index but 0 and 1 gives 0 instead of reading outside the array.
float DicomFile::getPixelSpacing(int index) const {
  return index == 0 || index == 1 ? spacingValues[index] : 0.0f;
}

float DicomFile::getWidthMm() const { return columns * spacingValues[0]; }
float DicomFile::getHeightMm() const { return rows * spacingValues[1]; }

// 3328 columns and 4096 rows at 0.07 mm measure 232.96 by 286.72 mm, shown as "233.0 x 286.7mm".
std::string DicomFile::getDimensions() const {
  return formatFixed1(getWidthMm()) + " x " + formatFixed1(getHeightMm()) + "mm";
}

// The casts drop the fraction of a centimetre before the comparison: a side of 189 mm counts as 18
// and stays in "18x24", while 190 mm counts as 19.
std::string DicomFile::getSizeClass() const {
  return sizeClass(static_cast<int>(getWidthMm() / 10.0f), static_cast<int>(getHeightMm() / 10.0f));
}

// Compares the stored text exactly, without trimming. A file whose header was not read has empty
// values and so gives false here and in isForProcessing.
bool DicomFile::isCompressed() const { return getValue(HeaderField::TransferSyntaxUid) == kJpegLosslessUid; }
bool DicomFile::isForProcessing() const { return getValue(HeaderField::SopClassUid) == kMammoForProcessingUid; }

std::string DicomFile::getExportHeader() const {
  std::ostringstream out;
  // Without a header the text is empty, not a list of lines without values.
  if (!hasHeader())
    return out.str();
  // The file is ISO-8859-1 throughout: the path and the UTF-8 header texts are written in it too,
  // each as one cell whatever it holds.
  const auto line = [&out](const char* label, const std::string& value) {
    // The conversion to ISO-8859-1 comes before csvTextField, which therefore works on the bytes
    // that are written. Labels are converted as well, since several carry accents.
    writeHeaderLine(out, toLatin1Text(label), csvTextField(toLatin1Text(value)));
  };
  // The path is not header text and has a conversion of its own, so it does not go through line;
  // its label is plain ASCII and needs none.
  writeHeaderLine(out, "Nom du fichier", csvTextField(pathAsLatin1(getPath())));
  line("Date de création", getCreationDate());
  line("UID", getSopInstanceUid());
  line("Dimensions", getDimensions());
  line("Nom du centre", getInstitutionName());
  line("Fabriquant", getManufacturer());
  line("Modèle", getModelName());
  line("Numéro de série", getSerialNumber());
  line("Numéro de plaque ou détecteur", getPlateOrDetectorId());
  line("Date dernière calibration", getLastCalibrationDate());
  line("Kv", getKvp());
  line("mAs", getMas());
  line("Anode", getAnode());
  line("Filtre", getFilter());
  return out.str();
}
