/*
 * Walks one capture buffer report by report, hands each report's chunk to a parser, and gathers
 * the records that the parser delivers through callbacks on Impl. For each report PreProcess
 * resets the scratch state, the callbacks run during the parse, and after a successful parse
 * PostProcess and CommitContextData move the scratch records into the caller's TraceData. Vulkan
 * records are first rewritten as Dvx records, so both streams end in the same handlers. The
 * output, buffer and clock state live in members set by ProcessData, so one object handles one
 * buffer at a time.
 */
#include "collector/GPUTraceProcessor.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "collector/GPUTraceProcessorImpl.h"
#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "profiler/CoreUtils.h"

namespace TRV {
namespace {

using namespace GPUScopeAPI;

// Used as byte distances while walking the buffer, so these structs must match the stream's layout
// exactly, padding included; a changed size would misplace the reads that follow.
constexpr size_t kCaptureHeaderSize = sizeof(CaptureHeader);
constexpr size_t kTokenHeaderSize = sizeof(TSTREAMHeader);
constexpr size_t kGlesHeadSize = sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportGLES);
constexpr size_t kVkHeadSize = sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK);

// DumpPath passes directory, process id, dump number and chunk number in this order, so a new
// format must take them the same way. With directory "out", process 42, dump 3 and chunk 7,
// kChunkBinDump gives "out/00042_scopeapidump_003_007.bin".
constexpr const char* kFullDump = "%s/%05d_fullscopeapidump_%03d.bin";
constexpr const char* kBadChunkDump = "%s/%05d_scopeapidump-badchunk_%03d_%03d.bin";
constexpr const char* kFailedCsvDump = "%s/%05d_scopeapidump_%03d.csv";
constexpr const char* kChunkBinDump = "%s/%05d_scopeapidump_%03d_%03d.bin";
constexpr const char* kChunkCsvDump = "%s/%05d_scopeapidump_%03d_%03d.csv";

// Shared by every processor of the process, so that their dump files never collide.
std::atomic<uint32_t> gDumpCounter{0};

// Copies bytes instead of dereferencing a cast pointer, because fields in the buffer may be
// unaligned. There is no bounds check here: callers first make sure that the whole field lies
// inside the buffer.
template <typename T>
T ReadAt(const char* at, size_t offset) {
  T value;
  std::memcpy(&value, at + offset, sizeof(value));
  return value;
}

}  // namespace

GPUTraceProcessor::GPUTraceProcessor(MetricValueCalculator& metricAPI, const std::string& gpuModel,
                                     const GPUTraceProcessorOptions& options)
    : impl(std::make_unique<Impl>(metricAPI, gpuModel, options)) {}

// Defined here, where Impl is a complete type, because the unique_ptr must be able to delete it.
GPUTraceProcessor::~GPUTraceProcessor() = default;

bool GPUTraceProcessor::ProcessData(const std::vector<GPUGLMetric*>& activeMetrics, GPUScopeAPIType apiType, char* data,
                                    size_t size, TraceData& out) {
  return impl->ProcessData(activeMetrics, apiType, data, size, out);
}

GPUTraceProcessor::Impl::Impl(MetricValueCalculator& metricAPI, const std::string& gpuModel,
                              const GPUTraceProcessorOptions& options)
    : options(options), gpuModel(gpuModel), metricAPI(metricAPI), matchDrawcalls(DrawcallSurfaceMetricsGeneral(this)) {}

// The pointers kept in output and buffer belong to the caller and are meaningful only during this
// call. For an unsupported stream kind out.apiType is still set before false is returned.
bool GPUTraceProcessor::Impl::ProcessData(const std::vector<GPUGLMetric*>& metrics, GPUScopeAPIType type, char* data,
                                          size_t size, TraceData& out) {
  // A buffer too short for its own header carries nothing to read.
  if (data == nullptr || size < kCaptureHeaderSize) return false;
  activeMetrics = std::unordered_set<GPUGLMetric*>(metrics.begin(), metrics.end());
  // fetch_add returns the old value, so the first buffer gets number 1. Relaxed order is enough:
  // the numbers only have to differ, and no other data is published through the counter.
  dumpNumber = gDumpCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  out.apiType = type;
  output = &out;
  if (type != GPUScopeAPITypeDvx && type != GPUScopeAPITypeTgl) return false;
  apiType = type;
  buffer = data;
  bufferSize = size;

  std::unique_ptr<GPUScopeParser> parser = GPUScopeParser::CreateParser(type, gpuModel);
  if (parser == nullptr) {
    TRACE_PROCESSOR_LOG(LogLevelError, "Failed to create GPUScopeParser");
    return false;
  }
  // Must precede the first parse, since the records reach this object only through the delegate's
  // callbacks.
  parser->SetDelegate(this);
  processId = ReadAt<uint32_t>(data, offsetof(CaptureHeader, pid));
  // A fresh correlation drops the previous buffer's reference times and puts the clock type back
  // to its default. PreProcess leaves it alone, so a time marker in one report also serves the
  // later reports of the same buffer.
  correlation = GPUTimestampCorrelation(ReadAt<int64_t>(data, offsetof(CaptureHeader, clockOffset)));

  const bool vulkan = type == GPUScopeAPITypeTgl;
  if (!vulkan && !options.process && options.dumpBinary) WriteBinaryDump(kFullDump, data, size, 0);

  const size_t headSize = vulkan ? kVkHeadSize : kGlesHeadSize;
  uint32_t chunkNumber = 0;
  size_t offset = kCaptureHeaderSize;
  while (offset < size) {
    // Every length is checked against what remains, so a bad token ends the walk inside the buffer.
    const size_t remaining = size - offset;
    if (remaining < kTokenHeaderSize + headSize) {
      TRACE_PROCESSOR_LOG(LogLevelWarning, "Report at offset %zu is cut short; %zu bytes left unread", offset,
                          remaining);
      break;
    }
    const char* head = data + offset + kTokenHeaderSize;
    const size_t afterHead = remaining - kTokenHeaderSize;
    Report report;
    report.vulkan = vulkan;
    // Both stream kinds read context and dataSize through the GL ES struct, so the two heads must
    // keep these fields at the same offsets.
    report.context = ReadAt<uint64_t>(head, offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportGLES, context));
    report.length = ReadAt<uint32_t>(head, offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportGLES, dataSize));
    uint64_t dataOffset = kGlesHeadSize;
    if (vulkan) {
      dataOffset = ReadAt<uint32_t>(head, offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, dataOffset));
      report.commandBuffer = ReadAt<uint64_t>(head, offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, commandBuffer));
      report.callIndex = ReadAt<uint32_t>(head, offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, callIndex));
    }
    // Added in 64 bits so that large 32-bit fields cannot wrap: 0xFFFFFFFF plus 1 gives
    // 0x100000000, which fails the check below, instead of 0, which would pass. The sum counts
    // from the head, as afterHead does.
    const uint64_t reportEnd = dataOffset + uint64_t{report.length};
    if (reportEnd > afterHead) {
      TRACE_PROCESSOR_LOG(LogLevelWarning, "Report at offset %zu claims %llu bytes of data, %zu are left", offset,
                          static_cast<unsigned long long>(reportEnd), afterHead);
      break;
    }
    report.chunk = data + offset + kTokenHeaderSize + dataOffset;
    // Advances by at least the token header, so the loop ends even if a report claims no data at
    // all.
    offset += kTokenHeaderSize + static_cast<size_t>(reportEnd);
    if (vulkan) {
      // An empty Vulkan report is skipped before PreProcess, so it creates no context entry. An
      // empty GL ES report still takes a chunk number and goes to the parser.
      if (report.length != 0) ProcessReport(*parser, data, report, 0);
    } else {
      ProcessReport(*parser, data, report, ++chunkNumber);
    }
  }
  return true;
}

// chunkNumber: 0 on the Vulkan path, which dumps nothing for chunks that parse.
void GPUTraceProcessor::Impl::ProcessReport(GPUScopeParser& parser, char* data, const Report& report,
                                            uint32_t chunkNumber) {
  uint32_t* chunk = reinterpret_cast<uint32_t*>(report.chunk);
  if (!report.vulkan && !options.process) {
    if (options.dumpBinary) WriteBinaryDump(kChunkBinDump, report.chunk, report.length, chunkNumber);
    if (options.dumpCSV) parser.DumpToFile(chunk, report.length, DumpPath(kChunkCsvDump, chunkNumber), true);
  }
  PreProcess(report);
  // PostProcess comes before the commit so that a surface still open at the end of the chunk is
  // closed while its records are in scratch.
  if (parser.ParseGPUScopeAPIBuffer(chunk, report.length)) {
    PostProcess();
    CommitContextData();
    return;
  }
  // Nothing is committed after a failed parse: the next PreProcess discards the scratch records,
  // and the walk goes on with the next report. The dumps below depend only on the dump options,
  // not on options.process.
  TRACE_PROCESSOR_LOG(LogLevelDebug, "Failed to parse SCOPE buffer at offset %zu",
                      static_cast<size_t>(report.chunk - data));
  if (options.dumpCSV) parser.DumpToFile(chunk, report.length, DumpPath(kFailedCsvDump, 0), true);
  if (options.dumpBinary) {
    WriteBinaryDump(kFullDump, buffer, bufferSize, 0);
    WriteBinaryDump(kBadChunkDump, report.chunk, report.length, chunkNumber);
  }
}

std::string GPUTraceProcessor::Impl::DumpPath(const char* format, uint32_t chunkNumber) const {
  char path[1024];
  // Formats without a chunk number ignore the extra argument.
  std::snprintf(path, sizeof(path), format, options.dumpDirectory.c_str(), static_cast<int>(processId),
                static_cast<int>(dumpNumber), static_cast<int>(chunkNumber));
  return path;
}

// Dumping is best effort: a file that cannot be opened is skipped and processing continues. Size 0
// still creates an empty file, without touching bytes.
void GPUTraceProcessor::Impl::WriteBinaryDump(const char* format, const void* bytes, size_t size,
                                              uint32_t chunkNumber) {
  FILE* file = CoreUtils::FOpen(DumpPath(format, chunkNumber).c_str(), "wb");
  if (file == nullptr) return;
  if (size != 0) std::fwrite(bytes, 1, size, file);
  std::fclose(file);
}

void GPUTraceProcessor::Impl::PreProcess(const Report& report) {
  counters.clear();
  scratch = ContextData();
  scratch.contextID = report.context;
  currentSurface = kNoTraceIndex;
  ResetStage();
  ResetBinnedDrawcall();
  currentBin = CurrentBin();
  pendingMarkers.clear();
  pendingDataPackets.clear();
  now = 0;
  // ProcessTglSurface later copies submissionID into the surfaces of this report, so it has to be
  // set before parsing starts.
  if (report.vulkan) {
    submissionID = report.callIndex;
    commandBuffer = report.commandBuffer;
  }
  ContextData& context = output->contexts[report.context];
  context.contextID = report.context;
  // Sizes before this report's records are added: an index in scratch plus its base is the index
  // after the commit. With 5 surfaces already stored, scratch surface 2 ends up as surface 7.
  surfaceBase = context.surfaces.size();
  stageBase = context.stages.size();
  binnedDrawcallBase = context.binnedDrawcalls.size();
  drawcallBase = context.drawcalls.size();
  binBase = context.bins.size();
}

void GPUTraceProcessor::Impl::PostProcess() {
  if (CurrentSurface() != nullptr) EndCurrentSurface();
}

void GPUTraceProcessor::Impl::CommitContextData() {
  ContextData& context = output->contexts[scratch.contextID];
  context.contextID = scratch.contextID;
  // The first non-empty counter list of a context is kept; lists from later reports do not replace
  // it.
  if (context.counters.empty()) context.counters = counters;
  auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
  };
  // Each list is appended whole and in order, which keeps the bases taken in PreProcess valid.
  // Inserting elsewhere or dropping entries here would shift the final indices.
  append(context.headers, scratch.headers);
  append(context.surfaces, scratch.surfaces);
  append(context.stages, scratch.stages);
  append(context.binnedDrawcalls, scratch.binnedDrawcalls);
  append(context.bins, scratch.bins);
  append(context.drawcalls, scratch.drawcalls);
  append(context.programs, scratch.programs);
}

// ---- Translation of the Vulkan stream's records ----------------------------------------------------

void GPUTraceProcessor::Impl::ProcessTglGpuScopeHeader(GPUScopeParser* parser, const TglGpuScopeHeaderStruct* r) {
  DvxGpuScopeHeaderStruct header;
  header.version = r->version;
  header.scopeMode = 1;
  header.counters = r->counters;
  ProcessDvxGpuScopeHeader(parser, &header);
}

void GPUTraceProcessor::Impl::ProcessTglStage(GPUScopeParser* parser, const TglGpuScopeStagePacketStruct* r) {
  // One layout for both streams; stage codes stay as the Vulkan stream numbers them.
  ProcessDvxStage(parser, r);
}

// UINT32_MAX is passed on unchanged because adding 1 would wrap it to 0, turning an invalid code
// into a low one. The translated record is a local, so its address is good only until the handler
// returns.
void GPUTraceProcessor::Impl::ProcessTglDrawcall(GPUScopeParser* parser, const TglGpuScopeDrawcallPacketStruct* r) {
  DvxGpuScopeDrawcallPacketStruct drawcall;
  drawcall.stage = r->stage;
  // The Vulkan stream has no code 4: from Blit on, its codes are one below the GL ES ones. Codes past
  // the last stay past it, where the handler rejects them.
  drawcall.drawtype =
      r->drawtype < TglGpuScopeDrawtypeBlit || r->drawtype == UINT32_MAX ? r->drawtype : r->drawtype + 1;
  drawcall.drawId = -1;
  drawcall.values = r->values;
  ProcessDvxDrawcall(parser, &drawcall);
}

// Fills in what the handler expects from other sources: the submission comes from the enclosing
// report, the subpass index takes the place of the bucket id, and modeWord is 0.
void GPUTraceProcessor::Impl::ProcessTglSurface(GPUScopeParser* parser, const TglGpuScopeSurfacePacketStruct* r) {
  DvxGpuScopeSurfacePacketStruct surface;
  surface.width = r->width;
  surface.height = r->height;
  surface.RT = r->RT;
  surface.MSAA = r->MSAA;
  surface.stencil = r->stencil;
  surface.depth = r->depth;
  surface.color = r->color;
  surface.numBins = r->numBins;
  surface.binWidth = r->binWidth;
  surface.binHeight = r->binHeight;
  surface.surfacePtrLo = r->surfacePtrLo;
  surface.surfacePtrHi = r->surfacePtrHi;
  surface.modeWord = 0;
  // Modes past binning have no GL ES counterpart; kept as they are, matching treats them as neither
  // direct nor binned.
  surface.renderMode = r->renderMode;
  surface.bucketId = r->subpassIdx;
  surface.tiledMask = r->tiledMask;
  surface.compressedMask = r->compressedMask;
  surface.submissionId = submissionID;
  std::memcpy(surface.extra, r->extra, sizeof(surface.extra));
  ProcessDvxSurface(parser, &surface);
}

void GPUTraceProcessor::Impl::ProcessTglData(GPUScopeParser* parser, const TglGpuScopeDataPacketStruct* r) {
  // Indexed by the Vulkan marker code, so the order of the entries is the mapping: code 4 becomes
  // TimeSync and code 7 TimeSyncKtime. Code 8 and above fall outside the table, and the whole
  // packet is dropped, data and marker alike.
  static constexpr uint32_t kDvxMarkerOf[] = {
      DvxGpuScopeMarkerNone,         DvxGpuScopeMarkerNewFrame,      DvxGpuScopeMarkerNewBin,
      DvxGpuScopeMarkerCmdFlush,     DvxGpuScopeMarkerTimeSync,      DvxGpuScopeMarkerTimeSyncCP,
      DvxGpuScopeMarkerTimeStampIB1, DvxGpuScopeMarkerTimeSyncKtime,
  };
  if (r->marker >= sizeof(kDvxMarkerOf) / sizeof(kDvxMarkerOf[0])) return;
  DvxGpuScopeDataPacketStruct data = *r;
  data.marker = kDvxMarkerOf[r->marker];
  ProcessDvxData(parser, &data);
  // The Vulkan stream has no marker packet: its data packets carry the markers.
  DvxGpuScopeMarkerPacketStruct marker;
  marker.marker = data.marker;
  ProcessDvxMarker(parser, &marker);
}

// Only logs; whether the chunk is committed depends on the result of ParseGPUScopeAPIBuffer.
void GPUTraceProcessor::Impl::ProcessParserError(GPUScopeParser*, const GpuScopeParserErrorStruct* error) {
  TRACE_PROCESSOR_LOG(LogLevelError, "%d: %s", static_cast<int>(error->code), error->message.c_str());
}

}  // namespace TRV
