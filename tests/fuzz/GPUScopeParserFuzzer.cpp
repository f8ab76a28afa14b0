// Fuzz entry for the GPU-scope parsers: any bytes, as a chunk of either stream kind on any hardware
// type, at any byte offset, parsed twice by one front end (the second parse reuses the parser and its
// carried state). The first byte chooses: bit 0 the kind, bits 1 to 3 the model, bits 4 and 5 the
// chunk's offset from an aligned address.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gpuscope/GPUScopeParser.h"

namespace {

const char* const kModels[] = {"Corvane (TM) 205", "Corvane (TM) 330", "Corvane (TM) 430", "Corvane (TM) 530",
                               "Corvane (TM) 630", "Corvane (TM) 730", "Corvane (TM) 830", "Other"};

// Sees every record, so that the fuzzer reaches the forwarding too.
class CountingDelegate : public GPUScopeAPI::GPUScopeParserDelegate {
 public:
  void ProcessTglStage(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeStagePacketStruct* r) override {
    sum += r->stage + r->values.size();
  }
  void ProcessDvxStage(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeStagePacketStruct* r) override {
    sum += r->stage + r->values.size();
  }
  void ProcessParserError(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::GpuScopeParserErrorStruct* r) override {
    sum += r->code + r->message.size();
  }
  size_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto type = (data[0] & 1) ? GPUScopeAPI::GPUScopeAPITypeTgl : GPUScopeAPI::GPUScopeAPITypeDvx;
  auto parser = GPUScopeAPI::GPUScopeParser::CreateParser(type, kModels[(data[0] >> 1) & 7]);
  CountingDelegate delegate;
  parser->SetDelegate(&delegate);
  // A copy that ends where the allocation ends: a read past the chunk is a heap overflow the sanitizer
  // reports. A capture buffer hands on chunks where they lie, so the start need not be aligned.
  const size_t chunkSize = size - 1;
  const size_t offset = (data[0] >> 4) & 3;
  std::unique_ptr<unsigned char[]> storage(new unsigned char[offset + (chunkSize == 0 ? 1 : chunkSize)]);
  unsigned char* chunk = storage.get() + offset;
  if (chunkSize != 0) std::memcpy(chunk, data + 1, chunkSize);
  for (int pass = 0; pass < 2; ++pass) parser->ParseGPUScopeAPIBuffer(reinterpret_cast<uint32_t*>(chunk), chunkSize);
  return 0;
}
