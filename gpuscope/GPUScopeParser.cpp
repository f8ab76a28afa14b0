/*
 * Keeps one version-specific parser alive across chunks and routes its records to a delegate. For
 * each chunk the version is peeked first, the parser is kept or replaced accordingly, and the
 * chunk then goes to its ParsePacket. Errors take two paths: failures to create a parser go to the
 * delegate set on the front end, while failures inside a chunk go to the delegate held by the
 * parser, which a dump swaps for its file writer.
 */
#include "gpuscope/GPUScopeParser.h"

#include <cstring>

#include "gpuscope/DumpScopeDataCallback.h"
#include "gpuscope/GPUScopeParserBase.h"
#include "gpuscope/GPUUtils.h"

namespace GPUScopeAPI {

class GPUScopeParser::Impl {
 public:
  Impl(GPUScopeParser* owner, GPUScopeAPIType type, const std::string& gpuModel)
      : owner_(owner), apiType_(type), gpuModel_(gpuModel), hardwareType_(GPUUtils::DetermineHardwareType(gpuModel)) {}

  bool CreateParser(uint32_t* data, size_t size);
  uint32_t PeekGPUScopeVersion(const uint32_t* data, size_t size) const;
  bool DumpToFile(uint32_t* data, size_t size, const std::string& path, bool append);

  GPUScopeParser* owner_;
  GPUScopeParserDelegate* delegate_ = nullptr;
  GPUScopeAPIType apiType_;
  std::string gpuModel_;
  std::unique_ptr<Parser> parser_;
  uint32_t version_ = 0;
  uint32_t hardwareType_;
};

// Word 1 of the chunk header is the version in both stream kinds. A chunk too short to hold it gives 0;
// the parser made for it reports the short header.
uint32_t GPUScopeParser::Impl::PeekGPUScopeVersion(const uint32_t* data, size_t size) const {
  if (data == nullptr || size < 2 * sizeof(uint32_t)) return 0;
  // An unknown API type gives version 0 and leaves it to Parser::CreateParser to report the
  // unsupported API.
  if (apiType_ != GPUScopeAPITypeDvx && apiType_ != GPUScopeAPITypeTgl) return 0;
  uint32_t version;
  std::memcpy(&version, data + 1, sizeof(version));
  return version;
}

bool GPUScopeParser::Impl::CreateParser(uint32_t* data, size_t size) {
  if (data == nullptr || size == 0) return false;
  const uint32_t version = PeekGPUScopeVersion(data, size);
  // The parser carries state from chunk to chunk (the last header, the relabelling flags).
  if (parser_ != nullptr && version_ == version) return true;
  // Versions are compared as raw numbers: going from 5 to 6 replaces one DvxParserV02 with another
  // and drops its state. On failure parser_ ends up null, so the next chunk tries again.
  std::unique_ptr<Parser> parser = Parser::CreateParser(owner_, delegate_, apiType_, version);
  parser_ = std::move(parser);
  version_ = version;
  return parser_ != nullptr;
}

bool GPUScopeParser::Impl::DumpToFile(uint32_t* data, size_t size, const std::string& path, bool append) {
  DumpScopeDataCallback dump;
  const std::ios::openmode mode = append ? (std::ios::out | std::ios::app) : std::ios::out;
  // The file is opened first, so it is created or truncated even when no parser can be made.
  if (!dump.OpenFile(path, mode) || !CreateParser(data, size)) return false;
  parser_->SetDelegate(&dump);
  const bool parsed = parser_->ParsePacket(data, size);
  // dump is a local, so the parser must stop pointing at it before this method returns.
  parser_->SetDelegate(delegate_);
  dump.Close();
  return parsed;
}

GPUScopeParser::GPUScopeParser(GPUScopeAPIType type, const std::string& gpuModel)
    : impl_(std::make_unique<Impl>(this, type, gpuModel)) {}

// Defined here because unique_ptr can destroy Impl only where its type is complete.
GPUScopeParser::~GPUScopeParser() = default;

std::unique_ptr<GPUScopeParser> GPUScopeParser::CreateParser(GPUScopeAPIType type, const std::string& gpuModel) {
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<GPUScopeParser>(new GPUScopeParser(type, gpuModel));
}

void GPUScopeParser::SetDelegate(GPUScopeParserDelegate* delegate) { impl_->delegate_ = delegate; }

bool GPUScopeParser::ParseGPUScopeAPIBuffer(uint32_t* data, size_t size) {
  if (!impl_->CreateParser(data, size)) return false;
  return impl_->parser_->ParsePacket(data, size);
}

bool GPUScopeParser::DumpToFile(uint32_t* data, size_t size, const std::string& path, bool append) {
  return impl_->DumpToFile(data, size, path, append);
}

uint32_t GPUScopeParser::GetHardwareType() const { return impl_->hardwareType_; }

void GPUScopeParser::ProcessParserError(GPUScopeParserError code, const std::string& message) {
  if (impl_->delegate_ == nullptr) return;
  GpuScopeParserErrorStruct record{code, message};
  impl_->delegate_->ProcessParserError(this, &record);
}

}  // namespace GPUScopeAPI
