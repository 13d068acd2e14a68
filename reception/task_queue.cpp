#include "task_queue.h"

#include <sys/resource.h>
#include <unistd.h>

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
  // On Linux a thread's nice value is its own: only this one yields. Not being able to lower
  // one's own priority cannot happen; if it did, the tasks would run as before.
  static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10));
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(guard);
      wake.wait(lock, [this] { return finishing || !tasks.empty(); });
      if (tasks.empty())
        return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}
