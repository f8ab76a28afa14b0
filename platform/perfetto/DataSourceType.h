// Process-wide state of one registered data-source type: its name, its factory and the slots of its
// live instances (one per tracing session, at most kMaxDataSourceInstances at once). The service drives
// instances through Start/Stop/DestroyInstance on its task-runner thread; the type's static trace entry
// reads the slots from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/perfetto/DataSourceBase.h"

namespace lumagrid::platform {
class TraceSink;
}

namespace perfetto::internal {

constexpr uint32_t kMaxDataSourceInstances = 8;

// What a trace call needs of one instance: where its packets go and which incarnation of the slot it saw.
struct TraceTarget {
  std::shared_ptr<lumagrid::platform::TraceSink> sink;
  uint64_t generation = 0;
};

class DataSourceType {
 public:
  using Factory = std::unique_ptr<DataSourceBase> (*)();

  DataSourceType() = default;
  DataSourceType(const DataSourceType&) = delete;
  DataSourceType& operator=(const DataSourceType&) = delete;

  // Once per type; false for an empty name or a second registration.
  bool Register(const DataSourceDescriptor& descriptor, Factory factory);
  std::string name() const;

  // Bit i is set while instance i is started and its stop has not completed.
  uint32_t valid_mask() const { return valid_.load(std::memory_order_acquire); }
  bool Snapshot(uint32_t index, TraceTarget* target);
  // The instance of `index` if it is still the incarnation `generation`, with `lock` holding its
  // instance lock; null (and `lock` released) otherwise.
  DataSourceBase* LockInstance(uint32_t index, uint64_t generation, std::unique_lock<std::recursive_mutex>* lock);

  // Task-runner thread only. Creates an instance, runs OnSetup and OnStart and makes it visible to
  // trace calls; false when every slot is taken.
  bool StartInstance(const DataSourceConfig& config, std::shared_ptr<lumagrid::platform::TraceSink> sink,
                     uint32_t* index, uint64_t* generation);
  // Runs OnStop; true when the instance took the stop asynchronously (it stays visible until
  // `on_async_done` has run and the service destroys it).
  bool StopInstance(uint32_t index, uint64_t generation, std::function<void()> on_async_done);
  void DestroyInstance(uint32_t index, uint64_t generation);

 private:
  struct Slot {
    std::recursive_mutex instance_lock;  // held by callbacks and by locked handles
    std::mutex state_mutex;              // guards the fields below against trace-call snapshots
    std::unique_ptr<DataSourceBase> instance;
    std::shared_ptr<lumagrid::platform::TraceSink> sink;
    uint64_t generation = 0;
    bool in_use = false;  // guarded by mutex_ of the type
  };

  mutable std::mutex mutex_;
  std::string name_;
  Factory factory_ = nullptr;
  std::atomic<uint32_t> valid_{0};
  Slot slots_[kMaxDataSourceInstances];
};

}  // namespace perfetto::internal
