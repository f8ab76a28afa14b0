// What a layer or a GL ES driver shim sends the collector, for the seeds of the collector targets:
// tokens encoded by the TSTREAM test client, framed as the layer frames them, and GPU-scope reports
// from the stream and report writers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "testing/gpuscope_writer/GpuScopeReportWriter.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "testing/tstream_client/TStreamClient.h"

namespace lumagrid::fuzz::peer {

// The process the fuzzed collector serves; a peer naming another is closed.
inline constexpr uint32_t kServedPid = 4242;

inline std::vector<uint8_t> Token(uint32_t id, const void* payload = nullptr, uint32_t size = 0,
                                  uint32_t instance = 0) {
  return lumagrid::testing::TStreamClient::EncodeToken(id, instance, payload, size);
}
template <typename T>
std::vector<uint8_t> TokenOf(uint32_t id, const T& payload, uint32_t instance = 0) {
  return Token(id, &payload, sizeof(payload), instance);
}
inline std::vector<uint8_t> Token(uint32_t id, const std::vector<uint8_t>& payload, uint32_t instance = 0) {
  return Token(id, payload.data(), static_cast<uint32_t>(payload.size()), instance);
}

// One frame around `body` (usually one token, but any bytes).
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& body, uint32_t sequence = 0) {
  const TSTREAMBufferHeader header{TSTREAM_BUFFER_MAGIC, sequence, static_cast<uint32_t>(body.size())};
  std::vector<uint8_t> out(sizeof(header));
  std::memcpy(out.data(), &header, sizeof(header));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Every token in a frame of its own.
inline std::vector<uint8_t> Framed(const std::vector<std::vector<uint8_t>>& tokens) {
  std::vector<uint8_t> out;
  uint32_t sequence = 0;
  for (const auto& t : tokens) {
    const auto f = Frame(t, sequence++);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

inline void Name(char* to, size_t width, const std::string& text) {
  std::memset(to, 0, width);
  std::memcpy(to, text.data(), text.size() < width - 1 ? text.size() : width - 1);
}

inline std::vector<uint8_t> ShimProcess(uint32_t pid, const std::string& name, const std::string& detail) {
  TSTREAMShimProcessPayload p{};
  p.processId = pid;
  Name(p.processName, sizeof(p.processName), name);
  Name(p.detail, sizeof(p.detail), detail);
  return TokenOf(TSTREAM_SHIM_INFO_PROCESS, p);
}

inline std::vector<uint8_t> LayerIdentity(uint32_t pid, const std::string& name) {
  TSTREAMProcessIdentityPayload p{};
  p.processId = pid;
  Name(p.processName, sizeof(p.processName), name);
  return TokenOf(TSTREAM_TGC_INFO_PROCESS_IDENTITY, p);
}

inline std::vector<uint8_t> LayerDevice(uint64_t device, const std::string& renderer) {
  TSTREAMVkDeviceInfoPayload p{};
  p.size = sizeof(p);
  p.device = device;
  Name(p.renderer, sizeof(p.renderer), renderer);
  return TokenOf(TSTREAM_VK_INFO_DEVICE, p);
}

// A GPU-scope chunk with a surface, stages and drawcalls, in any version of either stream kind.
inline std::vector<uint8_t> Chunk(lumagrid::testing::GpuScopeStreamKind kind, uint32_t version) {
  using lumagrid::testing::GpuScopeStreamKind;
  lumagrid::testing::GpuScopeSurface surface;
  surface.width = 64;
  surface.height = 32;
  surface.renderTargets = 1;
  surface.colorBits = 32;
  surface.numBins = 2;
  surface.binWidth = 32;
  surface.binHeight = 32;
  surface.renderMode = 1;
  lumagrid::testing::GpuScopeChunkWriter w(kind, version);
  w.Header({{0, 0}, {5, 1}}, 1)
      .Surface(surface)
      .Stage(3, 1, {600, 10})
      .Drawcall(3, 3, {1200, 20}, 1)
      .Drawcall(3, 3, {1800, 30}, 2)
      .Stage(3, 2, {2400, 40})
      .Program({1, 2, 3, 4, 5, 6, 7});
  if (kind == GpuScopeStreamKind::Dvx) w.Marker(1);
  w.TimeSync(kind == GpuScopeStreamKind::Dvx ? 5 : 4, 100, 5000, 6000);
  return w.Bytes();
}

inline std::vector<uint8_t> VkReport(uint32_t version, uint64_t device = 0xD0, uint32_t callIndex = 42) {
  return lumagrid::testing::MakeVkReportToken(Chunk(lumagrid::testing::GpuScopeStreamKind::Tgl, version),
                                              {device, 0xCB, callIndex, 1});
}

inline std::vector<uint8_t> GlesReport(uint32_t version, uint64_t context = 0xC0) {
  return lumagrid::testing::MakeGlesReportToken(Chunk(lumagrid::testing::GpuScopeStreamKind::Dvx, version), context);
}

}  // namespace lumagrid::fuzz::peer
