// Parser throughput against a memcpy of the same chunk, per main version class and counter count.
// The chunk is a frame's worth of surfaces, each with stages and drawcalls, made by the stream writer.
// Every iteration times one parse and then memcpys of the chunk, so that both see the same machine load
// and cache state; the ratio of the two is the figure that holds on a loaded machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpuscope/GPUScopeParser.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"

namespace {

using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeCounterPair;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;

// Touches every record as a consumer would, so that nothing is optimised away.
class SummingDelegate : public GPUScopeAPI::GPUScopeParserDelegate {
 public:
  // The four stage and drawcall overrides feed their counter values to Add, while the two surface
  // overrides add the width instead.
  void ProcessDvxStage(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeStagePacketStruct* r) override {
    Add(r->values);
  }
  void ProcessDvxDrawcall(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeDrawcallPacketStruct* r) override {
    Add(r->values);
  }
  void ProcessTglStage(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeStagePacketStruct* r) override {
    Add(r->values);
  }
  void ProcessTglDrawcall(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeDrawcallPacketStruct* r) override {
    Add(r->values);
  }
  void ProcessDvxSurface(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeSurfacePacketStruct* r) override {
    sum += r->width;
  }
  void ProcessTglSurface(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeSurfacePacketStruct* r) override {
    sum += r->width;
  }
  uint64_t sum = 0;

 private:
  void Add(const std::vector<uint64_t>& values) {
    // The check comes first because front() and back() on an empty vector are undefined. A record
    // with one value adds it twice, which is harmless because the sum only keeps the reads alive.
    if (!values.empty()) sum += values.front() + values.back();
  }
};

// 64 surfaces of 3 stages (header and footer each) and 16 drawcalls, a time marker per surface.
std::vector<uint32_t> FrameChunk(GpuScopeStreamKind kind, uint32_t version, uint32_t counters, size_t* packets) {
  std::vector<GpuScopeCounterPair> pairs;
  // The first member wraps at 28 while the second stays unique: with 32 counters, entries 28 to 31
  // carry 0 to 3 again.
  for (uint32_t i = 0; i < counters; ++i) pairs.push_back({i % 28, i});
  std::vector<uint64_t> values(counters);
  for (uint32_t i = 0; i < counters; ++i) values[i] = 1000 + i;
  GpuScopeChunkWriter w(kind, version);
  w.Header(pairs, 1);
  *packets = 0;
  GpuScopeSurface surface;
  surface.width = 1920;
  surface.height = 1080;
  surface.renderMode = 2;
  for (int s = 0; s < 64; ++s) {
    // The last argument moves on by 600000 per surface and ends at 63 * 600000 = 37800000, well
    // inside 32 bits.
    w.Surface(surface).TimeSync(kind == GpuScopeStreamKind::Dvx ? 5 : 4, 100, 5000, 600000u * s);
    *packets += 2;
    // Each surface counts 2 packets here, 3 * 2 for its stages and 16 for the drawcalls inside
    // stage 3, so 24 in all and 64 * 24 = 1536 for the chunk. The chunk's header is left out of
    // the count.
    for (uint32_t stage : {2u, 3u, 4u}) {
      w.Stage(stage, 1, values);
      if (stage == 3) {
        for (int d = 0; d < 16; ++d) w.Drawcall(3, d == 0 ? 3 : 1, values, d);
        *packets += 16;
      }
      w.Stage(stage, 2, values);
      *packets += 2;
    }
  }
  return w.Words();
}

using Clock = std::chrono::steady_clock;

// Copies timed together per iteration, so that the clock reads weigh little against a short copy.
constexpr int kCopies = 8;

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The reported time is the parse's. ns/packet, parse_GB/s, memcpy_GB/s and parse/memcpy (memcpy time over
// parse time: the parse's share of memcpy speed) come from the medians of the iterations, so that an
// iteration preempted by the machine's other work does not move them.
void BM_Parse(benchmark::State& state, GpuScopeStreamKind kind, uint32_t version) {
  const auto counters = static_cast<uint32_t>(state.range(0));
  size_t packets = 0;
  std::vector<uint32_t> chunk = FrameChunk(kind, version, counters, &packets);
  std::vector<uint32_t> copy(chunk.size());
  auto parser = GPUScopeAPI::GPUScopeParser::CreateParser(static_cast<GPUScopeAPI::GPUScopeAPIType>(kind),
                                                          "Corvane (TM) 640");
  SummingDelegate delegate;
  parser->SetDelegate(&delegate);
  const size_t bytes = chunk.size() * sizeof(uint32_t);
  std::vector<double> parseSeconds;
  std::vector<double> copySeconds;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!parser->ParseGPUScopeAPIBuffer(chunk.data(), bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(delegate.sum);
    const Clock::time_point parsed = Clock::now();
    for (int i = 0; i < kCopies; ++i) {
      std::memcpy(copy.data(), chunk.data(), bytes);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    const Clock::time_point copied = Clock::now();
    const double parse = std::chrono::duration<double>(parsed - start).count();
    state.SetIterationTime(parse);
    parseSeconds.push_back(parse);
    copySeconds.push_back(std::chrono::duration<double>(copied - parsed).count() / kCopies);
  }
  const double parse = Median(parseSeconds);
  const double memcpy = Median(copySeconds);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["chunk_KiB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["ns/packet"] = parse * 1e9 / static_cast<double>(packets);
  state.counters["parse_GB/s"] = parse > 0 ? static_cast<double>(bytes) / parse / 1e9 : 0;
  state.counters["memcpy_GB/s"] = memcpy > 0 ? static_cast<double>(bytes) / memcpy / 1e9 : 0;
  state.counters["parse/memcpy"] = parse > 0 ? memcpy / parse : 0;
}

BENCHMARK_CAPTURE(BM_Parse, VulkanLayer_V17, GpuScopeStreamKind::Tgl, 17)->Arg(2)->Arg(8)->Arg(32)->UseManualTime();
BENCHMARK_CAPTURE(BM_Parse, VulkanLayer_V8_F6x, GpuScopeStreamKind::Tgl, 8)->Arg(2)->Arg(8)->Arg(32)->UseManualTime();
BENCHMARK_CAPTURE(BM_Parse, GLES_V15, GpuScopeStreamKind::Dvx, 15)->Arg(2)->Arg(8)->Arg(32)->UseManualTime();
BENCHMARK_CAPTURE(BM_Parse, GLES_V9, GpuScopeStreamKind::Dvx, 9)->Arg(2)->Arg(8)->Arg(32)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
