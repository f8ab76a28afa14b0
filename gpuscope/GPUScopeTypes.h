// The records, codes and errors of the driver's GPU-scope stream, as the parsers hand them on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GPUScopeAPI {

// Numbering starts at 1, so a zero value names neither stream.
enum GPUScopeAPIType : uint32_t {
  GPUScopeAPITypeDvx = 1,  // the GL ES driver's stream
  GPUScopeAPITypeTgl = 2,  // the stream the driver produces for the Vulkan layer
};

// Values 0 to 7 mean the same in both streams, but from 8 on they part: 8 is a bucket here and a
// queue in Tgl. Always read a stage with the enum of its own stream.
enum DvxGpuScopeStage : uint32_t {
  DvxGpuScopeStageNone = 0,
  DvxGpuScopeStageVizPass = 1,
  DvxGpuScopeStageGmemLoadColor = 2,
  DvxGpuScopeStageRender = 3,
  DvxGpuScopeStageGmemStoreColor = 4,
  DvxGpuScopeStageBlit = 5,
  DvxGpuScopeStageIB1 = 6,
  DvxGpuScopeStagePreempt = 7,
  DvxGpuScopeStageBucket = 8,
  DvxGpuScopeStageGmemLoadDepthStencil = 9,
  DvxGpuScopeStageGmemStoreDepthStencil = 10,
  DvxGpuScopeStageAsyncCompute = 11,
};

// Depth-stencil load and store are 12 and 13 here, against 9 and 10 in Dvx, so stages cannot be
// cast from one enum to the other.
enum TglGpuScopeStage : uint32_t {
  TglGpuScopeStageNone = 0,
  TglGpuScopeStageVizPass = 1,
  TglGpuScopeStageGmemLoadColor = 2,
  TglGpuScopeStageRender = 3,
  TglGpuScopeStageGmemStoreColor = 4,
  TglGpuScopeStageBlit = 5,
  TglGpuScopeStageIB1 = 6,
  TglGpuScopeStagePreempt = 7,
  TglGpuScopeStageQueue = 8,
  TglGpuScopeStageRenderClear = 9,
  TglGpuScopeStageWorkload = 10,
  TglGpuScopeStageDispatch = 11,
  TglGpuScopeStageGmemLoadDS = 12,
  TglGpuScopeStageGmemStoreDS = 13,
  TglGpuScopeStageGmemLoadInput = 14,
};

// Because of the gap at 4, each type from blit on is one higher than its Tgl namesake: dispatch is
// 6 here and 5 there.
enum DvxGpuScopeDrawtype : uint32_t {
  DvxGpuScopeDrawtypeNone = 0,
  DvxGpuScopeDrawtypeDraw = 1,
  DvxGpuScopeDrawtypeClear = 2,
  DvxGpuScopeDrawtypeBegin = 3,
  // 4 has no enumerator.
  DvxGpuScopeDrawtypeBlit = 5,
  DvxGpuScopeDrawtypeDispatch = 6,
  DvxGpuScopeDrawtypeRBClear = 7,
  DvxGpuScopeDrawtypeClearOnResolve = 8,
  DvxGpuScopeDrawtypeInstancedDraw = 9,
};

// Begin is 3 in both streams. The family-6 parser counts these begins to find where the real
// render pass opens.
enum TglGpuScopeDrawtype : uint32_t {
  TglGpuScopeDrawtypeNone = 0,
  TglGpuScopeDrawtypeDraw = 1,
  TglGpuScopeDrawtypeClear = 2,
  TglGpuScopeDrawtypeBegin = 3,
  TglGpuScopeDrawtypeBlit = 4,
  TglGpuScopeDrawtypeDispatch = 5,
  TglGpuScopeDrawtypeRBClear = 6,
  TglGpuScopeDrawtypeClearOnResolve = 7,
  TglGpuScopeDrawtypeInstancedDraw = 8,
};

// The parser hands the numbers of TimeSync and TimeSyncKtime to the shared data decoder, so they
// must match what this stream sends.
enum DvxGpuScopeMarker : uint32_t {
  DvxGpuScopeMarkerNone = 0,
  DvxGpuScopeMarkerNewFrame = 1,
  DvxGpuScopeMarkerNewBin = 2,
  DvxGpuScopeMarkerPartialSubmit = 3,
  DvxGpuScopeMarkerCmdFlush = 4,
  DvxGpuScopeMarkerTimeSync = 5,
  DvxGpuScopeMarkerUser = 6,
  DvxGpuScopeMarkerTimeStampIB1 = 7,
  DvxGpuScopeMarkerTimeSyncCP = 8,
  DvxGpuScopeMarkerTimeSyncKtime = 9,
};

// There is no partial-submit or user marker here, so numbers from 3 on differ from Dvx: 4 is a
// time sync here but a command flush there.
enum TglGpuScopeMarker : uint32_t {
  TglGpuScopeMarkerNone = 0,
  TglGpuScopeMarkerNewFrame = 1,
  TglGpuScopeMarkerNewBin = 2,
  TglGpuScopeMarkerCmdFlush = 3,
  TglGpuScopeMarkerTimeSync = 4,
  TglGpuScopeMarkerTimeSyncCP = 5,
  TglGpuScopeMarkerTimeStampIB1 = 6,
  TglGpuScopeMarkerTimeSyncKtime = 7,
};

// The event fields of the records are plain integers taken from 16 or 27 bits, so they can hold
// values with no enumerator.
enum DvxGpuScopeEvent : uint32_t {
  DvxGpuScopeEventNone = 0,
  DvxGpuScopeEventHeader = 1,
  DvxGpuScopeEventFooter = 2,
};

enum TglGpuScopeEvent : uint32_t {
  TglGpuScopeEventNone = 0,
  TglGpuScopeEventHeader = 1,
  TglGpuScopeEventFooter = 2,
};

// Mode 3 exists only in this stream. The field it is compared with is 4 bits wide, so values up to
// 15 can turn up.
enum DvxRenderMode : uint32_t {
  DvxRenderModeDirect = 0,
  DvxRenderModeHwVizBinning = 1,
  DvxRenderModeBinning = 2,
  DvxRenderModeDefault = 3,
};

enum TglRenderMode : uint32_t {
  TglRenderModeDirect = 0,
  // A surface in this mode makes the family-6 parser relabel the render stages and drawcalls that
  // follow it.
  TglRenderModeHwVizBinning = 1,
  TglRenderModeBinning = 2,
};

// ---- Records: one per packet, valid only during the delegate call ----------------------------------

// Counters are (group | countable << 32).
struct DvxGpuScopeHeaderStruct {
  uint32_t version = 0;
  uint32_t scopeMode = 0;
  // The group is in the low half: group 2, countable 5 is 0x0000000500000002. The order matters,
  // since packet values are matched to counters by position.
  std::vector<uint64_t> counters;
};

struct TglGpuScopeHeaderStruct {
  uint32_t version = 0;
  std::vector<uint64_t> counters;
};

// Serves both streams through the alias below, so the stage and event numbers must be read with
// the enum of the stream they came from.
struct DvxGpuScopeStagePacketStruct {
  uint32_t stage = 0;
  uint32_t event = 0;
  std::vector<uint64_t> values;  // one per header counter, in header order
};
using TglGpuScopeStagePacketStruct = DvxGpuScopeStagePacketStruct;

struct DvxGpuScopeDrawcallPacketStruct {
  uint32_t stage = 0;
  uint32_t drawtype = 0;
  int32_t drawId = 0;  // -1 where the version carries none
  std::vector<uint64_t> values;
};

// A separate type rather than an alias, because Tgl drawcalls have no draw id.
struct TglGpuScopeDrawcallPacketStruct {
  uint32_t stage = 0;
  uint32_t drawtype = 0;
  std::vector<uint64_t> values;
};

// Holds the fields of all Dvx layouts together. A field that the stream's version does not send
// stays 0 in a fresh record, so 0 can mean either absent or a real zero.
struct DvxGpuScopeSurfacePacketStruct {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t RT = 0;
  uint32_t MSAA = 0;
  uint32_t stencil = 0;
  uint32_t depth = 0;
  uint32_t color = 0;
  // The 5-word surfaces of version 1 carry no bin data, so this and the bin sizes stay 0 for them.
  uint32_t numBins = 0;
  uint32_t binWidth = 0;
  uint32_t binHeight = 0;
  uint32_t surfacePtrLo = 0;
  // Widen to 64 bits before shifting this half up by 32, or the shift is undefined.
  uint32_t surfacePtrHi = 0;
  uint32_t modeWord = 0;
  uint32_t renderMode = 0;
  // Decoded from version 7 on; for versions 2 to 6 the same bits are found only in modeWord.
  uint32_t bucketId = 0;
  uint32_t tiledMask = 0;
  uint32_t compressedMask = 0;
  uint32_t submissionId = 0;
  uint32_t extra[4] = {0, 0, 0, 0};
};

struct TglGpuScopeSurfacePacketStruct {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t RT = 0;
  uint32_t MSAA = 0;
  uint32_t stencil = 0;
  uint32_t depth = 0;
  uint32_t color = 0;
  uint32_t numBins = 0;
  uint32_t binWidth = 0;
  uint32_t binHeight = 0;
  uint32_t surfacePtrLo = 0;
  uint32_t surfacePtrHi = 0;
  uint32_t renderMode = 0;
  uint32_t subpassIdx = 0;
  uint32_t tiledMask = 0;
  uint32_t compressedMask = 0;
  // The 11-word surfaces fill the first two entries and the 13-word surfaces all four; the rest
  // stay 0.
  uint32_t extra[4] = {0, 0, 0, 0};
};

struct DvxGpuScopeProgramPacketStruct {
  uint32_t programPtr = 0;
  uint32_t vertex = 0;
  uint32_t fragment = 0;
  uint32_t geometry = 0;
  uint32_t tessControl = 0;
  uint32_t tessEval = 0;
  uint32_t compute = 0;
};
using TglGpuScopeProgramPacketStruct = DvxGpuScopeProgramPacketStruct;

struct DvxGpuScopeMarkerPacketStruct {
  uint32_t marker = 0;
};

struct DvxGpuScopeDataPacketStruct {
  // Numbered by the stream's own marker enum, though the struct is shared: 5 is TimeSync in Dvx
  // but TimeSyncCP in Tgl.
  uint32_t marker = 0;
  uint32_t payload[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};
using TglGpuScopeDataPacketStruct = DvxGpuScopeDataPacketStruct;

struct DvxGpuScopeRegDataPacketStruct {
  uint32_t word = 0;
};
using TglGpuScopeRegDataPacketStruct = DvxGpuScopeRegDataPacketStruct;

// ---- Errors ----------------------------------------------------------------------------------------

enum GPUScopeParserError : uint32_t {
  GPUScopeParserErrorInvalidCounter = 1,      // rejected by the workaround check
  GPUScopeParserErrorInvalidPacket = 2,       // bad packet type, register data, a packet past the end
  GPUScopeParserErrorInvalidArgument = 3,     // null or empty data, a bad counter value, a short header
  GPUScopeParserErrorUnsupportedAPI = 4,
  GPUScopeParserErrorUnsupportedVersion = 5,
  GPUScopeParserErrorCannotCreateParser = 6,
};

struct GpuScopeParserErrorStruct {
  // Holds a GPUScopeParserError value; 0 matches none of them and is just the default.
  uint32_t code = 0;
  std::string message;
};

}  // namespace GPUScopeAPI
