// The parser class tree: the abstract GPUScopeParser::Parser with one virtual slot per chunk part, the
// two stream-kind bases that read the chunk header and run the packet loop, and the workarounds for
// known driver faults in counter values and time-synchronisation data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // IsGPUCounterValid over count values of two words each (low word first), up to the first rejected
  // one. Only a type-3 GPU can reject a value, so on any other type nothing is read.
  bool AreGPUCountersValid(const uint32_t* words, uint32_t count) {
    return hardwareType_ != kHardwareTypeWithBadCounter || AreValidOnBadCounterType(words, count);
  }
  // p: the 10 payload words of a time-synchronisation packet. Recomputes the high words of the two
  // later timestamps from the reference's, carrying when their low word wrapped.
  static void FixGPUIBExecHi(uint32_t* p);
  // Repairs a reference high word of 0 from a later timestamp (low, high).
  static void FixGPUCounterHi(uint32_t* p, uint32_t low, uint32_t high);

 private:
  static constexpr uint32_t kHardwareTypeWithBadCounter = 3;
  bool AreValidOnBadCounterType(const uint32_t* words, uint32_t count);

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

  // Each hands the record to the delegate's operation of the same name, if there is a delegate.
#define LUMAGRID_FORWARD(Name, Record) \
  void Name(const Record& r) { \
    if (delegate_ != nullptr) delegate_->Name(owner_, &r); \
  }
  LUMAGRID_FORWARD(ProcessDvxGpuScopeHeader, DvxGpuScopeHeaderStruct)
  LUMAGRID_FORWARD(ProcessDvxStage, DvxGpuScopeStagePacketStruct)
  LUMAGRID_FORWARD(ProcessDvxDrawcall, DvxGpuScopeDrawcallPacketStruct)
  LUMAGRID_FORWARD(ProcessDvxSurface, DvxGpuScopeSurfacePacketStruct)
  LUMAGRID_FORWARD(ProcessDvxProgram, DvxGpuScopeProgramPacketStruct)
  LUMAGRID_FORWARD(ProcessDvxMarker, DvxGpuScopeMarkerPacketStruct)
  LUMAGRID_FORWARD(ProcessDvxData, DvxGpuScopeDataPacketStruct)
  LUMAGRID_FORWARD(ProcessDvxRegData, DvxGpuScopeRegDataPacketStruct)
  LUMAGRID_FORWARD(ProcessTglGpuScopeHeader, TglGpuScopeHeaderStruct)
  LUMAGRID_FORWARD(ProcessTglStage, TglGpuScopeStagePacketStruct)
  LUMAGRID_FORWARD(ProcessTglDrawcall, TglGpuScopeDrawcallPacketStruct)
  LUMAGRID_FORWARD(ProcessTglSurface, TglGpuScopeSurfacePacketStruct)
  LUMAGRID_FORWARD(ProcessTglProgram, TglGpuScopeProgramPacketStruct)
  LUMAGRID_FORWARD(ProcessTglData, TglGpuScopeDataPacketStruct)
  LUMAGRID_FORWARD(ProcessTglRegData, TglGpuScopeRegDataPacketStruct)
#undef LUMAGRID_FORWARD
  void ProcessParserError(GPUScopeParserError code, const std::string& message);

 protected:
  // True when `words` whole words lie between *cursor and the chunk end; otherwise reports the packet
  // as running past the end. Inline, as every packet body asks it at least once.
  bool HasWords(uint32_t* const* cursor, uint64_t words) {
    if (__builtin_expect(WordsLeft(*cursor) >= words, 1)) return true;
    ReportPastEnd();
    return false;
  }
  // Whole words from at to the chunk end. Every body advances only past words it has checked, so a
  // cursor never passes the last whole word.
  uint64_t WordsLeft(const uint32_t* at) const {
    return static_cast<uint64_t>(wordsEnd_ - at);
  }
  static uint32_t Word(const uint32_t* at, size_t index) {
    uint32_t word;
    std::memcpy(&word, at + index, sizeof(word));
    return word;
  }
  // Packet types that mean the same in both stream kinds; stage and drawcall packets make up most of a
  // stream.
  static constexpr uint32_t kEndPacket = 0;
  static constexpr uint32_t kStagePacket = 1;
  static constexpr uint32_t kDrawcallPacket = 2;

  // Shared opening of a chunk: the argument checks (reported) and the chunk bound for every later read.
  bool BeginChunk(const uint32_t* data, size_t size);
  // Runs the packets after the header up to the chunk end. stage(cursor) and drawcall(cursor) parse and
  // hand on those packets, other(type, cursor) the rest (reporting an unknown type); each answers
  // whether the packet parsed. The
  // cursor stays in a register from packet to packet.
  template <typename Stage, typename Drawcall, typename Other>
  bool RunPacketLoop(uint32_t* cursor, Stage stage, Drawcall drawcall, Other other);
  // Hands the record on when its body parsed; answers whether it did.
  template <typename Record>
  bool Handed(bool parsed, const Record& record, void (Parser::*forward)(const Record&)) {
    if (parsed) (this->*forward)(record);
    return parsed;
  }
  // A reused stage or drawcall record as a fresh one starts, but with its value vector's size and
  // storage, which the counter-value body reuses.
  static DvxGpuScopeStagePacketStruct& Fresh(DvxGpuScopeStagePacketStruct& r) {
    r.stage = 0;
    r.event = 0;
    return r;
  }
  static DvxGpuScopeDrawcallPacketStruct& Fresh(DvxGpuScopeDrawcallPacketStruct& r) {
    r.stage = 0;
    r.drawtype = 0;
    r.drawId = 0;
    return r;
  }
  static TglGpuScopeDrawcallPacketStruct& Fresh(TglGpuScopeDrawcallPacketStruct& r) {
    r.stage = 0;
    r.drawtype = 0;
    return r;
  }

  // Bodies common to every version and both stream kinds. The counter values are read for every stage
  // and drawcall packet, so that body is inline.
  bool ParseCounterValues(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out,
                          GPUScopeWorkarounds& workarounds) {
    if (!HasWords(cursor, 2 * static_cast<uint64_t>(count))) {
      out.clear();
      return false;
    }
    if (!workarounds.AreGPUCountersValid(*cursor, count)) {
      ReportInvalidCounterValue();
      out.clear();
      return false;
    }
    // The output keeps its size from packet to packet while the count stays the same, so this neither
    // allocates nor zero-fills. Each value lies in the stream as a little-endian u64, low word first.
    if (out.size() != count) out.resize(count);
    CopyValues(*cursor, count, out.data());
    *cursor += 2 * size_t{count};
    return true;
  }
  bool ParseProgramBody(uint32_t** cursor, DvxGpuScopeProgramPacketStruct& out);
  // syncA/syncB: the stream kind's time-synchronisation markers that carry three GPU timestamps.
  bool ParseDataBody(uint32_t** cursor, DvxGpuScopeDataPacketStruct& out, uint32_t syncA, uint32_t syncB);
  bool ParseRegDataBody(uint32_t** cursor, DvxGpuScopeRegDataPacketStruct& out);
  // Reads the header's counter pairs after its fixed words, checking that they fit before allocating.
  bool ParseHeaderCounters(uint32_t** cursor, uint32_t fixedWords, uint32_t countWordIndex,
                           std::vector<uint64_t>& stored, std::vector<uint64_t>& out);

  // The current chunk, set by ParsePacket: the end of its last whole word, and whether a part of a word
  // follows it.
  const uint32_t* wordsEnd_ = nullptr;
  bool partialWordAtEnd_ = false;

 private:
  // The error reports of the inline bodies, kept out of line.
  void ReportPastEnd();
  void ReportInvalidCounterValue();
  static void CopyValues(const uint32_t* words, uint32_t count, uint64_t* out) {
    // Two values at a time in place of a libc call, which costs more than a few values, and whose wide
    // stores the delegate could not read back at once.
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2) std::memcpy(out + i, words + 2 * size_t{i}, 2 * sizeof(uint64_t));
    if (i < count) std::memcpy(out + i, words + 2 * size_t{i}, sizeof(uint64_t));
  }

  GPUScopeParserDelegate* delegate_;
  GPUScopeParser* owner_;
};

// GL ES driver streams: header with scope mode; packet types up to 7 (register data).
class DvxParserBase : public GPUScopeParser::Parser {
 public:
  explicit DvxParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate);

  // Every packet body through its slot. The version classes override this with the same steps compiled
  // for their own stage and drawcall bodies.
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
  // One chunk. stage(cursor, count, record) and drawcall(cursor, count, record) are the stage and drawcall
  // bodies of the object's own class, called directly so that they are inlined into the packet loop.
  template <typename StageBody, typename DrawcallBody>
  bool ParseChunk(uint32_t* data, size_t size, StageBody stage, DrawcallBody drawcall);

  uint32_t version_ = 0;
  uint32_t scopeMode_ = 0;
  std::vector<uint64_t> counters_;
  uint32_t hardwareType_;
  GPUScopeWorkarounds workarounds_;

 private:
  // The packets other than stage and drawcall, each through its slot; false after reporting an unknown
  // type.
  bool ParseOtherPacket(uint32_t type, uint32_t** cursor);

  // Scratch records reused from packet to packet, so that a chunk costs no allocation per packet.
  DvxGpuScopeHeaderStruct header_;
  DvxGpuScopeStagePacketStruct stage_;
  DvxGpuScopeDrawcallPacketStruct drawcall_;
};

// Vulkan-layer streams: header without scope mode; packet types up to 6 (register data).
class TglParserBase : public GPUScopeParser::Parser {
 public:
  explicit TglParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate);

  // As DvxParserBase::ParsePacket.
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
  // As DvxParserBase::ParseChunk.
  template <typename StageBody, typename DrawcallBody>
  bool ParseChunk(uint32_t* data, size_t size, StageBody stage, DrawcallBody drawcall);

  uint32_t version_ = 0;
  std::vector<uint64_t> counters_;
  uint32_t hardwareType_;
  GPUScopeWorkarounds workarounds_;

 private:
  bool ParseOtherPacket(uint32_t type, uint32_t** cursor);

  TglGpuScopeHeaderStruct header_;
  TglGpuScopeStagePacketStruct stage_;
  TglGpuScopeDrawcallPacketStruct drawcall_;
};

// ---- Inline definitions ----------------------------------------------------------------------------

template <typename Stage, typename Drawcall, typename Other>
bool GPUScopeParser::Parser::RunPacketLoop(uint32_t* cursor, Stage stage, Drawcall drawcall, Other other) {
  while (cursor != wordsEnd_) {
    const uint32_t type = Word(cursor, 0);
    // Each body advances its own copy, so that no call made through a pointer can reach this cursor.
    uint32_t* at = cursor + 1;
    if (type == kStagePacket) {
      if (!stage(&at)) return false;
    } else if (type == kDrawcallPacket) {
      if (!drawcall(&at)) return false;
    } else if (type == kEndPacket) {
      return false;  // fails the chunk without a report
    } else {
      // The rarer bodies go through their slots and see a cursor of their own.
      uint32_t* otherAt = at;
      if (!other(type, &otherAt)) return false;
      at = otherAt;
    }
    cursor = at;
  }
  // One to three bytes after the last packet: a type word cut short.
  if (partialWordAtEnd_) {
    ReportPastEnd();
    return false;
  }
  return true;
}

template <typename StageBody, typename DrawcallBody>
bool DvxParserBase::ParseChunk(uint32_t* data, size_t size, StageBody stage, DrawcallBody drawcall) {
  uint32_t* cursor = data;
  if (!BeginChunk(data, size) || !ParseDvxGpuScopeHeader(&cursor, header_)) return false;
  ProcessDvxGpuScopeHeader(header_);
  const auto count = static_cast<uint32_t>(counters_.size());
  return RunPacketLoop(
      cursor,
      [&](uint32_t** at) { return Handed(stage(at, count, Fresh(stage_)), stage_, &Parser::ProcessDvxStage); },
      [&](uint32_t** at) {
        return Handed(drawcall(at, count, Fresh(drawcall_)), drawcall_, &Parser::ProcessDvxDrawcall);
      },
      [this](uint32_t type, uint32_t** at) { return ParseOtherPacket(type, at); });
}

template <typename StageBody, typename DrawcallBody>
bool TglParserBase::ParseChunk(uint32_t* data, size_t size, StageBody stage, DrawcallBody drawcall) {
  uint32_t* cursor = data;
  if (!BeginChunk(data, size) || !ParseTglGpuScopeHeader(&cursor, header_)) return false;
  ProcessTglGpuScopeHeader(header_);
  const auto count = static_cast<uint32_t>(counters_.size());
  return RunPacketLoop(
      cursor,
      [&](uint32_t** at) { return Handed(stage(at, count, Fresh(stage_)), stage_, &Parser::ProcessTglStage); },
      [&](uint32_t** at) {
        return Handed(drawcall(at, count, Fresh(drawcall_)), drawcall_, &Parser::ProcessTglDrawcall);
      },
      [this](uint32_t type, uint32_t** at) { return ParseOtherPacket(type, at); });
}

}  // namespace GPUScopeAPI
