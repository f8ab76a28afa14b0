// The parser class tree: the abstract GPUScopeParser::Parser with one virtual slot per chunk part, the
// two stream-kind bases that read the chunk header and run the packet loop, and the workarounds for
// known driver faults in counter values and time-synchronisation data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpuscope/GPUScopeParser.h"
#include "gpuscope/GPUScopeParserDelegate.h"
#include "gpuscope/GPUScopeTypes.h"

namespace GPUScopeAPI {

class GPUScopeWorkarounds {
 public:
  GPUScopeWorkarounds(GPUScopeParser::Parser* parser, uint32_t hardwareType)
      : parser_(parser), hardwareType_(hardwareType) {}

  // False (after reporting "Invalid counter") for the one value a type-3 GPU is known to corrupt.
  bool IsGPUCounterValid(uint32_t low, uint32_t high);
  // p: the 10 payload words of a time-synchronisation packet. Recomputes the high words of the two
  // later timestamps from the reference's, carrying when their low word wrapped.
  static void FixGPUIBExecHi(uint32_t* p);
  // Repairs a reference high word of 0 from a later timestamp (low, high).
  static void FixGPUCounterHi(uint32_t* p, uint32_t low, uint32_t high);

 private:
  GPUScopeParser::Parser* parser_;
  uint32_t hardwareType_;
};

class GPUScopeParser::Parser {
 public:
  Parser(GPUScopeParser* owner, GPUScopeParserDelegate* delegate) : delegate_(delegate), owner_(owner) {}
  virtual ~Parser() = default;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // A new parser for (type, version), or null after reporting why through the owner.
  static std::unique_ptr<Parser> CreateParser(GPUScopeParser* owner, GPUScopeParserDelegate* delegate,
                                              GPUScopeAPIType type, uint32_t version);

  // One chunk of size bytes. Reads nothing outside [data, data + size).
  virtual bool ParsePacket(uint32_t* data, size_t size);

  // Every operation below advances *cursor past what it read and reads only inside the current chunk.
  virtual bool ParseDvxGpuScopeHeader(uint32_t** cursor, DvxGpuScopeHeaderStruct& out) = 0;
  virtual bool ParseDvxCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) = 0;
  virtual bool ParseDvxStage(uint32_t** cursor, uint32_t count, DvxGpuScopeStagePacketStruct& out) = 0;
  virtual bool ParseDvxDrawcall(uint32_t** cursor, uint32_t count, DvxGpuScopeDrawcallPacketStruct& out) = 0;
  virtual bool ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) = 0;
  virtual bool ParseDvxProgram(uint32_t** cursor, DvxGpuScopeProgramPacketStruct& out) = 0;
  virtual bool ParseDvxMarker(uint32_t** cursor, DvxGpuScopeMarkerPacketStruct& out) = 0;
  virtual bool ParseDvxData(uint32_t** cursor, DvxGpuScopeDataPacketStruct& out) = 0;
  virtual bool ParseDvxRegData(uint32_t** cursor, DvxGpuScopeRegDataPacketStruct& out) = 0;
  virtual bool ParseTglGpuScopeHeader(uint32_t** cursor, TglGpuScopeHeaderStruct& out) = 0;
  virtual bool ParseTglCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) = 0;
  virtual bool ParseTglStage(uint32_t** cursor, uint32_t count, TglGpuScopeStagePacketStruct& out) = 0;
  virtual bool ParseTglDrawcall(uint32_t** cursor, uint32_t count, TglGpuScopeDrawcallPacketStruct& out) = 0;
  virtual bool ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) = 0;
  virtual bool ParseTglProgram(uint32_t** cursor, TglGpuScopeProgramPacketStruct& out) = 0;
  virtual bool ParseTglData(uint32_t** cursor, TglGpuScopeDataPacketStruct& out) = 0;
  virtual bool ParseTglRegData(uint32_t** cursor, TglGpuScopeRegDataPacketStruct& out) = 0;

  void SetDelegate(GPUScopeParserDelegate* delegate) { delegate_ = delegate; }
  GPUScopeParserDelegate* GetDelegate() const { return delegate_; }
  GPUScopeParser* GetOwner() const { return owner_; }

  void ProcessDvxGpuScopeHeader(const DvxGpuScopeHeaderStruct& r);
  void ProcessDvxStage(const DvxGpuScopeStagePacketStruct& r);
  void ProcessDvxDrawcall(const DvxGpuScopeDrawcallPacketStruct& r);
  void ProcessDvxSurface(const DvxGpuScopeSurfacePacketStruct& r);
  void ProcessDvxProgram(const DvxGpuScopeProgramPacketStruct& r);
  void ProcessDvxMarker(const DvxGpuScopeMarkerPacketStruct& r);
  void ProcessDvxData(const DvxGpuScopeDataPacketStruct& r);
  void ProcessDvxRegData(const DvxGpuScopeRegDataPacketStruct& r);
  void ProcessTglGpuScopeHeader(const TglGpuScopeHeaderStruct& r);
  void ProcessTglStage(const TglGpuScopeStagePacketStruct& r);
  void ProcessTglDrawcall(const TglGpuScopeDrawcallPacketStruct& r);
  void ProcessTglSurface(const TglGpuScopeSurfacePacketStruct& r);
  void ProcessTglProgram(const TglGpuScopeProgramPacketStruct& r);
  void ProcessTglData(const TglGpuScopeDataPacketStruct& r);
  void ProcessTglRegData(const TglGpuScopeRegDataPacketStruct& r);
  void ProcessParserError(GPUScopeParserError code, const std::string& message);

 protected:
  // True when `words` whole words lie between *cursor and the chunk end; otherwise reports the packet
  // as running past the end.
  bool HasWords(uint32_t* const* cursor, uint64_t words);
  static uint32_t Word(const uint32_t* at, size_t index);
  // Runs the packets after the header up to the chunk end; dispatch(type, cursor) parses one body.
  template <typename Dispatch>
  bool RunPacketLoop(uint32_t* cursor, Dispatch dispatch);

  // Bodies common to every version and both stream kinds.
  bool ParseCounterValues(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out,
                          GPUScopeWorkarounds& workarounds);
  bool ParseProgramBody(uint32_t** cursor, DvxGpuScopeProgramPacketStruct& out);
  // syncA/syncB: the stream kind's time-synchronisation markers that carry three GPU timestamps.
  bool ParseDataBody(uint32_t** cursor, DvxGpuScopeDataPacketStruct& out, uint32_t syncA, uint32_t syncB);
  bool ParseRegDataBody(uint32_t** cursor, DvxGpuScopeRegDataPacketStruct& out);
  // Reads the header's counter pairs after its fixed words, checking that they fit before allocating.
  bool ParseHeaderCounters(uint32_t** cursor, uint32_t fixedWords, uint32_t countWordIndex,
                           std::vector<uint64_t>& stored, std::vector<uint64_t>& out);

  // The current chunk, set by ParsePacket.
  const unsigned char* chunkEnd_ = nullptr;

 private:
  GPUScopeParserDelegate* delegate_;
  GPUScopeParser* owner_;
};

// GL ES driver streams: header with scope mode; packet types up to 7 (register data).
class DvxParserBase : public GPUScopeParser::Parser {
 public:
  explicit DvxParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate);

  bool ParsePacket(uint32_t* data, size_t size) override;
  bool ParseDvxGpuScopeHeader(uint32_t** cursor, DvxGpuScopeHeaderStruct& out) override;
  bool ParseTglGpuScopeHeader(uint32_t**, TglGpuScopeHeaderStruct&) override { return false; }
  bool ParseTglCounters(uint32_t**, uint32_t, std::vector<uint64_t>&) override { return false; }
  bool ParseTglStage(uint32_t**, uint32_t, TglGpuScopeStagePacketStruct&) override { return false; }
  bool ParseTglDrawcall(uint32_t**, uint32_t, TglGpuScopeDrawcallPacketStruct&) override { return false; }
  bool ParseTglSurface(uint32_t**, TglGpuScopeSurfacePacketStruct&) override { return false; }
  bool ParseTglProgram(uint32_t**, TglGpuScopeProgramPacketStruct&) override { return false; }
  bool ParseTglData(uint32_t**, TglGpuScopeDataPacketStruct&) override { return false; }
  bool ParseTglRegData(uint32_t**, TglGpuScopeRegDataPacketStruct&) override { return false; }

  uint32_t version() const { return version_; }
  uint32_t scopeMode() const { return scopeMode_; }
  const std::vector<uint64_t>& counters() const { return counters_; }

 protected:
  uint32_t version_ = 0;
  uint32_t scopeMode_ = 0;
  std::vector<uint64_t> counters_;
  uint32_t hardwareType_;
  GPUScopeWorkarounds workarounds_;

 private:
  // Scratch records, reset before each packet, so that a chunk costs no allocation per packet.
  DvxGpuScopeHeaderStruct header_;
  DvxGpuScopeStagePacketStruct stage_;
  DvxGpuScopeDrawcallPacketStruct drawcall_;
};

// Vulkan-layer streams: header without scope mode; packet types up to 6 (register data).
class TglParserBase : public GPUScopeParser::Parser {
 public:
  explicit TglParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate);

  bool ParsePacket(uint32_t* data, size_t size) override;
  bool ParseTglGpuScopeHeader(uint32_t** cursor, TglGpuScopeHeaderStruct& out) override;
  bool ParseDvxGpuScopeHeader(uint32_t**, DvxGpuScopeHeaderStruct&) override { return false; }
  bool ParseDvxCounters(uint32_t**, uint32_t, std::vector<uint64_t>&) override { return false; }
  bool ParseDvxStage(uint32_t**, uint32_t, DvxGpuScopeStagePacketStruct&) override { return false; }
  bool ParseDvxDrawcall(uint32_t**, uint32_t, DvxGpuScopeDrawcallPacketStruct&) override { return false; }
  bool ParseDvxSurface(uint32_t**, DvxGpuScopeSurfacePacketStruct&) override { return false; }
  bool ParseDvxProgram(uint32_t**, DvxGpuScopeProgramPacketStruct&) override { return false; }
  bool ParseDvxMarker(uint32_t**, DvxGpuScopeMarkerPacketStruct&) override { return false; }
  bool ParseDvxData(uint32_t**, DvxGpuScopeDataPacketStruct&) override { return false; }
  bool ParseDvxRegData(uint32_t**, DvxGpuScopeRegDataPacketStruct&) override { return false; }

  uint32_t version() const { return version_; }
  const std::vector<uint64_t>& counters() const { return counters_; }

 protected:
  uint32_t version_ = 0;
  std::vector<uint64_t> counters_;
  uint32_t hardwareType_;
  GPUScopeWorkarounds workarounds_;

 private:
  TglGpuScopeHeaderStruct header_;
  TglGpuScopeStagePacketStruct stage_;
  TglGpuScopeDrawcallPacketStruct drawcall_;
};

}  // namespace GPUScopeAPI
