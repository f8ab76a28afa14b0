// A small data source for driving the emulated service: it records every callback with its thread and
// instance, and stops either at once, by holding its completion closure for the test to run, by running
// the closure inside OnStop, or by handing the closure to a writer thread that first writes a final packet (as the render-stages data
// source does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/perfetto/perfetto.h"
#include "testing/perfetto_decoder/TraceReader.h"

namespace lumagrid::perfetto_test {

enum class StopMode { kAtOnce, kHoldClosure, kClosureInsideStop, kFinishOnWriterThread };

constexpr uint64_t kFinalPacketTimestamp = 999;

struct ToyEvent {
  std::string what;  // "setup", "start", "stop" or a test's own mark
  std::thread::id thread;
  const void* instance;
  uint64_t session_id;
};

// Callback log shared by every instance; process-wide and never destroyed.
class ToyLog {
 public:
  static ToyLog& Get() {
    static ToyLog* log = new ToyLog;
    return *log;
  }
  void Add(ToyEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  void Mark(const std::string& what) { Add(ToyEvent{what, std::this_thread::get_id(), nullptr, 0}); }
  std::vector<ToyEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const ToyEvent& event : Events()) names.push_back(event.what);
    return names;
  }
  bool WaitFor(const std::string& what, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const ToyEvent& event : events_) {
        if (event.what == what) return true;
      }
      return false;
    });
  }
  void SetStopMode(uint64_t session_id, StopMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_modes_[session_id] = mode;
  }
  StopMode StopModeOf(uint64_t session_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stop_modes_.find(session_id);
    return it == stop_modes_.end() ? default_stop_mode_ : it->second;
  }
  void SetDefaultStopMode(StopMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_stop_mode_ = mode;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ToyEvent> events_;
  std::map<uint64_t, StopMode> stop_modes_;
  StopMode default_stop_mode_ = StopMode::kAtOnce;
};

// Timestamps of the packets the data sources wrote into a trace, in order; nullopt when the trace does
// not decode.
inline std::optional<std::vector<uint64_t>> Timestamps(const std::optional<std::vector<trace_decoder::ProtoMessage>>& trace) {
  const auto packets = trace_decoder::WrittenPackets(trace);
  if (!packets) return std::nullopt;
  std::vector<uint64_t> timestamps;
  for (const trace_decoder::ProtoMessage& packet : *packets) timestamps.push_back(packet.VarInt(8).value_or(0));
  return timestamps;
}

class ToyDataSource : public perfetto::DataSource<ToyDataSource> {
 public:
  static bool RegisterToy() {
    perfetto::DataSourceDescriptor descriptor;
    descriptor.set_name("toy");
    return Register(descriptor);
  }

  // Writes one packet carrying `timestamp` into every active instance.
  static void WriteMarker(uint64_t timestamp) {
    Trace([timestamp](TraceContext ctx) { ctx.NewTracePacket()->set_timestamp(timestamp); });
  }

  // Runs every held completion closure the way a writer thread does: instance locked, then flushed.
  static void RunHeldClosures() {
    Trace([](TraceContext ctx) {
      auto self = ctx.GetDataSourceLocked();
      if (self && self->held_closure) {
        std::function<void()> closure = std::move(self->held_closure);
        self->held_closure = nullptr;
        closure();
      }
      ctx.Flush();
    });
  }

  // The service destroys an instance only after its stop completed, so the finisher is done by then.
  ~ToyDataSource() override {
    if (finisher.joinable()) finisher.join();
  }

  void OnSetup(const SetupArgs& args) override {
    session_id = args.config->tracing_session_id();
    setup_name = args.config->name();
    setup_duration_ms = args.config->trace_duration_ms();
    zero_at_setup = never_written == 0;
    Record("setup");
  }
  void OnStart(const StartArgs&) override { Record("start"); }
  void OnStop(const StopArgs& args) override {
    Record("stop");
    switch (ToyLog::Get().StopModeOf(session_id)) {
      case StopMode::kAtOnce:
        break;
      case StopMode::kHoldClosure:
        held_closure = args.HandleStopAsynchronously();
        break;
      case StopMode::kClosureInsideStop:
        args.HandleStopAsynchronously()();
        break;
      case StopMode::kFinishOnWriterThread: {
        std::function<void()> done = args.HandleStopAsynchronously();
        finisher = std::thread([done] {
          WriteMarker(kFinalPacketTimestamp);
          Trace([done](TraceContext ctx) {
            auto self = ctx.GetDataSourceLocked();
            if (self) done();
          });
        });
        break;
      }
    }
  }

  uint64_t session_id;
  std::string setup_name;
  uint32_t setup_duration_ms;
  bool zero_at_setup;
  int64_t never_written;  // value-initialisation leaves it 0
  std::function<void()> held_closure;
  std::thread finisher;

 private:
  void Record(const char* what) { ToyLog::Get().Add(ToyEvent{what, std::this_thread::get_id(), this, session_id}); }
};

}  // namespace lumagrid::perfetto_test

PERFETTO_DECLARE_DATA_SOURCE_STATIC_MEMBERS(lumagrid::perfetto_test::ToyDataSource);
