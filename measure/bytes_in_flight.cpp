/*
 * Passes a read's progress between two threads: the reader changes the state under the mutex, then
 * wakes the waiters, which test it again.
 */
#include "bytes_in_flight.h"

void BytesInFlight::start(const Destination& where) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // A start after the stop is ignored: waiters may already have left with an empty destination.
    if (stopped)
      return;
    destination = where;
    started = true;
  }
  changed.notify_all();
}

void BytesInFlight::arrived(std::size_t count) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    in = count;
  }
  changed.notify_all();
}

void BytesInFlight::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  changed.notify_all();
}

BytesInFlight::Destination BytesInFlight::waitForStart() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return started || stopped; });
  return started ? destination : Destination{};
}

std::size_t BytesInFlight::waitBeyond(std::size_t have) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return in > have || stopped; });
  // Not above `have` only after a stop.
  return in;
}
