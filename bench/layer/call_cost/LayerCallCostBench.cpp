// What the layer adds to one cheap Vulkan call recorded into a command buffer, through the real loader on
// the CPU driver: without the layer, with the layer loaded and no capture, and with the layer streaming
// every call to a client that reads and discards. Two calls: vkCmdSetStencilReference passes no structure
// (one API-call record per call), vkCmdSetViewport passes one (the record and a state record). Beside
// them, the floor every intercepted call pays by design: two reads of the time-of-day clock and one
// atomic increment.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "testing/tstream_client/TStreamClient.h"

namespace {

constexpr uint32_t kCallsPerRecording = 4096;  // the command buffer is reset outside the timing

#define CHECK_VK(call)                                                                \
  do {                                                                                \
    if ((call) != VK_SUCCESS) {                                                       \
      fprintf(stderr, "layer_call_cost_bench: %s failed\n", #call);                  \
      abort();                                                                        \
    }                                                                                 \
  } while (0)

// A Vulkan structure with every member zero but its type.
template <typename T>
T Info(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// One instance and device on the CPU driver, with or without the layer, and a command buffer being
// recorded.
struct Recording {
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  uint32_t recorded = 0;

  explicit Recording(bool withLayer) {
    const char* layer = "VkRenderStagesProducer";
    auto app = Info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_0;
    auto info = Info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledLayerCount = withLayer ? 1 : 0;
    info.ppEnabledLayerNames = &layer;
    CHECK_VK(vkCreateInstance(&info, nullptr, &instance));
    uint32_t count = 1;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    const VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &physical);
    if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) abort();
    const float priority = 1.0f;
    auto queue = Info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    auto deviceInfo = Info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queue;
    CHECK_VK(vkCreateDevice(physical, &deviceInfo, nullptr, &device));
    auto poolInfo = Info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    CHECK_VK(vkCreateCommandPool(device, &poolInfo, nullptr, &pool));
    auto allocate = Info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    CHECK_VK(vkAllocateCommandBuffers(device, &allocate, &commandBuffer));
    Begin();
  }

  void Begin() {
    auto begin = Info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    CHECK_VK(vkBeginCommandBuffer(commandBuffer, &begin));
    recorded = 0;
  }

  void Restart() {
    CHECK_VK(vkEndCommandBuffer(commandBuffer));
    CHECK_VK(vkResetCommandBuffer(commandBuffer, 0));
    Begin();
  }
};

// Made once: the loader keeps what it loaded, and the layer's server lives until the process ends.
Recording& Plain() {
  static Recording* recording = new Recording(false);
  return *recording;
}
Recording& Layered() {
  static Recording* recording = new Recording(true);
  return *recording;
}

// The two calls, each recorded the same way.
struct SetStencilReference {
  static void Record(VkCommandBuffer commandBuffer) {
    vkCmdSetStencilReference(commandBuffer, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
  }
};
struct SetViewport {
  static void Record(VkCommandBuffer commandBuffer) {
    const VkViewport viewport{0, 0, 128, 128, 0, 1};
    vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  }
};

template <typename Call>
void RecordCalls(benchmark::State& state, Recording& recording) {
  for (auto _ : state) {
    Call::Record(recording.commandBuffer);
    if (++recording.recorded == kCallsPerRecording) {
      state.PauseTiming();
      recording.Restart();
      state.ResumeTiming();
    }
  }
}

template <typename Call>
void BM_NoLayer(benchmark::State& state) {
  RecordCalls<Call>(state, Plain());
}

template <typename Call>
void BM_LayerNotCapturing(benchmark::State& state) {
  RecordCalls<Call>(state, Layered());
}

// A client of our own layer that starts a capture and discards everything it reads.
class DiscardingClient {
 public:
  DiscardingClient() {
    if (!client_.Connect(getpid(), 10000) || !client_.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE)) abort();
    lumagrid::testing::Token token;
    do {
      if (client_.ReadToken(&token, 10000) != lumagrid::testing::TStreamClient::ReadStatus::kToken) abort();
    } while (token.header.id != TSTREAM_VK_PROFILER_CAPTURE_STARTED);
    // From here on the bytes are only drained, never decoded: the figure is the layer's cost, not the
    // reader's, as long as the reader keeps up.
    reader_ = std::thread([this] {
      std::vector<uint8_t> sink(1 << 20);
      while (!stop_.load()) {
        pollfd p{client_.Descriptor(), POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t got = recv(client_.Descriptor(), sink.data(), sink.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes_ += static_cast<uint64_t>(got);
      }
    });
  }
  ~DiscardingClient() {
    stop_ = true;
    reader_.join();
    client_.Close();
  }
  uint64_t Bytes() const { return bytes_.load(); }

 private:
  lumagrid::testing::TStreamClient client_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread reader_;
};

template <typename Call>
void BM_LayerStreaming(benchmark::State& state) {
  Recording& recording = Layered();
  DiscardingClient client;
  RecordCalls<Call>(state, recording);
  // Shows that the calls really reached the reader (at the benchmark's end some are still in flight).
  state.counters["bytes_read_per_call"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(client.Bytes()) / static_cast<double>(state.iterations());
}

void BM_TimingFloor(benchmark::State& state) {
  std::atomic<uint32_t> counter{0};
  for (auto _ : state) {
    const uint32_t index = counter.fetch_add(1, std::memory_order_seq_cst);
    timeval begin{}, end{};
    gettimeofday(&begin, nullptr);
    gettimeofday(&end, nullptr);
    benchmark::DoNotOptimize(index);
    benchmark::DoNotOptimize(begin);
    benchmark::DoNotOptimize(end);
  }
}

BENCHMARK(BM_TimingFloor);
BENCHMARK_TEMPLATE(BM_NoLayer, SetStencilReference);
BENCHMARK_TEMPLATE(BM_LayerNotCapturing, SetStencilReference);
BENCHMARK_TEMPLATE(BM_LayerStreaming, SetStencilReference);
BENCHMARK_TEMPLATE(BM_NoLayer, SetViewport);
BENCHMARK_TEMPLATE(BM_LayerNotCapturing, SetViewport);
BENCHMARK_TEMPLATE(BM_LayerStreaming, SetViewport);

// Prints every run as usual and keeps each benchmark's time per call for the summary: the median of
// repetitions where there are several, else the mean over the iterations.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      Sample& s = samples_[run.run_name.function_name];
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        s.median = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        s.seconds += run.real_accumulated_time;
        s.iterations += static_cast<double>(run.iterations);
      }
    }
  }
  // Nanoseconds per call; the benchmarks report in nanoseconds.
  double Nanos(const std::string& name) const {
    auto it = samples_.find(name);
    if (it == samples_.end()) return 0;
    if (it->second.median > 0) return it->second.median;
    return it->second.iterations == 0 ? 0 : it->second.seconds * 1e9 / it->second.iterations;
  }

 private:
  struct Sample {
    double median = 0;
    double seconds = 0;
    double iterations = 0;
  };
  std::map<std::string, Sample> samples_;
};

}  // namespace

int main(int argc, char** argv) {
  // The layer from this build and the CPU driver, whatever the caller's environment says.
  setenv("VK_LAYER_PATH", LUMAGRID_LAYER_DIR, 1);
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  setenv("NODEVICE_SELECT", "1", 1);
  // No in-process collector: the layer's one client is the discarding reader below.
  setenv("LUMAGRID_INPROCESS_PROFILER", "0", 1);
  unsetenv("VK_INSTANCE_LAYERS");
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double floor = reporter.Nanos("BM_TimingFloor");
  if (floor > 0) printf("\nfloor (2 time-of-day reads + 1 atomic add): %.1f ns per call\n", floor);
  // The streaming targets: one token per call without a structure, two with one.
  const struct {
    const char* call;
    double streamingTarget;
  } kCalls[] = {{"SetStencilReference", 2}, {"SetViewport", 3}};
  for (const auto& [call, streamingTarget] : kCalls) {
    const std::string suffix = std::string("<") + call + ">";
    const double plain = reporter.Nanos("BM_NoLayer" + suffix);
    const double idle = reporter.Nanos("BM_LayerNotCapturing" + suffix) - plain;
    const double streaming = reporter.Nanos("BM_LayerStreaming" + suffix) - plain;
    if (floor <= 0 || plain <= 0) continue;
    printf("vkCmd%s: no layer %.1f ns per call; added by the layer:\n", call, plain);
    printf("  not capturing %.1f ns = %.2f x floor (target <= 1.5)\n", idle, idle / floor);
    printf("  streaming     %.1f ns = %.2f x floor (target <= %.0f)\n", streaming, streaming / floor, streamingTarget);
  }
  benchmark::Shutdown();
  return 0;
}
