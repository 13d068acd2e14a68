/*
 * Runs tasks one by one on a single thread: post() queues and wakes it, and finish() has it empty
 * the queue before joining.
 */
#include "task_queue.h"

TaskQueue::TaskQueue() : worker([this] { run(); }) {}

TaskQueue::~TaskQueue() { finish(); }

void TaskQueue::post(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> lock(guard);
    if (finishing)
      return;
    tasks.push_back(std::move(task));
  }
  wake.notify_one();
}

void TaskQueue::finish() {
  {
    const std::lock_guard<std::mutex> lock(guard);
    finishing = true;
  }
  wake.notify_one();
  if (worker.joinable())
    worker.join();
}

std::size_t TaskQueue::waiting() const {
  const std::lock_guard<std::mutex> lock(guard);
  return tasks.size();
}

void TaskQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(guard);
      wake.wait(lock, [this] { return finishing || !tasks.empty(); });
      // The wait ended with nothing queued, so finishing is set; queued tasks come first.
      if (tasks.empty())
        return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // Run without the lock, so a task can itself call post().
    task();
  }
}
