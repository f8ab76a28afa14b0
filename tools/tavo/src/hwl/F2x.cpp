// The family-200 metric profile. No value depends on the device within the family.
#include "tools/tavo/src/hwl/F2x.h"

#include <vector>

#include "tools/tavo/src/hwl/MetricRow.h"
#include "tools/tavo/src/hwl/ProfileFactors.h"
#include "tools/tavo/src/hwl/SharedDescriptions.h"

namespace hwl {
namespace {

// The family's devices; no factor differs between them.
struct Member {
  // The field matches the leading device field of the Factors structs in F3x and F4x, so the same
  // HasFactors check accepts this table although it carries no factors.
  core::DeviceID::e_DeviceID device;
};
// Serves as the gate in defineMetrics. The formulas below never look anything up in it.
const Member kDevices[] = {{2}, {4}, {5}};

// Bytes to MB: 2^-20.
constexpr double kMB = 9.5367431640625e-07;

// Each formula in the row table takes the metric and the elapsed time dt, so one column can hold
// them all. Rates divide by dt; ratios of counters leave it unnamed because the interval cancels
// out.
double ClocksPerSecond(const FormulaMetric& m, double dt) { return m.in("CP", 0) / dt; }
// The quotient is formed before the scaling by 100, so this relies on in() giving a floating-point
// value; an integral one would truncate the fraction. The divisor is not tested: in floating point
// a zero gives infinity or NaN.
double PercentBusy(const FormulaMetric& m, double) { return m.in("RBBM", 1) / m.in("CP", 0) * 100; }
// The L1 miss cycles split between vertex and fragment fetches by their share of the fetch work.
double VertexFetchWeight(const FormulaMetric& m) {
  // SQ 27 counts double against SQ 53. With SQ 53 = 300 and SQ 27 = 100 the vertex share is 300 /
  // 500 = 0.6.
  return m.in("SQ", 53) / (m.in("SQ", 53) + 2 * m.in("SQ", 27));
}
double FragmentFetchWeight(const FormulaMetric& m) {
  // The complement of VertexFetchWeight over the same denominator: 200 / 500 = 0.4 for the same
  // counts. The two must keep adding up to 1, so a changed weight has to go into both.
  return 2 * m.in("SQ", 27) / (m.in("SQ", 53) + 2 * m.in("SQ", 27));
}
// Common base of three rows. With TCF 21 = 400 and RBBM 1 = 1000 it is 0.2, so the L1 miss row
// shows 20 and the weights 0.6 and 0.4 split it into a vertex stall of 12 and a fragment stall of
// 8.
double L1MissRatio(const FormulaMetric& m) { return m.in("TCF", 21) * 0.5 / m.in("RBBM", 1); }
double PercentVertexFetchStall(const FormulaMetric& m, double) { return L1MissRatio(m) * VertexFetchWeight(m) * 100; }
double PercentFragmentFetchStall(const FormulaMetric& m, double) {
  return L1MissRatio(m) * FragmentFetchWeight(m) * 100;
}
double PercentGPUL1CacheMiss(const FormulaMetric& m, double) { return L1MissRatio(m) * 100; }
double PercentGPUL2CacheMiss(const FormulaMetric& m, double) { return m.in("L2", 2) / m.in("RBBM", 1) * 100; }
// The same expression as FragmentsShadedPerSecond, so the two rows report equal values.
double PixelWritesPerSecond(const FormulaMetric& m, double dt) { return m.in("SQ", 0) * 16 / dt; }
double VerticesShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("SQ", 53) / dt; }
double FragmentsShadedPerSecond(const FormulaMetric& m, double dt) { return m.in("SQ", 0) * 16 / dt; }
double VertexInstructionsPerSecond(const FormulaMetric& m, double dt) {
  // SQ 22 is scaled by 16 and SQ 23 is taken as it is: counts of 10 and 40 over one second give
  // 200.
  return (m.in("SQ", 22) * 16 + m.in("SQ", 23)) / dt;
}
double FragmentInstructionsPerSecond(const FormulaMetric& m, double dt) {
  return (m.in("SQ", 26) * 16 + m.in("SQ", 27)) / dt;
}
double TexturesPerVertex(const FormulaMetric& m, double) { return m.in("SQ", 23) * 4 / m.in("SQ", 53); }
double TexturesPerFragment(const FormulaMetric& m, double) { return m.in("SQ", 27) / m.in("SQ", 0); }
double ALUPerVertex(const FormulaMetric& m, double) { return m.in("SQ", 22) * 16 / m.in("SQ", 53); }
// Needs no 16, unlike ALUPerVertex: the fragment rates scale both SQ 26 and SQ 0 by 16, which
// cancels in the quotient.
double ALUPerFragment(const FormulaMetric& m, double) { return m.in("SQ", 26) / m.in("SQ", 0); }
double PercentTimeShadingFragments(const FormulaMetric& m, double) {
  // Shares its denominator with PercentTimeShadingVertices, so the two add up to 100: SQ 26 = 300
  // and SQ 22 = 100 give 75 and 25. With both counts at zero, each is 0 / 0.
  return m.in("SQ", 26) / (m.in("SQ", 26) + m.in("SQ", 22)) * 100;
}
double PercentTimeShadingVertices(const FormulaMetric& m, double) {
  return m.in("SQ", 22) / (m.in("SQ", 26) + m.in("SQ", 22)) * 100;
}
double PercentShaderALUCapacityUtilized(const FormulaMetric& m, double) {
  // Two units of work per busy count make 100 percent: SQ 26 + SQ 22 = 400 against RBBM 1 = 1000
  // gives 80.
  return 2 * ((m.in("SQ", 26) + m.in("SQ", 22)) / m.in("RBBM", 1)) * 100;
}
// One count stands for 16 bytes: 65536 counts are 1 MB, which over half a second reads as 2 MB/s.
double TextureVertexMemoryReadBW(const FormulaMetric& m, double dt) { return m.in("MH", 35) * 16 * kMB / dt; }
double VertexIndexMemoryRead(const FormulaMetric& m, double dt) { return m.in("MH", 30) * 16 * kMB / dt; }
double CommandMemoryReadBW(const FormulaMetric& m, double dt) { return m.in("MH", 21) * 16 * kMB / dt; }
// No factor of 16 here or in WriteTotal, unlike the read formulas: these counts go into the MB
// conversion as they are.
double CommandMemoryWriteBW(const FormulaMetric& m, double dt) { return m.in("MH", 230) * kMB / dt; }
double ReadTotal(const FormulaMetric& m, double dt) { return m.in("MH", 84) * 16 * kMB / dt; }
double WriteTotal(const FormulaMetric& m, double dt) { return m.in("MH", 102) * kMB / dt; }

using namespace rows;

// The counter list of a row names exactly the counters its formula reads; change both together.
// LABEL rows are section headings with no key, no counters and no formula.
std::vector<MetricRow> Rows() {
  // Row i takes description i here, but F4x also picks texts from kF2x by index, so reordering
  // that table affects both profiles.
  const auto& d = desc::kF2x;
  return {
      {"GPU General", kNone, LABEL, d[0], {}, nullptr},
      {"Clocks / Second", "CLOCKS_PER_SECOND", RATE, d[1], {{"CP", 0}}, ClocksPerSecond},
      {"% Busy", "PERCENT_BUSY", PERCENT, d[2], {{"RBBM", 1}, {"CP", 0}}, PercentBusy},
      {"GPU Stalls", kNone, LABEL, d[3], {}, nullptr},
      {"% Vertex Fetch Stall", "PERCENT_VERTEX_FETCH_STALL", PERCENT, d[4],
       {{"TCF", 21}, {"RBBM", 1}, {"SQ", 53}, {"SQ", 27}}, PercentVertexFetchStall},
      {"% Fragment Fetch Stall", "PERCENT_TEXTURE_FETCH_STALL", PERCENT, d[5],
       {{"TCF", 21}, {"RBBM", 1}, {"SQ", 53}, {"SQ", 27}}, PercentFragmentFetchStall},
      {"% GPU L1 Cache Miss", "PERCENT_GPU_L1_CACHE_MISS", PERCENT, d[6], {{"TCF", 21}, {"RBBM", 1}},
       PercentGPUL1CacheMiss},
      {"% GPU L2 Cache Miss", "PERCENT_GPU_L2_CACHE_MISS", PERCENT, d[7], {{"L2", 2}, {"RBBM", 1}},
       PercentGPUL2CacheMiss},
      {"Pixel Processing", kNone, LABEL, d[8], {}, nullptr},
      {"Pixel Writes/Second", "PIXEL_WRITES_PER_SECOND", RATE, d[9], {{"SQ", 0}}, PixelWritesPerSecond},
      {"GPU Shader Processing", kNone, LABEL, d[10], {}, nullptr},
      {"Vertices Shaded / Second", "VERTICES_SHADED_PER_SECOND", RATE, d[11], {{"SQ", 53}}, VerticesShadedPerSecond},
      {"Fragments Shaded / Second", "FRAGMENTS_SHADED_PER_SECOND", RATE, d[12], {{"SQ", 0}},
       FragmentsShadedPerSecond},
      {"Vertex Instructions / Second", "VERTEX_INSTRUCTIONS_PER_SECOND", RATE, d[13], {{"SQ", 22}, {"SQ", 23}},
       VertexInstructionsPerSecond},
      {"Fragment Instructions / Second", "FRAGMENT_INSTRUCTIONS_PER_SECOND", RATE, d[14], {{"SQ", 26}, {"SQ", 27}},
       FragmentInstructionsPerSecond},
      {"Textures / Vertex", "TEXTURES_PER_VERTEX", COUNT, d[15], {{"SQ", 23}, {"SQ", 53}}, TexturesPerVertex},
      {"Textures / Fragment", "TEXTURES_PER_FRAGMENT", COUNT, d[16], {{"SQ", 27}, {"SQ", 0}}, TexturesPerFragment},
      {"ALU / Vertex", "ALU_PER_VERTEX", COUNT, d[17], {{"SQ", 22}, {"SQ", 53}}, ALUPerVertex},
      {"ALU / Fragment", "ALU_PER_FRAGMENT", COUNT, d[18], {{"SQ", 26}, {"SQ", 0}}, ALUPerFragment},
      {"% Time Shading Fragments", "PERCENT_TIME_SHADING_FRAGMENTS", PERCENT, d[19], {{"SQ", 26}, {"SQ", 22}},
       PercentTimeShadingFragments},
      {"% Time Shading Vertices", "PERCENT_TIME_SHADING_VERTICES", PERCENT, d[20], {{"SQ", 26}, {"SQ", 22}},
       PercentTimeShadingVertices},
      {"% Shader ALU Capacity Utilized", "PERCENT_SHADER_ALU_CAPACITY_UTILIZED", PERCENT, d[21],
       {{"SQ", 26}, {"SQ", 22}, {"RBBM", 1}}, PercentShaderALUCapacityUtilized},
      {"GPU Memory Stats", kNone, LABEL, d[22], {}, nullptr},
      {"Texture Vertex Memory Read BW (MB/s)", "TEXTURE_VERTEX_MEMORY_READ_BW", RATE, d[23], {{"MH", 35}},
       TextureVertexMemoryReadBW},
      // Named in bytes per second, measured in MB/s like its neighbours; clients know it by this name.
      {"Vertex Index Memory Read (Bytes/sec)", "VERTEX_INDEX_MEMORY_READ", RATE, d[24], {{"MH", 30}},
       VertexIndexMemoryRead},
      {"Command Memory Read BW (MB/s)", "COMMAND_MEMORY_READ_BW", RATE, d[25], {{"MH", 21}}, CommandMemoryReadBW},
      {"Command Memory Write BW (MB/s)", "COMMAND_MEMORY_WRITE_BW", RATE, d[26], {{"MH", 230}},
       CommandMemoryWriteBW},
      {"Total Memory Read BW (MB/s)", "READ_TOTAL", RATE, d[27], {{"MH", 84}}, ReadTotal},
      {"Total Memory Write BW (MB/s)", "WRITE_TOTAL", RATE, d[28], {{"MH", 102}}, WriteTotal},
  };
}

}  // namespace

bool F2x::defineMetrics() {
  // An unsupported device leaves before monitor is dereferenced, so nothing is added and the
  // caller sees false.
  if (!HasFactors(kDevices, device)) return false;
  AddProfileRows(*monitor, Rows());
  return true;
}

}  // namespace hwl
