// How long the first vkCreateInstance of a process takes under the layer, run as the main job runs it
// (the driver-profiling emulator below it, the CPU driver, a tracing session to a file), and how much of
// that lies after the layer's server started listening. Every round is a fresh process, since only the
// first instance creation starts the profiler; a round without any layer gives the loader's own cost.
//
// The moments come from the layer's own log lines, read from a pipe on the child's standard error by a
// thread that blocks on it: "Ready to accept a socket" (listening) and "Connected to a client" (the
// in-process collector connected).
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTargetMs = 50.0;
constexpr const char* kListenLine = "Ready to accept a socket";
constexpr const char* kConnectedLine = "Connected to a client";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads the child's standard error line by line and notes when the marker lines arrive.
class LogWatch {
 public:
  LogWatch() {
    if (pipe(fds_) != 0) abort();
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
    close(fds_[1]);
    reader_ = std::thread([this] { Read(); });
  }
  // What the layer logs later (its threads, exit) goes nowhere: it is no part of the figures.
  ~LogWatch() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null >= 0 ? null : saved_, STDERR_FILENO);  // the last writer end: the reader sees the end
    if (null >= 0) close(null);
    reader_.join();
    close(fds_[0]);
  }
  // The standard error the process had before the watch.
  int Saved() const { return saved_; }
  Clock::time_point Listening() const { return listening_.load(); }
  Clock::time_point Connected() const { return connected_.load(); }
  // Whatever the child logged, each line with the time it arrived since the watch began.
  const std::string& Text() const { return text_; }

 private:
  void Read() {
    std::string line;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds_[0], buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const Clock::time_point now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line.push_back(buffer[i]);
          continue;
        }
        Note(line, kListenLine, listening_, now);
        Note(line, kConnectedLine, connected_, now);
        char stamp[32];
        snprintf(stamp, sizeof(stamp), "%9.3f ms  ", Ms(now - started_));
        text_ += stamp + line + "\n";
        line.clear();
      }
    }
  }
  static void Note(const std::string& line, const char* marker, std::atomic<Clock::time_point>& at,
                   Clock::time_point now) {
    if (line.find(marker) != std::string::npos && at.load() == Clock::time_point{}) at.store(now);
  }

  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
  const Clock::time_point started_ = Clock::now();
  std::atomic<Clock::time_point> listening_{Clock::time_point{}};
  std::atomic<Clock::time_point> connected_{Clock::time_point{}};
};

// The first vkCreateDevice on the first physical device, in ms (-1 when it failed): under the layer it
// selects this process and starts the trace.
double CreateDeviceMs(VkInstance instance) {
  uint32_t count = 1;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  const VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &physical);
  if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) return -1;
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  VkDevice device = VK_NULL_HANDLE;
  const Clock::time_point start = Clock::now();
  const VkResult created = vkCreateDevice(physical, &info, nullptr, &device);
  const double ms = Ms(Clock::now() - start);
  if (created != VK_SUCCESS) return -1;
  vkDestroyDevice(device, nullptr);
  return ms;
}

// One round in this process: prints "total listen_to_return listen_to_connected device" in ms (-1 when a
// moment was not seen), and with `showLog` the layer's log lines with the times they came.
int RunChild(bool withLayer, const char* traceFile, bool showLog) {
  setenv("VK_LAYER_PATH", LUMAGRID_LAYER_DIR, 1);
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  setenv("NODEVICE_SELECT", "1", 1);
  if (withLayer) {
    setenv("VK_INSTANCE_LAYERS", "VkRenderStagesProducer:VK_LAYER_LUMAGRID_driver_emulator", 1);
    setenv("LUMAGRID_EMULATOR_IDS", "scope+clock", 1);
    setenv("LUMAGRID_TRACE_FILE", traceFile, 1);
  } else {
    unsetenv("VK_INSTANCE_LAYERS");
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;

  VkInstance instance = VK_NULL_HANDLE;
  VkResult result;
  Clock::time_point start, returned, listening, connected;
  double deviceMs = -1;
  std::string logged;
  FILE* err = nullptr;
  {
    LogWatch watch;
    err = fdopen(watch.Saved(), "w");
    if (err == nullptr) return 1;
    start = Clock::now();
    result = vkCreateInstance(&info, nullptr, &instance);
    returned = Clock::now();
    if (result == VK_SUCCESS) {
      deviceMs = CreateDeviceMs(instance);
      vkDestroyInstance(instance, nullptr);
    }
    fflush(stderr);
    listening = watch.Listening();
    connected = watch.Connected();
    logged = watch.Text();
  }
  if (result != VK_SUCCESS || showLog) {
    fprintf(err, "startup_bench: vkCreateInstance returned %d after %.3f ms\n%s", static_cast<int>(result),
            Ms(returned - start), logged.c_str());
  }
  fflush(err);
  if (result != VK_SUCCESS) return 1;
  // A process sharing this one's layer address holds it: the round says nothing about start-up.
  if (listening == Clock::time_point{} && logged.find("cannot bind its address") != std::string::npos) {
    printf("held\n");
    return 0;
  }
  auto since = [&](Clock::time_point to) {
    return listening == Clock::time_point{} || to == Clock::time_point{} ? -1.0 : Ms(to - listening);
  };
  printf("%.3f %.3f %.3f %.3f\n", Ms(returned - start), since(returned), since(connected), deviceMs);
  return 0;
}

struct Round {
  double total = -1, listenToReturn = -1, listenToConnected = -1, device = -1;
};

enum class Spawned { kMeasured, kAddressHeld, kFailed };

Spawned Spawn(const char* self, const char* mode, const char* traceFile, Round* round) {
  int out[2];
  if (pipe(out) != 0) return Spawned::kFailed;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(mode),
                  const_cast<char*>(traceFile), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return Spawned::kFailed;
  }
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Spawned::kFailed;
  if (text == "held\n") return Spawned::kAddressHeld;
  const int read = sscanf(text.c_str(), "%lf %lf %lf %lf", &round->total, &round->listenToReturn,
                          &round->listenToConnected, &round->device);
  return read == 4 ? Spawned::kMeasured : Spawned::kFailed;
}

// A round whose layer address was held by another process is run again, a few times at most.
bool Measure(const char* self, const char* mode, const char* traceFile, Round* round) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const Spawned spawned = Spawn(self, mode, traceFile, round);
    if (spawned != Spawned::kAddressHeld) return spawned == Spawned::kMeasured;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--child") == 0) return RunChild(strcmp(argv[2], "layer") == 0, argv[3], false);
  char traceFile[] = "/tmp/lumagrid_startup_bench_XXXXXX";
  const int fd = mkstemp(traceFile);
  if (fd < 0) return 1;
  close(fd);
  if (argc == 2 && strcmp(argv[1], "--log") == 0) {
    const int status = RunChild(true, traceFile, true);
    unlink(traceFile);
    return status;
  }
  int runs = 5;
  if (argc == 3 && strcmp(argv[1], "--runs") == 0) runs = atoi(argv[2]);
  if (runs < 1 || (argc != 1 && argc != 3)) {
    fprintf(stderr, "usage: startup_bench [--runs N] | --log\n");
    unlink(traceFile);
    return 2;
  }

  printf("round  no layer: vkCreateInstance  vkCreateDevice  layer: vkCreateInstance  listening -> collector "
         "connected  listening -> return  vkCreateDevice  (ms)\n");
  int within = 0;
  double worst = 0;
  for (int i = 0; i < runs; ++i) {
    Round none, layer;
    if (!Measure(argv[0], "none", traceFile, &none) || !Measure(argv[0], "layer", traceFile, &layer)) {
      fprintf(stderr, "startup_bench: round %d failed\n", i + 1);
      unlink(traceFile);
      return 1;
    }
    const bool ok = layer.listenToReturn >= 0 && layer.listenToReturn <= kTargetMs;
    within += ok ? 1 : 0;
    worst = std::max(worst, layer.listenToReturn);
    printf("%5d  %26.1f  %14.1f  %23.1f  %32.1f  %19.1f  %14.1f  %s\n", i + 1, none.total, none.device, layer.total,
           layer.listenToConnected, layer.listenToReturn, layer.device, ok ? "within" : "OVER");
  }
  unlink(traceFile);
  printf("%d of %d rounds within %.0f ms from listening to return (worst %.1f ms)\n", within, runs, kTargetMs, worst);
  return 0;
}
