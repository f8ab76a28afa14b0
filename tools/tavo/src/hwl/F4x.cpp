// The family-400 metric profile. Every device of the family shares the rows; the factors below scale the
// counts of the blocks whose width (shader processors, texture units, bus width) differs per device.
#include "tools/tavo/src/hwl/F4x.h"

#include <stddef.h>

#include <iterator>
#include <vector>

#include "tools/tavo/src/hwl/Label.h"
#include "tools/tavo/src/hwl/MetricRow.h"
#include "tools/tavo/src/hwl/ProfileDescriptions.h"
#include "tools/tavo/src/hwl/ProfileFactors.h"
#include "tools/tavo/src/hwl/SharedDescriptions.h"

namespace hwl {
namespace {

// D is the shader capacity denominator SP[35] / dDiv × dMul (a multiplier of 0.5 or 0.25 is written as
// its exact divisor).
struct Factors {
  // The id is matched against the table twice: by HasFactors when the profile is set up and by
  // DeviceFactors when a formula runs.
  core::DeviceID::e_DeviceID device;
  // a divides SP 32 and UCHE 5, and b divides SP 35. u is the number of bytes per count for the
  // UCHE reads. q scales the fragment counts HLSQ 5 and HLSQ 6, and r scales the VBIF totals.
  double a, b, u, q, r, dDiv, dMul;
};

// Capacity per SP 35 count, dMul / dDiv, comes to 32 for devices 14 and 15, 128 / 2 = 64 for 16,
// 128 / 4 = 32 for 17 and 256 / 4 = 64 for 18. Device 17 is the one entry whose q is not 1.
const Factors kFactors[] = {
    {14, 4, 1, 16, 1, 1, 1, 32},
    {15, 4, 1, 32, 1, 1, 1, 32},
    {16, 8, 2, 32, 1, 2, 2, 128},
    {17, 16, 4, 32, 1.0625, 2, 4, 128},
    {18, 16, 4, 32, 1, 2, 4, 256},
};

// Takes the device from the metric, so formulas need no captured state. The gate in defineMetrics
// uses the same table.
const Factors& F(const FormulaMetric& m) { return DeviceFactors(kFactors, m.device()); }

double ClocksPerSecond(const FormulaMetric& m, double dt) { return m.in("CP", 0) / dt; }
// The extra 0.9999 keeps the result just below 100: equal counts give 99.99. The F2x and F3x
// versions have no such factor.
double PercentBusy(const FormulaMetric& m, double) { return m.in("RBBM", 22) / m.in("CP", 0) * 0.9999 * 100; }
double GPUPercentUtilization(const FormulaMetric& m, double dt) {
  // Relates busy clocks to the most the interval could hold at top frequency, so unlike
  // PercentBusy it drops when the GPU runs at a lower clock.
  return m.in("RBBM", 22) / (m.maxGpuFreq() * dt) * 100;
}
double PercentVertexFetchStall(const FormulaMetric& m, double) { return m.in("PC", 9) / m.in("RBBM", 22) * 100; }
double PercentTextureFetchStall(const FormulaMetric& m, double) {
  return m.in("SP", 32) / F(m).a / m.in("RBBM", 22) * 100;
}
double PercentGPUL1TextureCacheMiss(const FormulaMetric& m, double) {
  // Divides by a, where F3x divides the same counter by its b. On device 16, UCHE 5 = 1600 becomes
  // 200, which is 20 percent of RBBM 22 = 1000.
  return m.in("UCHE", 5) / F(m).a / m.in("RBBM", 22) * 100;
}
double PercentTextureL1Miss(const FormulaMetric& m, double) { return m.in("UCHE", 5) / m.in("TP", 0) * 100; }
double PercentTextureL2Miss(const FormulaMetric& m, double) {
  // u takes the place of the 4 × c used in F3x. UCHE 0 = 20 and UCHE 5 = 100 give 640 / 6400 = 10
  // percent where u is 32, and 5 percent on device 14, where it is 16.
  return m.in("UCHE", 0) * F(m).u / (m.in("UCHE", 5) * 64) * 100;
}
double PercentStalledOnSystemMemory(const FormulaMetric& m, double) {
  return m.in("UCHE", 15) / m.in("RBBM", 22) * 100;
}
double PreClippedPolygonsPerSecond(const FormulaMetric& m, double dt) { return m.in("TSE", 0) / dt; }
double PercentPrimsTriviallyRejected(const FormulaMetric& m, double) {
  return m.in("TSE", 3) / m.in("TSE", 0) * 100;
}
double PercentPrimsClipped(const FormulaMetric& m, double) { return (m.in("TSE", 11) / m.in("TSE", 0) - 1) * 100; }
// Counts the shaded vertices alone; F3x also adds the reused ones of PC 8, so the two families'
// values are not directly comparable.
double AverageVerticesPerPolygon(const FormulaMetric& m, double) { return m.in("HLSQ", 7) / m.in("TSE", 0); }
double ReusedVerticesPerSecond(const FormulaMetric& m, double dt) { return m.in("PC", 8) / dt; }
// On device 17, HLSQ 6 = 1600 is corrected to 1700, so with TSE 9 = 100 the area is 17 and not 16.
double AveragePolygonArea(const FormulaMetric& m, double) { return m.in("HLSQ", 6) * F(m).q / m.in("TSE", 9); }
double PercentShadersBusy(const FormulaMetric& m, double) {
  return m.in("SP", 35) / F(m).b / m.in("RBBM", 22) * 100;
}
double VerticesShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("HLSQ", 7) / dt; }
double FragmentsShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("HLSQ", 6) / dt * F(m).q; }
double VertexInstructionsPerSecond(const FormulaMetric& m, double dt) {
  return (m.in("SP", 8) + m.in("SP", 9)) / dt * 4;
}
double FragmentInstructionsPerSecond(const FormulaMetric& m, double dt) {
  // The same weights as in F3x: 4 for SP 13 and SP 14, and 2 for SP 15, whose own row uses 4.
  // Dividing each term by dt first changes nothing but rounding.
  return m.in("SP", 13) / dt * 4 + m.in("SP", 14) / dt * 4 + 2 * (m.in("SP", 15) / dt);
}
double FragmentALUInstructionsPerSecFull(const FormulaMetric& m, double dt) { return m.in("SP", 14) / dt * 4; }
double FragmentALUInstructionsPerSecHalf(const FormulaMetric& m, double dt) { return m.in("SP", 15) / dt * 4; }
double FragmentEFUInstructionsPerSecond(const FormulaMetric& m, double dt) { return m.in("SP", 13) / dt * 4; }
double TexturesPerVertex(const FormulaMetric& m, double) { return m.in("SP", 6) * 4 / m.in("HLSQ", 7); }
double TexturesPerFragment(const FormulaMetric& m, double) {
  // q belongs to the fragment count, so it sits inside the divisor. Moved outside the brackets it
  // would multiply the result instead of dividing it.
  return m.in("SP", 11) / (m.in("HLSQ", 5) * F(m).q);
}
double ALUPerVertex(const FormulaMetric& m, double) {
  // Adds SP 10 at half the weight of SP 9: SP 9 = 100, SP 10 = 40 and HLSQ 7 = 120 give (80 + 400)
  // / 120 = 4. The time and capacity formulas below leave SP 10 out.
  return (2 * m.in("SP", 10) + m.in("SP", 9) * 4) / m.in("HLSQ", 7);
}
double ALUPerFragment(const FormulaMetric& m, double) {
  // Two half-precision instructions count as one full one. The same sum is written out again in
  // both time-shading formulas, so a new weight has to reach all of them.
  return (m.in("SP", 14) + m.in("SP", 15) * 0.5) / (m.in("HLSQ", 5) * F(m).q);
}
double EFUPerFragment(const FormulaMetric& m, double) { return m.in("SP", 13) / (m.in("HLSQ", 5) * F(m).q); }
// The vertex count SP 8 is scaled by 4, as in VertexInstructionsPerSecond, while EFUPerFragment
// takes SP 13 unscaled.
double EFUPerVertex(const FormulaMetric& m, double) { return m.in("SP", 8) * 4 / m.in("HLSQ", 7); }
double PercentFullPixelQuads(const FormulaMetric& m, double) {
  // A quad has four pixels, so HLSQ 5 × 4 is the most HLSQ 6 could reach: 300 against 100 quads
  // gives 75 percent. q is absent because it would scale both counts and cancel.
  return m.in("HLSQ", 6) / (m.in("HLSQ", 5) * 4) * 100;
}
double PercentTimeShadingFragments(const FormulaMetric& m, double) {
  // SP 14 = 200 and SP 15 = 200 make 300 units; with SP 9 = 100 fragments get 75 percent.
  double fragments = m.in("SP", 14) + m.in("SP", 15) * 0.5;
  return fragments / (m.in("SP", 9) + fragments) * 100;
}
double PercentTimeShadingVertices(const FormulaMetric& m, double) {
  // Must use the same denominator as PercentTimeShadingFragments, or the two rows stop adding up
  // to 100.
  return m.in("SP", 9) / (m.in("SP", 9) + (m.in("SP", 14) + m.in("SP", 15) * 0.5)) * 100;
}
double PercentShaderALUCapacityUtilized(const FormulaMetric& m, double) {
  // SP 35 = 1000 allows 1000 / 4 × 128 = 32000 units on device 17 and 64000 on device 18.
  double capacity = m.in("SP", 35) / F(m).dDiv * F(m).dMul;
  // Weights of 4, 4 and 2 keep half-precision work at half value, in step with the 0.5 used
  // elsewhere. A load of 16000 units is 50 percent on device 17 and 25 on device 18.
  return (m.in("SP", 9) * 4 + m.in("SP", 14) * 4 + 2 * m.in("SP", 15)) / capacity * 100;
}
// Both counts come from the SP block and no factor is applied, here or in PercentTimeEFUsWorking.
double PercentTimeALUsWorking(const FormulaMetric& m, double) { return m.in("SP", 29) / m.in("SP", 35) * 100; }
double PercentTimeEFUsWorking(const FormulaMetric& m, double) { return m.in("SP", 30) / m.in("SP", 35) * 100; }
// The filter rows read other TP indices than F3x does (2, 3, 5, 14 and 15 here), so the formulas
// of the two families cannot be swapped.
double PercentNearestFiltered(const FormulaMetric& m, double) { return m.in("TP", 2) / (m.in("SP", 11) * 4) * 100; }
double PercentLinearFiltered(const FormulaMetric& m, double) { return m.in("TP", 3) / (m.in("SP", 11) * 4) * 100; }
double PercentAnisotropicFiltered(const FormulaMetric& m, double) {
  return m.in("TP", 5) / (m.in("SP", 11) * 4) * 100;
}
double PercentNonBaseLevelTextures(const FormulaMetric& m, double) {
  return (m.in("TP", 15) - m.in("TP", 14)) / m.in("TP", 15) * 100;
}
// One count is 16 × r bytes: 16 on devices 14 and 15, 32 on devices 16 to 18. WriteTotal scales
// alike.
double ReadTotal(const FormulaMetric& m, double dt) { return m.in("VBIF", 63) * 16 * F(m).r / dt; }
double WriteTotal(const FormulaMetric& m, double dt) { return m.in("VBIF", 84) * 16 * F(m).r / dt; }
// u turns the count into bytes, and the vertex and SP reads below use it too. The same conversion
// is in the L2 miss and average bytes formulas.
double TextureMemoryReadBW(const FormulaMetric& m, double dt) { return m.in("UCHE", 0) / dt * F(m).u; }
double VertexMemoryRead(const FormulaMetric& m, double dt) { return m.in("UCHE", 1) / dt * F(m).u; }
double SPMemoryRead(const FormulaMetric& m, double dt) { return m.in("UCHE", 4) / dt * F(m).u; }
double AvgBytesPerFragment(const FormulaMetric& m, double) {
  // Both factors apply: u makes bytes of the numerator, q corrects the fragments.
  // AvgBytesPerVertex has no q, since vertex counts are not scaled by it.
  return m.in("UCHE", 0) * F(m).u / (m.in("HLSQ", 6) * F(m).q);
}
double AvgBytesPerVertex(const FormulaMetric& m, double) { return m.in("UCHE", 1) * F(m).u / m.in("HLSQ", 7); }

using namespace rows;

// The text promises the 2-to-1 weighting that ALUPerFragment applies with its 0.5, so the two must
// change together.
constexpr const char* kALUPerFragment =
    "Average number of scalar fragment shader ALU instructions issued per shaded fragment, expressed as full "
    "precision ALUs (2 mediump = 1 fullp).\nIncludes interpolation instruction. Does not include vertex shader "
    "instructions.";
constexpr const char* kFullPixelQuads = "Percentage of full 2x2 Pixel 'quads'.";

// The position of a row matters here: kRowsMissingOnDevice17 addresses rows by index, headings
// included. Adding, removing or moving a row ahead of those entries means adjusting that list.
std::vector<MetricRow> Rows() {
  namespace d = desc;
  // Texts are picked by index from the F2x and F3x tables where they are shared, so the indices
  // follow those tables and not the row positions: reused vertices is row 16 but uses kF3x[18].
  return {
      {"GPU General", kNone, LABEL, d::kF2x[0], {}, nullptr},
      {"Clocks / Second", "CLOCKS_PER_SECOND", RATE, d::kF2x[1], {{"CP", 0}}, ClocksPerSecond},
      {"% Busy", "PERCENT_BUSY", PERCENT, d::kF2x[2], {{"RBBM", 22}, {"CP", 0}}, PercentBusy},
      {"GPU % Utilization", "GPU_PERCENT_UTILIZATION", PERCENT, d::kF3x[3], {{"RBBM", 22}}, GPUPercentUtilization},
      {"GPU Stalls", kNone, LABEL, d::kF2x[3], {}, nullptr},
      {"% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", PERCENT, d::kF4xVertexFetchStall,
       {{"PC", 9}, {"RBBM", 22}}, PercentVertexFetchStall},
      {"% Texture Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", PERCENT, d::kF4xTextureFetchStall,
       {{"SP", 32}, {"RBBM", 22}}, PercentTextureFetchStall},
      {"% GPU L1 Texture Cache Miss", "PERCENT_GPU_L1_TEXTURE_CACHE_MISS", PERCENT, d::kF3x[7],
       {{"RBBM", 22}, {"UCHE", 5}}, PercentGPUL1TextureCacheMiss},
      {"% Texture L1 Miss", "PERCENT_TEXTURE_L1_MISS", PERCENT, d::kF3x[8], {{"UCHE", 5}, {"TP", 0}},
       PercentTextureL1Miss},
      {"% Texture L2 Miss", "PERCENT_TEXTURE_L2_MISS", PERCENT, d::kF3x[9], {{"UCHE", 0}, {"UCHE", 5}},
       PercentTextureL2Miss},
      {"% Stalled on System Memory", "PERCENT_STALLED_ON_SYSTEM_MEMORY", PERCENT, d::kF4xStalledOnSystemMemory,
       {{"UCHE", 15}, {"RBBM", 22}}, PercentStalledOnSystemMemory},
      {"Primitive Processing", kNone, LABEL, d::kF3x[12], {}, nullptr},
      {"Pre-clipped Polygons/Second", "PRE_CLIPPED_POLYGONS_PER_SECOND", RATE, d::kF3x[13], {{"TSE", 0}},
       PreClippedPolygonsPerSecond},
      {"% Prims Trivially Rejected", "PERCENT_PRIMS_TRIVIALLY_REJECTED", PERCENT, d::kF3x[14],
       {{"TSE", 3}, {"TSE", 0}}, PercentPrimsTriviallyRejected},
      {"% Prims Clipped", "PERCENT_PRIMS_CLIPPED", PERCENT, d::kF3x[15], {{"TSE", 11}, {"TSE", 0}},
       PercentPrimsClipped},
      {"Average Vertices / Polygon", "AVERAGE_VERTICES_PER_POLYGON", COUNT, d::kF3x[16], {{"HLSQ", 7}, {"TSE", 0}},
       AverageVerticesPerPolygon},
      {"Reused Vertices / Second", "REUSED_VERTICES_PER_SECOND", RATE, d::kF3x[18], {{"PC", 8}},
       ReusedVerticesPerSecond},
      {"Average Polygon Area", "AVERAGE_POLYGON_AREA", COUNT, d::kF3x[17], {{"HLSQ", 6}, {"TSE", 9}},
       AveragePolygonArea},
      {"GPU Shader Processing", kNone, LABEL, d::kF2x[10], {}, nullptr},
      {"% Shaders Busy", "PERCENT_SHADERS_BUSY", PERCENT, d::kF3x[20], {{"SP", 35}, {"RBBM", 22}},
       PercentShadersBusy},
      {"Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", RATE, d::kF2x[11], {{"HLSQ", 7}},
       VerticesShadedPerSecond},
      {"Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", RATE, d::kF2x[12], {{"HLSQ", 6}},
       FragmentsShadedPerSecond},
      {"Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", RATE, d::kF2x[13], {{"SP", 8}, {"SP", 9}},
       VertexInstructionsPerSecond},
      {"Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", RATE, d::kF2x[14],
       {{"SP", 13}, {"SP", 14}, {"SP", 15}}, FragmentInstructionsPerSecond},
      {"Fragment ALU Instructions / Sec (Full)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_FULL", RATE, d::kF3x[25],
       {{"SP", 14}}, FragmentALUInstructionsPerSecFull},
      {"Fragment ALU Instructions / Sec (Half)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_HALF", RATE, d::kF3x[26],
       {{"SP", 15}}, FragmentALUInstructionsPerSecHalf},
      {"Fragment EFU Instructions / Second", "FRAGMENT_EFU_INSTRUCTIONS_PER_SECOND", RATE, d::kF3x[27],
       {{"SP", 13}}, FragmentEFUInstructionsPerSecond},
      {"Textures / Vertex", "TEXTURES_PER_VERTEX", COUNT, d::kF2x[15], {{"HLSQ", 7}, {"SP", 6}}, TexturesPerVertex},
      {"Textures / Fragment", "TEXTURES_PER_FRAGMENT", COUNT, d::kF2x[16], {{"SP", 11}, {"HLSQ", 5}},
       TexturesPerFragment},
      {"ALU / Vertex", "ALU_PER_VERTEX", COUNT, d::kF2x[17], {{"SP", 10}, {"HLSQ", 7}, {"SP", 9}}, ALUPerVertex},
      {"ALU / Fragment", "ALU_PER_FRAGMENT", COUNT, kALUPerFragment, {{"SP", 14}, {"SP", 15}, {"HLSQ", 5}},
       ALUPerFragment},
      {"EFU / Fragment", "EFU_PER_FRAGMENT", COUNT, d::kF4xEFUPerFragment, {{"SP", 13}, {"HLSQ", 5}},
       EFUPerFragment},
      {"EFU / Vertex", "EFU_PER_VERTEX", COUNT, d::kF4xEFUPerVertex, {{"HLSQ", 7}, {"SP", 8}}, EFUPerVertex},
      {"% Full Pixel Quads", "PERCENT_FULL_PIXEL_QUADS", PERCENT, kFullPixelQuads, {{"HLSQ", 6}, {"HLSQ", 5}},
       PercentFullPixelQuads},
      {"% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", PERCENT, d::kF4xTimeShadingFragments,
       {{"SP", 14}, {"SP", 9}, {"SP", 15}}, PercentTimeShadingFragments},
      {"% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", PERCENT, d::kF4xTimeShadingVertices,
       {{"SP", 9}, {"SP", 14}, {"SP", 15}}, PercentTimeShadingVertices},
      {"% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", PERCENT, d::kF2x[21],
       {{"SP", 35}, {"SP", 9}, {"SP", 14}, {"SP", 15}}, PercentShaderALUCapacityUtilized},
      {"% Time ALUs Working", "PERCENT_TIME_ALUS_WORKING", PERCENT, d::kF4xTimeALUsWorking, {{"SP", 35}, {"SP", 29}},
       PercentTimeALUsWorking},
      {"% Time EFUs Working", "PERCENT_TIME_EFUS_WORKING", PERCENT, d::kF4xTimeEFUsWorking, {{"SP", 35}, {"SP", 30}},
       PercentTimeEFUsWorking},
      {"% Nearest Filtered", "PERCENT_NEAREST_FILTERED", PERCENT, d::kF3x[36], {{"TP", 2}, {"SP", 11}},
       PercentNearestFiltered},
      {"% Linear Filtered", "PERCENT_LINEAR_FILTERED", PERCENT, d::kF3x[37], {{"SP", 11}, {"TP", 3}},
       PercentLinearFiltered},
      {"% Anisotropic Filtered", "PERCENT_ANISOTROPIC_FILTERED", PERCENT, d::kF3x[38], {{"SP", 11}, {"TP", 5}},
       PercentAnisotropicFiltered},
      {"% Non-Base Level Textures", "PERCENT_NON_BASE_LEVEL_TEXTURES", PERCENT, d::kF3x[39], {{"TP", 15}, {"TP", 14}},
       PercentNonBaseLevelTextures},
      {"GPU Memory Stats", kNone, LABEL, d::kF2x[22], {}, nullptr},
      {"Read Total (Bytes/sec)", "READ_TOTAL", RATE, d::kF3x[44], {{"VBIF", 63}}, ReadTotal},
      {"Write Total (Bytes/sec)", "WRITE_TOTAL", RATE, d::kF3x[45], {{"VBIF", 84}}, WriteTotal},
      {"Texture Memory Read BW (Bytes/Second)", "TEXTURE_MEMORY_READ_BW", RATE, d::kF3x[41], {{"UCHE", 0}},
       TextureMemoryReadBW},
      {"Vertex Memory Read (Bytes/Second)", "VERTEX_MEMORY_READ", RATE, d::kF3x[42], {{"UCHE", 1}},
       VertexMemoryRead},
      {"SP Memory Read (Bytes/Second)", "SP_MEMORY_READ", RATE, d::kF4xSPMemoryRead, {{"UCHE", 4}}, SPMemoryRead},
      {"Avg Bytes / Fragment", "AVG_BYTES_PER_FRAGMENT", COUNT, d::kF3x[46], {{"UCHE", 0}, {"HLSQ", 6}},
       AvgBytesPerFragment},
      {"Avg Bytes / Vertex", "AVG_BYTES_PER_VERTEX", COUNT, d::kF3x[47], {{"UCHE", 1}, {"HLSQ", 7}},
       AvgBytesPerVertex},
  };
}

// Device 17 lacks the vertex-reuse and the four texture-filter rows; the rows after them move up.
constexpr core::DeviceID::e_DeviceID kDeviceWithoutFilterRows = 17;
// Zero-based positions in Rows(): 16 is "Reused Vertices / Second", and 39 to 42 run from "%
// Nearest Filtered" to "% Non-Base Level Textures". The list must stay in ascending order, because
// defineMetrics walks it backwards.
constexpr size_t kRowsMissingOnDevice17[] = {16, 39, 40, 41, 42};

}  // namespace

bool F4x::defineMetrics() {
  if (!HasFactors(kFactors, device)) return false;
  // A fresh list on each call, so the erasures below affect this catalogue and no other.
  std::vector<MetricRow> rows = Rows();
  if (device.id() == kDeviceWithoutFilterRows) {
    // Erases from the highest index down, so the positions still to come remain valid. Going
    // forward, removing row 16 would move "% Linear Filtered" into position 39, and the wrong rows
    // would go. Of the 51 rows, 46 are left.
    for (auto it = std::rbegin(kRowsMissingOnDevice17); it != std::rend(kRowsMissingOnDevice17); ++it)
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  // Must come after the erasures, so that the rows device 17 lacks are never handed to the
  // monitor.
  AddProfileRows(*monitor, rows);
  return true;
}

}  // namespace hwl
