#pragma once

#include "disc_statistics.h"
#include "quarter_turn.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class BytesInFlight;
class DicomFile;

// Leaves the bytes of a growing buffer as they come: they are about to be read into, and
// zeroing tens of megabytes first would cost as much as the read.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using PixelBuffer = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

// The pixels of one image as its file stores them, first row first, with the values and the
// type that GDCM's VTK reader gives. They are read once, into a buffer that is kept
// for the next image: native pixel data straight from the file, compressed pixel data through
// GDCM's decoder.
class StoredPixels {
public:
  // Throws a FalvaneError of kind Unreadable, "Impossible de lire le fichier PATH : reason", for a
  // file whose pixels cannot be measured (damaged, changed or gone since it was added, refused by
  // the decoder). Of a multi-frame image, `frame` (from 0, in the order of the file) only: native
  // frames are read at their offset in the file, compressed ones decoded alone.
  void read(const DicomFile& file, bool withRange = false, int frame = 0);
  // The same, for measuring the discs of the view turned by `turn` only: of native pixels that need
  // no rescaling, just the rows the discs' boxes cross are read, the others left as they were.
  // Anything else is read whole.
  void readForDiscs(const DicomFile& file, QuarterTurn turn, const std::vector<DiscPlace>& discs);

  const void* data() const { return values.data(); }
  int scalarType() const { return type; }
  int columns() const { return width; }
  int rows() const { return height; }

  TurnedView view(QuarterTurn turn) const;
  // The same over every stored sample, whatever the turn: the frame of an unturned portrait
  // image, cut to its turned size for the picture, leaves part of it out.
  TurnedView wholeView(QuarterTurn turn) const;
  // The smallest and largest value, when the last read was asked for them; null otherwise.
  const double* valueRange() const { return rangeRead ? range : nullptr; }
  // The lowest and highest value that Bits Stored can hold, as values (after any rescaling): a
  // pixel there is clipped by the detector or its reader.
  double storedLowest() const { return bitsRange[0]; }
  double storedHighest() const { return bitsRange[1]; }

  // The next read tells `flight` of the pixel data's bytes as they come in, when they come as the
  // file holds them (native samples that are their values, read whole), so that another thread
  // can use them before the read is done; it stops `flight` in every case. Null: none.
  void shareNextRead(BytesInFlight* flight) { sharing = flight; }

private:
  // Stored rows, first to last included.
  struct RowSpan {
    long first;
    long last;
  };
  // Given discs, only the rows under them (see readForDiscs).
  void readPart(const DicomFile& file, bool withRange, int frame, QuarterTurn turn,
                const std::vector<DiscPlace>* discs);
  std::vector<RowSpan> rowsUnder(QuarterTurn turn, const std::vector<DiscPlace>& discs) const;
  // The bytes [begin, end) of each piece, of the `length` bytes at `offset` in the file, into the
  // same place in the buffer, each chunk made into values by `takeChunk` with the range it adds to.
  void readNative(const std::string& path, unsigned long long offset, std::size_t length,
                  const std::vector<std::pair<std::size_t, std::size_t>>& pieces, bool inChunks,
                  const std::function<void(unsigned char*, std::size_t, double*)>& takeChunk, BytesInFlight* flight);
  void decode(const std::string& path);
  void decodeFrame(const std::string& path, int frame);

  PixelBuffer values;
  PixelBuffer rescaled;
  int type = 0;
  int width = 0;
  int height = 0;
  double range[2] = {0, 0};
  bool rangeRead = false;
  double bitsRange[2] = {0, 0};
  BytesInFlight* sharing = nullptr;
};
