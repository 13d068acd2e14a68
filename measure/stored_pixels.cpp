#include "stored_pixels.h"

#include "analysis_threads.h"
#include "bytes_in_flight.h"
#include "dicom_file.h"
#include "falvane_error.h"
#include "dicom_layout.h"

#include <gdcmImageHelper.h>
#include <gdcmBoxRegion.h>
#include <gdcmImageReader.h>
#include <gdcmImageRegionReader.h>
#include <gdcmReader.h>
#include <gdcmRescaler.h>
#include <vtkType.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <set>
#include <utility>

namespace {

const gdcm::Tag kPixelDataTag(0x7fe0, 0x0010);

FalvaneError cannotRead(const std::string& path, const std::string& reason = std::string()) {
  return FalvaneError(FalvaneError::Kind::Unreadable,
                      "Impossible de lire le fichier " + path + (reason.empty() ? "" : " : " + reason));
}

int vtkTypeOf(gdcm::PixelFormat::ScalarType scalar) {
  switch (scalar) {
    case gdcm::PixelFormat::UINT8: return VTK_UNSIGNED_CHAR;
    case gdcm::PixelFormat::INT8: return VTK_SIGNED_CHAR;
    case gdcm::PixelFormat::UINT12:
    case gdcm::PixelFormat::UINT16: return VTK_UNSIGNED_SHORT;
    case gdcm::PixelFormat::INT12:
    case gdcm::PixelFormat::INT16: return VTK_SHORT;
    case gdcm::PixelFormat::UINT32: return VTK_UNSIGNED_INT;
    case gdcm::PixelFormat::INT32: return VTK_INT;
    case gdcm::PixelFormat::UINT64: return VTK_UNSIGNED_LONG_LONG;
    case gdcm::PixelFormat::INT64: return VTK_LONG_LONG;
    case gdcm::PixelFormat::FLOAT32: return VTK_FLOAT;
    case gdcm::PixelFormat::FLOAT64: return VTK_DOUBLE;
    default: return 0;
  }
}

template <typename T>
void swapBytes(T* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(values + i);
    std::reverse(bytes, bytes + sizeof(T));
  }
}

// Bits above the stored ones are not part of the value: masked off, or filled with the sign,
// as GDCM's decoder does.
template <typename T>
void keepStoredBits(T* values, std::size_t count, int bitsStored) {
  using Unsigned = std::make_unsigned_t<T>;
  const int unused = static_cast<int>(sizeof(T) * 8) - bitsStored;
  if (unused <= 0)
    return;
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_signed_v<T>)
      values[i] = static_cast<T>(static_cast<T>(static_cast<Unsigned>(values[i]) << unused) >> unused);
    else
      values[i] = static_cast<T>(values[i] & (Unsigned(~Unsigned(0)) >> unused));
  }
}

// One chunk of native samples made into values, and taken into the range when one is asked for.
template <typename T>
void adjustNative(void* data, std::size_t count, bool bigEndian, int bitsStored, double* range) {
  T* values = static_cast<T*>(data);
  if (bigEndian && sizeof(T) > 1)
    swapBytes(values, count);
  keepStoredBits(values, count, bitsStored);
  if (!range || count == 0)
    return;
  T low = values[0], high = values[0];
  widenRange(values, count, low, high);
  range[0] = std::min(range[0], static_cast<double>(low));
  range[1] = std::max(range[1], static_cast<double>(high));
}

using Adjust = void (*)(void*, std::size_t, bool, int, double*);

Adjust adjustFor(const gdcm::PixelFormat& format) {
  switch (format.GetBitsAllocated() * (format.GetPixelRepresentation() ? -1 : 1)) {
    case 8: return adjustNative<std::uint8_t>;
    case -8: return adjustNative<std::int8_t>;
    case 16: return adjustNative<std::uint16_t>;
    case -16: return adjustNative<std::int16_t>;
    case 32: return adjustNative<std::uint32_t>;
    case -32: return adjustNative<std::int32_t>;
    default: return nullptr;
  }
}

// True when every value lies between `low` and `high`: a decoder given a damaged code stream may
// return values that no sample of Bits Stored bits can hold, without an error.
template <typename T>
bool allBetween(const void* data, std::size_t count, long long low, long long high) {
  const T* values = static_cast<const T*>(data);
  bool inside = true;
  for (std::size_t i = 0; i < count; ++i)
    inside &= static_cast<long long>(values[i]) >= low && static_cast<long long>(values[i]) <= high;
  return inside;
}

bool valuesWithin(const void* data, int vtkType, std::size_t count, double low, double high) {
  const auto lowest = static_cast<long long>(low), highest = static_cast<long long>(high);
  switch (vtkType) {
    case VTK_UNSIGNED_CHAR: return allBetween<std::uint8_t>(data, count, lowest, highest);
    case VTK_SIGNED_CHAR: return allBetween<std::int8_t>(data, count, lowest, highest);
    case VTK_UNSIGNED_SHORT: return allBetween<std::uint16_t>(data, count, lowest, highest);
    case VTK_SHORT: return allBetween<std::int16_t>(data, count, lowest, highest);
    case VTK_UNSIGNED_INT: return allBetween<std::uint32_t>(data, count, lowest, highest);
    case VTK_INT: return allBetween<std::int32_t>(data, count, lowest, highest);
    default: return false;
  }
}

}  // namespace

void StoredPixels::read(const DicomFile& file, bool withRange, int frame) {
  readPart(file, withRange, frame, QuarterTurn::None, nullptr);
}

void StoredPixels::readForDiscs(const DicomFile& file, QuarterTurn turn, const std::vector<DiscPlace>& discs) {
  readPart(file, false, 0, turn, &discs);
}

std::vector<StoredPixels::RowSpan> StoredPixels::rowsUnder(QuarterTurn turn, const std::vector<DiscPlace>& discs) const {
  const TurnedView view = turnedView(nullptr, 0, width, height, RowOrder::AsStored, turn);
  std::vector<RowSpan> spans;
  for (const DiscPlace& disc : discs) {
    // The box of the disc in the view, a sample wider on each side, within the stored samples;
    // a quarter turn maps its corners onto the extreme stored rows.
    const long reach = static_cast<long>(std::ceil(disc.r)) + 1;
    const long p0 = std::max(0L, disc.cx - reach), p1 = std::min<long>(view.storedWidth - 1, disc.cx + reach);
    const long q0 = std::max(0L, disc.cy - reach), q1 = std::min<long>(view.storedHeight - 1, disc.cy + reach);
    if (p0 > p1 || q0 > q1)
      continue;
    long first = height, last = -1;
    for (const long p : {p0, p1})
      for (const long q : {q0, q1}) {
        const long row = static_cast<long>((view.first + p * view.stepP + q * view.stepQ) / width);
        first = std::min(first, row);
        last = std::max(last, row);
      }
    spans.push_back({std::max(0L, first), std::min<long>(height - 1, last)});
  }
  // In file order, overlapping or touching spans made one.
  std::sort(spans.begin(), spans.end(), [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
  std::vector<RowSpan> merged;
  for (const RowSpan& span : spans) {
    if (!merged.empty() && span.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, span.last);
    else
      merged.push_back(span);
  }
  return merged;
}

void StoredPixels::readPart(const DicomFile& file, bool withRange, int frame, QuarterTurn turn,
                            const std::vector<DiscPlace>* discs) {
  rangeRead = false;
  // Whatever happens below, the other side learns that no more bytes will come.
  const std::unique_ptr<BytesInFlight, void (*)(BytesInFlight*)> stopSharing(std::exchange(sharing, nullptr),
                                                                             [](BytesInFlight* flight) { flight->stop(); });
  const std::string path = file.getPath();
  // Only a sound file reaches the decoders: they trust the header.
  DicomLayout layout;
  const std::string defect = file.getImageDefect(&layout);
  if (!defect.empty())
    throw cannotRead(path, defect);
  if (frame < 0 || frame >= layout.numberOfFrames)
    throw cannotRead(path, "image " + std::to_string(frame + 1) + " absente (" + std::to_string(layout.numberOfFrames) +
                               " images)");

  gdcm::Reader header;
  header.SetFileName(path.c_str());
  if (!header.ReadUpToTag(kPixelDataTag, std::set<gdcm::Tag>{kPixelDataTag}))
    throw cannotRead(path);
  const gdcm::File& dataSet = header.GetFile();
  const gdcm::PixelFormat format = gdcm::ImageHelper::GetPixelFormatValue(dataSet);
  width = static_cast<int>(layout.columns);
  height = static_cast<int>(layout.rows);
  const int bits = format.GetBitsStored();
  const bool isSigned = format.GetPixelRepresentation() == 1;
  bitsRange[0] = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
  bitsRange[1] = isSigned ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
  const std::vector<double> interceptSlope = gdcm::ImageHelper::GetRescaleInterceptSlopeValue(dataSet);
  const bool rescaling = interceptSlope.size() == 2 && (interceptSlope[0] != 0 || interceptSlope[1] != 1);

  // Native pixels are always read here, never by the decoders, which would parse on past them to
  // the end of the file; their layout (High Bit included) was checked above.
  if (isNativeTransferSyntax(layout.transferSyntax)) {
    type = vtkTypeOf(format.GetScalarType());
    const Adjust adjust = adjustFor(format);
    if (!adjust)
      throw cannotRead(path);
    const bool bigEndian = layout.transferSyntax == "1.2.840.10008.1.2.2";
    const int stored = format.GetBitsStored();
    const std::size_t sampleSize = format.GetPixelSize();
    range[0] = std::numeric_limits<double>::infinity();
    range[1] = -range[0];
    // Chunk by chunk, each made into values while it is still in the cache; in one read when
    // the bytes are the values already.
    const bool inPlace = withRange || bigEndian || stored != format.GetBitsAllocated();
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * sampleSize;
    // A rescaling goes over every value: those are then all read.
    const bool part = discs && !rescaling && !withRange;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * sampleSize;
    if (part)
      for (const RowSpan& span : rowsUnder(turn, *discs))
        pieces.emplace_back(static_cast<std::size_t>(span.first) * rowBytes, static_cast<std::size_t>(span.last + 1) * rowBytes);
    else
      pieces.emplace_back(0, frameBytes);
    readNative(path, layout.pixelOffset + static_cast<unsigned long long>(frame) * frameBytes, frameBytes, pieces,
               inPlace, [&](unsigned char* chunk, std::size_t bytes, double* into) {
                 adjust(chunk, bytes / sampleSize, bigEndian, stored, withRange ? into : nullptr);
               },
               inPlace || part ? nullptr : stopSharing.get());
    rangeRead = withRange;
  } else if (layout.numberOfFrames > 1) {
    decodeFrame(path, frame);
  } else {
    decode(path);
  }

  // Modality rescaling, where GDCM applies it to this kind of image.
  if (rescaling) {
    gdcm::Rescaler rescaler;
    rescaler.SetIntercept(interceptSlope[0]);
    rescaler.SetSlope(interceptSlope[1]);
    rescaler.SetPixelFormat(format);
    const gdcm::PixelFormat target = rescaler.ComputeInterceptSlopePixelType();
    rescaled.resize(static_cast<std::size_t>(width) * height * target.GetPixelSize());
    const std::size_t inputBytes = static_cast<std::size_t>(width) * height * format.GetPixelSize();
    if (!rescaler.Rescale(reinterpret_cast<char*>(rescaled.data()), reinterpret_cast<const char*>(values.data()),
                          inputBytes))
      throw cannotRead(path);
    values.swap(rescaled);
    type = vtkTypeOf(target.GetScalarType());
    const double ends[2] = {bitsRange[0] * interceptSlope[1] + interceptSlope[0],
                            bitsRange[1] * interceptSlope[1] + interceptSlope[0]};
    bitsRange[0] = std::min(ends[0], ends[1]);
    bitsRange[1] = std::max(ends[0], ends[1]);
    rangeRead = false;
  }
  if (type == 0)
    throw cannotRead(path);
  if (withRange && !rangeRead) {
    TurnedView all = view(QuarterTurn::None);
    all.width = all.storedWidth = width;
    all.height = all.storedHeight = height;
    storedRange(all, range);
    rangeRead = true;
  }
}

namespace {

// The buffer made `size` bytes long for new contents: a larger one is allocated afresh rather
// than grown, since growing copies the old image into it, and holds both at once meanwhile.
void resizeDiscarding(PixelBuffer& buffer, std::size_t size) {
  if (size > buffer.capacity())
    PixelBuffer().swap(buffer);
  buffer.resize(size);
}

}  // namespace

namespace {

// A read of native pixels this long or longer goes in two halves side by side: copying from the
// page cache is the most of it, and two cores copy twice as fast as one.
constexpr std::size_t kSplitReadBytes = std::size_t(8) << 20;

// Closes a file on every way out.
struct OpenFile {
  int fd;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd); }
};

}  // namespace

void StoredPixels::readNative(const std::string& path, unsigned long long offset, std::size_t length,
                              const std::vector<std::pair<std::size_t, std::size_t>>& pieces, bool inChunks,
                              const std::function<void(unsigned char*, std::size_t, double*)>& takeChunk,
                              BytesInFlight* flight) {
  // A multiple of every sample size, that stays in the cache; shared bytes go in a few steps.
  const std::size_t chunkSize = inChunks ? std::size_t(1) << 18
                                : flight ? std::size_t(1) << 21
                                         : std::max<std::size_t>(length, 1);
  resizeDiscarding(values, length);
  if (flight)
    flight->start({offset, values.data(), length});
  const OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0)
    throw cannotRead(path, std::strerror(errno));
  // The bytes [from, to) chunk by chunk, each made into values with `into` as its range; why
  // they could not all be read, or nothing.
  const auto readSpan = [&](std::size_t from, std::size_t to, double* into) -> std::string {
    for (std::size_t chunk = from; chunk < to; chunk += chunkSize) {
      const std::size_t end = std::min(to, chunk + chunkSize);
      for (std::size_t done = chunk; done < end;) {
        const ssize_t count = ::pread(file.fd, values.data() + done, end - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR)
          continue;
        if (count <= 0)
          return count < 0 ? std::strerror(errno) : "fichier tronqué";
        done += static_cast<std::size_t>(count);
      }
      takeChunk(values.data() + chunk, end - chunk, into);
      if (flight)
        flight->arrived(end);
    }
    return std::string();
  };
  std::string failed;
  const bool split = !flight && analysisThreads() > 1 && pieces.size() == 1 &&
                     pieces[0].second - pieces[0].first >= kSplitReadBytes;
  if (split) {
    // The halves meet a multiple of 4096 bytes into the pixel data: of every sample size.
    const std::size_t from = pieces[0].first, to = pieces[0].second;
    const std::size_t middle = from + ((to - from) / 2 & ~std::size_t(4095));
    double secondRange[2] = {range[0], range[1]};
    // Without a thread to be had, this one reads the second half too, when it asks for it.
    std::future<std::string> second =
        std::async(std::launch::async | std::launch::deferred, [&] { return readSpan(middle, to, secondRange); });
    failed = readSpan(from, middle, range);
    const std::string secondFailed = second.get();
    if (failed.empty())
      failed = secondFailed;
    range[0] = std::min(range[0], secondRange[0]);
    range[1] = std::max(range[1], secondRange[1]);
  } else {
    for (const auto& [begin, pieceEnd] : pieces)
      if (failed = readSpan(begin, pieceEnd, range); !failed.empty())
        break;
  }
  if (!failed.empty())
    throw cannotRead(path, failed);
}

void StoredPixels::decode(const std::string& path) {
  gdcm::ImageReader reader;
  reader.SetFileName(path.c_str());
  if (!reader.Read())
    throw cannotRead(path, "image compressée abîmée (refusée par le décodeur)");
  const gdcm::Image& image = reader.GetImage();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  const std::size_t expected = count * image.GetPixelFormat().GetPixelSize();
  resizeDiscarding(values, std::max<std::size_t>(image.GetBufferLength(), expected));
  // A decoder that gave up leaves no image to measure.
  if (image.GetBufferLength() < expected || !image.GetBuffer(reinterpret_cast<char*>(values.data())))
    throw cannotRead(path, "image compressée abîmée (refusée par le décodeur)");
  type = vtkTypeOf(image.GetPixelFormat().GetScalarType());
  // Decoded, the image must be the one the header describes, every value within Bits Stored.
  if (image.GetDimension(0) != static_cast<unsigned>(width) || image.GetDimension(1) != static_cast<unsigned>(height) ||
      image.GetBufferLength() != expected)
    throw cannotRead(path, "image compressée abîmée (taille décodée différente de l'en-tête)");
  if (!valuesWithin(values.data(), type, count, bitsRange[0], bitsRange[1]))
    throw cannotRead(path, "image compressée abîmée (valeurs hors de celles que Bits Stored permet)");
}

void StoredPixels::decodeFrame(const std::string& path, int frame) {
  // GDCM's region reader decodes the fragments of that frame only.
  gdcm::ImageRegionReader reader;
  reader.SetFileName(path.c_str());
  if (!reader.ReadInformation())
    throw cannotRead(path, "image compressée abîmée (refusée par le décodeur)");
  gdcm::BoxRegion box;
  box.SetDomain(0, static_cast<unsigned>(width) - 1, 0, static_cast<unsigned>(height) - 1, static_cast<unsigned>(frame),
                static_cast<unsigned>(frame));
  reader.SetRegion(box);
  const gdcm::Image& image = reader.GetImage();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  const std::size_t expected = count * image.GetPixelFormat().GetPixelSize();
  const std::size_t length = reader.ComputeBufferLength();
  if (length != expected)
    throw cannotRead(path, "image compressée abîmée (taille décodée différente de l'en-tête)");
  resizeDiscarding(values, expected);
  if (!reader.ReadIntoBuffer(reinterpret_cast<char*>(values.data()), expected))
    throw cannotRead(path, "image compressée abîmée (refusée par le décodeur)");
  type = vtkTypeOf(image.GetPixelFormat().GetScalarType());
  if (!valuesWithin(values.data(), type, count, bitsRange[0], bitsRange[1]))
    throw cannotRead(path, "image compressée abîmée (valeurs hors de celles que Bits Stored permet)");
}

TurnedView StoredPixels::view(QuarterTurn turn) const {
  return turnedView(values.data(), type, width, height, RowOrder::AsStored, turn);
}

TurnedView StoredPixels::wholeView(QuarterTurn turn) const {
  TurnedView whole = view(turn);
  const bool turned = turn != QuarterTurn::None;
  whole.width = whole.storedWidth = turned ? height : width;
  whole.height = whole.storedHeight = turned ? width : height;
  return whole;
}
