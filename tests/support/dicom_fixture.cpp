/*
 * Builds test images through DicomFixture, one flat and one damaged after it is written, and gives
 * tests raw file bytes and fresh folders under /tmp.
 */
#include "dicom_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

const char* const kDamagedImageReason =
    "le flux JPEG 2000 (0 x 0, 0 composante(s), 1 bits) ne correspond pas \xC3\xA0 l'en-t\xC3\xAAte";

void writeDamagedImage(const std::string& path, unsigned columns, unsigned rows, const std::string& spacing) {
  DicomFixture fixture;
  fixture.columns = columns;
  fixture.rows = rows;
  fixture.spacing(spacing);
  fixture.transferSyntax = "1.2.840.10008.1.2.4.90";
  fixture.write(path);
  std::fstream damaged(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(damaged)), std::istreambuf_iterator<char>());
  // The marker that opens the code stream and the size marker after it. The wipe starts past these
  // 4 bytes, so a reader still finds the stream but reads zero sizes.
  const std::size_t stream = bytes.find("\xFF\x4F\xFF\x51");
  if (stream == std::string::npos)
    throw std::runtime_error("no JPEG 2000 code stream in " + path);
  damaged.seekp(static_cast<std::streamoff>(stream + 4));
  // The file keeps its length: with 1000 bytes and the stream at 400, 560 zeros cover 404 to 963
  // and the last 36 bytes stay.
  damaged << std::string(bytes.size() - stream - 40, '\0');
}

DicomFixture smallImage(double value) {
  DicomFixture image;
  image.columns = 300;
  image.rows = 240;
  image.spacing("0.1");
  image.pixel = [value](unsigned, unsigned) { return value; };
  return image;
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string makeTempFolder() {
  char pattern[] = "/tmp/falvane-test-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder)
    throw std::runtime_error("cannot make a temporary folder");
  // The pointer leads into the local array, so the name is copied out on return.
  return folder;
}
