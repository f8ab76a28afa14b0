// The client library's own thread: runs posted tasks one at a time, delayed ones at their due time.
// It lives as long as the process (its owner is never destroyed) and is never joined.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace lumagrid::platform {

class TaskRunner {
 public:
  explicit TaskRunner(const char* thread_name);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void PostTask(std::function<void()> task) { PostDelayedTask(std::move(task), 0); }
  void PostDelayedTask(std::function<void()> task, uint32_t delay_ms);
  bool RunsTasksOnCurrentThread() const { return std::this_thread::get_id() == thread_id_; }
  std::thread::id thread_id() const { return thread_id_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Run();

  const char* thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t next_sequence_ = 0;
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> tasks_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace lumagrid::platform
