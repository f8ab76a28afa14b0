/*
 * Turns the records reported by a GPU scope parser into text, one line for each record, and writes
 * them to a file. Each Process method builds its line with the helpers above it, converts numeric
 * codes to names through to_string and ends in WriteLine. The Dvx and Tgl variants share a helper
 * where their records carry the same fields and add their own fields around it. Lines written
 * while the file is not open are lost without an error.
 */
#include "gpuscope/DumpScopeDataCallback.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "gpuscope/GPUScopeNames.h"

namespace GPUScopeAPI {
namespace {

// Appends printf-formatted text; every field of a dump line is short.
__attribute__((format(printf, 2, 3))) void Add(std::string& line, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, not what it stored. A result of 128 or more
  // therefore appends the 127 characters that fit before the NUL, and a negative result appends
  // nothing.
  if (n > 0) line.append(buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1);
}

// Each 64-bit counter is printed as two decimal halves, low word first: 0x0000000200000005 becomes
// 5:2.
void AddCounters(std::string& line, const std::vector<uint64_t>& counters) {
  Add(line, ",NumCounters=%zu", counters.size());
  for (size_t i = 0; i < counters.size(); ++i)
    Add(line, ",Counter[%zu]=%u:%u", i, static_cast<uint32_t>(counters[i]), static_cast<uint32_t>(counters[i] >> 32));
}

// Values are printed whole, as 16 hex digits and then in decimal: 255 becomes
// 00000000000000ff(255). The count uses the same NumCounters key as the header lines.
void AddValues(std::string& line, const std::vector<uint64_t>& values) {
  Add(line, ",NumCounters=%zu", values.size());
  for (size_t i = 0; i < values.size(); ++i) Add(line, ",Value[%zu]=%016" PRIx64 "(%" PRIu64 ")", i, values[i], values[i]);
}

// A template because the two surface records are separate types with these member names in common.
// The line is left open for the caller to add the render mode and its own last fields.
template <typename Record>
void AddSurfaceSizes(std::string& line, const Record& r) {
  Add(line, "Packet=Surface,Size=%ux%u,RT=%u,MSAA=%u,Stencil=%u,Depth=%u,Color=%u,NumBins=%u,Bin Size=%ux%u", r.width,
      r.height, r.RT, r.MSAA, r.stencil, r.depth, r.color, r.numBins, r.binWidth, r.binHeight);
  // The halves are hex without leading zeros, so a reader must pad the low one to eight digits
  // before joining them: 1 and 20 mean 0x100000020.
  Add(line, ",SurfacePtrHi=%x,SurfacePtrLo=%x", r.surfacePtrHi, r.surfacePtrLo);
}

// ProcessTglProgram passes its record here as well, so that type must stay convertible to this
// one.
std::string ProgramLine(const DvxGpuScopeProgramPacketStruct& r) {
  std::string line;
  Add(line, "Packet=Program,programPtr=%x,vertex=%x,fragment=%x,geometry=%x,tessControl=%x,tessEval=%x,compute=%x",
      r.programPtr, r.vertex, r.fragment, r.geometry, r.tessControl, r.tessEval, r.compute);
  return line;
}

// The caller supplies the marker name because the two formats use different marker enums. Each of
// the ten payload words appears in hex and decimal, so 31 is printed as 1f(31).
std::string DataLine(const std::string& markerName, const DvxGpuScopeDataPacketStruct& r) {
  std::string line = "Packet=Data,Marker=" + markerName;
  for (size_t i = 0; i < 10; ++i) Add(line, ",payload[%zu]=%x(%u)", i, r.payload[i], r.payload[i]);
  return line;
}

}  // namespace

// The caller's mode decides whether an existing dump is replaced or extended.
bool DumpScopeDataCallback::OpenFile(const std::string& path, std::ios::openmode mode) {
  file_.open(path, mode);
  return file_.is_open();
}

void DumpScopeDataCallback::WriteLine(const std::string& line) {
  file_ << line << '\n';
  // Flushed after each line so that the records already reported are still in the file if the
  // process ends abruptly.
  file_.flush();
}

void DumpScopeDataCallback::ProcessDvxGpuScopeHeader(GPUScopeParser*, const DvxGpuScopeHeaderStruct* r) {
  // "Packer" is what readers of these dumps match on.
  std::string line;
  Add(line, "Packer=Header,Version=%u,ScopeMode=%d", r->version, static_cast<int32_t>(r->scopeMode));
  AddCounters(line, r->counters);
  WriteLine(line);
}

// This header line starts with Packet, unlike the Dvx one, and has no ScopeMode field.
void DumpScopeDataCallback::ProcessTglGpuScopeHeader(GPUScopeParser*, const TglGpuScopeHeaderStruct* r) {
  std::string line;
  Add(line, "Packet=Header,Version=%u", r->version);
  AddCounters(line, r->counters);
  WriteLine(line);
}

void DumpScopeDataCallback::ProcessDvxStage(GPUScopeParser*, const DvxGpuScopeStagePacketStruct* r) {
  // The cast selects the to_string overload, and with it the set of names; the raw number alone
  // does not tell which format it came from.
  std::string line = "Packet=Stage,Stage=" + to_string(static_cast<DvxGpuScopeStage>(r->stage)) +
                     ",Event=" + to_string(static_cast<DvxGpuScopeEvent>(r->event));
  AddValues(line, r->values);
  WriteLine(line);
}

void DumpScopeDataCallback::ProcessTglStage(GPUScopeParser*, const TglGpuScopeStagePacketStruct* r) {
  std::string line = "Packet=Stage,Stage=" + to_string(static_cast<TglGpuScopeStage>(r->stage)) +
                     ",Event=" + to_string(static_cast<TglGpuScopeEvent>(r->event));
  AddValues(line, r->values);
  WriteLine(line);
}

void DumpScopeDataCallback::ProcessDvxDrawcall(GPUScopeParser*, const DvxGpuScopeDrawcallPacketStruct* r) {
  std::string line = "Packet=Drawcall,Stage=" + to_string(static_cast<DvxGpuScopeStage>(r->stage)) +
                     ",Drawtype=" + to_string(static_cast<DvxGpuScopeDrawtype>(r->drawtype));
  // DrawId stands between Drawtype and the values, and the Tgl draw-call line has no such field.
  Add(line, ",DrawId=%d", r->drawId);
  AddValues(line, r->values);
  WriteLine(line);
}

void DumpScopeDataCallback::ProcessTglDrawcall(GPUScopeParser*, const TglGpuScopeDrawcallPacketStruct* r) {
  std::string line = "Packet=Drawcall,Stage=" + to_string(static_cast<TglGpuScopeStage>(r->stage)) +
                     ",Drawtype=" + to_string(static_cast<TglGpuScopeDrawtype>(r->drawtype));
  AddValues(line, r->values);
  WriteLine(line);
}

void DumpScopeDataCallback::ProcessDvxSurface(GPUScopeParser*, const DvxGpuScopeSurfacePacketStruct* r) {
  std::string line;
  AddSurfaceSizes(line, *r);
  line += ",RenderMode=" + to_string(static_cast<DvxRenderMode>(r->renderMode));
  Add(line, ",BucketId=%u,TiledMask=%u,CompressedMask=%u", r->bucketId, r->tiledMask, r->compressedMask);
  WriteLine(line);
}

void DumpScopeDataCallback::ProcessTglSurface(GPUScopeParser*, const TglGpuScopeSurfacePacketStruct* r) {
  std::string line;
  AddSurfaceSizes(line, *r);
  line += ",RenderMode=" + to_string(static_cast<TglRenderMode>(r->renderMode));
  // SubpassIdx takes the place that BucketId has in the Dvx line; the fields around it match.
  Add(line, ",SubpassIdx=%u,TiledMask=%u,CompressedMask=%u", r->subpassIdx, r->tiledMask, r->compressedMask);
  WriteLine(line);
}

void DumpScopeDataCallback::ProcessDvxProgram(GPUScopeParser*, const DvxGpuScopeProgramPacketStruct* r) {
  WriteLine(ProgramLine(*r));
}

void DumpScopeDataCallback::ProcessTglProgram(GPUScopeParser*, const TglGpuScopeProgramPacketStruct* r) {
  WriteLine(ProgramLine(*r));
}

void DumpScopeDataCallback::ProcessDvxMarker(GPUScopeParser*, const DvxGpuScopeMarkerPacketStruct* r) {
  WriteLine("Packet=Marker,Marker=" + to_string(static_cast<DvxGpuScopeMarker>(r->marker)));
}

void DumpScopeDataCallback::ProcessDvxData(GPUScopeParser*, const DvxGpuScopeDataPacketStruct* r) {
  WriteLine(DataLine(to_string(static_cast<DvxGpuScopeMarker>(r->marker)), *r));
}

void DumpScopeDataCallback::ProcessTglData(GPUScopeParser*, const TglGpuScopeDataPacketStruct* r) {
  WriteLine(DataLine(to_string(static_cast<TglGpuScopeMarker>(r->marker)), *r));
}

// Errors go into the same file, in order with the records. The message comes last and is written
// as it is, so a reader should split at the first two equals signs.
void DumpScopeDataCallback::ProcessParserError(GPUScopeParser*, const GpuScopeParserErrorStruct* r) {
  WriteLine("ERROR=" + std::to_string(r->code) + "=" + r->message);
}

}  // namespace GPUScopeAPI
