// Wraps GPU-scope chunks the way they reach the collector and the trace processor: as
// TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT tokens with the Vulkan layer's or the GL ES shim's head,
// gathered into a capture buffer behind a CaptureHeader, or saved as a capture file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumagrid::testing {

// What the layer writes into the head of a report from one monitor.
struct VkReportInfo {
  uint64_t device = 0;
  uint64_t commandBuffer = 0;  // 0 for a queue monitor
  uint32_t callIndex = 0;
  uint32_t gpuScopeMode = 0;
};

// A whole token (TSTREAMHeader, 48-byte head, data) as the layer sends it; instance = low word of the
// device. The head's words copy data words 1 and 2 when the chunk has them.
std::vector<uint8_t> MakeVkReportToken(const std::vector<uint8_t>& chunk, const VkReportInfo& info);
// A whole token (TSTREAMHeader, 32-byte head, data) as a GL ES driver shim sends it.
std::vector<uint8_t> MakeGlesReportToken(const std::vector<uint8_t>& chunk, uint64_t context,
                                         uint32_t instance = 0);

// A capture buffer: CaptureHeader, then whole tokens, as handed out by the collector. The same bytes
// form a saved capture file.
class CaptureBufferWriter {
 public:
  // vulkanLayer selects the marker word of the header.
  CaptureBufferWriter(uint32_t pid, bool vulkanLayer, int64_t clockOffset);

  CaptureBufferWriter& Append(const std::vector<uint8_t>& token);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Writes the bytes as a saved capture file; false when the file cannot be written whole.
  bool Save(const std::string& path) const;

 private:
  std::vector<uint8_t> bytes_;
};

// Writes bytes to a file, replacing it; false on any failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace lumagrid::testing
