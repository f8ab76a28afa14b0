/*
 * Takes each instance slot through its life: claimed under mutex_, filled and set up under the
 * slot's instance lock, published through a bit in valid_, then stopped, emptied and given back.
 * Trace calls copy the sink and generation under the slot's state mutex and reach the instance
 * itself through LockInstance, which compares generations. Where both slot locks are needed,
 * instance_lock is taken before state_mutex, and mutex_ is held together with neither.
 */
#include "platform/perfetto/DataSourceType.h"

#include "platform/perfetto/Logging.h"
#include "platform/perfetto/TraceService.h"
#include "platform/perfetto/TraceSink.h"

namespace perfetto::internal {
namespace {

// Lives on StopInstance's stack, so OnStop must ask for the closure before it returns and keep the
// closure, not the args.
class StopArgsImpl : public DataSourceBase::StopArgs {
 public:
  StopArgsImpl(uint32_t index, std::function<void()> on_async_done) : on_async_done_(std::move(on_async_done)) {
    internal_instance_index = index;
  }
  std::function<void()> HandleStopAsynchronously() const override {
    async_ = true;
    return on_async_done_;
  }
  bool async() const { return async_; }

 private:
  std::function<void()> on_async_done_;
  // Mutable because OnStop gets the args as const, yet asking for the closure has to be recorded.
  mutable bool async_ = false;
};

}  // namespace

bool DataSourceType::Register(const DataSourceDescriptor& descriptor, Factory factory) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (descriptor.name().empty() || factory == nullptr) {
      PERFETTO_LOG("Data source registration without a name ignored");
      return false;
    }
    if (factory_ != nullptr) {
      PERFETTO_LOG("Data source %s is already registered", name_.c_str());
      return false;
    }
    name_ = descriptor.name();
    factory_ = factory;
  }
  // Called after mutex_ is released: the service calls name(), which locks the same non-recursive
  // mutex.
  lumagrid::platform::TraceService::Get().AddDataSourceType(this);
  return true;
}

std::string DataSourceType::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

bool DataSourceType::Snapshot(uint32_t index, TraceTarget* target) {
  if (index >= kMaxDataSourceInstances) return false;
  Slot& slot = slots_[index];
  std::lock_guard<std::mutex> lock(slot.state_mutex);
  // Tested again under the lock, since the mask the caller loops over may be stale by now. An
  // instance still in OnSetup or OnStart has no bit yet and is refused too.
  if ((valid_mask() & (1u << index)) == 0 || slot.instance == nullptr) return false;
  target->sink = slot.sink;
  target->generation = slot.generation;
  return true;
}

DataSourceBase* DataSourceType::LockInstance(uint32_t index, uint64_t generation,
                                             std::unique_lock<std::recursive_mutex>* lock) {
  if (index >= kMaxDataSourceInstances) return nullptr;
  Slot& slot = slots_[index];
  // Waits for a running callback on another thread, while the thread already inside a callback can
  // lock again because the mutex is recursive.
  std::unique_lock<std::recursive_mutex> held(slot.instance_lock);
  DataSourceBase* instance = nullptr;
  {
    std::lock_guard<std::mutex> state(slot.state_mutex);
    // A context that saw generation 3 gets null once the slot runs generation 4, not the new
    // session's instance.
    if (slot.generation == generation) instance = slot.instance.get();
  }
  if (instance != nullptr) *lock = std::move(held);
  return instance;
}

bool DataSourceType::StartInstance(const DataSourceConfig& config,
                                   std::shared_ptr<lumagrid::platform::TraceSink> sink, uint32_t* index,
                                   uint64_t* generation) {
  uint32_t free_index = kMaxDataSourceInstances;
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    factory = factory_;
    for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
      if (!slots_[i].in_use) {
        slots_[i].in_use = true;
        free_index = i;
        break;
      }
    }
  }
  if (free_index == kMaxDataSourceInstances) {
    PERFETTO_LOG("Data source %s: no free instance (at most %u at once), session %lu goes without it",
                 config.name().c_str(), kMaxDataSourceInstances,
                 static_cast<unsigned long>(config.tracing_session_id()));
    return false;
  }
  Slot& slot = slots_[free_index];
  std::lock_guard<std::recursive_mutex> instance_lock(slot.instance_lock);
  DataSourceBase* instance;
  {
    std::lock_guard<std::mutex> state(slot.state_mutex);
    // Each start raises the slot's generation, so handles from its previous use stop matching.
    slot.instance = factory();
    slot.sink = std::move(sink);
    *generation = ++slot.generation;
    instance = slot.instance.get();
  }
  *index = free_index;
  DataSourceBase::SetupArgs setup_args;
  setup_args.config = &config;
  setup_args.internal_instance_index = free_index;
  instance->OnSetup(setup_args);
  DataSourceBase::StartArgs start_args;
  start_args.internal_instance_index = free_index;
  instance->OnStart(start_args);
  // Set last, so trace calls skip the instance until OnStart has returned.
  valid_.fetch_or(1u << free_index, std::memory_order_acq_rel);
  return true;
}

bool DataSourceType::StopInstance(uint32_t index, uint64_t generation, std::function<void()> on_async_done) {
  std::unique_lock<std::recursive_mutex> lock;
  DataSourceBase* instance = LockInstance(index, generation, &lock);
  if (instance == nullptr) return false;
  StopArgsImpl args(index, std::move(on_async_done));
  instance->OnStop(args);
  return args.async();
}

void DataSourceType::DestroyInstance(uint32_t index, uint64_t generation) {
  if (index >= kMaxDataSourceInstances) return;
  Slot& slot = slots_[index];
  // Receives the instance so that its destructor runs after both slot locks are released.
  std::unique_ptr<DataSourceBase> dead;
  {
    std::lock_guard<std::recursive_mutex> instance_lock(slot.instance_lock);
    std::lock_guard<std::mutex> state(slot.state_mutex);
    if (slot.generation != generation || slot.instance == nullptr) return;
    valid_.fetch_and(~(1u << index), std::memory_order_acq_rel);
    dead = std::move(slot.instance);
    slot.sink.reset();
  }
  dead.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  // Freed last: StartInstance cannot claim the slot while the old instance is still being
  // destroyed.
  slot.in_use = false;
}

}  // namespace perfetto::internal
