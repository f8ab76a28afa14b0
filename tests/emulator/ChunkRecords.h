// Decodes a chunk with the collector's own GPU-scope parser into a flat list of the records it saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpuscope/GPUScopeParser.h"

namespace lumagrid::emulator::test {

struct ChunkRecords : GPUScopeAPI::GPUScopeParserDelegate {
  struct Packet {
    char kind;  // 'S' stage, 'D' drawcall, 'F' surface, 'T' data
    uint32_t a = 0, b = 0;  // stage and event, stage and drawtype, or the data marker
    std::vector<uint64_t> values;
  };
  GPUScopeAPI::TglGpuScopeHeaderStruct header;
  std::vector<Packet> packets;
  std::vector<GPUScopeAPI::TglGpuScopeSurfacePacketStruct> surfaces;
  std::vector<GPUScopeAPI::TglGpuScopeDataPacketStruct> data;
  std::vector<std::string> errors;
  bool parsed = false;

  static ChunkRecords Parse(std::vector<uint8_t> bytes) {
    ChunkRecords r;
    auto parser = GPUScopeAPI::GPUScopeParser::CreateParser(GPUScopeAPI::GPUScopeAPITypeTgl, "Corvane (TM) 640");
    parser->SetDelegate(&r);
    std::vector<uint32_t> words((bytes.size() + 3) / 4);
    if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
    r.parsed = parser->ParseGPUScopeAPIBuffer(words.data(), bytes.size());
    return r;
  }

  // The stage and drawcall records as "S3/1" and "D3/1" tokens, for comparing whole sequences.
  std::string Sequence() const {
    std::string s;
    for (const Packet& p : packets) {
      if (p.kind != 'S' && p.kind != 'D' && p.kind != 'F') continue;
      if (!s.empty()) s += ' ';
      s += p.kind;
      if (p.kind != 'F') s += std::to_string(p.a) + "/" + std::to_string(p.b);
    }
    return s;
  }

  void ProcessTglGpuScopeHeader(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeHeaderStruct* h) override {
    header = *h;
  }
  void ProcessTglStage(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeStagePacketStruct* s) override {
    packets.push_back({'S', s->stage, s->event, s->values});
  }
  void ProcessTglDrawcall(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeDrawcallPacketStruct* d) override {
    packets.push_back({'D', d->stage, d->drawtype, d->values});
  }
  void ProcessTglSurface(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeSurfacePacketStruct* s) override {
    surfaces.push_back(*s);
    packets.push_back({'F', 0, 0, {}});
  }
  void ProcessTglData(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeDataPacketStruct* d) override {
    data.push_back(*d);
    packets.push_back({'T', d->marker, 0, {}});
  }
  void ProcessParserError(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::GpuScopeParserErrorStruct* e) override {
    errors.push_back(std::to_string(e->code) + ": " + e->message);
  }
};

}  // namespace lumagrid::emulator::test
