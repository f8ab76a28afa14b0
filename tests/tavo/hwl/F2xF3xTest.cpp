// The family-200 and family-300 profiles: the rows each family defines, formulas on known inputs, the
// per-device factors that each catalogue keeps for itself, and the devices the families refuse.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/tavo/hwl/TestMonitor.h"
#include "tools/tavo/src/core/util/Catalogue.h"
#include "tools/tavo/src/hwl/F2x.h"
#include "tools/tavo/src/hwl/F3x.h"
#include "tools/tavo/src/hwl/Metric.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"
#include "tools/tavo/src/hwl/SharedDescriptions.h"

namespace {

using hwl::Metric;
using hwltest::TestMonitor;

// Short names keep each table row on one line. L marks headings, which have no inputs and no
// value.
constexpr auto L = core::Value::LABEL;
constexpr auto C = core::Value::COUNT;
constexpr auto R = core::Value::RATE;
constexpr auto P = core::Value::PERCENT;

// What one metric must look like after its family's profile was defined; ExpectRows() compares it
// field by field.
struct RowSpec {
  uint32_t id;
  const char* name;
  const char* key;
  core::Value::Type type;
  const char* inputs;  // "<block>:<position>" in declaration order
};

// Each id equals the row's index, and the description table is read with the same index, so a row
// inserted in the middle shifts everything below it. The order of the inputs matters as well,
// because they are compared as one string.
const RowSpec kF2xRows[] = {
    {0, "GPU General", "METRIC_UNDEFINED", L, ""},
    {1, "Clocks / Second", "CLOCKS_PER_SECOND", R, "CP:0"},
    {2, "% Busy", "PERCENT_BUSY", P, "RBBM:1 CP:0"},
    {3, "GPU Stalls", "METRIC_UNDEFINED", L, ""},
    {4, "% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", P, "TCF:21 RBBM:1 SQ:53 SQ:27"},
    {5, "% Fragment Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", P, "TCF:21 RBBM:1 SQ:53 SQ:27"},
    {6, "% GPU L1 Cache Miss", "PERCENT_GPU_L1_CACHE_MISS", P, "TCF:21 RBBM:1"},
    {7, "% GPU L2 Cache Miss", "PERCENT_GPU_L2_CACHE_MISS", P, "L2:2 RBBM:1"},
    {8, "Pixel Processing", "METRIC_UNDEFINED", L, ""},
    {9, "Pixel Writes/Second", "PIXEL_WRITES_PER_SECOND", R, "SQ:0"},
    {10, "GPU Shader Processing", "METRIC_UNDEFINED", L, ""},
    {11, "Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", R, "SQ:53"},
    {12, "Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", R, "SQ:0"},
    {13, "Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", R, "SQ:22 SQ:23"},
    {14, "Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", R, "SQ:26 SQ:27"},
    {15, "Textures / Vertex", "TEXTURES_PER_VERTEX", C, "SQ:23 SQ:53"},
    {16, "Textures / Fragment", "TEXTURES_PER_FRAGMENT", C, "SQ:27 SQ:0"},
    {17, "ALU / Vertex", "ALU_PER_VERTEX", C, "SQ:22 SQ:53"},
    {18, "ALU / Fragment", "ALU_PER_FRAGMENT", C, "SQ:26 SQ:0"},
    {19, "% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", P, "SQ:26 SQ:22"},
    {20, "% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", P, "SQ:26 SQ:22"},
    {21, "% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", P, "SQ:26 SQ:22 RBBM:1"},
    {22, "GPU Memory Stats", "METRIC_UNDEFINED", L, ""},
    {23, "Texture Vertex Memory Read BW (MB/s)", "TEXTURE_VERTEX_MEMORY_READ_BW", R, "MH:35"},
    {24, "Vertex Index Memory Read (Bytes/sec)", "VERTEX_INDEX_MEMORY_READ", R, "MH:30"},
    {25, "Command Memory Read BW (MB/s)", "COMMAND_MEMORY_READ_BW", R, "MH:21"},
    {26, "Command Memory Write BW (MB/s)", "COMMAND_MEMORY_WRITE_BW", R, "MH:230"},
    {27, "Total Memory Read BW (MB/s)", "READ_TOTAL", R, "MH:84"},
    {28, "Total Memory Write BW (MB/s)", "WRITE_TOTAL", R, "MH:102"},
};

// The same layout for family 300, with 48 rows. The block names and positions differ from family
// 200 even where the metric has the same key: % Busy reads RBBM:22 here and RBBM:1 there.
const RowSpec kF3xRows[] = {
    {0, "GPU General", "METRIC_UNDEFINED", L, ""},
    {1, "Clocks / Second", "CLOCKS_PER_SECOND", R, "CP:0"},
    {2, "% Busy", "PERCENT_BUSY", P, "RBBM:22 CP:0"},
    {3, "GPU % Utilization", "GPU_PERCENT_UTILIZATION", P, "RBBM:22"},
    {4, "GPU Stalls", "METRIC_UNDEFINED", L, ""},
    {5, "% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", P, "PC:9 RBBM:22"},
    {6, "% Texture Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", P, "SP:32 RBBM:22"},
    {7, "% GPU L1 Texture Cache Miss", "PERCENT_GPU_L1_TEXTURE_CACHE_MISS", P, "UCHE:5 RBBM:22"},
    {8, "% Texture L1 Miss", "PERCENT_TEXTURE_L1_MISS", P, "UCHE:5 TP:0"},
    {9, "% Texture L2 Miss", "PERCENT_TEXTURE_L2_MISS", P, "UCHE:0 UCHE:5"},
    {10, "Pixel Processing", "METRIC_UNDEFINED", L, ""},
    {11, "Pixel Writes/Second", "PIXEL_WRITES_PER_SECOND", R, "HLSQ:6"},
    {12, "Primitive Processing", "METRIC_UNDEFINED", L, ""},
    {13, "Pre-clipped Polygons/Second", "PRE_CLIPPED_POLYGONS_PER_SECOND", R, "TSE:0"},
    {14, "% Prims Trivially Rejected", "PERCENT_PRIMS_TRIVIALLY_REJECTED", P, "TSE:3 TSE:0"},
    {15, "% Prims Clipped", "PERCENT_PRIMS_CLIPPED", P, "TSE:11 TSE:0"},
    {16, "Average Vertices / Polygon", "AVERAGE_VERTICES_PER_POLYGON", C, "HLSQ:7 PC:8 TSE:0"},
    {17, "Average Polygon Area", "AVERAGE_POLYGON_AREA", C, "HLSQ:6 TSE:9"},
    {18, "Reused Vertices / Second", "REUSED_VERTICES_PER_SECOND", R, "PC:8"},
    {19, "GPU Shader Processing", "METRIC_UNDEFINED", L, ""},
    {20, "% Shaders Busy", "PERCENT_SHADERS_BUSY", P, "SP:35 RBBM:22"},
    {21, "Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", R, "HLSQ:7"},
    {22, "Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", R, "HLSQ:6"},
    {23, "Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", R, "SP:9 SP:8"},
    {24, "Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", R, "SP:13 SP:14 SP:15"},
    {25, "Fragment ALU Instructions / Sec (Full)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_FULL", R, "SP:14"},
    {26, "Fragment ALU Instructions / Sec (Half)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_HALF", R, "SP:15"},
    {27, "Fragment EFU Instructions / Second", "FRAGMENT_EFU_INSTRUCTIONS_PER_SECOND", R, "SP:13"},
    {28, "Textures / Vertex", "TEXTURES_PER_VERTEX", C, "SP:6 HLSQ:7"},
    {29, "Textures / Fragment", "TEXTURES_PER_FRAGMENT", C, "SP:11 HLSQ:5"},
    {30, "ALU / Vertex", "ALU_PER_VERTEX", C, "SP:9 HLSQ:7"},
    {31, "ALU / Fragment", "ALU_PER_FRAGMENT", C, "SP:14 SP:15 HLSQ:5"},
    {32, "% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", P, "SP:9 SP:14 SP:15"},
    {33, "% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", P, "SP:9 SP:14 SP:15"},
    {34, "% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", P, "SP:9 SP:14 SP:15 SP:35"},
    {35, "% Shader EFU Capacity Utilized", "PERCENT_SHADER_EFU_CAPACITY_UTILIZED", P, "SP:30 SP:35"},
    {36, "% Nearest Filtered", "PERCENT_NEAREST_FILTERED", P, "TP:9 SP:11"},
    {37, "% Linear Filtered", "PERCENT_LINEAR_FILTERED", P, "TP:10 SP:11"},
    {38, "% Anisotropic Filtered", "PERCENT_ANISOTROPIC_FILTERED", P, "TP:12 SP:11"},
    {39, "% Non-Base Level Textures", "PERCENT_NON_BASE_LEVEL_TEXTURES", P, "TP:21 TP:22"},
    {40, "GPU Memory Stats", "METRIC_UNDEFINED", L, ""},
    {41, "Texture Memory Read BW (Bytes/Second)", "TEXTURE_MEMORY_READ_BW", R, "UCHE:0"},
    {42, "Vertex Memory Read (Bytes/Second)", "VERTEX_MEMORY_READ", R, "UCHE:1"},
    {43, "Vertex Index Memory Read (Bytes/sec)", "VERTEX_INDEX_MEMORY_READ", R, "VBIF:44"},
    {44, "Read Total (Bytes/sec)", "READ_TOTAL", R, "VBIF:63"},
    {45, "Write Total (Bytes/sec)", "WRITE_TOTAL", R, "VBIF:84"},
    {46, "Avg Bytes / Fragment", "AVG_BYTES_PER_FRAGMENT", C, "UCHE:0 HLSQ:6"},
    {47, "Avg Bytes / Vertex", "AVG_BYTES_PER_VERTEX", C, "UCHE:1 HLSQ:7"},
};

// "<block>:<position>" of each input. Family-300 hardware ids have gaps, so the position is not the id.
std::string Inputs(const Metric& m) {
  std::string out;
  for (const core::Countable* c : m.countables) {
    // The countable is looked up by address in its own block, so the result is its place in the
    // list whatever its id says. One that is missing from its block would come out with the list's
    // size as its position.
    size_t position = 0;
    while (position < c->block->countables.size() && c->block->countables[position] != c) ++position;
    out += (out.empty() ? "" : " ") + c->block->name + ":" + std::to_string(position);
  }
  return out;
}

// A family-200 backend: the catalogue lists no countables for this family, so the blocks the rows read
// are made to measure.
struct F2xCatalogue {
  explicit F2xCatalogue(uint32_t device = 2) : backend(core::DeviceID(device)) {
    // Each count is one more than the highest position a row reads in that block: TCF:21 needs 22
    // countables, SQ:53 needs 54 and MH:230 needs 231. A new row that reads further must raise the
    // count, or its input will not exist.
    const std::pair<const char*, uint32_t> blocks[] = {{"CP", 1},  {"RBBM", 2}, {"TCF", 22},
                                                       {"SQ", 54}, {"L2", 3},   {"MH", 231}};
    for (const auto& b : blocks) backend.add(b.first, b.second);
  }
  // Runs the family's definition directly, without loadProfile()'s choice by device, so that a
  // refusal comes from the family itself.
  bool define() { return hwl::F2x(metrics).defineMetrics(); }
  Metric& at(core::MetricID id) { return *metrics.getMetric(id); }

  // Must stay ahead of metrics, which is constructed with a reference to it and destroyed before
  // it.
  TestMonitor backend;
  hwl::MetricsMonitor metrics{backend};
};

// A family-300 backend with the catalogue's blocks and countables of kernel groups 0 to 14.
struct F3xCatalogue {
  // A name passed as without leaves that block out, which gives a backend where some metrics have
  // no inputs.
  explicit F3xCatalogue(uint32_t device, uint32_t maxGpuFreq = 0, const char* without = nullptr)
      : backend(core::DeviceID(device), maxGpuFreq) {
    for (core::BlockID group = 0; group < 15; ++group) {
      auto* block = new core::Block(group, backend.getDeviceId(), false);
      block->initDefaultCountables(backend.getDeviceId(), TAVOModeKERNEL);
      block->numCounters = 8;
      if (without != nullptr && block->name == without) {
        // This block is not handed to the backend, so it has to be freed here.
        delete block;
        continue;
      }
      backend.addBlock(block);
    }
  }
  bool define() { return hwl::F3x(metrics).defineMetrics(); }
  Metric& at(core::MetricID id) { return *metrics.getMetric(id); }

  // Declared first for the same reason as in F2xCatalogue: metrics refers to it for its whole
  // life.
  TestMonitor backend;
  hwl::MetricsMonitor metrics{backend};
};

// Formulas evaluate in double precision in the order written, so a result may sit an ulp or two away.
void ExpectClose(double actual, double expected, const std::string& what) {
  // The tolerance is relative above 1 and absolute below it. For 1472 it is about 1.5e-9, and for
  // an expected 0 it is 1e-12 where a purely relative one would be 0.
  EXPECT_NEAR(actual, expected, 1e-12 * std::fmax(1.0, std::fabs(expected))) << what;
}

void ExpectRows(hwl::MetricsMonitor& metrics, const RowSpec* rows, size_t n, const char* const* descriptions) {
  // The count is checked first because the loop dereferences the metric of every row. A failure
  // here leaves this helper, but the calling test carries on.
  ASSERT_EQ(metrics.numMetrics(), n);
  for (size_t i = 0; i < n; ++i) {
    const RowSpec& row = rows[i];
    SCOPED_TRACE(row.name);
    const Metric& m = *metrics.getMetric(row.id);
    EXPECT_EQ(m.id, row.id);
    EXPECT_EQ(m.name, row.name);
    EXPECT_EQ(m.key, row.key);
    EXPECT_EQ(m.type, row.type);
    EXPECT_EQ(Inputs(m), row.inputs);
    EXPECT_EQ(m.description, descriptions[i]);
    // Headings have a status of their own and count neither as available nor as invalid.
    EXPECT_EQ(m.status, row.type == L ? Metric::LABEL : Metric::AVAILABLE);
  }
}

TEST(F2xProfile, Rows) {
  F2xCatalogue cat;
  ASSERT_TRUE(cat.define());
  ExpectRows(cat.metrics, kF2xRows, sizeof(kF2xRows) / sizeof(kF2xRows[0]), hwl::desc::kF2x);
  EXPECT_TRUE(cat.metrics.validateMetrics());
}

TEST(F3xProfile, Rows) {
  // Devices 7, 12 and 13 differ in their factors, as the PerDeviceFactors test shows, but must
  // have identical rows, inputs and texts.
  for (uint32_t device : {7u, 12u, 13u}) {
    SCOPED_TRACE(device);
    F3xCatalogue cat(device);
    ASSERT_TRUE(cat.define());
    ExpectRows(cat.metrics, kF3xRows, sizeof(kF3xRows) / sizeof(kF3xRows[0]), hwl::desc::kF3x);
  }
}

// Texts that are easy to "tidy": double blanks, a missing parenthesis, a unit the value does not have.
TEST(ProfileDescriptions, KeptAsWritten) {
  EXPECT_EQ(std::string(hwl::desc::kF3x[45]), "Total number of bytes written by  the GPU to memory, per second.");
  EXPECT_EQ(std::string(hwl::desc::kF3x[15]).substr(0, 70),
            "Percentage of primitives clipped by the GPU (where new primitives are ");
  EXPECT_NE(std::string(hwl::desc::kF3x[15]).find("generated.\nFor a"), std::string::npos);
  EXPECT_NE(std::string(hwl::desc::kF2x[2]).find("is not.  For a typical"), std::string::npos);
  // These compare addresses, not characters: both families must point at the same shared text, so
  // an equal copy in one of the tables would fail.
  EXPECT_EQ(hwl::desc::kF3x[4], hwl::desc::kF2x[3]);
  EXPECT_EQ(hwl::desc::kF3x[43], hwl::desc::kF2x[24]);
}

TEST(F2xProfile, WithoutCatalogueCountablesEveryMetricIsInvalid) {
  // A plain monitor with catalogue blocks is used here in place of F2xCatalogue, whose hand-made
  // countables would hide the case.
  core::PerformanceMonitor backend;
  backend.setDeviceId(core::DeviceID(4));
  for (core::BlockID group = 0; group < 30; ++group) {
    auto* block = new core::Block(group, backend.getDeviceId(), false);
    block->initDefaultCountables(backend.getDeviceId(), TAVOModeKERNEL);
    backend.addBlock(block);
  }
  hwl::MetricsMonitor metrics{backend};
  // Loading fails because no metric can be computed, yet all 29 rows are defined and can be
  // inspected. A refused device, by contrast, leaves no rows at all.
  EXPECT_FALSE(metrics.loadProfile());
  ASSERT_EQ(metrics.numMetrics(), 29u);
  for (const RowSpec& row : kF2xRows) {
    EXPECT_EQ(metrics.getMetric(row.id)->status, row.type == L ? Metric::LABEL : Metric::INVALID) << row.name;
  }
  EXPECT_FALSE(metrics.validateMetrics());
}

TEST(F2xProfile, Formulas) {
  F2xCatalogue cat;
  ASSERT_TRUE(cat.define());
  // The memory counts are chosen to give round megabytes. MH:35 is 65536, times 16 is 1048576
  // bytes, or 1 MB; MH:30 gives 2 MB, which over 0.5 s is 4 MB/s. The write counter MH:230 holds
  // 1048576 already and is divided without the 16.
  cat.backend.sample({{"CP:0", 2000},  {"RBBM:1", 1000}, {"TCF:21", 400}, {"SQ:53", 60},  {"SQ:27", 20},
                      {"L2:2", 50},    {"SQ:0", 10},     {"SQ:22", 30},   {"SQ:23", 5},   {"SQ:26", 90},
                      {"MH:35", 65536}, {"MH:30", 131072}, {"MH:21", 65536}, {"MH:230", 1048576},
                      {"MH:84", 65536}, {"MH:102", 2097152}});
  // Row 6 is half the ratio 400 / 1000, so 20 %. Rows 4 and 5 split it by fetches, where SQ:27
  // counts double: 20 becomes the 40 set against SQ:53's 60. SQ:0 and SQ:22 stand for 16 units
  // each in the rates, so row 9 is 10 * 16 / 2 = 80 and row 17 is 30 * 16 / 60 = 8. Row 18 needs
  // no such factor, because it would appear above and below the line.
  struct Case {
    core::MetricID id;
    double dt, expected;
  } cases[] = {
      {1, 0.5, 4000},
      {2, 1, 50},
      {4, 1, 20 * 0.6},  // the L1 miss share of vertex fetches: 60 / (60 + 40)
      {5, 1, 20 * 0.4},
      {6, 1, 20},
      {7, 1, 5},
      {9, 2, 80},
      {12, 2, 80},
      {13, 1, 30 * 16 + 5},
      {14, 1, 90 * 16 + 20},
      {15, 1, 5 * 4 / 60.0},
      {16, 1, 2},
      {17, 1, 8},
      {18, 1, 9},
      {19, 1, 75},
      {20, 1, 25},
      {21, 1, 24},  // twice the ratio (90 + 30) / 1000
      // Read counters are scaled by 16 to bytes, write counters are not; all six yield MB/s.
      {23, 1, 1},
      {24, 0.5, 4},
      {25, 1, 1},
      {26, 1, 1},
      {27, 2, 0.5},
      {28, 1, 2},
  };
  for (const Case& c : cases) ExpectClose(cat.at(c.id).getValue(c.dt), c.expected, cat.at(c.id).name);
  // The two stall rows divide the L1 miss figure between them, so together they must give exactly
  // row 6.
  EXPECT_DOUBLE_EQ(cat.at(4).getValue(1) + cat.at(5).getValue(1), cat.at(6).getValue(1));
  // No shader work at all: the share of time is 0 / 0.
  cat.backend.sample({{"SQ:26", 0}, {"SQ:22", 0}});
  // The formula does not replace an undefined share with 0, so callers must be ready for NaN when
  // both counters are zero.
  EXPECT_TRUE(std::isnan(cat.at(19).getValue(1)));
  EXPECT_TRUE(std::isnan(cat.at(20).getValue(1)));
}

// Sampled inputs that exercise every per-device factor: a on row 6, b on rows 7 and 20, c on rows 9,
// 41 and 46, the capacity D on row 34.
void SampleFactorInputs(TestMonitor& backend) {
  // The raw ratios are easy to follow: SP:32 / RBBM:22 is 0.8, UCHE:5 / RBBM:22 is 0.4, SP:35 /
  // RBBM:22 is 1 and UCHE:0 / UCHE:5 is 1.6. Whatever separates a result from these is the
  // formula's constant or the device's factor.
  backend.sample({{"SP:32", 800}, {"RBBM:22", 1000}, {"UCHE:5", 400}, {"UCHE:0", 640}, {"SP:35", 1000},
                  {"SP:9", 100}, {"SP:14", 200}, {"SP:15", 300}, {"HLSQ:6", 64}});
}

TEST(F3xProfile, PerDeviceFactors) {
  // On row 6 the 0.8 becomes 40 % with a factor of 0.5 and 10 % with 0.125. On row 7 the 0.4 is
  // taken whole or by a quarter, and row 20 uses that same factor. Rows 9, 41 and 46 are 1.15
  // times larger on devices 12 and 13. Row 34 adds 100 * 4 + 200 * 4 + 300 * 2 = 1800 and divides
  // by SP:35 times 16, or times 32 on device 13.
  struct Case {
    uint32_t device;
    core::MetricID id;
    double expected;
  } cases[] = {
      {7, 6, 40},      {12, 6, 10},     {13, 6, 10},      //
      {8, 7, 40},      {12, 7, 10},     {13, 7, 10},      //
      {9, 9, 10},      {12, 9, 11.5},   {13, 9, 11.5},    //
      {10, 20, 100},   {12, 20, 25},    {13, 20, 25},     //
      {7, 34, 11.25},  {12, 34, 11.25}, {13, 34, 5.625},  // 1800 over 16000, 16000 and 32000
      {7, 41, 1280},   {12, 41, 1472},  {13, 41, 1472},   // dt = 2
      {7, 46, 40},     {12, 46, 46},    {13, 46, 46},     //
  };
  for (const Case& c : cases) {
    F3xCatalogue cat(c.device);
    ASSERT_TRUE(cat.define());
    SampleFactorInputs(cat.backend);
    // The interval of 2 s affects just the rate in row 41, 640 * 4 / 2 = 1280; the other rows are
    // ratios in which time cancels out.
    ExpectClose(cat.at(c.id).getValue(2.0), c.expected, cat.at(c.id).name + " on device " + std::to_string(c.device));
  }
}

// Each catalogue computes with its own device's factors, whichever was defined last.
TEST(F3xProfile, CataloguesKeepTheirOwnFactors) {
  F3xCatalogue first(7), second(13);
  // Both profiles are defined before either is evaluated. If the factors were shared between
  // catalogues, the second definition would overwrite the first one's and row 6 would read 10 on
  // both.
  ASSERT_TRUE(first.define());
  ASSERT_TRUE(second.define());
  SampleFactorInputs(first.backend);
  SampleFactorInputs(second.backend);
  EXPECT_DOUBLE_EQ(first.at(6).getValue(1), 40);
  EXPECT_DOUBLE_EQ(second.at(6).getValue(1), 10);
  EXPECT_DOUBLE_EQ(first.at(34).getValue(1), 11.25);
  EXPECT_DOUBLE_EQ(second.at(34).getValue(1), 5.625);
}

TEST(F3xProfile, Formulas) {
  F3xCatalogue cat(8);
  ASSERT_TRUE(cat.define());
  // Inputs are named by position, and each has a value that keeps the expected results short. The
  // values stay in place until a later sample() names the same input again.
  cat.backend.sample({{"CP:0", 4000},  {"RBBM:22", 1000}, {"PC:9", 250},  {"PC:8", 30},   {"TP:0", 800},
                      {"UCHE:5", 400}, {"TSE:0", 100},    {"TSE:3", 25},  {"TSE:11", 110}, {"TSE:9", 10},
                      {"HLSQ:7", 270}, {"HLSQ:6", 640},   {"HLSQ:5", 80}, {"SP:8", 10},   {"SP:9", 20},
                      {"SP:13", 5},    {"SP:14", 40},     {"SP:15", 80},  {"SP:6", 27},   {"SP:11", 160},
                      {"SP:30", 50},   {"SP:35", 1000},   {"TP:9", 64},   {"TP:10", 320}, {"TP:12", 256},
                      {"TP:21", 30},   {"TP:22", 120},    {"UCHE:1", 27}, {"VBIF:44", 4}, {"VBIF:63", 8},
                      {"VBIF:84", 2}});
  // Many counts stand for four units: row 23 is (20 + 10) * 4 and row 42 is 27 * 4 / 3. SP:15
  // weighs half as much as SP:14 in combined work, so row 24 adds 80 * 2 but row 26, on its own,
  // gives 80 * 4. Row 31 is (40 + 80 / 2) / 80 = 1, and rows 32 and 33 set that same 80 against
  // 20. The filter rows take a quarter of the ratio: 64 / 160 / 4 is 10 %. The VBIF rows multiply
  // by 16.
  struct Case {
    core::MetricID id;
    double dt, expected;
  } cases[] = {
      {1, 2, 2000},
      {2, 1, 25},
      {5, 1, 25},
      {8, 1, 50},
      {11, 2, 320},
      {13, 0.5, 200},
      {14, 1, 25},
      {15, 1, 10},  // 110 primitives after clipping out of 100: 10 % more
      {16, 1, 3},   // (270 + 30) / 100
      {17, 1, 64},
      {18, 1, 30},
      {23, 1, 120},
      {24, 1, 5 * 4 + (40 * 4 + 2 * 80)},
      {25, 2, 80},
      {26, 1, 320},
      {27, 1, 20},
      {28, 1, 0.4},
      {29, 1, 2},
      {30, 1, 20 * 4 / 270.0},
      {31, 1, 1},
      {32, 1, 80},  // fragment work 80 against vertex work 20
      {33, 1, 20},
      {35, 1, 5},
      {36, 1, 10},
      {37, 1, 50},
      {38, 1, 40},
      {39, 1, 75},  // the share of TP[22] that TP[21] does not cover
      {42, 3, 36},
      {43, 1, 64},
      {44, 2, 64},
      {45, 1, 32},
      {47, 1, 0.4},
  };
  for (const Case& c : cases) ExpectClose(cat.at(c.id).getValue(c.dt), c.expected, cat.at(c.id).name);

  // Nothing busy: the rows that divide by RBBM[22] are unbounded or undefined, % Busy is 0.
  cat.backend.sample({{"RBBM:22", 0}});
  for (core::MetricID id : {5u, 6u, 7u, 20u}) {
    EXPECT_FALSE(std::isfinite(cat.at(id).getValue(1))) << cat.at(id).name;
  }
  // Row 2 has RBBM:22 above the line and divides by CP:0, which still holds 4000 from the first
  // sample, so it gives 0 and not NaN.
  EXPECT_DOUBLE_EQ(cat.at(2).getValue(1), 0);
}

// The hardware numbers UCHE's countables with gaps: position 5 is countable 8. The metric still reads the
// countable it declared.
TEST(F3xProfile, InputsWhoseIdIsNotTheirPosition) {
  F3xCatalogue cat(7);
  ASSERT_TRUE(cat.define());
  Metric& miss = cat.at(8);  // UCHE[5] / TP[0]
  // Guards the premise of the test: were id and position equal, mixing them up would go unnoticed.
  ASSERT_EQ(miss.getCountable(0)->getId(), 8u);
  // The sample is addressed by position, so the value lands on the countable with id 8. A metric
  // that took its 5 for an id would not see the 30 and would miss the 50 %.
  cat.backend.sample({{"UCHE:5", 30}, {"TP:0", 60}});
  EXPECT_DOUBLE_EQ(miss.getValue(1), 50);
  EXPECT_DOUBLE_EQ(miss.getValue(1, {1, 4}), 25);
}

TEST(F3xProfile, UtilizationUsesTheClockCeilingOfItsDefinition) {
  F3xCatalogue cat(12, 500000000);
  ASSERT_TRUE(cat.metrics.loadProfile());
  // The ceiling is raised after the profile was loaded and must have no effect: 250 million clocks
  // in 1 s against the original 500 million is 50 %, while the new ceiling would give 25 %. In
  // half a second the same clocks reach 100 %.
  cat.backend.setMaxGpuFreq(1000000000);
  cat.backend.sample({{"RBBM:22", 250000000}});
  EXPECT_DOUBLE_EQ(cat.at(3).getValue(1), 50);
  EXPECT_DOUBLE_EQ(cat.at(3).getValue(0.5), 100);
}

TEST(F3xProfile, UtilizationWithoutAClockCeilingStaysAvailable) {
  F3xCatalogue cat(9);
  ASSERT_EQ(cat.backend.getMaxGpuFreq(), 0);  // no override, no frequency node here
  ASSERT_TRUE(cat.metrics.loadProfile());
  // A ceiling of 0 does not make the row invalid; it shows up in the value instead. 10 clocks over
  // 0 is infinite and 0 over 0 is NaN, so a caller cannot rely on the status alone for a finite
  // number.
  EXPECT_EQ(cat.at(3).status, Metric::AVAILABLE);
  EXPECT_EQ(Inputs(cat.at(3)), "RBBM:22");
  cat.backend.sample({{"RBBM:22", 10}});
  EXPECT_TRUE(std::isinf(cat.at(3).getValue(1)));
  cat.backend.sample({{"RBBM:22", 0}});
  EXPECT_TRUE(std::isnan(cat.at(3).getValue(1)));
}

TEST(F3xProfile, AMissingBlockInvalidatesItsRowsOnly) {
  F3xCatalogue cat(10, 0, "VBIF");
  // One missing block does not make loading fail, in contrast to the family-200 case above where
  // no row was usable.
  ASSERT_TRUE(cat.metrics.loadProfile());
  ASSERT_EQ(cat.metrics.numMetrics(), 48u);
  for (const RowSpec& row : kF3xRows) {
    // Matches rows 43, 44 and 45, the ones with a VBIF input. They stay in the list as invalid, so
    // the ids of the rows after them do not move.
    const bool readsVbif = std::string(row.inputs).find("VBIF") != std::string::npos;
    const Metric::Validation expected = row.type == L ? Metric::LABEL : readsVbif ? Metric::INVALID : Metric::AVAILABLE;
    EXPECT_EQ(cat.at(row.id).status, expected) << row.name;
  }
  // A row whose inputs exist can still be activated, although validation of the catalogue as a
  // whole fails because of the invalid rows.
  EXPECT_TRUE(cat.metrics.addActiveMetric(cat.at(1)));
  EXPECT_FALSE(cat.metrics.validateMetrics());
}

TEST(FamilyProfiles, DevicesOutsideTheFamilyAreRefused) {
  // The blocks are the same for every device number, so the number alone decides. Device 3 is
  // refused although 2, 4 and 5 belong to the family: membership is not one unbroken range.
  for (uint32_t device : {0u, 1u, 3u, 6u, 7u, 14u}) {
    F2xCatalogue cat(device);
    EXPECT_FALSE(cat.define()) << device;
    // The refusal has to come before the first row is added, or a half-defined profile would
    // remain.
    EXPECT_EQ(cat.metrics.numMetrics(), 0u) << device;
  }
  // 6 and 14 lie just outside the family, and 11 is a gap within it, between 10 and 12.
  for (uint32_t device : {0u, 2u, 6u, 11u, 14u, 33u}) {
    F3xCatalogue cat(device);
    EXPECT_FALSE(cat.define()) << device;
    EXPECT_EQ(cat.metrics.numMetrics(), 0u) << device;
  }
}

TEST(FamilyProfiles, LoadProfileFindsTheFamilyOfTheDevice) {
  // Here the device number picks the family. A number that belongs to neither gives false and an
  // empty list, even though the blocks for family 200 are present.
  struct Case {
    uint32_t device;
    bool loaded;
    size_t rows;
  } cases[] = {{2, true, 29}, {5, true, 29}, {1, false, 0}, {3, false, 0}, {6, false, 0}, {44, false, 0}};
  for (const Case& c : cases) {
    F2xCatalogue cat(c.device);
    EXPECT_EQ(cat.metrics.loadProfile(), c.loaded) << c.device;
    EXPECT_EQ(cat.metrics.numMetrics(), c.rows) << c.device;
  }
  for (uint32_t device : {7u, 13u}) {
    F3xCatalogue cat(device);
    EXPECT_TRUE(cat.metrics.loadProfile()) << device;
    EXPECT_EQ(cat.metrics.numMetrics(), 48u) << device;
    // Loading again keeps the one profile.
    EXPECT_TRUE(cat.metrics.loadProfile()) << device;
    EXPECT_EQ(cat.metrics.numMetrics(), 48u) << device;
  }
  // Device 11 has a full family-300 set of blocks and is still not matched to a family.
  F3xCatalogue unknown(11);
  EXPECT_FALSE(unknown.metrics.loadProfile());
  EXPECT_EQ(unknown.metrics.numMetrics(), 0u);
}

}  // namespace
