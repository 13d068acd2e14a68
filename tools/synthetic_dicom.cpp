/*
 * Turns a description of an image into a DICOM file through GDCM. The setters only collect texts
 * by tag; the pixel function is not called until write(), which renders it to raw bytes, has GDCM
 * convert them if the transfer syntax asks for it, fills a data set and saves it. The data set is
 * filled in a fixed order, derived tags, then the caller's values, then the pixels, and a later
 * entry replaces an earlier one with the same tag.
 */
#include "synthetic_dicom.h"

#include <gdcmAttribute.h>
#include <gdcmDict.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImage.h>
#include <gdcmWriter.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// Samples are stored row by row without gaps, and `pixel` is called in that order, which matters
// when it draws from a random generator. The cast drops the fraction (2399.7 becomes 2399), and
// the value must fit T, since C++ leaves an out-of-range conversion undefined.
template <typename T>
std::vector<char> pixelBytes(const SyntheticDicom& f) {
  std::vector<char> bytes(sizeof(T) * f.columns * f.rows);
  T* out = reinterpret_cast<T*>(bytes.data());
  for (unsigned y = 0; y < f.rows; ++y)
    for (unsigned x = 0; x < f.columns; ++x)
      out[y * f.columns + x] = static_cast<T>(f.pixel(x, y));
  return bytes;
}

// Stores the value as it stands, so callers pad it to even length first if they want that.
void putText(gdcm::DataSet& ds, const gdcm::Tag& tag, const std::string& value) {
  const gdcm::DictEntry& entry = gdcm::Global::GetInstance().GetDicts().GetDictEntry(tag);
  gdcm::DataElement element(tag);
  element.SetVR(entry.GetVR());
  element.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
  ds.Replace(element);
}

// The tag is a template argument because gdcm::Attribute derives the value's type from it at
// compile time.
template <std::uint16_t Group, std::uint16_t Element>
void putNumber(gdcm::DataSet& ds, unsigned short value) {
  gdcm::Attribute<Group, Element> attribute;
  attribute.SetValue(value);
  ds.Replace(attribute.GetAsDataElement());
}

}  // namespace

SyntheticDicom& SyntheticDicom::set(std::uint16_t group, std::uint16_t element, std::string value) {
  // DICOM values have even lengths: "L" becomes "L " while "28" stays as it is.
  if (value.size() % 2) {
    const gdcm::Tag tag(group, element);
    const gdcm::DictEntry& entry = gdcm::Global::GetInstance().GetDicts().GetDictEntry(tag);
    value += entry.GetVR() == gdcm::VR::UI ? '\0' : ' ';
  }
  return setRaw(group, element, std::move(value));
}

void SyntheticDicom::write(const std::string& path) const {
  gdcm::Trace::WarningOff();
  const unsigned stored = bitsStored ? bitsStored : bitsAllocated;
  std::vector<char> bytes;
  switch (bitsAllocated) {
    case 8: bytes = pixelSigned ? pixelBytes<int8_t>(*this) : pixelBytes<uint8_t>(*this); break;
    case 32: bytes = pixelSigned ? pixelBytes<int32_t>(*this) : pixelBytes<uint32_t>(*this); break;
    default: bytes = pixelSigned ? pixelBytes<int16_t>(*this) : pixelBytes<uint16_t>(*this); break;
  }
  // Given bytes need not match rows x columns, so they also bypass the codecs below.
  if (pixelDataBytes)
    bytes.assign(pixelDataBytes->begin(), pixelDataBytes->end());
  gdcm::DataElement pixelData(gdcm::Tag(0x7fe0, 0x0010));
  pixelData.SetVR(bitsAllocated == 8 ? gdcm::VR::OB : gdcm::VR::OW);
  pixelData.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));

  const gdcm::TransferSyntax::TSType target = gdcm::TransferSyntax::GetTSType(transferSyntax.c_str());
  // GDCM's writer deflates the data set itself.
  if (target != gdcm::TransferSyntax::ExplicitVRLittleEndian &&
      target != gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian && !pixelDataBytes) {
    // Compressed pixel data made by GDCM's own codecs.
    // The filter holds its input by reference count, so the image lives on the heap.
    gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
    image->SetNumberOfDimensions(2);
    image->SetDimension(0, columns);
    image->SetDimension(1, rows);
    image->SetPixelFormat(gdcm::PixelFormat(1, bitsAllocated, stored, stored - 1, pixelSigned));
    image->SetPhotometricInterpretation(gdcm::PhotometricInterpretation::GetPIType(photometric.c_str()));
    // This describes the input, still uncompressed; the filter below converts it to `target`.
    image->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    image->SetDataElement(pixelData);
    gdcm::ImageChangeTransferSyntax change;
    change.SetTransferSyntax(gdcm::TransferSyntax(target));
    change.SetInput(*image);
    if (!change.Change())
      throw std::runtime_error("cannot change the transfer syntax of " + path);
    pixelData = change.GetOutput().GetDataElement();
  }

  gdcm::Writer writer;
  gdcm::DataSet& ds = writer.GetFile().GetDataSet();
  putText(ds, gdcm::Tag(0x0008, 0x0016), sopClass.size() % 2 ? sopClass + '\0' : sopClass);
  putNumber<0x0028, 0x0002>(ds, 1);
  putText(ds, gdcm::Tag(0x0028, 0x0004), photometric.size() % 2 ? photometric + ' ' : photometric);
  putNumber<0x0028, 0x0010>(ds, static_cast<unsigned short>(rows));
  putNumber<0x0028, 0x0011>(ds, static_cast<unsigned short>(columns));
  putNumber<0x0028, 0x0100>(ds, static_cast<unsigned short>(bitsAllocated));
  putNumber<0x0028, 0x0101>(ds, static_cast<unsigned short>(stored));
  putNumber<0x0028, 0x0102>(ds, static_cast<unsigned short>(stored - 1));
  putNumber<0x0028, 0x0103>(ds, pixelSigned ? 1 : 0);
  // Without a UID from the caller, each write generates a new one, so writing the same object
  // twice gives two distinct instances.
  if (!values.count({0x0008, 0x0018}))
    putText(ds, gdcm::Tag(0x0008, 0x0018), gdcm::UIDGenerator().Generate());
  // Coming after the derived tags, these can override them, for example to give Rows a value that
  // disagrees with the pixels.
  for (const auto& [tag, value] : values)
    putText(ds, gdcm::Tag(tag.first, tag.second), value);
  if (withPixelData)
    ds.Replace(pixelData);
  writer.GetFile().GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax(target));
  writer.SetFileName(path.c_str());
  if (!writer.Write())
    throw std::runtime_error("cannot write " + path);
}

