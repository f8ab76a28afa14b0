// The family-500 metric profile. One set of rows for every device of the family; the factors below scale
// the counts of the blocks whose width differs per device. Percentages go through percent(), which hides
// the small overshoot of counters sampled a few cycles apart.
#include "tools/tavo/src/hwl/F5x.h"

#include <vector>

#include "tools/tavo/src/hwl/Label.h"
#include "tools/tavo/src/hwl/MetricRow.h"
#include "tools/tavo/src/hwl/ProfileDescriptions.h"
#include "tools/tavo/src/hwl/ProfileFactors.h"
#include "tools/tavo/src/hwl/SharedDescriptions.h"

namespace hwl {
namespace {

// D is the shader capacity denominator SP[0] / dDiv × dMul (a multiplier of 0.5 or 0.25 is written as its
// exact divisor). The bus width r is 1 on the devices before 24.
struct Factors {
  core::DeviceID::e_DeviceID device;
  // Rows are filled by position and all six factors are doubles, so a swapped pair would compile
  // unnoticed. Divisors are g for UCHE[1] and VBIF[85], t for SP[4] and the busier pipe, and w for
  // SP[1] and SP[2]; r multiplies the VBIF byte counts.
  double g, t, w, r, dDiv, dMul;
};

// Devices 23 and 29 have no row. The net capacity multiplier dMul / dDiv is 32 up to device 22 and
// on 25 to 28, and 64 on 24 and 30 to 32, for example 256 / 4 = 64. Device 28 differs from 27 only
// in r, which is 1.
const Factors kFactors[] = {
    {19, 1, 1, 1, 1, 1, 32}, {20, 1, 1, 1, 1, 1, 32}, {21, 1, 1, 1, 1, 1, 32}, {22, 1, 1, 1, 1, 1, 32},
    {24, 2, 1, 2, 2, 1, 64}, {25, 2, 2, 1, 2, 2, 64}, {26, 2, 2, 1, 2, 2, 64}, {27, 2, 2, 1, 2, 2, 64},
    {28, 2, 2, 1, 1, 2, 64}, {30, 2, 4, 2, 2, 4, 256}, {31, 2, 4, 2, 2, 4, 256}, {32, 2, 4, 2, 2, 4, 256},
};

// The device was stored in the metric when its row was defined, after defineMetrics had checked it
// against this same table.
const Factors& F(const FormulaMetric& m) { return DeviceFactors(kFactors, m.device()); }

double ClocksPerSecond(const FormulaMetric& m, double dt) { return m.in("CP", 0) / dt; }
// Both counts cover the same sample, so dt is not needed. A ratio of 1.02 reads as 100, and a
// sample with CP[0] at zero gives infinity or NaN, which percent() passes on.
double PercentBusy(const FormulaMetric& m, double) { return m.percent(m.in("RBBM", 6) / m.in("CP", 0)); }
// Sets the PercentBusy numerator against the cycles possible at the maximum frequency, so it reads
// lower than PercentBusy while the clock runs below that ceiling. With a ceiling of 1e9 and dt
// 0.5, 250e6 busy cycles give 50.
double GPUPercentUtilization(const FormulaMetric& m, double dt) {
  return m.percent(m.in("RBBM", 6) / (m.maxGpuFreq() * dt));
}
double GPUPercentBusBusy(const FormulaMetric& m, double) {
  // With UCHE[1] at 300, VBIF[85] at 500 and RBBM[6] at 1000 this is 40 where g is 2 and 80 where
  // g is 1.
  return m.percent((m.in("UCHE", 1) + m.in("VBIF", 85)) / F(m).g / m.in("RBBM", 6));
}
double PercentVertexFetchStall(const FormulaMetric& m, double) { return m.percent(m.in("PC", 2) / m.in("RBBM", 6)); }
double PercentTextureFetchStall(const FormulaMetric& m, double) {
  return m.percent(m.in("SP", 4) / F(m).t / m.in("RBBM", 6));
}
// The factor 4 turns HLSQ[8] into a fragment total, as in FragmentsShadedPerSecond. A sample
// without fragments divides by zero and yields infinity or NaN.
double L1TextureCacheMissPerPixel(const FormulaMetric& m, double) { return m.in("TP", 7) / (m.in("HLSQ", 8) * 4); }
double PercentTextureL1Miss(const FormulaMetric& m, double) { return m.percent(m.in("TP", 7) / m.in("TP", 6)); }
double PercentTextureL2Miss(const FormulaMetric& m, double) {
  // The two scales leave UCHE[4] / (2 × UCHE[9]), so equal counts read as 50.
  return m.percent(m.in("UCHE", 4) * 32 / (m.in("UCHE", 9) * 64));
}
double PercentStalledOnSystemMemory(const FormulaMetric& m, double) {
  return m.percent(m.in("UCHE", 1) / F(m).g / m.in("RBBM", 6));
}
double PreClippedPolygonsPerSecond(const FormulaMetric& m, double dt) { return m.in("TSE", 6) / dt; }
double PercentPrimsTriviallyRejected(const FormulaMetric& m, double) {
  return m.percent(m.in("TSE", 8) / m.in("TSE", 6));
}
double PercentPrimsClipped(const FormulaMetric& m, double) { return m.percent(m.in("TSE", 9) / m.in("TSE", 6)); }
double AverageVerticesPerPolygon(const FormulaMetric& m, double) { return m.in("PC", 26) / m.in("TSE", 6); }
double ReusedVerticesPerSecond(const FormulaMetric& m, double dt) { return m.in("PC", 20) / dt; }
// The fragment total is spread over TSE[14], not over the TSE[6] of the neighbouring ratios: 2500
// counts of HLSQ[8] and 100 of TSE[14] give 2500 × 4 / 100 = 100.
double AveragePolygonArea(const FormulaMetric& m, double) { return m.in("HLSQ", 8) * 4 / m.in("TSE", 14); }
// The busier of the shader and texture pipes; the texture side wins a tie.
double PercentShadersBusy(const FormulaMetric& m, double) {
  double sp = m.in("SP", 0), tp = m.in("TP", 0);
  double busiest = sp <= tp ? tp : sp;
  return m.percent(busiest / F(m).t / m.in("RBBM", 6));
}
double VerticesShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("PC", 26) / dt; }
double FragmentsShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("HLSQ", 8) * 4 / dt; }
double VertexInstructionsPerSecond(const FormulaMetric& m, double dt) {
  return (m.in("SP", 35) + m.in("SP", 36)) / dt * 4;
}
double FragmentInstructionsPerSecond(const FormulaMetric& m, double dt) {
  // SP[42] weighs 2 here but 4 in FragmentALUInstructionsPerSecHalf, so the three separate rates
  // do not add up to this one once SP[42] is above 0. Counts of 100, 200 and 100 in one second
  // give 400 + 800 + 200 = 1400, while the separate rates sum to 1600.
  return m.in("SP", 40) / dt * 4 + m.in("SP", 41) / dt * 4 + 2 * (m.in("SP", 42) / dt);
}
double FragmentALUInstructionsPerSecFull(const FormulaMetric& m, double dt) { return m.in("SP", 41) / dt * 4; }
double FragmentALUInstructionsPerSecHalf(const FormulaMetric& m, double dt) { return m.in("SP", 42) / dt * 4; }
double FragmentEFUInstructionsPerSecond(const FormulaMetric& m, double dt) { return m.in("SP", 40) / dt * 4; }
double TexturesPerVertex(const FormulaMetric& m, double) { return m.in("SP", 33) * 4 / m.in("PC", 26); }
double TexturesPerFragment(const FormulaMetric& m, double) {
  // Takes the vertex share, SP[33] × 4, out of the total TP[10] before dividing. TP[10] at 1000,
  // SP[33] at 50 and HLSQ[8] at 100 give (1000 - 200) / 400 = 2.
  return (m.in("TP", 10) - m.in("SP", 33) * 4) / (m.in("HLSQ", 8) * 4);
}
double ALUPerVertex(const FormulaMetric& m, double) { return m.in("SP", 36) * 4 / m.in("PC", 26); }
double ALUPerFragment(const FormulaMetric& m, double) {
  // The fours on both sides cancel: this equals SP[41] × 4 + SP[42] × 2 over HLSQ[8] × 4. Counts
  // of 300, 100 and 100 give 3.5.
  return (m.in("SP", 41) + m.in("SP", 42) * 0.5) / m.in("HLSQ", 8);
}
double EFUPerFragment(const FormulaMetric& m, double) { return m.in("SP", 40) / m.in("HLSQ", 8); }
double EFUPerVertex(const FormulaMetric& m, double) { return m.in("SP", 35) * 4 / m.in("PC", 26); }
// Fragment work is the fragment count when it exceeds four times SP[14], else SP[14] itself.
double FragmentShadingWork(const FormulaMetric& m) {
  double fragments = m.in("HLSQ", 8), sp14 = m.in("SP", 14);
  // The test is strict and the result jumps at the limit: with SP[14] at 100, a count of 400
  // yields 100 and 401 yields 401.
  return fragments > sp14 * 4 ? fragments : sp14;
}
double PercentTimeShadingFragments(const FormulaMetric& m, double) {
  double s = FragmentShadingWork(m);
  // Fragment and vertex shares divide by the same sum, so apart from rounding they add up to 100:
  // SP[15] at 300 and work of 100 give 25 here and 75 for vertices. When both are 0 the result is
  // NaN.
  return m.percent(s / (m.in("SP", 15) + s));
}
double PercentTimeShadingVertices(const FormulaMetric& m, double) {
  return m.percent(m.in("SP", 15) / (m.in("SP", 15) + FragmentShadingWork(m)));
}
double PercentShaderALUCapacityUtilized(const FormulaMetric& m, double) {
  double capacity = m.in("SP", 0) / F(m).dDiv * F(m).dMul;
  // The weights 4, 4 and 2 match those in the instruction rates; the EFU counts SP[35] and SP[40]
  // stay out. On device 25, SP[0] at 1000 gives a capacity of 1000 / 2 × 64 = 32000; with SP[36]
  // at 2000, SP[41] at 1000 and SP[42] at 2000 the sum is 16000, so the result is 50.
  return m.percent((m.in("SP", 36) * 4 + m.in("SP", 41) * 4 + 2 * m.in("SP", 42)) / capacity);
}
// Measured against SP[0], the shader's own busy count, and not RBBM[6], so time in which the
// shader is idle does not lower it. On device 24, w is 2, and equal counts of SP[1] and SP[0] read
// as 50.
double PercentTimeALUsWorking(const FormulaMetric& m, double) {
  return m.percent(m.in("SP", 1) / F(m).w / m.in("SP", 0));
}
double PercentTimeEFUsWorking(const FormulaMetric& m, double) {
  return m.percent(m.in("SP", 2) / F(m).w / m.in("SP", 0));
}
double PercentNearestFiltered(const FormulaMetric& m, double) { return m.percent(m.in("TP", 29) / m.in("TP", 10)); }
double PercentLinearFiltered(const FormulaMetric& m, double) { return m.percent(m.in("TP", 30) / m.in("TP", 10)); }
double PercentAnisotropicFiltered(const FormulaMetric& m, double) {
  return m.percent(m.in("TP", 32) / m.in("TP", 10));
}
double PercentNonBaseLevelTextures(const FormulaMetric& m, double) {
  // TP[33] enters as the complement: 700 of 1000 leaves 30.
  return m.percent((m.in("TP", 10) - m.in("TP", 33)) / m.in("TP", 10));
}
// A VBIF count stands for 16 bytes times the width r: on device 30, one million counts in half a
// second are 64 million bytes per second.
double ReadTotal(const FormulaMetric& m, double dt) { return m.in("VBIF", 63) * 16 * F(m).r / dt; }
double WriteTotal(const FormulaMetric& m, double dt) { return m.in("VBIF", 84) * 16 * F(m).r / dt; }
double TextureMemoryReadBW(const FormulaMetric& m, double dt) { return m.in("UCHE", 4) / dt * 32; }
double VertexMemoryRead(const FormulaMetric& m, double dt) { return m.in("UCHE", 5) / dt * 32; }
double SPMemoryRead(const FormulaMetric& m, double dt) { return m.in("UCHE", 8) / dt * 32; }
double AvgBytesPerFragment(const FormulaMetric& m, double) { return m.in("UCHE", 4) * 32 / (m.in("HLSQ", 8) * 4); }
double AvgBytesPerVertex(const FormulaMetric& m, double) { return m.in("UCHE", 5) * 32 / m.in("PC", 26); }
// Two counts of CP[20] make one preemption, which is also why AvgPreemptionDelay doubles its
// quotient.
double PreemptionsPerSecond(const FormulaMetric& m, double dt) { return m.in("CP", 20) * 0.5 / dt; }
// Microseconds: RBBM[1] counts at 19.2 MHz, so CP[0] / 1000 / (RBBM[1] / 19200) is CP cycles per microsecond.
double AvgPreemptionDelay(const FormulaMetric& m, double) {
  // The sample length comes from RBBM[1], not from dt. CP[21] at 50000 and CP[20] at 10 make 10000
  // cycles per preemption; CP[0] at 5000000 and RBBM[1] at 192000 make 500 cycles per microsecond;
  // the result is 20. With CP[21] and CP[20] both 0 it is NaN.
  return 2 * m.in("CP", 21) / m.in("CP", 20) / (m.in("CP", 0) / 1000 / (m.in("RBBM", 1) / 19200));
}

using namespace rows;

constexpr const char* kBusBusy = "Percentage of time the GPU's bus to system memory is busy.";

// Row order fixes the metric ids, because AddProfileRows numbers each row from the catalogue's
// size. A row inserted in the middle shifts the ids of the rows after it, so lookups by number
// then reach other metrics.
std::vector<MetricRow> Rows() {
  namespace d = desc;
  // Each row has to list every countable its formula reads: in() returns -1.0 for an undeclared
  // one, and that number would enter the arithmetic. The order of the inputs is also the order of
  // the values for offline evaluation.
  return {
      {"GPU General", kNone, LABEL, d::kF2x[0], {}, nullptr},
      {"Clocks / Second", "CLOCKS_PER_SECOND", RATE, d::kF2x[1], {{"CP", 0}}, ClocksPerSecond},
      {"% Busy", "PERCENT_BUSY", PERCENT, d::kF2x[2], {{"RBBM", 6}, {"CP", 0}}, PercentBusy},
      {"GPU % Utilization", "GPU_PERCENT_UTILIZATION", PERCENT, d::kF3x[3], {{"RBBM", 6}}, GPUPercentUtilization},
      {"GPU % Bus Busy", "GPU_PERCENT_BUS_BUSY", PERCENT, kBusBusy, {{"RBBM", 6}, {"UCHE", 1}, {"VBIF", 85}},
       GPUPercentBusBusy},
      {"GPU Stalls", kNone, LABEL, d::kF2x[3], {}, nullptr},
      {"% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", PERCENT, d::kF2x[4], {{"PC", 2}, {"RBBM", 6}},
       PercentVertexFetchStall},
      {"% Texture Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", PERCENT, d::kF4xTextureFetchStall,
       {{"SP", 4}, {"RBBM", 6}}, PercentTextureFetchStall},
      {"L1 Texture Cache Miss Per Pixel", "L1_TEXTURE_CACHE_MISS_PER_PIXEL", COUNT, d::kF5xL1TextureCacheMissPerPixel,
       {{"HLSQ", 8}, {"TP", 7}}, L1TextureCacheMissPerPixel},
      {"% Texture L1 Miss", "PERCENT_TEXTURE_L1_MISS", PERCENT, d::kF3x[8], {{"TP", 7}, {"TP", 6}},
       PercentTextureL1Miss},
      {"% Texture L2 Miss", "PERCENT_TEXTURE_L2_MISS", PERCENT, d::kF3x[9], {{"UCHE", 4}, {"UCHE", 9}},
       PercentTextureL2Miss},
      {"% Stalled on System Memory", "PERCENT_STALLED_ON_SYSTEM_MEMORY", PERCENT, d::kF4xStalledOnSystemMemory,
       {{"UCHE", 1}, {"RBBM", 6}}, PercentStalledOnSystemMemory},
      {"Primitive Processing", kNone, LABEL, d::kF3x[12], {}, nullptr},
      {"Pre-clipped Polygons/Second", "PRE_CLIPPED_POLYGONS_PER_SECOND", RATE, d::kF3x[13], {{"TSE", 6}},
       PreClippedPolygonsPerSecond},
      {"% Prims Trivially Rejected", "PERCENT_PRIMS_TRIVIALLY_REJECTED", PERCENT, d::kF3x[14],
       {{"TSE", 8}, {"TSE", 6}}, PercentPrimsTriviallyRejected},
      {"% Prims Clipped", "PERCENT_PRIMS_CLIPPED", PERCENT, d::kF5xPrimsClipped, {{"TSE", 9}, {"TSE", 6}},
       PercentPrimsClipped},
      {"Average Vertices / Polygon", "AVERAGE_VERTICES_PER_POLYGON", COUNT, d::kF3x[16], {{"PC", 26}, {"TSE", 6}},
       AverageVerticesPerPolygon},
      {"Reused Vertices / Second", "REUSED_VERTICES_PER_SECOND", RATE, d::kF3x[18], {{"PC", 20}},
       ReusedVerticesPerSecond},
      {"Average Polygon Area", "AVERAGE_POLYGON_AREA", COUNT, d::kF3x[17], {{"HLSQ", 8}, {"TSE", 14}},
       AveragePolygonArea},
      {"GPU Shader Processing", kNone, LABEL, d::kF2x[10], {}, nullptr},
      {"% Shaders Busy", "PERCENT_SHADERS_BUSY", PERCENT, d::kF3x[20], {{"SP", 0}, {"TP", 0}, {"RBBM", 6}},
       PercentShadersBusy},
      {"Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", RATE, d::kF2x[11], {{"PC", 26}},
       VerticesShadedPerSecond},
      {"Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", RATE, d::kF2x[12], {{"HLSQ", 8}},
       FragmentsShadedPerSecond},
      {"Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", RATE, d::kF2x[13], {{"SP", 35}, {"SP", 36}},
       VertexInstructionsPerSecond},
      {"Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", RATE, d::kF2x[14],
       {{"SP", 40}, {"SP", 41}, {"SP", 42}}, FragmentInstructionsPerSecond},
      {"Fragment ALU Instructions / Sec (Full)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_FULL", RATE, d::kF3x[25],
       {{"SP", 41}}, FragmentALUInstructionsPerSecFull},
      {"Fragment ALU Instructions / Sec (Half)", "FRAGMENT_ALU_INSTRUCTIONS_PER_SEC_HALF", RATE, d::kF3x[26],
       {{"SP", 42}}, FragmentALUInstructionsPerSecHalf},
      {"Fragment EFU Instructions / Second", "FRAGMENT_EFU_INSTRUCTIONS_PER_SECOND", RATE, d::kF3x[27],
       {{"SP", 40}}, FragmentEFUInstructionsPerSecond},
      {"Textures / Vertex", "TEXTURES_PER_VERTEX", COUNT, d::kF2x[15], {{"PC", 26}, {"SP", 33}}, TexturesPerVertex},
      {"Textures / Fragment", "TEXTURES_PER_FRAGMENT", COUNT, d::kF2x[16], {{"SP", 33}, {"TP", 10}, {"HLSQ", 8}},
       TexturesPerFragment},
      {"ALU / Vertex", "ALU_PER_VERTEX", COUNT, d::kF2x[17], {{"PC", 26}, {"SP", 36}}, ALUPerVertex},
      {"ALU / Fragment", "ALU_PER_FRAGMENT", COUNT, d::kF3x[31], {{"SP", 41}, {"SP", 42}, {"HLSQ", 8}},
       ALUPerFragment},
      {"EFU / Fragment", "EFU_PER_FRAGMENT", COUNT, d::kF4xEFUPerFragment, {{"SP", 40}, {"HLSQ", 8}},
       EFUPerFragment},
      {"EFU / Vertex", "EFU_PER_VERTEX", COUNT, d::kF4xEFUPerVertex, {{"PC", 26}, {"SP", 35}}, EFUPerVertex},
      {"% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", PERCENT, d::kF4xTimeShadingFragments,
       {{"SP", 14}, {"SP", 15}, {"HLSQ", 8}}, PercentTimeShadingFragments},
      {"% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", PERCENT, d::kF4xTimeShadingVertices,
       {{"SP", 14}, {"SP", 15}, {"HLSQ", 8}}, PercentTimeShadingVertices},
      {"% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", PERCENT, d::kF2x[21],
       {{"SP", 0}, {"SP", 36}, {"SP", 41}, {"SP", 42}}, PercentShaderALUCapacityUtilized},
      {"% Time ALUs Working", "PERCENT_TIME_ALUS_WORKING", PERCENT, d::kF4xTimeALUsWorking, {{"SP", 0}, {"SP", 1}},
       PercentTimeALUsWorking},
      {"% Time EFUs Working", "PERCENT_TIME_EFUS_WORKING", PERCENT, d::kF4xTimeEFUsWorking, {{"SP", 0}, {"SP", 2}},
       PercentTimeEFUsWorking},
      {"% Nearest Filtered", "PERCENT_NEAREST_FILTERED", PERCENT, d::kF3x[36], {{"TP", 29}, {"TP", 10}},
       PercentNearestFiltered},
      {"% Linear Filtered", "PERCENT_LINEAR_FILTERED", PERCENT, d::kF3x[37], {{"TP", 10}, {"TP", 30}},
       PercentLinearFiltered},
      {"% Anisotropic Filtered", "PERCENT_ANISOTROPIC_FILTERED", PERCENT, d::kF3x[38], {{"TP", 10}, {"TP", 32}},
       PercentAnisotropicFiltered},
      {"% Non-Base Level Textures", "PERCENT_NON_BASE_LEVEL_TEXTURES", PERCENT, d::kF3x[39], {{"TP", 10}, {"TP", 33}},
       PercentNonBaseLevelTextures},
      {"GPU Memory Stats", kNone, LABEL, d::kF2x[22], {}, nullptr},
      {"Read Total (Bytes/sec)", "READ_TOTAL", RATE, d::kF3x[44], {{"VBIF", 63}}, ReadTotal},
      {"Write Total (Bytes/sec)", "WRITE_TOTAL", RATE, d::kF5xWriteTotal, {{"VBIF", 84}}, WriteTotal},
      {"Texture Memory Read BW (Bytes/Second)", "TEXTURE_MEMORY_READ_BW", RATE, d::kF3x[41], {{"UCHE", 4}},
       TextureMemoryReadBW},
      {"Vertex Memory Read (Bytes/Second)", "VERTEX_MEMORY_READ", RATE, d::kF3x[42], {{"UCHE", 5}},
       VertexMemoryRead},
      {"SP Memory Read (Bytes/Second)", "SP_MEMORY_READ", RATE, d::kF4xSPMemoryRead, {{"UCHE", 8}}, SPMemoryRead},
      {"Avg Bytes / Fragment", "AVG_BYTES_PER_FRAGMENT", COUNT, d::kF3x[46], {{"UCHE", 4}, {"HLSQ", 8}},
       AvgBytesPerFragment},
      {"Avg Bytes / Vertex", "AVG_BYTES_PER_VERTEX", COUNT, d::kF3x[47], {{"UCHE", 5}, {"PC", 26}},
       AvgBytesPerVertex},
      {"GPU Preemption", kNone, LABEL, d::kF5xGPUPreemption, {}, nullptr},
      {"Preemptions / second", "PREEMPTIONS_PER_SECOND", RATE, d::kF5xPreemptionsPerSecond, {{"CP", 20}},
       PreemptionsPerSecond},
      {"Avg Preemption Delay", "AVG_PREEMPTION_DELAY", COUNT, d::kF5xAvgPreemptionDelay,
       {{"CP", 21}, {"CP", 20}, {"CP", 0}, {"RBBM", 1}}, AvgPreemptionDelay},
  };
}

}  // namespace

bool F5x::defineMetrics() {
  // The check comes before the first row is added, so a refusal leaves the catalogue untouched and
  // isDeviceSupported can go on to the next family.
  if (!HasFactors(kFactors, device)) return false;
  AddProfileRows(*monitor, Rows());
  return true;
}

}  // namespace hwl
