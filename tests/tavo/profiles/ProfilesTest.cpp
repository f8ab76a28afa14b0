// The family-400, -500 and -600 metric profiles: the rows each device gets, the formulas on known inputs,
// the per-device factors each catalogue keeps, and the devices each family refuses.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/hwl/F4x.h"
#include "tools/tavo/src/hwl/F5x.h"
#include "tools/tavo/src/hwl/F6x.h"
#include "tools/tavo/src/hwl/Metric.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"

namespace {

// An offline backend with the family's default blocks, and a catalogue over it.
struct Catalogue {
  // The defaults suit tests that look at rows, or at formulas that need no clock ceiling. A
  // ceiling of 0 stands for "not known", and the family-600 utilization row then comes out
  // invalid.
  explicit Catalogue(uint32_t device, TAVOMode mode = TAVOModeGL, uint32_t maxGpuFreq = 0) {
    backend.setDeviceId(core::DeviceID(device));
    backend.setMode(mode);
    backend.setMaxGpuFreq(maxGpuFreq);
    // Runs last because the default blocks depend on the device and mode set above, for example in
    // the name of the family-600 bus block. The catalogue still has no rows at this point; they
    // come from define() or from loadProfile().
    backend.initDefaultBlocks();
  }
  // Calls the family's profile directly instead of going through loadProfile(), so that a test
  // sees the profile's own result. The profile object is a temporary that is gone on return, so
  // the rows left in metrics have to stay usable without it.
  bool define() {
    uint32_t family = backend.getDeviceId().family();
    if (family == 400) return hwl::F4x(metrics).defineMetrics();
    if (family == 500) return hwl::F5x(metrics).defineMetrics();
    // Every family value other than 400 and 500 lands here, so an unsupported one is left for F6x
    // to refuse.
    return hwl::F6x(metrics).defineMetrics();
  }
  size_t size() const { return metrics.numMetrics(); }
  // The cast selects the lookup by id rather than the one by text. The result is dereferenced
  // without a null test, so id must be below size(); the row test asserts the size before it calls
  // this.
  hwl::Metric& at(size_t id) { return *metrics.getMetric(static_cast<core::MetricID>(id)); }

  // backend has to stay declared before metrics, which is built over it. Members are destroyed in
  // reverse order, so the metrics go first, while the blocks that their countables point into
  // still exist.
  core::PerformanceMonitor backend;
  hwl::MetricsMonitor metrics{backend};
};

// Joins the specs of a metric's inputs with single blanks, in the order in which the metric holds
// them: two inputs give "RBBM:22 CP:0". A metric without inputs gives an empty string, which is
// what the heading rows and the invalid family-600 utilization row have.
std::string Inputs(const hwl::Metric& m) {
  std::string out;
  for (const core::Countable* c : m.countables) out += (out.empty() ? "" : " ") + c->getCntSpec();
  return out;
}

// These fill the type column of the tables. An L row there is a heading: it has no inputs, and its
// key is the shared "METRIC_UNDEFINED", so headings are told apart by id and not by key.
constexpr auto L = core::Value::LABEL;
constexpr auto C = core::Value::COUNT;
constexpr auto R = core::Value::RATE;
constexpr auto P = core::Value::PERCENT;

struct ExpectedRow {
  // In the three family tables the id equals the row's position, counted from 0. ExpectedRows()
  // relies on this when it replaces rows for device 41, so a row inserted in the middle means
  // renumbering the ones after it.
  uint32_t id;
  const char* name;
  const char* key;
  core::Value::Type type;
  const char* inputs;  // "<block>:<countable>" in declaration order
};

// The order of the inputs is part of what is checked, and it follows no common pattern: row 6
// names RBBM:22 last, row 7 names it first. Values are passed to getValue() in the same order, so
// swapping two inputs here also changes the meaning of the formula cases below.
const ExpectedRow kF4xRows[] = {
    {0, "GPU General", "METRIC_UNDEFINED", L, ""},
    {1, "Clocks / Second", "CLOCKS_PER_SECOND", R, "CP:0"},
    {2, "% Busy", "PERCENT_BUSY", P, "RBBM:22 CP:0"},
    {3, "GPU % Utilization", "GPU_PERCENT_UTILIZATION", P, "RBBM:22"},
    {4, "GPU Stalls", "METRIC_UNDEFINED", L, ""},
    {5, "% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", P, "PC:9 RBBM:22"},
    {6, "% Texture Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", P, "SP:32 RBBM:22"},
    {7, "% GPU L1 Texture Cache Miss", "PERCENT_GPU_L1_TEXTURE_CACHE_MISS", P, "RBBM:22 UCHE:5"},
    {8, "% Texture L1 Miss", "PERCENT_TEXTURE_L1_MISS", P, "UCHE:5 TP:0"},
    {9, "% Texture L2 Miss", "PERCENT_TEXTURE_L2_MISS", P, "UCHE:0 UCHE:5"},
    {10, "% Stalled on System Memory", "PERCENT_STALLED_ON_SYSTEM_MEMORY", P, "UCHE:15 RBBM:22"},
    {11, "Primitive Processing", "METRIC_UNDEFINED", L, ""},
    {12, "Pre-clipped Polygons/Second", "PRE_CLIPPED_POLYGONS_PER_SECOND", R, "TSE:0"},
    {13, "% Prims Trivially Rejected", "PERCENT_PRIMS_TRIVIALLY_REJECTED", P, "TSE:3 TSE:0"},
    {14, "% Prims Clipped", "PERCENT_PRIMS_CLIPPED", P, "TSE:11 TSE:0"},
    {15, "Average Vertices / Polygon", "AVERAGE_VERTICES_PER_POLYGON", C, "HLSQ:7 TSE:0"},
    {16, "Reused Vertices / Second", "REUSED_VERTICES_PER_SECOND", R, "PC:8"},
    {17, "Average Polygon Area", "AVERAGE_POLYGON_AREA", C, "HLSQ:6 TSE:9"},
    {18, "GPU Shader Processing", "METRIC_UNDEFINED", L, ""},
    {19, "% Shaders Busy", "PERCENT_SHADERS_BUSY", P, "SP:35 RBBM:22"},
    {20, "Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", R, "HLSQ:7"},
    {21, "Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", R, "HLSQ:6"},
    {22, "Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", R, "SP:8 SP:9"},
    {23, "Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", R, "SP:13 SP:14 SP:15"},
    {24, "Fragment ALU Instructions / Sec (Full)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_FULL", R, "SP:14"},
    {25, "Fragment ALU Instructions / Sec (Half)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_HALF", R, "SP:15"},
    {26, "Fragment EFU Instructions / Second", "FRAGMENT_EFU_INSTRUCTIONS_PER_SECOND", R, "SP:13"},
    {27, "Textures / Vertex", "TEXTURES_PER_VERTEX", C, "HLSQ:7 SP:6"},
    {28, "Textures / Fragment", "TEXTURES_PER_FRAGMENT", C, "SP:11 HLSQ:5"},
    {29, "ALU / Vertex", "ALU_PER_VERTEX", C, "SP:10 HLSQ:7 SP:9"},
    {30, "ALU / Fragment", "ALU_PER_FRAGMENT", C, "SP:14 SP:15 HLSQ:5"},
    {31, "EFU / Fragment", "EFU_PER_FRAGMENT", C, "SP:13 HLSQ:5"},
    {32, "EFU / Vertex", "EFU_PER_VERTEX", C, "HLSQ:7 SP:8"},
    {33, "% Full Pixel Quads", "PERCENT_FULL_PIXEL_QUADS", P, "HLSQ:6 HLSQ:5"},
    {34, "% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", P, "SP:14 SP:9 SP:15"},
    {35, "% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", P, "SP:9 SP:14 SP:15"},
    {36, "% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", P, "SP:35 SP:9 SP:14 SP:15"},
    {37, "% Time ALUs Working", "PERCENT_TIME_ALUS_WORKING", P, "SP:35 SP:29"},
    {38, "% Time EFUs Working", "PERCENT_TIME_EFUS_WORKING", P, "SP:35 SP:30"},
    {39, "% Nearest Filtered", "PERCENT_NEAREST_FILTERED", P, "TP:2 SP:11"},
    {40, "% Linear Filtered", "PERCENT_LINEAR_FILTERED", P, "SP:11 TP:3"},
    {41, "% Anisotropic Filtered", "PERCENT_ANISOTROPIC_FILTERED", P, "SP:11 TP:5"},
    {42, "% Non-Base Level Textures", "PERCENT_NON_BASE_LEVEL_TEXTURES", P, "TP:15 TP:14"},
    {43, "GPU Memory Stats", "METRIC_UNDEFINED", L, ""},
    {44, "Read Total (Bytes/sec)", "READ_TOTAL", R, "VBIF:63"},
    {45, "Write Total (Bytes/sec)", "WRITE_TOTAL", R, "VBIF:84"},
    {46, "Texture Memory Read BW (Bytes/Second)", "TEXTURE_MEMORY_READ_BW", R, "UCHE:0"},
    {47, "Vertex Memory Read (Bytes/Second)", "VERTEX_MEMORY_READ", R, "UCHE:1"},
    {48, "SP Memory Read (Bytes/Second)", "SP_MEMORY_READ", R, "UCHE:4"},
    {49, "Avg Bytes / Fragment", "AVG_BYTES_PER_FRAGMENT", C, "UCHE:0 HLSQ:6"},
    {50, "Avg Bytes / Vertex", "AVG_BYTES_PER_VERTEX", C, "UCHE:1 HLSQ:7"},
};
// Ids cannot be carried over from family 400. The added bus row 4 moves the old rows 4 to 32 up by
// one, and the absence of a "% Full Pixel Quads" row brings 34 to 50 back in step. Countable
// numbers differ as well: utilization reads RBBM:6 here and RBBM:22 there.
const ExpectedRow kF5xRows[] = {
    {0, "GPU General", "METRIC_UNDEFINED", L, ""},
    {1, "Clocks / Second", "CLOCKS_PER_SECOND", R, "CP:0"},
    {2, "% Busy", "PERCENT_BUSY", P, "RBBM:6 CP:0"},
    {3, "GPU % Utilization", "GPU_PERCENT_UTILIZATION", P, "RBBM:6"},
    {4, "GPU % Bus Busy", "GPU_PERCENT_BUS_BUSY", P, "RBBM:6 UCHE:1 VBIF:85"},
    {5, "GPU Stalls", "METRIC_UNDEFINED", L, ""},
    {6, "% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", P, "PC:2 RBBM:6"},
    {7, "% Texture Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", P, "SP:4 RBBM:6"},
    {8, "L1 Texture Cache Miss Per Pixel", "L1_TEXTURE_CACHE_MISS_PER_PIXEL", C, "HLSQ:8 TP:7"},
    {9, "% Texture L1 Miss", "PERCENT_TEXTURE_L1_MISS", P, "TP:7 TP:6"},
    {10, "% Texture L2 Miss", "PERCENT_TEXTURE_L2_MISS", P, "UCHE:4 UCHE:9"},
    {11, "% Stalled on System Memory", "PERCENT_STALLED_ON_SYSTEM_MEMORY", P, "UCHE:1 RBBM:6"},
    {12, "Primitive Processing", "METRIC_UNDEFINED", L, ""},
    {13, "Pre-clipped Polygons/Second", "PRE_CLIPPED_POLYGONS_PER_SECOND", R, "TSE:6"},
    {14, "% Prims Trivially Rejected", "PERCENT_PRIMS_TRIVIALLY_REJECTED", P, "TSE:8 TSE:6"},
    {15, "% Prims Clipped", "PERCENT_PRIMS_CLIPPED", P, "TSE:9 TSE:6"},
    {16, "Average Vertices / Polygon", "AVERAGE_VERTICES_PER_POLYGON", C, "PC:26 TSE:6"},
    {17, "Reused Vertices / Second", "REUSED_VERTICES_PER_SECOND", R, "PC:20"},
    {18, "Average Polygon Area", "AVERAGE_POLYGON_AREA", C, "HLSQ:8 TSE:14"},
    {19, "GPU Shader Processing", "METRIC_UNDEFINED", L, ""},
    {20, "% Shaders Busy", "PERCENT_SHADERS_BUSY", P, "SP:0 TP:0 RBBM:6"},
    {21, "Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", R, "PC:26"},
    {22, "Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", R, "HLSQ:8"},
    {23, "Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", R, "SP:35 SP:36"},
    {24, "Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", R, "SP:40 SP:41 SP:42"},
    {25, "Fragment ALU Instructions / Sec (Full)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_FULL", R, "SP:41"},
    {26, "Fragment ALU Instructions / Sec (Half)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_HALF", R, "SP:42"},
    {27, "Fragment EFU Instructions / Second", "FRAGMENT_EFU_INSTRUCTIONS_PER_SECOND", R, "SP:40"},
    {28, "Textures / Vertex", "TEXTURES_PER_VERTEX", C, "PC:26 SP:33"},
    {29, "Textures / Fragment", "TEXTURES_PER_FRAGMENT", C, "SP:33 TP:10 HLSQ:8"},
    {30, "ALU / Vertex", "ALU_PER_VERTEX", C, "PC:26 SP:36"},
    {31, "ALU / Fragment", "ALU_PER_FRAGMENT", C, "SP:41 SP:42 HLSQ:8"},
    {32, "EFU / Fragment", "EFU_PER_FRAGMENT", C, "SP:40 HLSQ:8"},
    {33, "EFU / Vertex", "EFU_PER_VERTEX", C, "PC:26 SP:35"},
    {34, "% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", P, "SP:14 SP:15 HLSQ:8"},
    {35, "% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", P, "SP:14 SP:15 HLSQ:8"},
    {36, "% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", P, "SP:0 SP:36 SP:41 SP:42"},
    {37, "% Time ALUs Working", "PERCENT_TIME_ALUS_WORKING", P, "SP:0 SP:1"},
    {38, "% Time EFUs Working", "PERCENT_TIME_EFUS_WORKING", P, "SP:0 SP:2"},
    {39, "% Nearest Filtered", "PERCENT_NEAREST_FILTERED", P, "TP:29 TP:10"},
    {40, "% Linear Filtered", "PERCENT_LINEAR_FILTERED", P, "TP:10 TP:30"},
    {41, "% Anisotropic Filtered", "PERCENT_ANISOTROPIC_FILTERED", P, "TP:10 TP:32"},
    {42, "% Non-Base Level Textures", "PERCENT_NON_BASE_LEVEL_TEXTURES", P, "TP:10 TP:33"},
    {43, "GPU Memory Stats", "METRIC_UNDEFINED", L, ""},
    {44, "Read Total (Bytes/sec)", "READ_TOTAL", R, "VBIF:63"},
    {45, "Write Total (Bytes/sec)", "WRITE_TOTAL", R, "VBIF:84"},
    {46, "Texture Memory Read BW (Bytes/Second)", "TEXTURE_MEMORY_READ_BW", R, "UCHE:4"},
    {47, "Vertex Memory Read (Bytes/Second)", "VERTEX_MEMORY_READ", R, "UCHE:5"},
    {48, "SP Memory Read (Bytes/Second)", "SP_MEMORY_READ", R, "UCHE:8"},
    {49, "Avg Bytes / Fragment", "AVG_BYTES_PER_FRAGMENT", C, "UCHE:4 HLSQ:8"},
    {50, "Avg Bytes / Vertex", "AVG_BYTES_PER_VERTEX", C, "UCHE:5 PC:26"},
    {51, "GPU Preemption", "METRIC_UNDEFINED", L, ""},
    {52, "Preemptions / second", "PREEMPTIONS_PER_SECOND", R, "CP:20"},
    {53, "Avg Preemption Delay", "AVG_PREEMPTION_DELAY", C, "CP:21 CP:20 CP:0 RBBM:1"},
};
// Matches the family-500 order up to row 35; "% Time Compute" at 36 then moves the later rows up
// by one, so "Read Total" is 45 here and 44 there. The bus totals take two GBIF counters each,
// where family 500 takes a single VBIF counter.
const ExpectedRow kF6xRows[] = {
    {0, "GPU General", "METRIC_UNDEFINED", L, ""},
    {1, "Clocks / Second", "CLOCKS_PER_SECOND", R, "CP:0"},
    {2, "% Busy", "PERCENT_BUSY", P, "RBBM:6 CP:0"},
    {3, "GPU % Utilization", "GPU_PERCENT_UTILIZATION", P, "RBBM:6"},
    {4, "GPU % Bus Busy", "GPU_PERCENT_BUS_BUSY", P, "RBBM:6 UCHE:1 GBIF:34 GBIF:35 GBIF:46 GBIF:47"},
    {5, "GPU Stalls", "METRIC_UNDEFINED", L, ""},
    {6, "% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", P, "PC:2 RBBM:6"},
    {7, "% Texture Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", P, "SP:4 RBBM:6"},
    {8, "L1 Texture Cache Miss Per Pixel", "L1_TEXTURE_CACHE_MISS_PER_PIXEL", C, "HLSQ:8 TP:7"},
    {9, "% Texture L1 Miss", "PERCENT_TEXTURE_L1_MISS", P, "TP:7 TP:6"},
    {10, "% Texture L2 Miss", "PERCENT_TEXTURE_L2_MISS", P, "UCHE:4 UCHE:9"},
    {11, "% Stalled on System Memory", "PERCENT_STALLED_ON_SYSTEM_MEMORY", P, "UCHE:1 RBBM:6"},
    {12, "Primitive Processing", "METRIC_UNDEFINED", L, ""},
    {13, "Pre-clipped Polygons/Second", "PRE_CLIPPED_POLYGONS_PER_SECOND", R, "TSE:6"},
    {14, "% Prims Trivially Rejected", "PERCENT_PRIMS_TRIVIALLY_REJECTED", P, "TSE:8 TSE:6"},
    {15, "% Prims Clipped", "PERCENT_PRIMS_CLIPPED", P, "TSE:9 TSE:6"},
    {16, "Average Vertices / Polygon", "AVERAGE_VERTICES_PER_POLYGON", C, "PC:26 TSE:6"},
    {17, "Reused Vertices / Second", "REUSED_VERTICES_PER_SECOND", R, "PC:20"},
    {18, "Average Polygon Area", "AVERAGE_POLYGON_AREA", C, "HLSQ:8 TSE:14"},
    {19, "GPU Shader Processing", "METRIC_UNDEFINED", L, ""},
    {20, "% Shaders Busy", "PERCENT_SHADERS_BUSY", P, "SP:0 TP:0 RBBM:6"},
    {21, "Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", R, "PC:26"},
    {22, "Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", R, "HLSQ:8"},
    {23, "Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", R, "SP:34 SP:35"},
    {24, "Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", R, "SP:39 SP:40 SP:41"},
    {25, "Fragment ALU Instructions / Sec (Full)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_FULL", R, "SP:40"},
    {26, "Fragment ALU Instructions / Sec (Half)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_HALF", R, "SP:41"},
    {27, "Fragment EFU Instructions / Second", "FRAGMENT_EFU_INSTRUCTIONS_PER_SECOND", R, "SP:39"},
    {28, "Textures / Vertex", "TEXTURES_PER_VERTEX", C, "PC:26 SP:33"},
    {29, "Textures / Fragment", "TEXTURES_PER_FRAGMENT", C, "SP:33 TP:10 HLSQ:8"},
    {30, "ALU / Vertex", "ALU_PER_VERTEX", C, "PC:26 SP:35"},
    {31, "ALU / Fragment", "ALU_PER_FRAGMENT", C, "SP:40 SP:41 HLSQ:8"},
    {32, "EFU / Fragment", "EFU_PER_FRAGMENT", C, "SP:39 HLSQ:8"},
    {33, "EFU / Vertex", "EFU_PER_VERTEX", C, "PC:26 SP:34"},
    {34, "% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", P, "SP:74 SP:76 SP:78"},
    {35, "% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", P, "SP:74 SP:76 SP:78"},
    {36, "% Time Compute", "PERCENT_TIME_COMPUTE", P, "SP:74 SP:76 SP:78"},
    {37, "% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", P, "SP:0 SP:35 SP:40 SP:41"},
    {38, "% Time ALUs Working", "PERCENT_TIME_ALUS_WORKING", P, "SP:0 SP:1"},
    {39, "% Time EFUs Working", "PERCENT_TIME_EFUS_WORKING", P, "SP:0 SP:2"},
    {40, "% Nearest Filtered", "PERCENT_NEAREST_FILTERED", P, "TP:25 TP:10"},
    {41, "% Linear Filtered", "PERCENT_LINEAR_FILTERED", P, "TP:10 TP:26"},
    {42, "% Anisotropic Filtered", "PERCENT_ANISOTROPIC_FILTERED", P, "TP:10 TP:28"},
    {43, "% Non-Base Level Textures", "PERCENT_NON_BASE_LEVEL_TEXTURES", P, "TP:10 TP:29"},
    {44, "GPU Memory Stats", "METRIC_UNDEFINED", L, ""},
    {45, "Read Total (Bytes/sec)", "READ_TOTAL", R, "GBIF:34 GBIF:35"},
    {46, "Write Total (Bytes/sec)", "WRITE_TOTAL", R, "GBIF:46 GBIF:47"},
    {47, "Texture Memory Read BW (Bytes/Second)", "TEXTURE_MEMORY_READ_BW", R, "UCHE:4 CMP:7"},
    {48, "Vertex Memory Read (Bytes/Second)", "VERTEX_MEMORY_READ", R, "UCHE:5"},
    {49, "SP Memory Read (Bytes/Second)", "SP_MEMORY_READ", R, "UCHE:8"},
    {50, "Avg Bytes / Fragment", "AVG_BYTES_PER_FRAGMENT", C, "UCHE:4 HLSQ:8"},
    {51, "Avg Bytes / Vertex", "AVG_BYTES_PER_VERTEX", C, "UCHE:5 PC:26"},
    {52, "GPU Preemption", "METRIC_UNDEFINED", L, ""},
    {53, "Preemptions / second", "PREEMPTIONS_PER_SECOND", R, "CP:3"},
    {54, "Avg Preemption Delay", "AVG_PREEMPTION_DELAY", C, "CP:4 CP:3 CP:0 ALWAYSON:0"},
};

// Device 41 reads its bus rows from "VBIF"; everything else is as in the family table.
const ExpectedRow kF6xDevice41Rows[] = {
    {4, "GPU % Bus Busy", "GPU_PERCENT_BUS_BUSY", P, "RBBM:6 UCHE:1 VBIF:85"},
    {45, "Read Total (Bytes/sec)", "READ_TOTAL", R, "VBIF:63"},
    {46, "Write Total (Bytes/sec)", "WRITE_TOTAL", R, "VBIF:84"},
};

// Device 17 has no vertex-reuse and no texture-filter rows; the rows after them move up.
const uint32_t kF4xRowsMissingOnDevice17[] = {16, 39, 40, 41, 42};

// Builds the expected rows of one device from its family table. It works on copies, so the
// adjustments for devices 17 and 41 do not reach the shared tables or the next variant.
std::vector<ExpectedRow> ExpectedRows(uint32_t device) {
  std::vector<ExpectedRow> rows;
  uint32_t family = core::DeviceID(device).family();
  if (family == 400) {
    for (const ExpectedRow& row : kF4xRows) {
      bool missing = false;
      // Compares against the id from the family table, so this has to happen before the row is
      // renumbered. On devices other than 17 the flag stays false and the whole table is kept.
      for (uint32_t id : kF4xRowsMissingOnDevice17) missing |= device == 17 && row.id == id;
      if (missing) continue;
      rows.push_back(row);
      // The row is already in the vector, so its new id is the size minus one. On device 17, row
      // 17 becomes 16 once row 16 is dropped, and row 50 becomes 45 after all five are gone. Where
      // nothing is dropped, the id is unchanged.
      rows.back().id = static_cast<uint32_t>(rows.size() - 1);
    }
  } else if (family == 500) {
    rows.assign(std::begin(kF5xRows), std::end(kF5xRows));
  } else {
    rows.assign(std::begin(kF6xRows), std::end(kF6xRows));
    if (device == 41) {
      // Overwrites in place by using the id as an index, which works because the family table is
      // ordered by id without gaps. The count stays at 55, and only rows 4, 45 and 46 change.
      for (const ExpectedRow& row : kF6xDevice41Rows) rows[row.id] = row;
    }
  }
  return rows;
}

struct Variant {
  uint32_t device;
  TAVOMode mode;
  // The row count is written out by hand instead of being taken from the tables, so a row lost
  // from a table shows up. Device 17, for example, has 51 - 5 = 46.
  size_t rows;
};

// Each family's first and last device, the devices with row differences, and both numberings (the kernel
// numbering names the family-600 bus block "VBIF" until the profile renames it).
const Variant kVariants[] = {
    {14, TAVOModeGL, 51}, {17, TAVOModeGL, 46},     {17, TAVOModeKERNEL, 46}, {18, TAVOModeKERNEL, 51},
    {19, TAVOModeGL, 54}, {32, TAVOModeKERNEL, 54}, {33, TAVOModeGL, 55},     {33, TAVOModeKERNEL, 55},
    {41, TAVOModeGL, 55}, {41, TAVOModeKERNEL, 55}, {45, TAVOModeKERNEL, 55},
};

TEST(ProfileRows, EveryRowOfEveryDeviceVariant) {
  // Each variant gets its own catalogue, so no rows or renamed blocks carry over from the one
  // before. A failed ASSERT leaves the whole test, including the variants not yet reached; the
  // trace tells which one it was.
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(testing::Message() << "device " << v.device << " mode " << v.mode);
    // The ceiling must not be 0 here: the family-600 utilization row would then have no inputs and
    // the status INVALID, and row 3 would fail against its table entry.
    Catalogue cat(v.device, v.mode, 600000000);
    ASSERT_TRUE(cat.define());
    std::vector<ExpectedRow> expected = ExpectedRows(v.device);
    // The table is checked against the written count first, then the catalogue. Both have to hold
    // before the loop, because at() must not be called with an id beyond the last row.
    ASSERT_EQ(expected.size(), v.rows);
    ASSERT_EQ(cat.size(), v.rows);
    for (const ExpectedRow& row : expected) {
      SCOPED_TRACE(testing::Message() << "row " << row.id);
      const hwl::Metric& m = cat.at(row.id);
      // The row was fetched by its id, so this checks that the id stored in the metric agrees with
      // its place in the catalogue, also after the shift on device 17.
      EXPECT_EQ(m.id, row.id);
      EXPECT_EQ(m.name, row.name);
      EXPECT_EQ(m.key, row.key);
      EXPECT_EQ(m.type, row.type);
      EXPECT_EQ(Inputs(m), row.inputs);
      // Two different enums have a LABEL here: the value type decides whether the row is a
      // heading, and the metric status has to follow from it. A row with inputs must be available
      // as soon as it is defined, before any counter is read.
      EXPECT_EQ(m.status, row.type == L ? hwl::Metric::LABEL : hwl::Metric::AVAILABLE);
    }
  }
}

TEST(ProfileRows, Device17LookupsSeeTheShiftedIds) {
  Catalogue cat(17);
  ASSERT_TRUE(cat.define());
  // Row 17 of the family table, moved up by one because the vertex-reuse row before it is absent.
  EXPECT_EQ(cat.at(16).name, "Average Polygon Area");
  // The last row of the family table, 50, moved up by five. Together with the check above, this
  // covers the shift after the first gap and after the last one.
  EXPECT_EQ(cat.at(45).name, "Avg Bytes / Vertex");
  // An absent row must not be found at all, rather than be present with a status that says it is
  // unavailable.
  EXPECT_EQ(cat.metrics.getMetric(std::string("REUSED_VERTICES_PER_SECOND")), nullptr);
  EXPECT_EQ(cat.metrics.getMetric(std::string("% Nearest Filtered")), nullptr);
}

// Descriptions are shown as they are: the trailing blanks and the ones shared with other families matter.
TEST(ProfileRows, DescriptionsKeepTheirExactBytes) {
  struct Case {
    uint32_t device, id;
    const char* description;
  };
  // Wording that looks the same is not interchangeable. The L2 stall text ends in a blank on
  // devices 14 and 19 but in a full stop on device 33, and the vertex fetch text ends in three
  // blanks. Trimming or sharing these strings breaks the comparison.
  const Case cases[] = {
      {14, 5,
       "Percentage of clock cycles where the GPU cannot make any more requests for vertex data.\nA high value for "
       "this metric implies the GPU cannot get vertex data from memory fast enough, and rendering performance may "
       "be negatively affected.   "},
      {14, 10, "Percentage of cycles the L2 cache is stalled waiting for data from system memory "},
      {14, 33, "Percentage of full 2x2 Pixel 'quads'."},
      {19, 4, "Percentage of time the GPU's bus to system memory is busy."},
      {19, 11, "Percentage of cycles the L2 cache is stalled waiting for data from system memory "},
      {19, 45, "Total number of bytes written by the GPU to memory, per second."},
      {33, 4, "Approximate Percentage of time the GPU's bus to system memory is busy."},
      {33, 11, "Percentage of cycles the L2 cache is stalled waiting for data from system memory."},
      {33, 46, "Total number of bytes written by the GPU to memory, per second."},
      {33, 54, "Average time (us) from the preemption request to preemption start."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " row " << c.id);
    Catalogue cat(c.device);
    ASSERT_TRUE(cat.define());
    // Compares the whole text, so a difference in a single trailing blank is enough to fail.
    EXPECT_EQ(cat.at(c.id).description, c.description);
  }
}

// Ids 18 and 19 sit on either side of one border: F4x accepts 18 and F5x refuses it, while for 19
// it is the other way round. Widening one family's range by a single device is therefore caught.
TEST(ProfileRows, DevicesOutsideTheFamilyAreRefused) {
  struct Case {
    uint32_t device;
    uint32_t family;  // the profile to ask
  };
  // Neighbours of each family's range, the unused ids 23, 29 and 44, and the invalid id.
  const Case cases[] = {{13, 400}, {19, 400}, {0, 400},  {18, 500}, {23, 500}, {29, 500},
                        {33, 500}, {32, 600}, {44, 600}, {46, 600}, {0, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " family " << c.family);
    // The constructor runs for ids without a family too, so setting up the default blocks has to
    // cope with them before any profile is asked.
    Catalogue cat(c.device);
    // The profile is named by the case and not chosen by define(), which would pick it from the
    // device's own family and so would not put device 19 to F4x.
    bool defined = c.family == 400   ? hwl::F4x(cat.metrics).defineMetrics()
                   : c.family == 500 ? hwl::F5x(cat.metrics).defineMetrics()
                                     : hwl::F6x(cat.metrics).defineMetrics();
    EXPECT_FALSE(defined);
    // Returning false is not enough: a refusing profile must leave the catalogue empty, with no
    // rows from a definition that stopped halfway.
    EXPECT_EQ(cat.size(), 0u);
  }
}

// The family-600 rows read the bus block as "GBIF": the kernel numbering's "VBIF" blocks are renamed in
// the backend itself, except on device 41, which keeps "VBIF".
TEST(ProfileRows, Family600BusBlockNames) {
  struct Case {
    uint32_t device;
    TAVOMode mode;
    const char* bus;
    const char* busPower;
  };
  const Case cases[] = {{33, TAVOModeKERNEL, "GBIF", "GBIF_PWR"},
                        {33, TAVOModeGL, "GBIF", "GBIF_PWR"},
                        {41, TAVOModeKERNEL, "VBIF", "VBIF_PWR"},
                        {41, TAVOModeGL, "VBIF", "VBIF_PWR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " mode " << c.mode);
    Catalogue cat(c.device, c.mode);
    // The names are looked at only after this call, because in kernel mode the profile is what
    // renames the blocks. Before it, device 33 would still show "VBIF".
    ASSERT_TRUE(cat.define());
    EXPECT_TRUE(cat.backend.isBlockValid(c.bus));
    EXPECT_TRUE(cat.backend.isBlockValid(c.busPower));
    // Asks for the name that the device must not have. A null result shows that the rename
    // replaced the old name, rather than adding a second block beside it.
    EXPECT_EQ(cat.backend.getBlock(c.device == 41 ? "GBIF" : "VBIF"), nullptr);
  }
}

struct FormulaCase {
  uint32_t device;
  // Cases use the key because ids move between families and devices: READ_TOTAL is row 44 on
  // device 14, row 39 on device 17 and row 45 on device 33.
  const char* key;
  // The count has to match the row's inputs on that device. GPU_PERCENT_BUS_BUSY takes six values
  // on device 33, namely RBBM:6, UCHE:1 and four GBIF counters, but three on device 41, where one
  // VBIF counter stands in for the four.
  std::vector<uint64_t> values;  // the inputs in declaration order
  // The interval in seconds over which the counts were gathered. In the device 14 utilization
  // case, 250000000 cycles in 0.5 s are 500000000 per second, which is 100 % of the ceiling given
  // there.
  double dt;
  double expected;
  // The clock ceiling in cycles per second. It is non-zero only in the GPU_PERCENT_UTILIZATION
  // cases, since those compare a rate with it.
  uint32_t maxGpuFreq;
};

// Expected where a formula divides zero by zero, as when all inputs are 0. NaN compares unequal to
// itself, so the test needs a separate branch for it.
const double kNaN = std::nan("");
// Expected where a non-zero count is divided by zero. Infinity equals itself, so it passes through
// the ordinary comparison.
const double kInf = INFINITY;

// Many cases come in pairs that differ in one thing, the device or one count, to pin a factor or a
// branch. Bus busy is half the sum of UCHE:1 and the bus counters over RBBM:6: on device 33, (1000
// + 4 x 500) / 2 over 1000 is 1.5, shown as 100. The family-500 fragment share switches its input:
// 500 is above 4 x 100, so 500 / (500 + 300) is 62.5 %, while 300 is not, so 100 / (100 + 300) is
// 25 %.
const FormulaCase kFormulaCases[] = {
    // Family 400: factors multiply the counts themselves.
    {14, "PERCENT_BUSY", {1000, 1000}, 1, 99.99, 0},
    {14, "GPU_PERCENT_UTILIZATION", {250000000}, 0.5, 100, 500000000},
    {14, "PERCENT_TEXTURE_FETCH_STALL", {400, 1000}, 1, 10, 0},  // a = 4
    {18, "PERCENT_TEXTURE_FETCH_STALL", {400, 1000}, 1, 2.5, 0},  // a = 16
    {14, "PERCENT_PRIMS_CLIPPED", {150, 100}, 1, 50, 0},
    {17, "AVERAGE_POLYGON_AREA", {1600, 100}, 1, 17, 0},  // q = 1.0625
    {14, "AVERAGE_POLYGON_AREA", {1600, 100}, 1, 16, 0},
    {16, "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", {100, 400, 400, 800}, 1, 75, 0},  // D = SP[35] x 64
    {14, "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", {100, 400, 400, 800}, 1, 150, 0},  // D = SP[35] x 32: no clamp
    {14, "ALU_PER_VERTEX", {10, 100, 20}, 1, 1, 0},
    {14, "READ_TOTAL", {1000}, 2, 8000, 0},  // r = 1
    {16, "READ_TOTAL", {1000}, 2, 16000, 0},  // r = 2
    {14, "PERCENT_TIME_SHADING_FRAGMENTS", {0, 0, 0}, 1, kNaN, 0},
    // Family 500: percentages through percent(), which clamps only just above 100.
    {19, "PERCENT_SHADERS_BUSY", {300, 200, 1000}, 1, 30, 0},
    {24, "GPU_PERCENT_BUS_BUSY", {1000, 1020, 1020}, 1, 100, 0},  // 1.02: clamped
    {24, "GPU_PERCENT_BUS_BUSY", {1000, 1100, 1100}, 1, 110, 0},  // 1.1: not clamped
    {19, "GPU_PERCENT_UTILIZATION", {1020000000}, 1, 100, 1000000000},
    {19, "GPU_PERCENT_UTILIZATION", {500000000}, 1, 50, 1000000000},
    {19, "READ_TOTAL", {1000}, 2, 8000, 0},  // r = 1 before device 24
    {24, "READ_TOTAL", {1000}, 2, 16000, 0},
    {28, "READ_TOTAL", {1000}, 2, 8000, 0},
    {30, "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", {16, 64, 64, 128}, 1, 75, 0},  // D = SP[0] x 64
    {19, "PERCENT_TIME_SHADING_FRAGMENTS", {100, 300, 500}, 1, 62.5, 0},  // HLSQ[8] > 4 x SP[14]
    {19, "PERCENT_TIME_SHADING_FRAGMENTS", {100, 300, 300}, 1, 25, 0},  // else SP[14]
    {19, "PERCENT_TIME_SHADING_VERTICES", {100, 300, 300}, 1, 75, 0},
    {19, "AVG_PREEMPTION_DELAY", {300, 100, 6000, 19200}, 1, 1, 0},
    {19, "AVG_PREEMPTION_DELAY", {300, 0, 6000, 19200}, 1, kInf, 0},
    {19, "PREEMPTIONS_PER_SECOND", {100}, 2, 25, 0},
    // Family 600.
    {43, "PERCENT_SHADERS_BUSY", {600, 600, 100}, 1, 100, 0},  // SP side 100 against TP side 50
    {33, "PERCENT_SHADERS_BUSY", {200, 600, 1000}, 1, 60, 0},  // the texture side is busier
    {33, "GPU_PERCENT_BUS_BUSY", {1000, 1000, 500, 500, 500, 500}, 1, 100, 0},  // 1.5: capped, not 150
    {33, "GPU_PERCENT_BUS_BUSY", {1000, 1020, 255, 255, 255, 255}, 1, 100, 0},  // 1.02: capped
    {33, "GPU_PERCENT_BUS_BUSY", {1000, 500, 125, 125, 125, 125}, 1, 50, 0},
    {33, "GPU_PERCENT_BUS_BUSY", {0, 0, 0, 0, 0, 0}, 1, kNaN, 0},  // an idle bus is not 100 %
    {41, "GPU_PERCENT_BUS_BUSY", {1000, 1000, 1000}, 1, 100, 0},
    {41, "GPU_PERCENT_BUS_BUSY", {1000, 200, 200}, 1, 20, 0},
    {41, "GPU_PERCENT_BUS_BUSY", {0, 0, 0}, 1, kNaN, 0},
    {43, "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", {6, 48, 48, 96}, 1, 75, 0},  // D = SP[0] / 6 x 768
    {45, "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", {4, 768, 768, 1536}, 1, 600, 0},  // D = SP[0] x 384
    {33, "READ_TOTAL", {500, 500}, 1, 16000, 0},  // r = 1 on device 33
    {34, "READ_TOTAL", {500, 500}, 1, 32000, 0},
    {41, "READ_TOTAL", {1000}, 1, 32000, 0},
    {41, "WRITE_TOTAL", {1000}, 2, 16000, 0},
    {33, "PERCENT_TIME_COMPUTE", {300, 100, 100}, 1, 25, 0},
    {33, "PERCENT_TIME_SHADING_FRAGMENTS", {300, 100, 100}, 1, 50, 0},
    {33, "TEXTURE_MEMORY_READ_BW", {10, 20}, 2, 480, 0},
    {33, "AVG_PREEMPTION_DELAY", {300, 100, 6000, 19200}, 1, 1, 0},
    {42, "PERCENT_TIME_ALUS_WORKING", {100, 150}, 1, 50, 0},  // w = 3
    {33, "GPU_PERCENT_UTILIZATION", {300000000}, 1, 50, 600000000},
};

TEST(ProfileFormulas, KnownInputsGiveTheFormulasValue) {
  for (const FormulaCase& c : kFormulaCases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " " << c.key);
    // A new catalogue per case, since both the device factors and the ceiling have to be in place
    // before the rows are defined.
    Catalogue cat(c.device, TAVOModeGL, c.maxGpuFreq);
    ASSERT_TRUE(cat.define());
    hwl::Metric* m = cat.metrics.getMetric(std::string(c.key));
    // Stops before the dereference below if the device has no row with this key, for instance
    // after a misspelling in the table.
    ASSERT_NE(m, nullptr);
    // The counts are handed in directly, so the formula is tested without reading any counter.
    double value = m->getValue(c.dt, c.values);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(value)) << value;
    } else {
      // Allows a difference of a few units in the last place, so results such as 99.99 do not
      // depend on the order of the floating-point operations.
      EXPECT_DOUBLE_EQ(value, c.expected);
    }
  }
}

// Each catalogue computes with the factors of its own device, whichever catalogue was defined last.
TEST(ProfileFormulas, FactorsBelongToEachCatalogue) {
  struct Case {
    uint32_t first, second;
    const char* key;
    std::vector<uint64_t> values;
    double firstValue;
  };
  // Both devices of a pair belong to the same family and so run the same profile code with
  // different factors. For devices 14 and 18, 400 / (1000 x 4) is 10 % and 400 / (1000 x 16) is
  // 2.5 %.
  const Case cases[] = {
      {14, 18, "PERCENT_TEXTURE_FETCH_STALL", {400, 1000}, 10},
      {19, 30, "PERCENT_TEXTURE_FETCH_STALL", {400, 1000}, 40},
      {33, 43, "PERCENT_TEXTURE_FETCH_STALL", {400, 1000}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Both catalogues are alive together, and both are defined before either is evaluated. Factors
    // kept in one shared place would by then hold the second device's values.
    Catalogue first(c.first), second(c.second);
    ASSERT_TRUE(first.define());
    ASSERT_TRUE(second.define());
    EXPECT_DOUBLE_EQ(first.metrics.getMetric(std::string(c.key))->getValue(1, c.values), c.firstValue);
    // Guards the check above: if both devices gave the same result, the first value would not show
    // whose factors were used.
    EXPECT_NE(second.metrics.getMetric(std::string(c.key))->getValue(1, c.values), c.firstValue);
  }
}

// Without a known clock ceiling the family-600 utilization asks for no counter and is invalid at once; the
// profile still loads and never validates. Family 500 declares its input whatever the ceiling.
TEST(ProfileFormulas, UtilizationWithoutAClockCeiling) {
  Catalogue f6(33, TAVOModeGL, 0);
  // The missing ceiling affects one row and not the whole profile, so definition still succeeds
  // and the ids of the later rows stay as they are.
  ASSERT_TRUE(f6.define());
  EXPECT_EQ(f6.at(3).status, hwl::Metric::INVALID);
  EXPECT_TRUE(f6.at(3).countables.empty());

  // A fresh catalogue, because f6 already has its rows and loadProfile() defines them itself. This
  // is the path metricsapi_init() takes, although that function turns away a ceiling of 0 before
  // it gets so far.
  Catalogue loaded(33, TAVOModeGL, 0);
  EXPECT_TRUE(loaded.metrics.loadProfile());
  EXPECT_EQ(loaded.at(3).status, hwl::Metric::INVALID);
  // A single invalid row is enough to make validation fail, even though loading reported success.
  EXPECT_FALSE(loaded.metrics.validateMetrics());

  Catalogue f5(19, TAVOModeGL, 0);
  ASSERT_TRUE(f5.define());
  EXPECT_EQ(Inputs(f5.at(3)), "RBBM:6");
  EXPECT_EQ(f5.at(3).status, hwl::Metric::AVAILABLE);
  // 100 cycles over a ceiling of 0 give infinity. The clamp to 100 acts only just above 100, so it
  // leaves this value alone, and a caller has to expect a result that is not finite.
  EXPECT_EQ(f5.at(3).getValue(1, {100}), kInf);
}

}  // namespace
