// Front end of the GPU-scope stream parsers: picks the parser for each chunk's stream version, keeps it
// while the version stays the same, and hands the decoded records to a delegate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gpuscope/GPUScopeParserDelegate.h"
#include "gpuscope/GPUScopeTypes.h"

namespace GPUScopeAPI {

class GPUScopeParser {
 public:
  class Parser;  // the abstract per-version parser (gpuscope/GPUScopeParserBase.h)

  // No parser is made yet and nothing is validated; the hardware type is derived from gpuModel.
  static std::unique_ptr<GPUScopeParser> CreateParser(GPUScopeAPIType type, const std::string& gpuModel);
  ~GPUScopeParser();
  GPUScopeParser(const GPUScopeParser&) = delete;
  GPUScopeParser& operator=(const GPUScopeParser&) = delete;

  // Parsers made afterwards report to this delegate; an existing one keeps the delegate it was made with.
  void SetDelegate(GPUScopeParserDelegate* delegate);
  // Parses one chunk of size bytes. False for null or empty data (nothing reported), when no parser
  // exists for the chunk's version, or when the chunk is malformed.
  bool ParseGPUScopeAPIBuffer(uint32_t* data, size_t size);
  // Parses the chunk once, writing one text line per record to path (appending or replacing).
  bool DumpToFile(uint32_t* data, size_t size, const std::string& path, bool append);
  uint32_t GetHardwareType() const;
  // Hands an error record to the delegate, if there is one.
  void ProcessParserError(GPUScopeParserError code, const std::string& message);

 private:
  class Impl;
  GPUScopeParser(GPUScopeAPIType type, const std::string& gpuModel);
  std::unique_ptr<Impl> impl_;
};

}  // namespace GPUScopeAPI
