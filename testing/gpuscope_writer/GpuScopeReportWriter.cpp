/*
 * Turns GPU-scope chunks into the bytes of a capture. Both report builders fill a head of their
 * own kind and pass it to MakeToken, which puts a TSTREAMHeader before it and the chunk after it.
 * CaptureBufferWriter writes its CaptureHeader in the constructor, so tokens appended later follow
 * it in call order, and Save passes the gathered bytes to WriteFileBytes.
 */
#include "testing/gpuscope_writer/GpuScopeReportWriter.h"

#include <cstdio>
#include <cstring>

#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"

namespace lumagrid::testing {
namespace {

template <typename T>
void AppendPod(std::vector<uint8_t>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// Gives 0 for a word the chunk does not hold whole: an 11-byte chunk has words 0 and 1, but index
// 2 needs 12 bytes.
uint32_t ChunkWord(const std::vector<uint8_t>& chunk, size_t index) {
  uint32_t word = 0;
  if (chunk.size() >= (index + 1) * sizeof(uint32_t))
    std::memcpy(&word, chunk.data() + index * sizeof(uint32_t), sizeof(word));
  return word;
}

std::vector<uint8_t> MakeToken(uint32_t instance, const void* head, size_t headSize,
                               const std::vector<uint8_t>& chunk) {
  TSTREAMHeader header{};
  header.id = TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT;
  // The size counts head and chunk but not the TSTREAMHeader: a 48-byte head with a 100-byte chunk
  // gives 148.
  header.size = static_cast<uint32_t>(headSize + chunk.size());
  header.instance = instance;
  std::vector<uint8_t> token;
  token.reserve(sizeof(header) + header.size);
  AppendPod(token, header);
  token.insert(token.end(), static_cast<const uint8_t*>(head), static_cast<const uint8_t*>(head) + headSize);
  token.insert(token.end(), chunk.begin(), chunk.end());
  return token;
}

}  // namespace

std::vector<uint8_t> MakeVkReportToken(const std::vector<uint8_t>& chunk, const VkReportInfo& info) {
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head{};
  head.dataOffset = sizeof(head);
  head.dataSize = static_cast<uint32_t>(chunk.size());
  // Word 1 is the version as GpuScopeChunkWriter::Header lays it out; word 2, copied below, is the
  // scope mode in a Dvx chunk and the counter count in a Tgl one.
  head.streamVersion = ChunkWord(chunk, 1);
  head.gpuScopeMode = info.gpuScopeMode;
  head.streamWord2 = ChunkWord(chunk, 2);
  head.device = info.device;
  head.commandBuffer = info.commandBuffer;
  head.callIndex = info.callIndex;
  return MakeToken(static_cast<uint32_t>(info.device), &head, sizeof(head), chunk);
}

std::vector<uint8_t> MakeGlesReportToken(const std::vector<uint8_t>& chunk, uint64_t context,
                                         uint32_t instance) {
  _TSTREAMTGCTXProfilerGpuScopeApiReportGLES head{};
  head.dataSize = static_cast<uint32_t>(chunk.size());
  head.context = context;
  return MakeToken(instance, &head, sizeof(head), chunk);
}

CaptureBufferWriter::CaptureBufferWriter(uint32_t pid, bool vulkanLayer, int64_t clockOffset) {
  CaptureHeader header{};
  header.pid = pid;
  header.marker = vulkanLayer ? CAPTURE_HEADER_MARKER_VULKAN : 0;
  header.clockOffset = clockOffset;
  AppendPod(bytes_, header);
}

CaptureBufferWriter& CaptureBufferWriter::Append(const std::vector<uint8_t>& token) {
  bytes_.insert(bytes_.end(), token.begin(), token.end());
  return *this;
}

bool CaptureBufferWriter::Save(const std::string& path) const { return WriteFileBytes(path, bytes_); }

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // An empty vector may have a null data pointer, so fwrite is skipped and an empty file counts as
  // success.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; its result matters
  // because buffered bytes may fail only when flushed.
  return std::fclose(file) == 0 && written;
}

}  // namespace lumagrid::testing
