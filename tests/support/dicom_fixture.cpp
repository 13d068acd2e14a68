/*
 * Builds synthetic DICOM files for tests and computes an expected figure on its own. A damaged
 * image is first written whole, then reopened and partly overwritten in place. The mean of squares
 * works straight from a signal function, with no file involved.
 */
#include "dicom_fixture.h"

#include <cstdlib>
#include <vector>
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
  const std::size_t stream = bytes.find("\xFF\x4F\xFF\x51");
  if (stream == std::string::npos)
    throw std::runtime_error("no JPEG 2000 code stream in " + path);
  // Zeros start after the two markers, which survive, while the size fields behind them read as
  // zero. The file keeps its length: with 1000 bytes and the stream at 400, offsets 404 to 963 are
  // wiped and the last 36 bytes stay.
  damaged.seekp(static_cast<std::streamoff>(stream + 4));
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
  // mkdtemp fills in the X's in place, hence the writable array.
  const char* folder = mkdtemp(pattern);
  if (!folder)
    throw std::runtime_error("cannot make a temporary folder");
  return folder;
}

double meanOfSquares(unsigned columns, unsigned rows, const std::function<double(unsigned x, unsigned y)>& signal) {
  // Needs a range of at least 50. For 240 rows the range is 25 to 215: the starts run from 25 to
  // 150 by 25, then 165 is added so that the last square ends at 215.
  const auto starts = [](int from, int to) {
    std::vector<int> first;
    for (int at = from; at + 50 <= to; at += 25)
      first.push_back(at);
    if (first.back() + 50 < to)
      first.push_back(to - 50);
    return first;
  };
  long double means = 0;
  int squares = 0;
  for (const int y0 : starts(25, int(rows) - 25))
    for (const int x0 : starts(25, int(columns) - 25)) {
      long double sum = 0;
      for (int y = y0; y < y0 + 50; ++y)
        for (int x = x0; x < x0 + 50; ++x)
          sum += signal(unsigned(x), unsigned(y));
      means += sum / 2500;
      ++squares;
    }
  return double(means / squares);
}
