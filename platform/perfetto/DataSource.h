// The data-source template of the client library. A data source derives from DataSource<Itself>,
// registers once with a descriptor, and writes from any thread through the static Trace entry, which
// calls the given function once per active instance (one per tracing session) with a trace context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/perfetto/DataSourceBase.h"
#include "platform/perfetto/DataSourceType.h"
#include "platform/perfetto/ProtozeroMessage.h"
#include "platform/perfetto/TraceProtos.h"
#include "platform/perfetto/TraceSink.h"

namespace perfetto {

struct DefaultDataSourceTraits {};

// A data-source instance with its instance lock held; empty when the instance has gone.
template <typename T>
class LockedHandle {
 public:
  LockedHandle() = default;
  LockedHandle(std::unique_lock<std::recursive_mutex> lock, T* instance)
      : lock_(std::move(lock)), instance_(instance) {}
  LockedHandle(LockedHandle&&) noexcept = default;
  LockedHandle& operator=(LockedHandle&&) noexcept = default;

  bool valid() const { return instance_ != nullptr; }
  explicit operator bool() const { return valid(); }
  T* operator->() const { return instance_; }
  T& operator*() const { return *instance_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  T* instance_ = nullptr;
};

namespace internal {

// A root TracePacket whose bytes go to `sink`, on the sequence of `writer` on the calling thread, when
// it is finalised.
protozero::MessageHandle<protos::pbzero::TracePacket> NewTracePacket(std::shared_ptr<lumagrid::platform::TraceSink> sink,
                                                                     const lumagrid::platform::TraceWriterKey& writer);

template <typename T, typename Traits = DefaultDataSourceTraits>
struct IsDataSource : std::is_base_of<DataSourceBase, T> {};

}  // namespace internal

template <typename DerivedDataSource, typename DataSourceTraits = DefaultDataSourceTraits>
class DataSource : public DataSourceBase {
 public:
  using TracePacketHandle = protozero::MessageHandle<protos::pbzero::TracePacket>;

  class TraceContext {
   public:
    TraceContext(TraceContext&&) noexcept = default;
    TraceContext& operator=(TraceContext&&) noexcept = default;

    TracePacketHandle NewTracePacket() {
      return internal::NewTracePacket(target_.sink, lumagrid::platform::TraceWriterKey{type_, index_, target_.generation});
    }
    // Packets reach the trace as they are finalised; the callback runs once they have.
    void Flush(std::function<void()> done = {}) {
      if (done) done();
    }
    LockedHandle<DerivedDataSource> GetDataSourceLocked() {
      std::unique_lock<std::recursive_mutex> lock;
      DataSourceBase* instance = type_->LockInstance(index_, target_.generation, &lock);
      if (instance == nullptr) return LockedHandle<DerivedDataSource>();
      return LockedHandle<DerivedDataSource>(std::move(lock), static_cast<DerivedDataSource*>(instance));
    }

   private:
    friend class DataSource;
    TraceContext(internal::DataSourceType* type, uint32_t index, internal::TraceTarget target)
        : type_(type), index_(index), target_(std::move(target)) {}

    internal::DataSourceType* type_;
    uint32_t index_;
    internal::TraceTarget target_;
  };

  // Registers the type once; every session that enables its name gets a value-initialised instance.
  static bool Register(const DataSourceDescriptor& descriptor) {
    return Type().Register(descriptor, [] { return std::unique_ptr<DataSourceBase>(new DerivedDataSource()); });
  }

  template <typename Lambda>
  static void Trace(Lambda tracing_fn) {
    internal::DataSourceType& type = Type();
    uint32_t mask = type.valid_mask();
    for (uint32_t i = 0; mask != 0 && i < internal::kMaxDataSourceInstances; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      internal::TraceTarget target;
      if (!type.Snapshot(i, &target)) continue;
      tracing_fn(TraceContext(&type, i, std::move(target)));
    }
  }

 private:
  // Never destroyed: instances are stopped and traced into from threads that outlive static destructors.
  static internal::DataSourceType& Type() {
    static internal::DataSourceType* type = new internal::DataSourceType;
    return *type;
  }
};

}  // namespace perfetto

// The real library needs these around a data source's class to define its static state; here that state
// lives in the template, so they only check that the class is a data source.
#define PERFETTO_DECLARE_DATA_SOURCE_STATIC_MEMBERS(...) \
  static_assert(::perfetto::internal::IsDataSource<__VA_ARGS__>::value, "not a data source")
#define PERFETTO_DEFINE_DATA_SOURCE_STATIC_MEMBERS(...) \
  static_assert(::perfetto::internal::IsDataSource<__VA_ARGS__>::value, "not a data source")
