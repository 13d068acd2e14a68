/*
 * Writes a multi-frame DICOM object through GDCM, with pixels computed from a function and one
 * frame for each entry of positions. write() fills a raw 16-bit buffer, encodes it when another
 * transfer syntax is asked for, then builds the data set: top-level elements, groups shared by the
 * frames, and groups of each frame. The caller's own values go in after the generated ones and so
 * override them. The helpers above it make single elements and one-item sequences.
 */
#include "synthetic_volume.h"

#include <gdcmAttribute.h>
#include <gdcmDict.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmImage.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace {

// Takes the VR from GDCM's dictionary and pads an odd length by one byte: "MONOCHROME2" has 11
// characters and is stored as 12 with a space, whereas a UID gets a NUL.
gdcm::DataElement textElement(const gdcm::Tag& tag, std::string value) {
  const gdcm::DictEntry& entry = gdcm::Global::GetInstance().GetDicts().GetDictEntry(tag);
  if (value.size() % 2)
    value += entry.GetVR() == gdcm::VR::UI ? '\0' : ' ';
  gdcm::DataElement element(tag);
  element.SetVR(entry.GetVR());
  element.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
  return element;
}

// The classic locale keeps the decimal separator a dot whatever the program's locale. The stream's
// default precision holds six significant digits: 12.3456789 becomes "12.3457".
std::string decimal(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// A sequence of one item holding `elements`.
gdcm::DataElement sequenceOf(const gdcm::Tag& tag, const std::vector<gdcm::DataElement>& elements) {
  // Undefined lengths, here and on the item, spare computing the size of nested contents;
  // delimiters mark the end instead.
  gdcm::SmartPointer<gdcm::SequenceOfItems> items = new gdcm::SequenceOfItems;
  items->SetLengthToUndefined();
  gdcm::Item item;
  item.SetVLToUndefined();
  for (const gdcm::DataElement& element : elements)
    item.GetNestedDataSet().Insert(element);
  items->AddItem(item);
  gdcm::DataElement sequence(tag);
  sequence.SetVR(gdcm::VR::SQ);
  sequence.SetValue(*items);
  sequence.SetVLToUndefined();
  return sequence;
}

// The tag is a template argument so that GDCM picks the binary type and VR at compile time;
// textElement() would store digits as characters.
template <std::uint16_t Group, std::uint16_t Element, typename T>
gdcm::DataElement numberElement(T value) {
  gdcm::Attribute<Group, Element> attribute;
  attribute.SetValue(value);
  return attribute.GetAsDataElement();
}

}  // namespace

// A second call for the same tag replaces the first value. Padding happens only in write().
SyntheticVolume& SyntheticVolume::set(std::uint16_t group, std::uint16_t element, std::string value) {
  values[{group, element}] = std::move(value);
  return *this;
}

void SyntheticVolume::write(const std::string& path) const {
  // This switch is global to GDCM: warnings stay off for the whole process after the call.
  gdcm::Trace::WarningOff();
  const std::size_t frameCount = positions.size();
  std::vector<char> bytes(sizeof(std::uint16_t) * columns * rows * frameCount);
  auto* out = reinterpret_cast<std::uint16_t*>(bytes.data());
  // Samples lie frame by frame, then row by row: with 8 columns and 6 rows, frame 1, row 2, column
  // 3 is sample (1 * 6 + 2) * 8 + 3 = 67. Values are clamped to 16 bits before the cast, which
  // drops fractions: 70000 gives 65535 and 100.9 gives 100.
  for (std::size_t f = 0; f < frameCount; ++f)
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < columns; ++x)
        out[(f * rows + y) * columns + x] =
            static_cast<std::uint16_t>(std::clamp(pixel(positions[f], x, y), 0.0, 65535.0));
  gdcm::DataElement pixelData(gdcm::Tag(0x7fe0, 0x0010));
  pixelData.SetVR(gdcm::VR::OW);
  pixelData.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));

  const gdcm::TransferSyntax::TSType target = gdcm::TransferSyntax::GetTSType(transferSyntax.c_str());
  // The buffer already suits explicit little endian and is used as it is. For another syntax GDCM
  // needs a described image to convert, with the frames as its third dimension.
  if (target != gdcm::TransferSyntax::ExplicitVRLittleEndian) {
    gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
    image->SetNumberOfDimensions(3);
    image->SetDimension(0, columns);
    image->SetDimension(1, rows);
    image->SetDimension(2, static_cast<unsigned>(frameCount));
    // One sample per pixel, 16 bits allocated and stored, high bit 15, unsigned: this must agree
    // with the (0028,01xx) elements written below.
    image->SetPixelFormat(gdcm::PixelFormat(1, 16, 16, 15, 0));
    image->SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
    image->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    image->SetDataElement(pixelData);
    gdcm::ImageChangeTransferSyntax change;
    change.SetTransferSyntax(gdcm::TransferSyntax(target));
    change.SetInput(*image);
    if (!change.Change())
      throw std::runtime_error("cannot change the transfer syntax of " + path);
    // From here on pixelData holds the converted pixels, so the rest of the method is the same for
    // both cases.
    pixelData = change.GetOutput().GetDataElement();
  }

  gdcm::Writer writer;
  gdcm::DataSet& ds = writer.GetFile().GetDataSet();
  ds.Replace(textElement(gdcm::Tag(0x0008, 0x0016), sopClass));
  // A new UID at each call: two writes of the same volume differ here unless the caller sets this
  // tag.
  ds.Replace(textElement(gdcm::Tag(0x0008, 0x0018), gdcm::UIDGenerator().Generate()));
  ds.Replace(numberElement<0x0028, 0x0002>(static_cast<unsigned short>(1)));
  ds.Replace(textElement(gdcm::Tag(0x0028, 0x0004), "MONOCHROME2"));
  ds.Replace(textElement(gdcm::Tag(0x0028, 0x0008), std::to_string(frameCount)));
  ds.Replace(numberElement<0x0028, 0x0010>(static_cast<unsigned short>(rows)));
  ds.Replace(numberElement<0x0028, 0x0011>(static_cast<unsigned short>(columns)));
  ds.Replace(numberElement<0x0028, 0x0100>(static_cast<unsigned short>(16)));
  ds.Replace(numberElement<0x0028, 0x0101>(static_cast<unsigned short>(16)));
  ds.Replace(numberElement<0x0028, 0x0102>(static_cast<unsigned short>(15)));
  ds.Replace(numberElement<0x0028, 0x0103>(static_cast<unsigned short>(0)));

  // Shared: the pixels' spacing and the planes' orientation (rows along x, columns along y).
  const std::string spacing = decimal(spacingMm) + "\\" + decimal(spacingMm);
  std::vector<gdcm::DataElement> shared = {sequenceOf(gdcm::Tag(0x0028, 0x9110),
                                                      {textElement(gdcm::Tag(0x0018, 0x0050), "1"),
                                                       textElement(gdcm::Tag(0x0028, 0x0030), spacing)})};
  // Projections carry no plane orientation, as their frames are placed by angle.
  if (!projections)
    shared.push_back(sequenceOf(gdcm::Tag(0x0020, 0x9116), {textElement(gdcm::Tag(0x0020, 0x0037), "1\\0\\0\\0\\1\\0")}));
  ds.Replace(sequenceOf(gdcm::Tag(0x5200, 0x9229), shared));

  // Per frame: its place in the stack (by position) and its position.
  std::vector<std::size_t> byPosition(frameCount);
  std::iota(byPosition.begin(), byPosition.end(), 0);
  // Sorts frame indices, not positions, so the frames keep their order in the file.
  std::sort(byPosition.begin(), byPosition.end(), [this](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
  gdcm::SmartPointer<gdcm::SequenceOfItems> frames = new gdcm::SequenceOfItems;
  frames->SetLengthToUndefined();
  for (std::size_t f = 0; f < frameCount; ++f) {
    // The rank is where the frame's index landed after sorting. Positions 30, 10, 20 sort to
    // indices 1, 2, 0, so the frames are numbered 3, 1, 2 in the stack, counting from 1.
    const auto rank = static_cast<unsigned>(std::find(byPosition.begin(), byPosition.end(), f) - byPosition.begin());
    gdcm::Item item;
    item.SetVLToUndefined();
    gdcm::DataSet& group = item.GetNestedDataSet();
    group.Insert(sequenceOf(gdcm::Tag(0x0020, 0x9111), {numberElement<0x0020, 0x9057>(rank + 1)}));
    // Only the third coordinate varies between planes. Without positions a frame still keeps its
    // stack number.
    if (withPositions && !projections)
      group.Insert(sequenceOf(gdcm::Tag(0x0020, 0x9113),
                              {textElement(gdcm::Tag(0x0020, 0x0032), "0\\0\\" + decimal(positions[f]))}));
    if (withPositions && projections)
      group.Insert(sequenceOf(gdcm::Tag(0x0018, 0x9405), {textElement(gdcm::Tag(0x0018, 0x1510), decimal(positions[f]))}));
    frames->AddItem(item);
  }
  // Assembled by hand because sequenceOf() makes a single item, and this sequence needs one per
  // frame, in file order.
  gdcm::DataElement perFrame(gdcm::Tag(0x5200, 0x9230));
  perFrame.SetVR(gdcm::VR::SQ);
  perFrame.SetValue(*frames);
  perFrame.SetVLToUndefined();
  ds.Replace(perFrame);

  // Must follow the generated elements, since Replace() lets the last value of a tag win. Pixel
  // Data goes in afterwards, so a value set for that tag has no effect.
  for (const auto& [tag, value] : values)
    ds.Replace(textElement(gdcm::Tag(tag.first, tag.second), value));
  ds.Replace(pixelData);
  // The header must name the syntax that pixelData was encoded in, or readers would decode the
  // pixels wrongly.
  writer.GetFile().GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax(target));
  writer.SetFileName(path.c_str());
  if (!writer.Write())
    throw std::runtime_error("cannot write " + path);
}
