#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that runs the tasks posted to it, in the order they came, one at a time: the images
// received are analysed so, and everything that reads or writes the history runs there, on the
// history's one connection. The thread runs at a lower priority than the node's others (nice
// 10): an image being received wins the CPU over the analysis of the ones before it.
class TaskQueue {
public:
  TaskQueue();
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(std::function<void()> task);
  // Runs what is still queued, then ends the thread. Later posts are dropped.
  void finish();
  std::size_t waiting() const;

private:
  void run();

  mutable std::mutex guard;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool finishing = false;
  std::thread worker;
};
