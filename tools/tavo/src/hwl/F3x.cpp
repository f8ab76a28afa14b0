// The family-300 metric profile. Four factors differ between the devices of the family; each metric
// reads those of its own catalogue's device.
#include "tools/tavo/src/hwl/F3x.h"

#include <vector>

#include "tools/tavo/src/hwl/MetricRow.h"
#include "tools/tavo/src/hwl/ProfileFactors.h"
#include "tools/tavo/src/hwl/SharedDescriptions.h"

namespace hwl {
namespace {

// The shader capacity D is SP[35] × dScale × dMul.
struct Factors {
  // The key by which both HasFactors and DeviceFactors are given this table, so one entry per
  // device decides support and scaling alike.
  core::DeviceID::e_DeviceID device;
  // a divides SP 32 in the texture fetch stall. b divides UCHE 5 in the L1 miss row and SP 35 in
  // the shaders busy row. c corrects the byte count taken from UCHE 0. dScale and dMul appear just
  // as a product, in the ALU capacity.
  double a, b, c, dScale, dMul;
};

const Factors kFactors[] = {
    // device, a, b, c, dScale, dMul
    {7, 2, 1, 1, 1, 16},
    {8, 2, 1, 1, 1, 16},
    {9, 2, 1, 1, 1, 16},
    {10, 2, 1, 1, 1, 16},
    {12, 8, 4, 1.15, 0.25, 64},
    {13, 8, 4, 1.15, 0.25, 128},
};

// Looks the factors up from the metric at evaluation time, so the formulas can stay free functions
// with no state of their own. It depends on the device having an entry, which defineMetrics checks
// on the same table before it adds any row.
const Factors& F(const FormulaMetric& m) { return DeviceFactors(kFactors, m.device()); }

double ClocksPerSecond(const FormulaMetric& m, double dt) { return m.in("CP", 0) / dt; }
double PercentBusy(const FormulaMetric& m, double) { return m.in("RBBM", 22) / m.in("CP", 0) * 100; }
double GPUPercentUtilization(const FormulaMetric& m, double dt) {
  // Measures busy clocks against what the interval could hold at top frequency, while PercentBusy
  // measures them against the clocks that actually ran. At a lowered clock the GPU can be fully
  // busy there and half utilized here. maxGpuFreq and dt must use matching time units: 3 million
  // busy clocks in 0.01 s at 600 MHz give 50.
  return m.in("RBBM", 22) / (m.maxGpuFreq() * dt) * 100;
}
double PercentVertexFetchStall(const FormulaMetric& m, double) { return m.in("PC", 9) / m.in("RBBM", 22) * 100; }
double PercentTextureFetchStall(const FormulaMetric& m, double) {
  // Evaluated left to right: the count is first divided by a, then related to busy clocks. On
  // device 12, SP 32 = 4000 becomes 4000 / 8 = 500, and against RBBM 22 = 1000 that is 50 percent.
  return m.in("SP", 32) / F(m).a / m.in("RBBM", 22) * 100;
}
double PercentGPUL1TextureCacheMiss(const FormulaMetric& m, double) {
  // The same numerator as PercentTextureL1Miss, but related to busy clocks, so it needs the
  // per-device divisor; the other row relates UCHE 5 directly to TP 0.
  return m.in("UCHE", 5) / F(m).b / m.in("RBBM", 22) * 100;
}
double PercentTextureL1Miss(const FormulaMetric& m, double) { return m.in("UCHE", 5) / m.in("TP", 0) * 100; }
double PercentTextureL2Miss(const FormulaMetric& m, double) {
  // Bytes read, computed as in TextureMemoryReadBW, over 64 bytes for each UCHE 5 count. UCHE 0 =
  // 160 and UCHE 5 = 100 give 640 / 6400 = 10 percent with c = 1, and 11.5 with c = 1.15.
  return m.in("UCHE", 0) * 4 * F(m).c / (m.in("UCHE", 5) * 64) * 100;
}
double PixelWritesPerSecond(const FormulaMetric& m, double dt) { return m.in("HLSQ", 6) / dt; }
double PreClippedPolygonsPerSecond(const FormulaMetric& m, double dt) { return m.in("TSE", 0) / dt; }
double PercentPrimsTriviallyRejected(const FormulaMetric& m, double) {
  return m.in("TSE", 3) / m.in("TSE", 0) * 100;
}
// The excess of TSE 11 over TSE 0: 110 against 100 gives 10 percent. Equal counts give 0, and a
// smaller TSE 11 gives a negative value, as nothing clamps it.
double PercentPrimsClipped(const FormulaMetric& m, double) { return (m.in("TSE", 11) / m.in("TSE", 0) - 1) * 100; }
double AverageVerticesPerPolygon(const FormulaMetric& m, double) {
  // Adds the reused vertices of PC 8 to the shaded ones, so a mesh with heavy reuse still shows
  // its full vertex count: (100 + 50) / 50 = 3.
  return (m.in("HLSQ", 7) + m.in("PC", 8)) / m.in("TSE", 0);
}
// The divisor is TSE 9, not the TSE 0 that the other per-primitive rows use.
double AveragePolygonArea(const FormulaMetric& m, double) { return m.in("HLSQ", 6) / m.in("TSE", 9); }
double ReusedVerticesPerSecond(const FormulaMetric& m, double dt) { return m.in("PC", 8) / dt; }
double PercentShadersBusy(const FormulaMetric& m, double) { return m.in("SP", 35) / F(m).b / m.in("RBBM", 22) * 100; }
double VerticesShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("HLSQ", 7) / dt; }
double FragmentsShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("HLSQ", 6) / dt; }
double VertexInstructionsPerSecond(const FormulaMetric& m, double dt) {
  // Both counts are scaled by 4. ALUPerVertex applies the same 4 to SP 9 alone, so the scale has
  // to stay equal in both.
  return (m.in("SP", 8) + m.in("SP", 9)) * 4 / dt;
}
double FragmentInstructionsPerSecond(const FormulaMetric& m, double dt) {
  // SP 15 is weighted 2 where the others get 4, so half-precision work counts half. The separate
  // half-precision row uses 4, so the three detail rows add up to more than this one whenever SP
  // 15 is not zero.
  return (m.in("SP", 13) * 4 + (m.in("SP", 14) * 4 + 2 * m.in("SP", 15))) / dt;
}
double FragmentALUInstructionsPerSecFull(const FormulaMetric& m, double dt) { return m.in("SP", 14) * 4 / dt; }
double FragmentALUInstructionsPerSecHalf(const FormulaMetric& m, double dt) { return m.in("SP", 15) * 4 / dt; }
double FragmentEFUInstructionsPerSecond(const FormulaMetric& m, double dt) { return m.in("SP", 13) * 4 / dt; }
double TexturesPerVertex(const FormulaMetric& m, double) { return m.in("SP", 6) * 4 / m.in("HLSQ", 7); }
// Divides by HLSQ 5, as ALUPerFragment does, and not by HLSQ 6, from which the fragment rate and
// the bytes per fragment are taken.
double TexturesPerFragment(const FormulaMetric& m, double) { return m.in("SP", 11) / m.in("HLSQ", 5); }
double ALUPerVertex(const FormulaMetric& m, double) { return m.in("SP", 9) * 4 / m.in("HLSQ", 7); }
// Fragment ALU work in full-precision units: two half-precision instructions count as one.
double FragmentALUWork(const FormulaMetric& m) { return m.in("SP", 14) + m.in("SP", 15) * 0.5; }
double ALUPerFragment(const FormulaMetric& m, double) { return FragmentALUWork(m) / m.in("HLSQ", 5); }
double PercentTimeShadingFragments(const FormulaMetric& m, double) {
  // With SP 9 = 100, SP 14 = 200 and SP 15 = 200 the fragment work is 200 + 100 = 300, so
  // fragments take 300 / 400 = 75 percent and PercentTimeShadingVertices shows the other 25.
  return FragmentALUWork(m) / (m.in("SP", 9) + FragmentALUWork(m)) * 100;
}
double PercentTimeShadingVertices(const FormulaMetric& m, double) {
  return m.in("SP", 9) / (m.in("SP", 9) + FragmentALUWork(m)) * 100;
}
double PercentShaderALUCapacityUtilized(const FormulaMetric& m, double) {
  // SP 35 = 1000 allows 16000 units on device 12 and 32000 on device 13.
  const double capacity = m.in("SP", 35) * F(m).dScale * F(m).dMul;
  // The numerator is 4 × (SP 9 + FragmentALUWork) written out. SP 9 = 1000, SP 14 = 2000 and SP 15
  // = 2000 give 4000 + 8000 + 4000 = 16000: full use on device 12, 50 percent on device 13.
  return (m.in("SP", 9) * 4 + m.in("SP", 14) * 4 + 2 * m.in("SP", 15)) / capacity * 100;
}
double PercentShaderEFUCapacityUtilized(const FormulaMetric& m, double) {
  return m.in("SP", 30) / m.in("SP", 35) * 100;
}
// The three filter rows share the denominator SP 11 × 4, so they can be compared with each other:
// TP 9 = 100 with SP 11 = 100 gives 25 percent.
double PercentNearestFiltered(const FormulaMetric& m, double) { return m.in("TP", 9) / (m.in("SP", 11) * 4) * 100; }
double PercentLinearFiltered(const FormulaMetric& m, double) { return m.in("TP", 10) / (m.in("SP", 11) * 4) * 100; }
double PercentAnisotropicFiltered(const FormulaMetric& m, double) {
  return m.in("TP", 12) / (m.in("SP", 11) * 4) * 100;
}
double PercentNonBaseLevelTextures(const FormulaMetric& m, double) {
  // The share of TP 22 that is left once TP 21 is taken away: 100 and 80 give 20 percent.
  return (m.in("TP", 22) - m.in("TP", 21)) / m.in("TP", 22) * 100;
}
// Results are in bytes, without the MB conversion F2x applies. The term UCHE 0 × 4 × c also stands
// in PercentTextureL2Miss and AvgBytesPerFragment, and a change to it belongs in all three.
double TextureMemoryReadBW(const FormulaMetric& m, double dt) { return m.in("UCHE", 0) * 4 * F(m).c / dt; }
double VertexMemoryRead(const FormulaMetric& m, double dt) { return m.in("UCHE", 1) * 4 / dt; }
double VertexIndexMemoryRead(const FormulaMetric& m, double dt) { return m.in("VBIF", 44) * 16 / dt; }
double ReadTotal(const FormulaMetric& m, double dt) { return m.in("VBIF", 63) * 16 / dt; }
double WriteTotal(const FormulaMetric& m, double dt) { return m.in("VBIF", 84) * 16 / dt; }
double AvgBytesPerFragment(const FormulaMetric& m, double) {
  return m.in("UCHE", 0) * 4 * F(m).c / m.in("HLSQ", 6);
}
// Uses plain 4-byte units: the correction c applies to UCHE 0 and not to UCHE 1.
double AvgBytesPerVertex(const FormulaMetric& m, double) { return m.in("UCHE", 1) * 4 / m.in("HLSQ", 7); }

using namespace rows;

// Each row repeats in its list the counters its formula reads. GPUPercentUtilization lists a
// single counter because its other operand, the top frequency, comes from the metric and not from
// a counter.
std::vector<MetricRow> Rows() {
  // The rows use indices 0 to 47 in order, one text each. F4x picks from the same table by index,
  // so moving an entry there changes both families.
  const auto& d = desc::kF3x;
  return {
      {"GPU General", kNone, LABEL, d[0], {}, nullptr},
      {"Clocks / Second", "CLOCKS_PER_SECOND", RATE, d[1], {{"CP", 0}}, ClocksPerSecond},
      {"% Busy", "PERCENT_BUSY", PERCENT, d[2], {{"RBBM", 22}, {"CP", 0}}, PercentBusy},
      {"GPU % Utilization", "GPU_PERCENT_UTILIZATION", PERCENT, d[3], {{"RBBM", 22}}, GPUPercentUtilization},
      {"GPU Stalls", kNone, LABEL, d[4], {}, nullptr},
      {"% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", PERCENT, d[5], {{"PC", 9}, {"RBBM", 22}},
       PercentVertexFetchStall},
      {"% Texture Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", PERCENT, d[6], {{"SP", 32}, {"RBBM", 22}},
       PercentTextureFetchStall},
      {"% GPU L1 Texture Cache Miss", "PERCENT_GPU_L1_TEXTURE_CACHE_MISS", PERCENT, d[7],
       {{"UCHE", 5}, {"RBBM", 22}}, PercentGPUL1TextureCacheMiss},
      {"% Texture L1 Miss", "PERCENT_TEXTURE_L1_MISS", PERCENT, d[8], {{"UCHE", 5}, {"TP", 0}}, PercentTextureL1Miss},
      {"% Texture L2 Miss", "PERCENT_TEXTURE_L2_MISS", PERCENT, d[9], {{"UCHE", 0}, {"UCHE", 5}},
       PercentTextureL2Miss},
      {"Pixel Processing", kNone, LABEL, d[10], {}, nullptr},
      {"Pixel Writes/Second", "PIXEL_WRITES_PER_SECOND", RATE, d[11], {{"HLSQ", 6}}, PixelWritesPerSecond},
      {"Primitive Processing", kNone, LABEL, d[12], {}, nullptr},
      {"Pre-clipped Polygons/Second", "PRE_CLIPPED_POLYGONS_PER_SECOND", RATE, d[13], {{"TSE", 0}},
       PreClippedPolygonsPerSecond},
      {"% Prims Trivially Rejected", "PERCENT_PRIMS_TRIVIALLY_REJECTED", PERCENT, d[14], {{"TSE", 3}, {"TSE", 0}},
       PercentPrimsTriviallyRejected},
      {"% Prims Clipped", "PERCENT_PRIMS_CLIPPED", PERCENT, d[15], {{"TSE", 11}, {"TSE", 0}}, PercentPrimsClipped},
      {"Average Vertices / Polygon", "AVERAGE_VERTICES_PER_POLYGON", COUNT, d[16],
       {{"HLSQ", 7}, {"PC", 8}, {"TSE", 0}}, AverageVerticesPerPolygon},
      {"Average Polygon Area", "AVERAGE_POLYGON_AREA", COUNT, d[17], {{"HLSQ", 6}, {"TSE", 9}}, AveragePolygonArea},
      {"Reused Vertices / Second", "REUSED_VERTICES_PER_SECOND", RATE, d[18], {{"PC", 8}}, ReusedVerticesPerSecond},
      {"GPU Shader Processing", kNone, LABEL, d[19], {}, nullptr},
      {"% Shaders Busy", "PERCENT_SHADERS_BUSY", PERCENT, d[20], {{"SP", 35}, {"RBBM", 22}}, PercentShadersBusy},
      {"Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", RATE, d[21], {{"HLSQ", 7}}, VerticesShadedPerSecond},
      {"Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", RATE, d[22], {{"HLSQ", 6}},
       FragmentsShadedPerSecond},
      {"Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", RATE, d[23], {{"SP", 9}, {"SP", 8}},
       VertexInstructionsPerSecond},
      {"Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", RATE, d[24],
       {{"SP", 13}, {"SP", 14}, {"SP", 15}}, FragmentInstructionsPerSecond},
      {"Fragment ALU Instructions / Sec (Full)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_FULL", RATE, d[25], {{"SP", 14}},
       FragmentALUInstructionsPerSecFull},
      {"Fragment ALU Instructions / Sec (Half)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_HALF", RATE, d[26], {{"SP", 15}},
       FragmentALUInstructionsPerSecHalf},
      {"Fragment EFU Instructions / Second", "FRAGMENT_EFU_INSTRUCTIONS_PER_SECOND", RATE, d[27], {{"SP", 13}},
       FragmentEFUInstructionsPerSecond},
      {"Textures / Vertex", "TEXTURES_PER_VERTEX", COUNT, d[28], {{"SP", 6}, {"HLSQ", 7}}, TexturesPerVertex},
      {"Textures / Fragment", "TEXTURES_PER_FRAGMENT", COUNT, d[29], {{"SP", 11}, {"HLSQ", 5}}, TexturesPerFragment},
      {"ALU / Vertex", "ALU_PER_VERTEX", COUNT, d[30], {{"SP", 9}, {"HLSQ", 7}}, ALUPerVertex},
      {"ALU / Fragment", "ALU_PER_FRAGMENT", COUNT, d[31], {{"SP", 14}, {"SP", 15}, {"HLSQ", 5}}, ALUPerFragment},
      {"% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", PERCENT, d[32],
       {{"SP", 9}, {"SP", 14}, {"SP", 15}}, PercentTimeShadingFragments},
      {"% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", PERCENT, d[33],
       {{"SP", 9}, {"SP", 14}, {"SP", 15}}, PercentTimeShadingVertices},
      {"% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", PERCENT, d[34],
       {{"SP", 9}, {"SP", 14}, {"SP", 15}, {"SP", 35}}, PercentShaderALUCapacityUtilized},
      {"% Shader EFU Capacity Utilized", "PERCENT_SHADER_EFU_CAPACITY_UTILIZED", PERCENT, d[35],
       {{"SP", 30}, {"SP", 35}}, PercentShaderEFUCapacityUtilized},
      {"% Nearest Filtered", "PERCENT_NEAREST_FILTERED", PERCENT, d[36], {{"TP", 9}, {"SP", 11}},
       PercentNearestFiltered},
      {"% Linear Filtered", "PERCENT_LINEAR_FILTERED", PERCENT, d[37], {{"TP", 10}, {"SP", 11}},
       PercentLinearFiltered},
      {"% Anisotropic Filtered", "PERCENT_ANISOTROPIC_FILTERED", PERCENT, d[38], {{"TP", 12}, {"SP", 11}},
       PercentAnisotropicFiltered},
      {"% Non-Base Level Textures", "PERCENT_NON_BASE_LEVEL_TEXTURES", PERCENT, d[39], {{"TP", 21}, {"TP", 22}},
       PercentNonBaseLevelTextures},
      {"GPU Memory Stats", kNone, LABEL, d[40], {}, nullptr},
      {"Texture Memory Read BW (Bytes/Second)", "TEXTURE_MEMORY_READ_BW", RATE, d[41], {{"UCHE", 0}},
       TextureMemoryReadBW},
      {"Vertex Memory Read (Bytes/Second)", "VERTEX_MEMORY_READ", RATE, d[42], {{"UCHE", 1}}, VertexMemoryRead},
      {"Vertex Index Memory Read (Bytes/sec)", "VERTEX_INDEX_MEMORY_READ", RATE, d[43], {{"VBIF", 44}},
       VertexIndexMemoryRead},
      {"Read Total (Bytes/sec)", "READ_TOTAL", RATE, d[44], {{"VBIF", 63}}, ReadTotal},
      {"Write Total (Bytes/sec)", "WRITE_TOTAL", RATE, d[45], {{"VBIF", 84}}, WriteTotal},
      {"Avg Bytes / Fragment", "AVG_BYTES_PER_FRAGMENT", COUNT, d[46], {{"UCHE", 0}, {"HLSQ", 6}},
       AvgBytesPerFragment},
      {"Avg Bytes / Vertex", "AVG_BYTES_PER_VERTEX", COUNT, d[47], {{"UCHE", 1}, {"HLSQ", 7}}, AvgBytesPerVertex},
  };
}

}  // namespace

bool F3x::defineMetrics() {
  // Tests the very table that F() reads, so rows whose formulas need factors are not added for a
  // device without an entry.
  if (!HasFactors(kFactors, device)) return false;
  AddProfileRows(*monitor, Rows());
  return true;
}

}  // namespace hwl
