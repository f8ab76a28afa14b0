// The sample under our layer, with the emulator below it and the validation layer below both, while the
// emulator dumps every GPU-scope chunk it hands out; the chunks are then read back with the collector's
// own parser. Each must parse without an error, each command buffer's chunk must describe the frame the
// sample recorded (its compute dispatch, then its one render pass as one surface), and every stage must
// lie within its own submission and within the run.
#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/GPUTimestampCorrelation.h"
#include "testing/driver_emulator/ChunkDump.h"
#include "testing/stack_env/FullStackEnvironment.h"
#include "tests/emulator/ChunkRecords.h"

namespace lumagrid::emulator::test {
namespace {

// What the sample records per frame (samples/lumagrid_sample/main.cpp).
constexpr uint32_t kFrames = 8;
constexpr uint32_t kRenderPassesPerFrame = 1;
constexpr uint32_t kSampleSize = 128;  // width and height of its render area
// A compute dispatch (stage 11) outside the pass, then the pass's one subpass (render stage 3).
constexpr const char* kFrameStages = "S11/1 S11/2 F S3/1 S3/2";

constexpr uint64_t kAlwaysOnCounter = 27;  // group 27, countable 0: the 19.2 MHz clock
constexpr uint32_t kTimeSyncMarker = 4;
constexpr int64_t kSlackMicros = 2000;     // clock calibration and the reads around the calls

struct DumpedChunk {
  std::string name;
  uint32_t sequence = 0;
  std::string kind;
  std::map<std::string, std::string> facts;
  std::vector<uint8_t> bytes;

  uint64_t Fact(const std::string& key) const {
    auto it = facts.find(key);
    return it == facts.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 0);
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The dumped chunks in hand-out order; removes the files as it reads them.
std::vector<DumpedChunk> TakeDump(const std::string& dir) {
  std::vector<DumpedChunk> chunks;
  DIR* d = opendir(dir.c_str());
  if (!d) return chunks;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    long pid = 0;
    unsigned sequence = 0;
    char kind[16] = {};
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bin") != 0 ||
        std::sscanf(name.c_str(), "chunk-%ld-%u-%15[a-z].bin", &pid, &sequence, kind) != 3) {
      continue;
    }
    DumpedChunk c;
    c.name = name;
    c.sequence = sequence;
    c.kind = kind;
    const std::string base = dir + "/" + name.substr(0, name.size() - 4);
    const std::string bytes = ReadFile(base + ".bin");
    c.bytes.assign(bytes.begin(), bytes.end());
    std::istringstream facts(ReadFile(base + ".txt"));
    for (std::string line; std::getline(facts, line);) {
      const size_t space = line.find(' ');
      if (space != std::string::npos) c.facts[line.substr(0, space)] = line.substr(space + 1);
    }
    chunks.push_back(std::move(c));
  }
  for (const std::string& name : names) {
    if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
  }
  rmdir(dir.c_str());
  std::sort(chunks.begin(), chunks.end(), [](const DumpedChunk& a, const DumpedChunk& b) { return a.sequence < b.sequence; });
  return chunks;
}

struct Window {
  int64_t begin, end;
};

// Every stage's start and end, converted to the time of day as the trace processor converts them,
// lies in each window; each ends no earlier than it starts.
void ExpectStagesWithin(const ChunkRecords& r, const std::vector<Window>& windows) {
  const auto& counters = r.header.counters;
  const auto slot = std::find(counters.begin(), counters.end(), kAlwaysOnCounter);
  ASSERT_NE(slot, counters.end()) << "no always-on clock among the chunk's counters";
  const size_t clock = static_cast<size_t>(slot - counters.begin());
  ASSERT_EQ(r.data.size(), 1u);
  ASSERT_EQ(r.data[0].marker, kTimeSyncMarker);
  TRV::GPUTimestampCorrelation correlation(0);
  correlation.SetClockType(TRV::GPUTimestampCorrelation::CLOCK_TYPE_19_2);
  correlation.StoreTimeMarker(&r.data[0], GPUScopeAPI::DvxGpuScopeMarkerTimeSync);
  std::vector<int64_t> open;
  for (const auto& p : r.packets) {
    if (p.kind != 'S') continue;
    ASSERT_EQ(p.values.size(), counters.size());
    const int64_t micros = correlation.GetShiftedTS(p.values[clock]);
    for (const Window& w : windows) {
      EXPECT_GE(micros, w.begin) << "stage " << p.a << " event " << p.b;
      EXPECT_LE(micros, w.end) << "stage " << p.a << " event " << p.b;
    }
    if (p.b == 1) {
      open.push_back(micros);
    } else if (p.b == 2) {
      ASSERT_FALSE(open.empty()) << "stage " << p.a << " ends without a start";
      EXPECT_LE(open.back(), micros) << "stage " << p.a;
      open.pop_back();
    }
  }
  EXPECT_TRUE(open.empty()) << open.size() << " stages never end";
}

class SampleChunks : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleChunks, EveryChunkParsesWithOneSurfacePerPassInsideItsFrame) {
  std::string dir = ::testing::TempDir() + "sample-chunks-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  lumagrid::testing::SetFullStackEnvironment(GetParam());
  setenv("LUMAGRID_EMULATOR_DUMP_DIR", dir.c_str(), 1);
  setenv("VK_LOADER_DEBUG", "layer", 1);

  const int64_t runBegin = static_cast<int64_t>(TimeOfDayMicros());
  FILE* out = popen((std::string(LUMAGRID_TEST_SAMPLE " ") + std::to_string(kFrames) + " 2>&1").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string log;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) log.append(buffer, n);
  const int status = pclose(out);
  const int64_t runEnd = static_cast<int64_t>(TimeOfDayMicros());
  const std::vector<DumpedChunk> chunks = TakeDump(dir);

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
  for (const char* forbidden : {"Validation", "contract violation", "could not be dumped", "AddressSanitizer",
                                "LeakSanitizer", "ThreadSanitizer", "runtime error"}) {
    EXPECT_EQ(log.find(forbidden), std::string::npos) << forbidden << "\n" << log;
  }

  for (const char* layer : {"VkRenderStagesProducer", "VK_LAYER_LUMAGRID_driver_emulator", "VK_LAYER_KHRONOS_validation"}) {
    EXPECT_NE(log.find(std::string("Insert instance layer \"") + layer), std::string::npos) << layer << " not loaded";
  }

  uint32_t commandBufferChunks = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const DumpedChunk& c = chunks[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sequence, i + 1) << "a chunk handed out is missing from the dump";
    ChunkRecords r = ChunkRecords::Parse(c.bytes);
    EXPECT_TRUE(r.parsed);
    for (const std::string& e : r.errors) ADD_FAILURE() << "parser error " << e;
    if (!r.parsed || !r.errors.empty()) continue;
    const int64_t submitted = static_cast<int64_t>(c.Fact("submitted_us"));
    const int64_t completed = static_cast<int64_t>(c.Fact("completed_us"));
    ASSERT_LE(submitted, completed);
    ExpectStagesWithin(r, {{runBegin - kSlackMicros, runEnd + kSlackMicros},
                           {submitted - kSlackMicros, completed + kSlackMicros}});
    if (c.kind != "cmd") continue;
    ++commandBufferChunks;
    EXPECT_EQ(c.facts.at("render_passes"), std::to_string(kRenderPassesPerFrame)) << "the emulator saw other work";
    ASSERT_EQ(r.surfaces.size(), kRenderPassesPerFrame);
    EXPECT_EQ(r.surfaces[0].width, kSampleSize);
    EXPECT_EQ(r.surfaces[0].height, kSampleSize);
    EXPECT_EQ(r.Sequence(), kFrameStages);
  }
  // One chunk per frame: every frame's buffer carries a monitor from the device's creation on.
  EXPECT_EQ(commandBufferChunks, kFrames) << log;
}

INSTANTIATE_TEST_SUITE_P(Emulator, SampleChunks, ::testing::Values("scope", "scope+clock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "scope" ? "WithoutClockControl" : "WithClockControl";
                         });

}  // namespace
}  // namespace lumagrid::emulator::test
