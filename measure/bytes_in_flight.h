#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The bytes of a file as a read brings them into memory, for another thread to use as they come:
// the file's hash goes on while its pixels are still being read. One read: the reader starts
// (where the bytes come from and go), tells how many have arrived, and always stops, whether all
// came, the read gave up, or it never started.
class BytesInFlight {
public:
  // Where the bytes are coming: `size` bytes at `offset` in the file, into `data`.
  struct Destination {
    std::uint64_t offset = 0;
    const unsigned char* data = nullptr;  // null: none will come into memory as the file holds them
    std::size_t size = 0;
  };

  // The reader's side.
  void start(const Destination& destination);
  void arrived(std::size_t count);  // the first `count` bytes are in
  void stop();                      // no more will come

  // The user's side: waits for the start or the stop (a destination without data then).
  Destination waitForStart();
  // Waits until more than `have` bytes are in, or none will come; how many are in.
  std::size_t waitBeyond(std::size_t have);

private:
  std::mutex mutex;
  std::condition_variable changed;
  Destination destination;
  bool started = false;
  bool stopped = false;
  std::size_t in = 0;
};
