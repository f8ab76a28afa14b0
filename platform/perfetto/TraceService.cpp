/*
 * Runs trace sessions from creation to a closed sink. A session gets a sink, a clock snapshot and
 * one instance of each matching data-source type, then moves from running to stopping to ended.
 * Instances are started, stopped and destroyed on the task-runner thread, which keeps those steps
 * in order, while mutex_ guards the session and type tables that other threads read. Data-source
 * callbacks and sink calls are made without mutex_ held. Sessions can also come from environment
 * variables, in which case an exit handler ends them.
 */
#include "platform/perfetto/TraceService.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "platform/perfetto/ClockSnapshot.h"
#include "platform/perfetto/DataSourceType.h"
#include "platform/perfetto/Logging.h"
#include "platform/perfetto/TaskRunner.h"
#include "platform/perfetto/TraceSink.h"

namespace lumagrid::platform {
namespace {

// How long process exit waits for open sessions to complete their stops before closing their files.
constexpr std::chrono::milliseconds kExitStopTimeout(3000);

// An empty data_source in the configuration selects every type.
bool Enables(const TraceSessionConfig& config, const std::string& data_source) {
  return config.data_source.empty() || config.data_source == data_source;
}

// Accepts decimal digits only and leaves *ms alone on failure. "250" gives 250; "250ms" fails at
// the 'm', and "4294967296" exceeds 32 bits.
bool ParseDuration(const char* text, uint32_t* ms) {
  // strtoull would itself accept leading spaces and a sign, and would wrap "-1" to a huge value,
  // so the first character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *ms = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

TraceService& TraceService::Get() {
  static TraceService* service = new TraceService;
  return *service;
}

TraceService::TraceService() : task_runner_(new TaskRunner("perfetto-tasks")) {}

uint64_t TraceService::StartSession(const TraceSessionConfig& config) { return CreateSession(config, true); }

uint64_t TraceService::CreateSession(const TraceSessionConfig& config, bool wait_until_started) {
  std::shared_ptr<TraceSink> sink =
      config.output_path.empty() ? TraceSink::InMemory() : TraceSink::OpenFile(config.output_path);
  // 0 tells the caller that no session was created.
  if (sink == nullptr) return 0;
  // Before any instance exists, so that it is the trace's first packet.
  WriteClockSnapshot(*sink);
  uint64_t id;
  std::vector<perfetto::internal::DataSourceType*> types;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_session_id_++;
    auto session = std::make_unique<Session>();
    session->id = id;
    session->config = config;
    session->sink = sink;
    sessions_.emplace(id, std::move(session));
    // Chosen under the same lock that publishes the session, so a type being added at the same
    // moment is picked up either here or by AddDataSourceType, not by both.
    for (perfetto::internal::DataSourceType* type : types_) {
      if (Enables(config, type->name())) types.push_back(type);
    }
  }
  // Sync() does not wait on the task-runner thread, so a posted start would still be pending when
  // this returns; starting directly avoids that.
  if (task_runner_->RunsTasksOnCurrentThread()) {
    StartInstances(id, types);
  } else {
    task_runner_->PostTask([this, id, types] { StartInstances(id, types); });
  }
  // A duration of 0 sets no timer, and the session runs until it is stopped explicitly or at exit.
  if (config.duration_ms != 0) task_runner_->PostDelayedTask([this, id] { BeginStop(id); }, config.duration_ms);
  if (wait_until_started) Sync();
  return id;
}

void TraceService::StartInstances(uint64_t session_id, const std::vector<perfetto::internal::DataSourceType*>& types) {
  for (perfetto::internal::DataSourceType* type : types) {
    perfetto::DataSourceConfig config;
    std::shared_ptr<TraceSink> sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = sessions_.find(session_id);
      // Checked again for each type, since the session may have begun stopping before this task
      // ran.
      if (it == sessions_.end() || it->second->state != TraceSessionState::kRunning) return;
      Session& session = *it->second;
      bool present = false;
      for (const Instance& instance : session.instances) present = present || instance.type == type;
      // Keeps a session to one instance per type if the same type is offered again.
      if (present) continue;
      config.set_name(type->name());
      config.set_trace_duration_ms(session.config.duration_ms);
      config.set_tracing_session_id(session_id);
      sink = session.sink;
    }
    uint32_t index;
    uint64_t generation;
    // With every slot of the type taken, the session goes on without it and the remaining types
    // still start.
    if (!type->StartInstance(config, sink, &index, &generation)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // BeginStop runs as a task on this same thread, so it cannot fall between the start above and
    // this record and miss the instance.
    sessions_.at(session_id)->instances.push_back(Instance{type, index, generation, false});
  }
}

// Returns before the stop has happened; use WaitForSessionEnd to wait for it.
void TraceService::StopSession(uint64_t session_id) {
  task_runner_->PostTask([this, session_id] { BeginStop(session_id); });
}

void TraceService::BeginStop(uint64_t session_id) {
  std::vector<Instance> instances;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(session_id);
    // A session can be asked to stop twice, by its timer and by StopSession. Only the first
    // request finds it running.
    if (it == sessions_.end() || it->second->state != TraceSessionState::kRunning) return;
    it->second->state = TraceSessionState::kStopping;
    // Works on a copy because OnStop and OnInstanceStopped run in the loop below, and the latter
    // takes mutex_ itself.
    instances = it->second->instances;
  }
  for (const Instance& instance : instances) {
    // Shared by all copies of the closure, so only the first call among them completes the stop.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> on_async_done = [this, session_id, instance, ran] {
      if (ran->exchange(true)) return;
      // The closure may run on any thread, even inside OnStop, so destroying the instance is left
      // to a later task.
      task_runner_->PostTask([this, session_id, instance] {
        OnInstanceStopped(session_id, instance.type, instance.index, instance.generation);
      });
    };
    if (!instance.type->StopInstance(instance.index, instance.generation, std::move(on_async_done))) {
      OnInstanceStopped(session_id, instance.type, instance.index, instance.generation);
    }
  }
  // Needed for a session with no instances, which nothing else would end. If the loop has already
  // ended it, the state check makes this a no-op.
  EndSessionIfStopped(session_id);
}

void TraceService::OnInstanceStopped(uint64_t session_id, perfetto::internal::DataSourceType* type, uint32_t index,
                                     uint64_t generation) {
  // Destroyed before being marked stopped, so the sink is not closed while the instance still
  // exists.
  type->DestroyInstance(index, generation);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;
    for (Instance& instance : it->second->instances) {
      // Slots are reused, so the index alone is ambiguous; the generation picks out the exact
      // incarnation.
      if (instance.type == type && instance.index == index && instance.generation == generation) {
        instance.stopped = true;
      }
    }
  }
  EndSessionIfStopped(session_id);
}

void TraceService::EndSessionIfStopped(uint64_t session_id) {
  std::shared_ptr<TraceSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end() || it->second->state != TraceSessionState::kStopping) return;
    for (const Instance& instance : it->second->instances) {
      // The last instance to stop ends the session: with two instances and one still pending, this
      // returns and the second completion comes back here.
      if (!instance.stopped) return;
    }
    sink = it->second->sink;
  }
  sink->Close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set only after Close() has returned, so whoever sees kEnded knows the sink has been closed.
    sessions_.at(session_id)->state = TraceSessionState::kEnded;
  }
  session_ended_.notify_all();
}

// True once the session has ended, and also for an unknown id, as there is nothing to wait for;
// false on timeout.
bool TraceService::WaitForSessionEnd(uint64_t session_id, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return session_ended_.wait_for(lock, timeout, [&] {
    auto it = sessions_.find(session_id);
    return it == sessions_.end() || it->second->state == TraceSessionState::kEnded;
  });
}

TraceSessionState TraceService::SessionState(uint64_t session_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? TraceSessionState::kUnknown : it->second->state;
}

std::vector<uint8_t> TraceService::SessionTrace(uint64_t session_id) const {
  std::shared_ptr<TraceSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return {};
    // The shared pointer keeps the sink alive while its contents are read outside the lock.
    sink = it->second->sink;
  }
  return sink->Contents();
}

void TraceService::Sync() {
  // Waiting here on the task-runner thread would block the very task being waited for.
  if (task_runner_->RunsTasksOnCurrentThread()) return;
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the task, which may still be releasing the mutex when the waiter wakes and
  // returns.
  auto done = std::make_shared<Done>();
  task_runner_->PostTask([done] {
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

std::thread::id TraceService::TaskRunnerThreadId() const { return task_runner_->thread_id(); }

void TraceService::AddDataSourceType(perfetto::internal::DataSourceType* type) {
  std::vector<uint64_t> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding the type and scanning the sessions under one lock means a session created
    // concurrently cannot miss it.
    types_.push_back(type);
    for (const auto& entry : sessions_) {
      if (entry.second->state == TraceSessionState::kRunning && Enables(entry.second->config, type->name())) {
        running.push_back(entry.first);
      }
    }
  }
  for (uint64_t id : running) {
    task_runner_->PostTask([this, id, type] { StartInstances(id, {type}); });
  }
}

// Acts on the first call only, even if that call finds no trace path set.
void TraceService::StartSessionFromEnvironment() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (environment_checked_) return;
    environment_checked_ = true;
  }
  const char* path = getenv(kTraceFileVariable);
  if (path == nullptr || *path == '\0') return;
  TraceSessionConfig config;
  config.output_path = path;
  const char* duration = getenv(kTraceDurationVariable);
  if (duration != nullptr && !ParseDuration(duration, &config.duration_ms)) {
    PERFETTO_LOG("Ignoring %s=%s: not a number of milliseconds; tracing until exit", kTraceDurationVariable,
                 duration);
    config.duration_ms = 0;
  }
  // Does not wait for the instances to start, so they may still be starting when this returns.
  uint64_t id = CreateSession(config, false);
  if (id == 0) return;
  PERFETTO_LOG("Trace session %lu writes to %s", static_cast<unsigned long>(id), path);
  atexit(StopAtExit);
}

void TraceService::StopAtExit() {
  TraceService& service = Get();
  std::vector<uint64_t> open;
  {
    std::lock_guard<std::mutex> lock(service.mutex_);
    for (const auto& entry : service.sessions_) {
      if (entry.second->state != TraceSessionState::kEnded) open.push_back(entry.first);
    }
  }
  // A stop completes on the library's thread, so an exit from that thread cannot wait for one.
  bool can_wait = !service.task_runner_->RunsTasksOnCurrentThread();
  if (can_wait) {
    for (uint64_t id : open) service.StopSession(id);
  }
  // One deadline covers all sessions: if the first takes 2000 ms to end, the next has about 1000
  // ms left.
  auto deadline = std::chrono::steady_clock::now() + kExitStopTimeout;
  for (uint64_t id : open) {
    if (can_wait) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A deadline already passed becomes a zero wait, which still recognises a session that has
      // ended.
      if (service.WaitForSessionEnd(id, std::max(left, std::chrono::milliseconds(0)))) continue;
    }
    PERFETTO_LOG("Trace session %lu did not complete its stop before exit; its trace ends here",
                 static_cast<unsigned long>(id));
    std::shared_ptr<TraceSink> sink;
    {
      std::lock_guard<std::mutex> lock(service.mutex_);
      sink = service.sessions_.at(id)->sink;
    }
    // Closes the sink directly, without the instances having finished; the session's state is left
    // unchanged.
    sink->Close();
  }
}

}  // namespace lumagrid::platform
