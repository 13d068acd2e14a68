#include "dicom_fixture.h"

#include <gdcmAttribute.h>
#include <gdcmDict.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

template <typename T>
std::vector<char> pixelBytes(const DicomFixture& f) {
  std::vector<char> bytes(sizeof(T) * f.columns * f.rows);
  T* out = reinterpret_cast<T*>(bytes.data());
  for (unsigned y = 0; y < f.rows; ++y)
    for (unsigned x = 0; x < f.columns; ++x)
      out[y * f.columns + x] = static_cast<T>(f.pixel(x, y));
  return bytes;
}

void putText(gdcm::DataSet& ds, const gdcm::Tag& tag, const std::string& value) {
  const gdcm::DictEntry& entry = gdcm::Global::GetInstance().GetDicts().GetDictEntry(tag);
  gdcm::DataElement element(tag);
  element.SetVR(entry.GetVR());
  element.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
  ds.Replace(element);
}

}  // namespace

void DicomFixture::write(const std::string& path) const {
  gdcm::Trace::WarningOff();
  gdcm::ImageWriter writer;
  gdcm::Image& image = writer.GetImage();
  image.SetNumberOfDimensions(2);
  image.SetDimension(0, columns);
  image.SetDimension(1, rows);
  gdcm::PixelFormat format(gdcm::PixelFormat::UINT16);
  if (bitsAllocated == 8)
    format = pixelSigned ? gdcm::PixelFormat::INT8 : gdcm::PixelFormat::UINT8;
  else if (bitsAllocated == 32)
    format = pixelSigned ? gdcm::PixelFormat::INT32 : gdcm::PixelFormat::UINT32;
  else
    format = pixelSigned ? gdcm::PixelFormat::INT16 : gdcm::PixelFormat::UINT16;
  image.SetPixelFormat(format);
  image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::GetPIType(photometric.c_str()));
  image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);

  std::vector<char> bytes;
  switch (bitsAllocated) {
    case 8: bytes = pixelSigned ? pixelBytes<int8_t>(*this) : pixelBytes<uint8_t>(*this); break;
    case 32: bytes = pixelSigned ? pixelBytes<int32_t>(*this) : pixelBytes<uint32_t>(*this); break;
    default: bytes = pixelSigned ? pixelBytes<int16_t>(*this) : pixelBytes<uint16_t>(*this); break;
  }
  gdcm::DataElement pixelData(gdcm::Tag(0x7fe0, 0x0010));
  pixelData.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
  image.SetDataElement(pixelData);

  gdcm::DataSet& ds = writer.GetFile().GetDataSet();
  putText(ds, gdcm::Tag(0x0008, 0x0016), sopClass);
  for (const auto& [tag, value] : values)
    putText(ds, gdcm::Tag(tag.first, tag.second), value);

  const gdcm::TransferSyntax::TSType target = gdcm::TransferSyntax::GetTSType(transferSyntax.c_str());
  if (target != gdcm::TransferSyntax::ExplicitVRLittleEndian) {
    gdcm::ImageChangeTransferSyntax change;
    change.SetTransferSyntax(gdcm::TransferSyntax(target));
    change.SetInput(image);
    if (!change.Change())
      throw std::runtime_error("cannot change the transfer syntax of " + path);
    writer.SetImage(change.GetOutput());
  }
  writer.SetFileName(path.c_str());
  if (!writer.Write())
    throw std::runtime_error("cannot write " + path);
}

std::string makeTempFolder() {
  char pattern[] = "/tmp/falvane-test-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder)
    throw std::runtime_error("cannot make a temporary folder");
  return folder;
}
