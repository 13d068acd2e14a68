/*
 * Turns the functional groups of a multi-frame breast object into frames sorted by height or tube
 * angle, with one pixel spacing for the whole stack. readFrameGeometry() parses the header, then
 * looks up each group in the frame's own item first and the shared item second, and gets the
 * position from planeHeight() or projectionAngle(). A missing or contradictory value ends the
 * reading with a French reason. Sorting follows that loop, because the checks on equal positions
 * and stack order compare neighbours; nearest() relies on the same order for ties.
 */
#include "frame_geometry.h"

#include <gdcmReader.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

const char* const kBreastTomosynthesisUid = "1.2.840.10008.5.1.4.1.1.13.1.3";
const char* const kBreastProjectionForPresentationUid = "1.2.840.10008.5.1.4.1.1.13.1.4";
const char* const kBreastProjectionForProcessingUid = "1.2.840.10008.5.1.4.1.1.13.1.5";

namespace {

const gdcm::Tag kSharedGroups(0x5200, 0x9229);
const gdcm::Tag kPerFrameGroups(0x5200, 0x9230);
const gdcm::Tag kPixelMeasures(0x0028, 0x9110);
const gdcm::Tag kPixelSpacing(0x0028, 0x0030);
const gdcm::Tag kSliceThickness(0x0018, 0x0050);
const gdcm::Tag kPlanePosition(0x0020, 0x9113);
const gdcm::Tag kImagePosition(0x0020, 0x0032);
const gdcm::Tag kPlanePositionVolume(0x0020, 0x930E);
const gdcm::Tag kImagePositionVolume(0x0020, 0x9301);
const gdcm::Tag kPlaneOrientation(0x0020, 0x9116);
const gdcm::Tag kImageOrientation(0x0020, 0x0037);
const gdcm::Tag kFrameContent(0x0020, 0x9111);
const gdcm::Tag kInStackPosition(0x0020, 0x9057);
const gdcm::Tag kPositionerPosition(0x0018, 0x9405);
const gdcm::Tag kPrimaryAngle(0x0018, 0x1510);
const gdcm::Tag kNumberOfFrames(0x0028, 0x0008);
const gdcm::Tag kAcquisition3d(0x0018, 0x9507);
const gdcm::Tag kExposureInMas(0x0018, 0x9332);

// Raw bytes, padding included. An absent element and one without a byte value both come back
// empty, so callers test the number of values they get.
std::string bytesOf(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
  if (!ds.FindDataElement(tag))
    return std::string();
  const gdcm::ByteValue* value = ds.GetDataElement(tag).GetByteValue();
  return value ? std::string(value->GetPointer(), value->GetLength()) : std::string();
}

// The numbers of a DS or IS value, read in the C locale; empty when one of them is not a number.
std::vector<double> decimals(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
  // NUL and blank padding goes before the split. One bad part empties the whole result, so a
  // caller that checks the count never pairs the remaining numbers wrongly.
  std::vector<double> numbers;
  const QByteArray text = QByteArray::fromStdString(bytesOf(ds, tag)).replace('\0', ' ').trimmed();
  if (text.isEmpty())
    return numbers;
  for (const QByteArray& part : text.split('\\')) {
    bool ok = false;
    const double value = part.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
      return {};
    numbers.push_back(value);
  }
  return numbers;
}

// The values of an FD element, as the file (little endian) writes them.
std::vector<double> doubles(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
  const std::string bytes = bytesOf(ds, tag);
  // The integer division drops the bytes of an incomplete last value: 20 bytes give 2 doubles.
  std::vector<double> values(bytes.size() / sizeof(double));
  std::copy(bytes.data(), bytes.data() + values.size() * sizeof(double), reinterpret_cast<char*>(values.data()));
  return values;
}

// A copy of the data set of the first item of a sequence of `ds`; nothing without one. A copy,
// because GDCM decodes a sequence it kept as bytes (implicit VR, defined length) anew at each
// call, and a pointer into it would not outlive this function.
std::optional<gdcm::DataSet> firstItem(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
  if (!ds.FindDataElement(tag))
    return std::nullopt;
  const gdcm::SmartPointer<gdcm::SequenceOfItems> items = ds.GetDataElement(tag).GetValueAsSQ();
  if (!items || items->GetNumberOfItems() == 0)
    return std::nullopt;
  return items->GetItem(1).GetNestedDataSet();
}

std::size_t itemCount(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
  if (!ds.FindDataElement(tag))
    return 0;
  const gdcm::SmartPointer<gdcm::SequenceOfItems> items = ds.GetDataElement(tag).GetValueAsSQ();
  return items ? items->GetNumberOfItems() : 0;
}

// A functional group of one frame: its own, else the shared one.
struct FrameGroups {
  // Borrowed pointers: readFrameGeometry() keeps the per-frame sequence and the shared item alive
  // while it uses them.
  const gdcm::DataSet* own = nullptr;
  const gdcm::DataSet* shared = nullptr;
  std::optional<gdcm::DataSet> group(const gdcm::Tag& tag) const {
    // A frame's own group replaces the shared one as a whole: a value missing inside it is not
    // sought in the shared group. An own sequence without items falls back to the shared one.
    if (own)
      if (std::optional<gdcm::DataSet> found = firstItem(*own, tag))
        return found;
    return shared ? firstItem(*shared, tag) : std::nullopt;
  }
};

std::string frameText(int frame) { return "image " + std::to_string(frame + 1); }

// The height of a plane above the support: its position along the normal of its orientation
// (row x column direction cosines), along z without one.
std::optional<double> planeHeight(const FrameGroups& groups, std::string& why, int frame) {
  std::vector<double> position;
  if (const std::optional<gdcm::DataSet> plane = groups.group(kPlanePosition))
    position = decimals(*plane, kImagePosition);
  // The volume position is a binary double where the plane position is decimal text, hence the two
  // readers.
  if (position.empty())
    if (const std::optional<gdcm::DataSet> volume = groups.group(kPlanePositionVolume))
      position = doubles(*volume, kImagePositionVolume);
  if (position.size() != 3) {
    why = "position du plan (Plane Position (0020,9113) ou (0020,930E)) absente pour l'" + frameText(frame);
    return std::nullopt;
  }
  double normal[3] = {0, 0, 1};
  if (const std::optional<gdcm::DataSet> orientation = groups.group(kPlaneOrientation)) {
    const std::vector<double> cosines = decimals(*orientation, kImageOrientation);
    if (cosines.size() == 6) {
      // Cross product of the row and column directions: (1, 0, 0) and (0, 1, 0) give (0, 0, 1), so
      // a plane at (10, 20, 35) has height 35. With the column direction reversed the product is
      // (0, 0, -1), and the flip below keeps the height at 35.
      normal[0] = cosines[1] * cosines[5] - cosines[2] * cosines[4];
      normal[1] = cosines[2] * cosines[3] - cosines[0] * cosines[5];
      normal[2] = cosines[0] * cosines[4] - cosines[1] * cosines[3];
      const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      // Perpendicular unit directions give a length of 1; parallel or zero ones give 0 and define
      // no plane. The negated comparison also catches NaN.
      if (!(length > 0.5)) {
        why = "orientation du plan (0020,0037) invalide pour l'" + frameText(frame);
        return std::nullopt;
      }
      for (double& n : normal)
        n /= length;
      // The normal pointing up from the support, whichever way the rows run.
      if (normal[2] < 0)
        for (double& n : normal)
          n = -n;
    }
  }
  return position[0] * normal[0] + position[1] * normal[1] + position[2] * normal[2];
}

std::optional<double> projectionAngle(const FrameGroups& groups, std::string& why, int frame) {
  std::vector<double> angle;
  if (const std::optional<gdcm::DataSet> positioner = groups.group(kPositionerPosition))
    angle = decimals(*positioner, kPrimaryAngle);
  // Exactly one value is required, since the sort needs a single position per frame.
  if (angle.size() != 1) {
    why = "angle de la projection (Positioner Primary Angle (0018,1510)) absent pour l'" + frameText(frame);
    return std::nullopt;
  }
  return angle[0];
}

}  // namespace

// The strict comparison keeps the earlier index on a tie, the lower position in sorted `frames`:
// between 1 and 2, 1.5 gives index 0. Without frames the result is -1, to be tested before
// indexing.
int FrameGeometry::nearest(double position) const {
  int best = -1;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (best < 0 || std::abs(frames[i].position - position) < std::abs(frames[std::size_t(best)].position - position))
      best = static_cast<int>(i);
  return best;
}

// `stack` is written only on success. Whole strings are compared, so a UID still carrying its
// padding is not recognised.
bool isFrameStackClass(const std::string& sopClass, FrameStack& stack) {
  if (sopClass == kBreastTomosynthesisUid) {
    stack = FrameStack::Planes;
    return true;
  }
  if (sopClass == kBreastProjectionForProcessingUid || sopClass == kBreastProjectionForPresentationUid) {
    stack = FrameStack::Projections;
    return true;
  }
  return false;
}

// On failure `geometry` may hold the frames read so far; it is complete only when the returned
// text is empty.
std::string readFrameGeometry(const std::string& path, FrameStack stack, FrameGeometry& geometry) {
  geometry = FrameGeometry();
  geometry.stack = stack;
  // These GDCM switches are process-wide and are not restored on return.
  gdcm::Trace::ErrorOff();
  gdcm::Trace::WarningOff();
  gdcm::Reader reader;
  reader.SetFileName(path.c_str());
  const gdcm::Tag pixelData(0x7fe0, 0x0010);
  // The tags used here all sort before Pixel Data in a data set, so reading can stop there without
  // loading the pixels.
  if (!reader.ReadUpToTag(pixelData, {pixelData}))
    return "en-tête DICOM illisible";
  const gdcm::DataSet& ds = reader.GetFile().GetDataSet();

  const std::vector<double> frameCount = decimals(ds, kNumberOfFrames);
  if (frameCount.size() != 1 || frameCount[0] < 1 || frameCount[0] != std::floor(frameCount[0]))
    return "nombre d'images (0028,0008) absent";
  geometry.frameCount = static_cast<int>(frameCount[0]);
  const std::size_t perFrame = itemCount(ds, kPerFrameGroups);
  // Having no per-frame items is accepted here, but the frames then all take the shared position,
  // and a file of several frames fails the check for equal positions below.
  if (perFrame != 0 && perFrame != static_cast<std::size_t>(geometry.frameCount))
    return "la séquence Per-frame Functional Groups (5200,9230) compte " + std::to_string(perFrame) +
           " éléments pour " + std::to_string(geometry.frameCount) + " images";
  const std::optional<gdcm::DataSet> shared = firstItem(ds, kSharedGroups);
  if (!shared && perFrame == 0)
    return "groupes fonctionnels (5200,9229) et (5200,9230) absents";
  // Held for the whole loop: the `own` pointers refer to items inside this sequence.
  gdcm::SmartPointer<gdcm::SequenceOfItems> frames;
  if (perFrame != 0)
    frames = ds.GetDataElement(kPerFrameGroups).GetValueAsSQ();

  std::map<int, int> stackPositions;  // In-Stack Position Number by frame, where given
  for (int frame = 0; frame < geometry.frameCount; ++frame) {
    // GDCM numbers items from 1, the program numbers frames from 0.
    const FrameGroups groups{frames ? &frames->GetItem(static_cast<gdcm::SequenceOfItems::SizeType>(frame) + 1).GetNestedDataSet() : nullptr,
                             shared ? &*shared : nullptr};
    const std::optional<gdcm::DataSet> measures = groups.group(kPixelMeasures);
    const std::vector<double> spacing = measures ? decimals(*measures, kPixelSpacing) : std::vector<double>();
    if (spacing.empty() || spacing.size() > 2)
      return "espacement des pixels (Pixel Measures (0028,9110), Pixel Spacing (0028,0030)) absent pour l'" +
             frameText(frame);
    // A single value stands for both directions.
    const double columns = spacing[0], rows = spacing.size() == 2 ? spacing[1] : spacing[0];
    // The first frame sets the spacing and the others must equal it exactly, since FrameGeometry
    // holds one pair for the stack. Parsed numbers are compared, so "0.1" and "0.10" agree.
    if (frame == 0) {
      geometry.betweenColumns = columns;
      geometry.betweenRows = rows;
    } else if (columns != geometry.betweenColumns || rows != geometry.betweenRows) {
      return "espacement des pixels (0028,0030) différent d'une image à l'autre (" + frameText(frame) + ")";
    }
    if (frame == 0 && measures) {
      const std::vector<double> thickness = decimals(*measures, kSliceThickness);
      geometry.sliceThicknessMm = thickness.size() == 1 ? thickness[0] : 0.0;
    }
    std::string why;
    const std::optional<double> position =
        stack == FrameStack::Planes ? planeHeight(groups, why, frame) : projectionAngle(groups, why, frame);
    if (!position)
      return why;
    geometry.frames.push_back({frame, *position});
    // Read from the frame's own group only: a shared number would be the same for each frame and
    // say nothing of their order.
    if (const std::optional<gdcm::DataSet> content = groups.own ? firstItem(*groups.own, kFrameContent) : std::nullopt) {
      const std::string number = bytesOf(*content, kInStackPosition);
      // Four little-endian bytes: 2C 01 00 00 is 44 + 256 = 300. The unsigned casts keep a byte of
      // 0x80 or more from spreading its sign over the higher bytes.
      if (number.size() == 4)
        stackPositions[frame] = static_cast<int>(static_cast<unsigned char>(number[0]) |
                                                 static_cast<unsigned char>(number[1]) << 8 |
                                                 static_cast<unsigned char>(number[2]) << 16 |
                                                 static_cast<unsigned char>(number[3]) << 24);
    }
  }
  // Sorting puts equal positions side by side, so comparing neighbours is enough to find
  // duplicates; stability names them in file order in the message.
  std::stable_sort(geometry.frames.begin(), geometry.frames.end(),
                   [](const StackFrame& a, const StackFrame& b) { return a.position < b.position; });
  const char* const what = stack == FrameStack::Planes ? "hauteur" : "angle";
  for (std::size_t i = 1; i < geometry.frames.size(); ++i)
    if (geometry.frames[i].position == geometry.frames[i - 1].position)
      return std::string(what) + " identique pour l'" + frameText(geometry.frames[i - 1].frame) + " et l'" +
             frameText(geometry.frames[i].frame);
  // The order of the stack, where the file gives it, must follow the positions one way or the other.
  if (stackPositions.size() == geometry.frames.size() && geometry.frames.size() > 2) {
    // The numbers may run with or against the positions: 1, 2, 3 and 3, 2, 1 pass, while 1, 3, 2
    // or a repeated number is refused.
    bool rising = true, falling = true;
    for (std::size_t i = 1; i < geometry.frames.size(); ++i) {
      const int before = stackPositions[geometry.frames[i - 1].frame], after = stackPositions[geometry.frames[i].frame];
      rising = rising && after > before;
      falling = falling && after < before;
    }
    if (!rising && !falling)
      return "ordre des images (In-Stack Position Number (0020,9057)) contraire à leurs positions";
  }
  // NaN tells "no exposure given" from a sum of zero. The first value found starts the sum from 0:
  // items of 10 and 15 mAs give 25, and an item without exactly one value is skipped.
  geometry.acquisitionMas = std::nan("");
  if (ds.FindDataElement(kAcquisition3d))
    if (const gdcm::SmartPointer<gdcm::SequenceOfItems> acquisitions = ds.GetDataElement(kAcquisition3d).GetValueAsSQ())
      for (gdcm::SequenceOfItems::SizeType i = 1; i <= acquisitions->GetNumberOfItems(); ++i) {
        const std::vector<double> mas = doubles(acquisitions->GetItem(i).GetNestedDataSet(), kExposureInMas);
        if (mas.size() == 1)
          geometry.acquisitionMas = (std::isnan(geometry.acquisitionMas) ? 0.0 : geometry.acquisitionMas) + mas[0];
      }
  return std::string();
}
