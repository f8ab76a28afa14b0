/*
 * Reads the number at the start of small kernel text nodes and reports it as a metric value.
 * Initialize probes a fixed list of paths and registers the first that opens in two parallel
 * arrays, metrics and sources, whose shared index is the metric's id. Starting and stopping edit a
 * list of monitored ids, and every request for values reopens and parses the nodes of those ids,
 * so no descriptor stays open between samples. Before Initialize these calls return false and
 * look-ups give the Null record.
 */
#include "profiler/FSNodeCollector.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/FsRoot.h"
#include "profiler/Logger.h"

namespace TProfiler {
namespace {

enum DataType : uint32_t {
  DataTypeInt32 = 1,
  DataTypeInt64 = 2,
};

constexpr const char* kTag = "FSNodeCollector";
// The first node that opens wins: the kernel driver's own node, else the clock framework's debug node.
constexpr const char* kGpuClockNodes[] = {
    "/sys/class/kvsl/kvsl-3d0/gpuclk",
    "/sys/kernel/debug/clk/gfx3d_clk_src_v2/rate",
};

// Probing and sampling both open nodes through here, so a path that passed the probe is resolved
// the same way when it is read.
int OpenNode(const std::string& path) {
  return open(lumagrid::platform::FsPath(path.c_str()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool NodeUsable(const char* path) {
  int fd = OpenNode(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The integer the text begins with, as strtoll reads it; out-of-range text saturates.
int64_t ParseLeadingInteger(const char* text, int64_t min, int64_t max) {
  // Text without leading digits gives 0. With the 32-bit limits, "3000000000" comes back as
  // 2147483647.
  long long value = std::strtoll(text, nullptr, 10);
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

}  // namespace

const FSNodeCollector::MetricProperties FSNodeCollector::MetricProperties::Null{0xFFFFFFFFu, "", ""};

struct FSNodeCollector::Impl {
  struct DataSource {
    uint32_t dataType;
    std::string path;
  };

  bool initialized = false;
  std::vector<MetricProperties> metrics;
  // sources[i] is the node behind metrics[i], so the two must grow and be cleared together.
  std::vector<DataSource> sources;
  std::vector<uint32_t> monitoredIds;
  std::vector<MetricData> values;

  double Sample(const DataSource& source) const {
    double value = 0;
    int fd = OpenNode(source.path);
    if (fd < 0) return value;
    // One byte short of the buffer, so the text always ends in a zero.
    char buffer[1024] = {};
    ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
    if (got > 0) {
      switch (source.dataType) {
        case DataTypeInt64:
          // A double holds every integer only up to 2^53, so larger readings may be rounded.
          value = static_cast<double>(ParseLeadingInteger(buffer, INT64_MIN, INT64_MAX));
          break;
        case DataTypeInt32:
          value = static_cast<double>(ParseLeadingInteger(buffer, INT32_MIN, INT32_MAX));
          break;
        default:
          CoreUtils::Logger::Get().WriteFormatted(CoreUtils::LogLevelError, kTag,
                                                  "Unsupported data type used for data source '%s'",
                                                  source.path.c_str());
          break;
      }
    }
    close(fd);
    return value;
  }
};

FSNodeCollector::FSNodeCollector() : impl(new Impl) {}

FSNodeCollector::~FSNodeCollector() { delete impl; }

bool FSNodeCollector::Initialize() {
  for (const char* node : kGpuClockNodes) {
    if (!NodeUsable(node)) continue;
    impl->sources.push_back({DataTypeInt64, node});
    // The id is the array size before the push, 0 for the first metric, which makes it equal to
    // the index in both arrays.
    impl->metrics.push_back(
        {static_cast<uint32_t>(impl->metrics.size()), "GPU Frequency", "GPU frequency in Hz"});
    break;
  }
  impl->initialized = true;
  return true;
}

bool FSNodeCollector::IsInitialized() const { return impl->initialized; }

bool FSNodeCollector::Shutdown() {
  impl->metrics.clear();
  impl->sources.clear();
  impl->monitoredIds.clear();
  impl->values.clear();
  impl->initialized = false;
  return true;
}

const std::vector<FSNodeCollector::MetricProperties>& FSNodeCollector::GetAvailableMetrics() const {
  return impl->metrics;
}

// The reference points into the metrics array, so it must not be used after Shutdown has cleared
// that array.
const FSNodeCollector::MetricProperties& FSNodeCollector::GetMetricProperties(uint32_t id) const {
  if (!impl->initialized || id >= impl->metrics.size()) return MetricProperties::Null;
  return impl->metrics[id];
}

bool FSNodeCollector::StartMonitoringMetrics(const std::vector<uint32_t>& ids) {
  if (!impl->initialized) return false;
  for (uint32_t id : ids) {
    // Ids that are not offered are dropped silently: with one metric, {0, 5, 0} monitors id 0
    // twice.
    if (id < impl->metrics.size()) impl->monitoredIds.push_back(id);
  }
  impl->values.resize(impl->monitoredIds.size());
  return !impl->monitoredIds.empty();
}

bool FSNodeCollector::StopMonitoringMetrics() {
  if (!impl->initialized) return false;
  impl->monitoredIds.clear();
  impl->values.clear();
  return true;
}

bool FSNodeCollector::GetMetricValues(std::vector<MetricData>& out) {
  if (!impl->initialized) return false;
  out.clear();
  out.reserve(impl->monitoredIds.size());
  for (uint32_t id : impl->monitoredIds) {
    // The index needs no check here, because only ids below the metric count are admitted and
    // Shutdown empties the monitored list along with the sources.
    out.push_back({id, impl->Sample(impl->sources[id])});
  }
  return true;
}

}  // namespace TProfiler
