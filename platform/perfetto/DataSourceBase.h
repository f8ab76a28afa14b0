// What a data source sees of the tracing service: its descriptor, the per-session configuration and the
// set-up, start and stop callbacks, which all run on the library's task-runner thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace perfetto {

class DataSourceDescriptor {
 public:
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }

 private:
  std::string name_;
};

// The part of a session's configuration that reaches one data source instance.
class DataSourceConfig {
 public:
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  uint32_t trace_duration_ms() const { return trace_duration_ms_; }
  void set_trace_duration_ms(uint32_t ms) { trace_duration_ms_ = ms; }
  uint64_t tracing_session_id() const { return tracing_session_id_; }
  void set_tracing_session_id(uint64_t id) { tracing_session_id_ = id; }

 private:
  std::string name_;
  uint32_t trace_duration_ms_ = 0;
  uint64_t tracing_session_id_ = 0;
};

class DataSourceBase {
 public:
  struct SetupArgs {
    const DataSourceConfig* config = nullptr;
    uint32_t internal_instance_index = 0;
  };
  struct StartArgs {
    uint32_t internal_instance_index = 0;
  };
  class StopArgs {
   public:
    virtual ~StopArgs();
    // Called from OnStop: the stop then completes only when the returned closure runs (on any
    // thread, once).
    virtual std::function<void()> HandleStopAsynchronously() const = 0;
    uint32_t internal_instance_index = 0;
  };

  virtual ~DataSourceBase();
  virtual void OnSetup(const SetupArgs&);
  virtual void OnStart(const StartArgs&);
  virtual void OnStop(const StopArgs&);
};

}  // namespace perfetto
