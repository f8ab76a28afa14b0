/*
 * Turns executed command recordings into one chunk of a GPU-scope stream. BuildChunk writes the
 * counter header and a clock sync, then for each run TimesOf picks a start and one time per event,
 * either from the recording's own timestamp queries (ResolveTimes) or by sharing out a measured
 * window (WindowTimes). RunWriter walks the events with those times and emits surfaces, stage
 * headers and footers, and, in drawcall mode, drawcall records. Counter values are not measured:
 * Values computes them from device nanoseconds, so every record depends on the times chosen
 * earlier.
 */
#include "testing/driver_emulator/ChunkBuilder.h"

#include <time.h>

#include "core/plugins/gputgl/shim/TStream.h"
#include "testing/driver_emulator/EmulatorLog.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"

namespace lumagrid::emulator {
namespace {

using testing::GpuScopeChunkWriter;
using testing::GpuScopeStreamKind;

// Vulkan-layer stream codes.
constexpr uint32_t kStageRender = 3, kStageBlit = 5, kStageDispatch = 11;
constexpr uint32_t kEventHeader = 1, kEventFooter = 2;
constexpr uint32_t kDrawDraw = 1, kDrawClear = 2, kDrawBegin = 3, kDrawDispatch = 5, kDrawInstanced = 8;
constexpr uint32_t kMarkerTimeSync = 4;
constexpr uint32_t kRenderModeDirect = 0;

uint64_t NowNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Floor of the base-2 logarithm: 4 gives 2, 6 also gives 2, and both 0 and 1 give 0.
uint32_t Log2(uint32_t n) {
  uint32_t log = 0;
  while (n > 1) {
    n >>= 1;
    ++log;
  }
  return log;
}

// One value per configured counter at a device time. (27, 0) and (0, 0) are the GPU's 19.2 MHz and
// 600 MHz clocks; every other countable counts steadily with time, so that the deltas between a stage's
// header and footer are positive and grow with its length.
std::vector<uint64_t> Values(const std::vector<CounterPair>& counters, uint64_t nanos) {
  // The result follows the order of counters, the same order in which BuildChunk lists the pairs
  // in the header; a value is matched to its counter by position alone.
  std::vector<uint64_t> values;
  values.reserve(counters.size());
  for (const CounterPair& c : counters) {
    if (c.group == 27 && c.countable == 0) {
      values.push_back(Ticks19(nanos));
    } else if (c.group == 0 && c.countable == 0) {
      // 0.6 ticks per nanosecond, so 1000 ns gives 600. The product is formed in 128 bits so that
      // it cannot overflow before the division.
      values.push_back(static_cast<uint64_t>(static_cast<unsigned __int128>(nanos) * 3 / 5));
    } else {
      // The factor lies between 1 and 5 and is fixed per counter: group 2, countable 3 gives 17 %
      // 5 = 2, hence 3 counts per nanosecond.
      values.push_back(nanos * (1 + (c.group * 7 + c.countable) % 5));
    }
  }
  return values;
}

// A pair of the device clock and the CPU's time of day taken at one moment.
struct ClockPair {
  uint64_t deviceNanos;
  uint64_t realtimeNanos;
};

ClockPair SampleClocks(DeviceData& device) {
  // Offset that turns a monotonic time into time of day, needed because the calibrated query below
  // is asked for the monotonic clock.
  uint64_t realMinusMono = NowNanos(CLOCK_REALTIME) - NowNanos(CLOCK_MONOTONIC);
  if (device.calibrated) {
    VkCalibratedTimestampInfoEXT infos[2]{};
    infos[0].sType = infos[1].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT;
    infos[0].timeDomain = VK_TIME_DOMAIN_DEVICE_EXT;
    infos[1].timeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
    uint64_t stamps[2] = {};
    uint64_t deviation = 0;
    if (device.vk.GetCalibratedTimestampsEXT(device.device, 2, infos, stamps, &deviation) == VK_SUCCESS) {
      return {static_cast<uint64_t>(static_cast<double>(stamps[0]) * device.timestampPeriod),
              stamps[1] + realMinusMono};
    }
  }
  // Without a calibrated pair the monotonic clock stands in for the device clock, so both fields
  // come from a single reading.
  uint64_t mono = NowNanos(CLOCK_MONOTONIC);
  return {mono, mono + realMinusMono};
}

// Timestamps [first, first + count) of a pool in device nanoseconds; -1 where one is not available.
std::vector<int64_t> ReadTimestamps(DeviceData& device, VkQueryPool pool, uint32_t first, uint32_t count) {
  std::vector<int64_t> nanos(count, -1);
  if (pool == VK_NULL_HANDLE || count == 0) return nanos;
  // Two words per query, the timestamp and then its availability, which is why the stride is 16
  // bytes and result i sits at index 2 * i.
  std::vector<uint64_t> results(2 * count, 0);
  VkResult r = device.vk.GetQueryPoolResults(device.device, pool, first, count, results.size() * sizeof(uint64_t),
                                             results.data(), 2 * sizeof(uint64_t),
                                             VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  // VK_NOT_READY means only that some queries are missing; the availability words still tell which
  // ones can be used.
  if (r != VK_SUCCESS && r != VK_NOT_READY) return nanos;
  for (uint32_t i = 0; i < count; ++i) {
    if (results[2 * i + 1] != 0) {
      nanos[i] = static_cast<int64_t>(static_cast<double>(results[2 * i]) * device.timestampPeriod);
    }
  }
  return nanos;
}

// Uses the recording's own queries unless the run has both a before and an after timestamp. If
// either of those is unavailable, or they are reversed, ResolveTimes gets an empty list and every
// time becomes 0.
RunTimes TimesOf(DeviceData& device, const RunInput& input) {
  const Recording& run = *input.recording;
  if (!input.before || !input.after) return ResolveTimes(run, ReadTimestamps(device, run.pool, 0, run.queriesUsed));
  int64_t start = ReadTimestamps(device, input.before->pool, input.before->query, 1)[0];
  int64_t end = ReadTimestamps(device, input.after->pool, input.after->query, 1)[0];
  if (start < 0 || end < start) return ResolveTimes(run, {});
  return WindowTimes(run, static_cast<uint64_t>(start), static_cast<uint64_t>(end));
}

// State machine with at most one stage open. Write closes whatever is open at its end, so one
// writer can serve several runs in turn. It keeps references, so the chunk writer and the counter
// list must outlive it.
class RunWriter {
 public:
  RunWriter(GpuScopeChunkWriter& writer, const std::vector<CounterPair>& counters, bool drawcalls)
      : writer_(writer), counters_(counters), drawcalls_(drawcalls) {}

  void Write(const Recording& run, const RunTimes& times) {
    uint64_t previous = times.start;
    for (size_t i = 0; i < run.events.size(); ++i) {
      const Event& e = run.events[i];
      uint64_t t = times.events[i];
      switch (e.kind) {
        case EventKind::kRenderPassBegin:
          CloseStage(previous);
          writer_.Surface(SurfaceOf(run, e.surface));
          OpenStage(kStageRender, t);
          break;
        case EventKind::kNextSubpass:
          if (open_ == kStageRender) {
            // Each subpass becomes a render stage of its own under the same surface record; footer
            // and header share the time t, leaving no gap.
            CloseStage(t);
            OpenStage(kStageRender, t);
          }
          break;
        case EventKind::kRenderPassEnd:
          if (open_ == kStageRender) CloseStage(t);
          break;
        case EventKind::kDraw:
        case EventKind::kClear:
          if (open_ == kStageRender && drawcalls_) {
            uint32_t type = e.kind == EventKind::kClear ? kDrawClear : e.instanceCount > 1 ? kDrawInstanced : kDrawDraw;
            writer_.Drawcall(kStageRender, type, Values(counters_, t));
          }
          break;
        case EventKind::kDispatch:
        case EventKind::kTransfer: {
          uint32_t stage = e.kind == EventKind::kDispatch ? kStageDispatch : kStageBlit;
          // Neighbouring commands of one kind share a stage. A new stage starts at the previous
          // event's time, because t is taken as the time this command was finished.
          if (open_ != stage) {
            CloseStage(previous);
            OpenStage(stage, previous);
          }
          if (stage == kStageDispatch && drawcalls_) writer_.Drawcall(stage, kDrawDispatch, Values(counters_, t));
          last_ = t;
          break;
        }
      }
      previous = t;
    }
    CloseStage(previous);
  }

 private:
  testing::GpuScopeSurface SurfaceOf(const Recording& run, uint32_t index) {
    testing::GpuScopeSurface s;
    // An index outside the recording's surfaces yields a default surface record rather than an
    // out-of-range read.
    if (index >= run.surfaces.size()) return s;
    const SurfaceRecord& r = run.surfaces[index];
    s.width = r.width;
    s.height = r.height;
    s.renderTargets = r.pass.colorTargets > 15 ? 15 : r.pass.colorTargets;
    s.msaa = Log2(r.pass.samples);
    s.stencilBits = r.pass.stencilBits;
    s.depthBits = r.pass.depthBits;
    s.colorBits = r.pass.colorBits;
    s.numBins = 1;  // direct rendering: the whole area is one bin
    s.binWidth = r.width;
    s.binHeight = r.height;
    s.surfacePtrLo = static_cast<uint32_t>(r.framebuffer);
    s.surfacePtrHi = static_cast<uint32_t>(r.framebuffer >> 32);
    s.renderMode = kRenderModeDirect;
    uint64_t cb = reinterpret_cast<uint64_t>(run.commandBuffer);
    // Two 64-bit handles split into 32-bit words, low half first: the command buffer, then the
    // render pass.
    s.extra = {static_cast<uint32_t>(cb), static_cast<uint32_t>(cb >> 32), static_cast<uint32_t>(r.renderPass),
               static_cast<uint32_t>(r.renderPass >> 32)};
    return s;
  }

  void OpenStage(uint32_t stage, uint64_t t) {
    writer_.Stage(stage, kEventHeader, Values(counters_, t));
    // Carries the same counter values as the stage header, giving the first drawcall a starting
    // point to be measured from. Blit stages get no drawcall records.
    if (drawcalls_ && stage != kStageBlit) writer_.Drawcall(stage, kDrawBegin, Values(counters_, t));
    open_ = stage;
    // A stage closed before any command updates last_ thus ends where it began.
    last_ = t;
  }

  // A run of work outside render passes ends at its last command; a render stage at the given time.
  void CloseStage(uint64_t t) {
    if (open_ == 0) return;
    writer_.Stage(open_, kEventFooter, Values(counters_, open_ == kStageRender ? t : last_));
    open_ = 0;
  }

  GpuScopeChunkWriter& writer_;
  const std::vector<CounterPair>& counters_;
  bool drawcalls_;
  uint32_t open_ = 0;  // stage whose header was written and whose footer was not
  uint64_t last_ = 0;
};

}  // namespace

// 19.2 ticks per microsecond: 1,000,000 ns gives 19,200. The 128-bit product keeps large uptimes
// from overflowing.
uint64_t Ticks19(uint64_t deviceNanos) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(deviceNanos) * 192 / 10000);
}

// Gives an event without a usable timestamp the next one known after it, or failing that the last
// one before. With stamps of 200 and 500 on the second and fourth of five events, the times are
// 200, 200, 500, 500, 500.
RunTimes ResolveTimes(const Recording& run, const std::vector<int64_t>& queryNanos) {
  auto at = [&](int32_t query) -> int64_t {
    return (query >= 0 && static_cast<size_t>(query) < queryNanos.size()) ? queryNanos[query] : -1;
  };
  size_t n = run.events.size();
  std::vector<int64_t> known(n, -1);
  int64_t next = -1;
  // Runs backwards so that next holds the nearest timestamp at or after event i.
  for (size_t i = n; i-- > 0;) {
    int64_t t = at(run.events[i].query);
    if (t >= 0) next = t;
    known[i] = next;
  }
  int64_t start = at(run.startQuery);
  // If known[0] is also negative, no event has a timestamp, and the start and all events end up at
  // 0.
  if (start < 0 && n > 0) start = known[0];
  RunTimes times;
  times.start = start >= 0 ? static_cast<uint64_t>(start) : 0;
  uint64_t last = times.start;
  for (size_t i = 0; i < n; ++i) {
    if (known[i] >= 0) last = static_cast<uint64_t>(known[i]);
    times.events.push_back(last);  // after the last timestamp, the last time known
  }
  return times;
}

// Divides the window evenly among units of work. For begin, draw, draw, end, begin, draw, end the
// running counts are 0, 1, 2, 2, 3, 4, 4; a window from 1000 to 1400 then gives 1000, 1100, 1200,
// 1200, 1300, 1400, 1400.
RunTimes WindowTimes(const Recording& run, uint64_t start, uint64_t end) {
  // The units of work done up to and including each event.
  std::vector<uint64_t> done(run.events.size(), 0);
  uint64_t units = 0;
  bool subpassWorked = false;
  for (size_t i = 0; i < run.events.size(); ++i) {
    switch (run.events[i].kind) {
      case EventKind::kRenderPassBegin:
        if (units > 0) ++units;  // a pass after earlier work begins after it: the two never touch
        subpassWorked = false;
        break;
      case EventKind::kNextSubpass:
      case EventKind::kRenderPassEnd:
        // A subpass without draws or clears still counts as one unit, so that its stage gets a
        // share of the window.
        if (!subpassWorked) ++units;
        subpassWorked = false;
        break;
      case EventKind::kDraw:
      case EventKind::kClear: ++units; subpassWorked = true; break;
      case EventKind::kDispatch:
      case EventKind::kTransfer: ++units; break;
    }
    done[i] = units;
  }
  RunTimes times;
  times.start = start;
  uint64_t span = end > start ? end - start : 0;
  for (uint64_t d : done) {
    // Multiplying before dividing keeps the precision and needs 128 bits. The test on units avoids
    // a division by zero when no work was counted.
    times.events.push_back(start + (units ? static_cast<uint64_t>(static_cast<unsigned __int128>(span) * d / units) : 0));
  }
  return times;
}

std::vector<uint8_t> BuildChunk(DeviceData& device, uint32_t mode, const std::vector<CounterPair>& counters,
                                const std::vector<RunInput>& runs, uint32_t version) {
  GpuScopeChunkWriter writer(GpuScopeStreamKind::Tgl, version);
  std::vector<testing::GpuScopeCounterPair> pairs;
  for (const CounterPair& c : counters) pairs.push_back({c.group, c.countable});
  writer.Header(pairs);
  ClockPair now = SampleClocks(device);
  // Ties the time of day, split into seconds and nanoseconds, to a 19.2 MHz tick. Ticks19 also
  // produces counter (27, 0), so both are on the same scale.
  writer.TimeSync(kMarkerTimeSync, now.realtimeNanos / 1000000000ull,
                  static_cast<uint32_t>(now.realtimeNanos % 1000000000ull), Ticks19(now.deviceNanos));
  RunWriter runWriter(writer, counters, mode == TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS);
  for (const RunInput& run : runs) runWriter.Write(*run.recording, TimesOf(device, run));
  return writer.Bytes();
}

}  // namespace lumagrid::emulator
