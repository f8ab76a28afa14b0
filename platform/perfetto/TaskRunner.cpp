/*
 * One thread takes tasks from a map ordered by due time and runs them one by one.
 */
#include "platform/perfetto/TaskRunner.h"

#include <pthread.h>

namespace lumagrid::platform {

TaskRunner::TaskRunner(const char* thread_name) : thread_name_(thread_name) {
  thread_ = std::thread([this] { Run(); });
  thread_id_ = thread_.get_id();
}

void TaskRunner::PostDelayedTask(std::function<void()> task, uint32_t delay_ms) {
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay_ms);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sequence number keeps tasks with equal due times in posting order.
    tasks_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
  }
  wake_.notify_one();
}

void TaskRunner::Run() {
  pthread_setname_np(pthread_self(), thread_name_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (first->first.first > Clock::now()) {
      // A newly posted task also ends this wait, so the loop looks again for the earliest one.
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    // Unlocked while the task runs, so it can post further tasks.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace lumagrid::platform
