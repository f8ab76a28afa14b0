// TSTREAM wire format: token header, frame header, id scheme and every token id exchanged between the
// layer, the collector and a GL ES driver shim. Shared verbatim by both ends of the link, so everything
// here is plain data with fixed-width fields in little-endian order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "TSTREAM structs are the wire image; a big-endian build would need byte swapping");

// ---- Token and frame headers ----------------------------------------------------------------------

// Begins every token in both directions and in saved capture files.
struct TSTREAMHeader {
  uint32_t id;
  uint32_t size;  // payload bytes after this header
  uint32_t instance;
};
static_assert(sizeof(TSTREAMHeader) == 12);
static_assert(offsetof(TSTREAMHeader, id) == 0);
static_assert(offsetof(TSTREAMHeader, size) == 4);
static_assert(offsetof(TSTREAMHeader, instance) == 8);

// Precedes every token the layer (or a GL ES driver shim) sends; tokens towards the layer are bare.
struct TSTREAMBufferHeader {
  uint32_t magic;     // TSTREAM_BUFFER_MAGIC
  uint32_t sequence;  // per server, never reset
  uint32_t length;    // bytes after this header: sizeof(TSTREAMHeader) + payload size
};
static_assert(sizeof(TSTREAMBufferHeader) == 12);
static_assert(offsetof(TSTREAMBufferHeader, magic) == 0);
static_assert(offsetof(TSTREAMBufferHeader, sequence) == 4);
static_assert(offsetof(TSTREAMBufferHeader, length) == 8);

inline constexpr uint32_t TSTREAM_BUFFER_MAGIC = 0xABCD0001u;

// Frame length word for a token carrying `payloadSize` bytes. 64-bit so callers can compare it with a
// cap before narrowing.
constexpr uint64_t TStreamFrameLength(uint64_t payloadSize) {
  return sizeof(TSTREAMHeader) + payloadSize;
}

// ---- Id scheme: 0xGGSSNNNN ------------------------------------------------------------------------

inline constexpr uint8_t TSTREAM_GROUP_TGC = 0x01;
inline constexpr uint8_t TSTREAM_GROUP_EGL = 0x02;
inline constexpr uint8_t TSTREAM_GROUP_CTX = 0x04;
inline constexpr uint8_t TSTREAM_GROUP_SHIM = 0x09;
inline constexpr uint8_t TSTREAM_GROUP_VK = 0x0B;

inline constexpr uint8_t TSTREAM_SUBGROUP_INFO = 0x01;
inline constexpr uint8_t TSTREAM_SUBGROUP_TXPROFILER = 0x02;
inline constexpr uint8_t TSTREAM_SUBGROUP_PROFILER = 0x02;  // the same subgroup, as group VK names it
inline constexpr uint8_t TSTREAM_SUBGROUP_STATE = 0x03;
inline constexpr uint8_t TSTREAM_SUBGROUP_API = 0x05;

constexpr uint32_t TStreamTokenId(uint8_t group, uint8_t subgroup, uint16_t number) {
  return (uint32_t{group} << 24) | (uint32_t{subgroup} << 16) | number;
}
constexpr uint8_t TStreamGroupOf(uint32_t id) { return static_cast<uint8_t>(id >> 24); }
constexpr uint8_t TStreamSubgroupOf(uint32_t id) { return static_cast<uint8_t>(id >> 16); }
constexpr uint16_t TStreamNumberOf(uint32_t id) { return static_cast<uint16_t>(id); }

// ---- Collector to layer ---------------------------------------------------------------------------

inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS = 0x01020002u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER = 0x01020010u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER = 0x01020018u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE = 0x01020019u;  // also to a GL ES shim
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE = 0x0102001Au;
inline constexpr uint32_t TSTREAM_VK_PROFILER_REQUEST_FRAME = 0x0B020001u;
inline constexpr uint32_t TSTREAM_VK_PROFILER_START_CAPTURE = 0x0B020002u;
inline constexpr uint32_t TSTREAM_VK_PROFILER_STOP_CAPTURE = 0x0B020003u;

// ---- Layer to collector ---------------------------------------------------------------------------

inline constexpr uint32_t TSTREAM_TGC_INFO_PROCESS_IDENTITY = 0x01010003u;
inline constexpr uint32_t TSTREAM_TGC_INFO_CAPABILITIES = 0x01010006u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_FRAME_BEGIN = 0x01020004u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_FRAME_END = 0x01020005u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT = 0x0102001Bu;    // also from a GL ES shim
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED = 0x0102001Cu;  // also from a GL ES shim
inline constexpr uint32_t TSTREAM_VK_INFO_DEVICE = 0x0B010001u;
inline constexpr uint32_t TSTREAM_VK_PROFILER_CAPTURE_STARTED = 0x0B020004u;
inline constexpr uint32_t TSTREAM_VK_PROFILER_CAPTURE_STOPPED = 0x0B020005u;
inline constexpr uint32_t TSTREAM_VK_PROFILER_COMMAND_BUFFER_TIMING = 0x0B020006u;

// Families: one state-record id per Vulkan structure, one API-call id per intercepted entry point.
inline constexpr uint32_t TSTREAM_VK_STATE = 0x0B030000u;
inline constexpr uint32_t TSTREAM_VK_API = 0x0B050000u;
constexpr uint32_t TStreamVkStateId(uint16_t recordType) { return TSTREAM_VK_STATE | recordType; }
constexpr uint32_t TStreamVkApiId(uint16_t commandNumber) { return TSTREAM_VK_API | commandNumber; }
constexpr bool TStreamIsVkState(uint32_t id) { return (id & 0xFFFF0000u) == TSTREAM_VK_STATE; }
constexpr bool TStreamIsVkApi(uint32_t id) { return (id & 0xFFFF0000u) == TSTREAM_VK_API; }

// ---- Collector and GL ES driver shim only ---------------------------------------------------------

inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_SNAPSHOT_START = 0x01020006u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_START = 0x01020008u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_STOP = 0x01020009u;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE = 0x0102000Au;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_COUNTER_VALUE = 0x0102000Bu;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_START = 0x0102000Eu;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_STOP = 0x0102000Fu;
inline constexpr uint32_t TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE = 0x01020023u;
inline constexpr uint32_t TSTREAM_EGL_TXPROFILER_FRAME_RATE = 0x02020012u;  // both directions
inline constexpr uint32_t TSTREAM_CTX_INFO_PARAMETERS = 0x04010002u;
inline constexpr uint32_t TSTREAM_CTX_INFO_CONTEXT = 0x04010003u;
inline constexpr uint32_t TSTREAM_CTX_INFO_ACTIVITY = 0x04010008u;
inline constexpr uint32_t TSTREAM_CTX_INFO_ACTIVITY_REPORT = 0x04010009u;
inline constexpr uint32_t TSTREAM_CTX_TXPROFILER_SNAPSHOT_ENABLE = 0x04020003u;
inline constexpr uint32_t TSTREAM_CTX_TXPROFILER_SNAPSHOT_PREPARE = 0x04020040u;
inline constexpr uint32_t TSTREAM_CTX_TXPROFILER_CONTEXT_DATA = 0x04020043u;
inline constexpr uint32_t TSTREAM_SHIM_INFO_PARAMETERS = 0x09010002u;
inline constexpr uint32_t TSTREAM_SHIM_INFO_PROCESS = 0x09010003u;
inline constexpr uint32_t TSTREAM_SHIM_INFO_CAPABILITIES = 0x09010005u;
inline constexpr uint32_t TSTREAM_SHIM_TXPROFILER_SNAPSHOT_FILE = 0x0902000Au;
inline constexpr uint32_t TSTREAM_SHIM_TXPROFILER_SNAPSHOT_REQUEST = 0x0902000Bu;
inline constexpr uint32_t TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE = 0x0902000Cu;

// ---- Words used inside payloads -------------------------------------------------------------------

inline constexpr uint32_t TSTREAM_COUNTER_KIND_REALTIME = 0x71000001u;
inline constexpr uint32_t TSTREAM_COUNTER_KIND_TRACE = 0x71000002u;

inline constexpr uint32_t TSTREAM_VALUE_UINT32 = 0x72000001u;          // u32
inline constexpr uint32_t TSTREAM_VALUE_UINT64 = 0x72000002u;          // u64
inline constexpr uint32_t TSTREAM_VALUE_FLOAT = 0x72000003u;           // f32
inline constexpr uint32_t TSTREAM_VALUE_FLOAT_PERCENT = 0x72000004u;   // f32, receiver multiplies by 100
inline constexpr uint32_t TSTREAM_VALUE_DOUBLE = 0x72000005u;          // f64
inline constexpr uint32_t TSTREAM_VALUE_DOUBLE_PERCENT = 0x72000006u;  // f64, receiver multiplies by 100

// Modes carried by TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE: the layer understands the first two;
// the collector's own modes are translated to them for the layer and sent unchanged to a GL ES shim.
inline constexpr uint32_t TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES = 1;
inline constexpr uint32_t TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS = 5;
inline constexpr uint32_t TSTREAM_GPU_SCOPE_MODE_RENDER_STAGES = 6;
inline constexpr uint32_t TSTREAM_GPU_SCOPE_MODE_DRAWCALLS = 7;

// Flags of TSTREAM_TGC_INFO_CAPABILITIES.
inline constexpr uint32_t TSTREAM_CAPABILITIES_BASIC = 1;
inline constexpr uint32_t TSTREAM_CAPABILITIES_GPU_SCOPE = 3;

// Mask carried by TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER; 0 on the wire stands for the default.
using _TSTREAMTGCTXProfilerFrameDelimiterFlags = uint32_t;
inline constexpr _TSTREAMTGCTXProfilerFrameDelimiterFlags TSTREAM_FRAME_DELIMITER_DEFAULT = 0x1001u;

// ---- Reading and writing wire words ---------------------------------------------------------------

// Reads a field of `T` at `offset` of a payload of `size` bytes. Returns false, leaving *out alone, when
// the field does not lie wholly inside the payload; never reads through a cast pointer.
template <typename T>
bool TStreamReadField(const void* payload, uint64_t size, uint64_t offset, T* out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (payload == nullptr || offset > size || size - offset < sizeof(T)) return false;
  std::memcpy(out, static_cast<const unsigned char*>(payload) + offset, sizeof(T));
  return true;
}

// Unchecked load for callers that have already bounded the read.
template <typename T>
T TStreamLoad(const void* at) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}
