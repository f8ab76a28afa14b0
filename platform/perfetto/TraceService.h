// The emulated system tracing service, inside the traced process. Sessions are started and stopped
// through the control calls below (tests) or by the environment when tracing is initialised:
//   LUMAGRID_TRACE_FILE=<path>          one session, writing its trace to <path>, enabling every data
//                                       source; it stops at process exit
//   LUMAGRID_TRACE_DURATION_MS=<ms>     optional: stop it after <ms> milliseconds instead
// A session ends when every data-source instance in it has completed its stop; its file is closed then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace perfetto::internal {
class DataSourceType;
}

namespace lumagrid::platform {

class TaskRunner;
class TraceSink;

inline constexpr char kTraceFileVariable[] = "LUMAGRID_TRACE_FILE";
inline constexpr char kTraceDurationVariable[] = "LUMAGRID_TRACE_DURATION_MS";

struct TraceSessionConfig {
  std::string data_source;  // the data source to enable; empty enables every one
  uint32_t duration_ms = 0;  // 0: until stopped
  std::string output_path;  // empty: keep the trace in memory
};

enum class TraceSessionState { kUnknown, kRunning, kStopping, kEnded };

class TraceService {
 public:
  // Created on first use and never destroyed.
  static TraceService& Get();

  // Returns once the session's data-source instances have been set up and started; 0 when the output
  // file cannot be created.
  uint64_t StartSession(const TraceSessionConfig& config);
  // Asks every instance of the session to stop; returns at once.
  void StopSession(uint64_t session_id);
  bool WaitForSessionEnd(uint64_t session_id, std::chrono::milliseconds timeout);
  TraceSessionState SessionState(uint64_t session_id) const;
  // The trace of a session kept in memory, as written so far.
  std::vector<uint8_t> SessionTrace(uint64_t session_id) const;
  // Returns after every task posted to the library's thread before the call has run.
  void Sync();
  std::thread::id TaskRunnerThreadId() const;

  // Library side.
  void AddDataSourceType(perfetto::internal::DataSourceType* type);
  // Starts the session the environment asks for, once per process.
  void StartSessionFromEnvironment();

 private:
  struct Instance {
    perfetto::internal::DataSourceType* type;
    uint32_t index;
    uint64_t generation;
    bool stopped;
  };
  struct Session {
    uint64_t id = 0;
    TraceSessionConfig config;
    std::shared_ptr<TraceSink> sink;
    TraceSessionState state = TraceSessionState::kRunning;
    std::vector<Instance> instances;
  };

  TraceService();

  uint64_t CreateSession(const TraceSessionConfig& config, bool wait_until_started);
  // Task-runner thread only.
  void StartInstances(uint64_t session_id, const std::vector<perfetto::internal::DataSourceType*>& types);
  void BeginStop(uint64_t session_id);
  void OnInstanceStopped(uint64_t session_id, perfetto::internal::DataSourceType* type, uint32_t index,
                         uint64_t generation);
  void EndSessionIfStopped(uint64_t session_id);
  static void StopAtExit();

  TaskRunner* task_runner_;
  mutable std::mutex mutex_;
  std::condition_variable session_ended_;
  uint64_t next_session_id_ = 1;
  std::map<uint64_t, std::unique_ptr<Session>> sessions_;
  std::vector<perfetto::internal::DataSourceType*> types_;
  bool environment_checked_ = false;
};

}  // namespace lumagrid::platform
