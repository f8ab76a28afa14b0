// The parser class tree: the abstract GPUScopeParser::Parser with one virtual slot per chunk part, the
// two stream-kind bases that read the chunk header and run the packet loop, and the workarounds for
// known driver faults in counter values and time-synchronisation data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "gpuscope/GPUScopeParser.h"
#include "gpuscope/GPUScopeParserDelegate.h"
#include "gpuscope/GPUScopeTypes.h"

namespace GPUScopeAPI {

// Word `index` after `at`. A chunk may start at any byte (a capture buffer hands on its reports where
// they lie), so every word of the stream is read as bytes; on the targets we build for that is one load.
inline uint32_t StreamWord(const uint32_t* at, size_t index) {
  uint32_t word;
  std::memcpy(&word, at + index, sizeof(word));
  return word;
}

// Packet type words after stage (1) and drawcall (2), per stream kind; 0 ends the chunk in both.
enum DvxPacketType : uint32_t { kDvxSurface = 3, kDvxProgram, kDvxMarker, kDvxData, kDvxRegData };
enum TglPacketType : uint32_t { kTglSurface = 3, kTglProgram, kTglData, kTglRegData };

class GPUScopeWorkarounds {
 public:
  GPUScopeWorkarounds(GPUScopeParser::Parser* parser, uint32_t hardwareType)
      : parser_(parser), hardwareType_(hardwareType) {}

  // False (after reporting "Invalid counter") for the one value a type-3 GPU is known to corrupt.
  bool IsGPUCounterValid(uint32_t low, uint32_t high);
  // IsGPUCounterValid over count values of two words each (low word first), up to the first rejected
  // one. Only a type-3 GPU can reject a value, so on any other type nothing is read.
  bool AreGPUCountersValid(const uint32_t* words, uint32_t count) {
    return !ChecksCounterValues() || AreValidOnBadCounterType(words, count);
  }
  // Whether AreGPUCountersValid reads the values at all.
  bool ChecksCounterValues() const { return hardwareType_ == kHardwareTypeWithBadCounter; }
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
  static uint32_t Word(const uint32_t* at, size_t index) { return StreamWord(at, index); }
  // Packet types that mean the same in both stream kinds; stage and drawcall packets make up most of a
  // stream.
  static constexpr uint32_t kEndPacket = 0;
  static constexpr uint32_t kStagePacket = 1;
  static constexpr uint32_t kDrawcallPacket = 2;

  // Shared opening of a chunk: the argument checks (reported) and the chunk bound for every later read.
  bool BeginChunk(const uint32_t* data, size_t size);
  // A stage or drawcall packet's type, known where the packet loop calls its body.
  template <uint32_t kType>
  using PacketType = std::integral_constant<uint32_t, kType>;
  // Runs the packets after the header up to the chunk end. counted(PacketType, body) parses and hands
  // on a stage or drawcall packet, other(type, body) any other one (reporting an unknown type); body is
  // the word after the type word, and each answers where the next packet starts, or null when the
  // packet failed. The cursor stays in a register from packet to packet.
  template <typename Counted, typename Other>
  bool RunPacketLoop(uint32_t* cursor, Counted counted, Other other);

  // The packets after the header through the slots of the object's class, for the stream kind Stream
  // (DvxStream or TglStream): stage and drawcall packets into the scratch records, any other packet
  // through other(type, body).
  template <typename Stream, typename Other>
  bool RunSlotLoop(uint32_t* cursor, uint32_t count, typename Stream::Stage& stage,
                   typename Stream::Drawcall& drawcall, Other other);
  // The same with a version class's own decoding inlined. A stage or drawcall packet of count values is
  // checked once as a whole (type word, first word and values), its values go through the workaround
  // check where the hardware type needs it, decodeStage(word, record) or decodeDrawcall(word, record)
  // fills the fields of its first word, and the values are copied into the scratch record, whose value
  // storage is sized once a chunk. Surfaces and time markers, which come once a surface, go through
  // their slots from the loop; other packets through other(type, body).
  template <typename Stream, typename DecodeStage, typename DecodeDrawcall, typename Other>
  bool RunInlineLoop(uint32_t* cursor, uint32_t count, GPUScopeWorkarounds& workarounds,
                     typename Stream::Stage& stage, typename Stream::Drawcall& drawcall, DecodeStage decodeStage,
                     DecodeDrawcall decodeDrawcall, Other other);
  // Decodes a stage or drawcall packet of RunInlineLoop into record and hands it to the delegate's
  // operation receive. Everything but the count is read again from the object for each packet, so that
  // the cursor keeps a register across the delegate's call rather than going through the stack.
  template <typename Record, typename Decode>
  void HandOn(Record& record, Decode& decode, void (GPUScopeParserDelegate::*receive)(GPUScopeParser*, const Record*),
              const uint32_t* body, uint32_t count) {
    decode(Word(body, 0), record);
    CopyValues(body + 1, count, record.values.data());
    if (delegate_ != nullptr) (delegate_->*receive)(owner_, &record);
  }
  // A stage or drawcall body as a slot runs it: the first word as decode(word, out) reads it, then the
  // count values.
  template <typename Record, typename Decode>
  bool ParseCountedBody(uint32_t** cursor, uint32_t count, Record& out, GPUScopeWorkarounds& workarounds,
                        Decode decode) {
    if (!HasWords(cursor, 1)) return false;
    decode(Word(*cursor, 0), out);
    *cursor += 1;
    return ParseCounterValues(cursor, count, out.values, workarounds);
  }
  // A packet body through its slot Parse into a fresh record, handed on by Forward when it parsed;
  // answers where the packet ends, or null when it failed.
  template <auto Parse, auto Forward>
  uint32_t* Deliver(uint32_t* body) {
    typename BodyRecord<decltype(Parse)>::type record;
    uint32_t* at = body;
    if (!(this->*Parse)(&at, record)) return nullptr;
    (this->*Forward)(record);
    return at;
  }
  // The record type a packet body fills.
  template <typename Body>
  struct BodyRecord;
  template <typename Record>
  struct BodyRecord<bool (Parser::*)(uint32_t**, Record&)> {
    using type = Record;
  };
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
    // In place of a libc call, which costs more than a few values, and whose wide stores the delegate
    // could not read back at once: 16-byte moves in pieces of one size per class of counts, the last
    // piece ending at the last value and overlapping the one before it where the count is not a
    // multiple, so that no count needs a loop for its tail. The branches depend on the count alone, and
    // the layout favours few counters, where they weigh most against the copy: two values take one
    // move and no taken branch.
    const size_t bytes = sizeof(uint64_t) * size_t{count};
    const auto* from = reinterpret_cast<const unsigned char*>(words);
    auto* to = reinterpret_cast<unsigned char*>(out);
    if (__builtin_expect(count >= 2, 1)) {
      if (__builtin_expect(count <= 4, 1)) {
        CopyPiece<16>(to, from, 0);
        if (count > 2) CopyPiece<16>(to, from, bytes - 16);
        return;
      }
      if (count <= 8) {
        CopyPiece<32>(to, from, 0);
        CopyPiece<32>(to, from, bytes - 32);
        return;
      }
      for (size_t at = 0; at + 64 < bytes; at += 64) CopyPiece<64>(to, from, at);
      CopyPiece<64>(to, from, bytes - 64);
      return;
    }
    if (count == 1) CopyPiece<8>(to, from, 0);
  }
  template <size_t kBytes>
  static void CopyPiece(unsigned char* to, const unsigned char* from, size_t at) {
    std::memcpy(to + at, from + at, kBytes);
  }

  GPUScopeParserDelegate* delegate_;
  GPUScopeParser* owner_;
};

// What the packet loops take from a stream kind: the stage and drawcall records, their slots and
// forwards and the delegate operations that receive them, and the type words and slots of the surface
// and time-marker packets.
#define LUMAGRID_STREAM(Kind)                                                                \
  using Stage = Kind##GpuScopeStagePacketStruct;                                             \
  using Drawcall = Kind##GpuScopeDrawcallPacketStruct;                                       \
  static constexpr auto kParseStage = &GPUScopeParser::Parser::Parse##Kind##Stage;           \
  static constexpr auto kParseDrawcall = &GPUScopeParser::Parser::Parse##Kind##Drawcall;     \
  static constexpr auto kForwardStage = &GPUScopeParser::Parser::Process##Kind##Stage;       \
  static constexpr auto kForwardDrawcall = &GPUScopeParser::Parser::Process##Kind##Drawcall; \
  static constexpr auto kReceiveStage = &GPUScopeParserDelegate::Process##Kind##Stage;       \
  static constexpr auto kReceiveDrawcall = &GPUScopeParserDelegate::Process##Kind##Drawcall; \
  static constexpr uint32_t kSurface = k##Kind##Surface;                                     \
  static constexpr uint32_t kData = k##Kind##Data;                                           \
  static constexpr auto kParseSurface = &GPUScopeParser::Parser::Parse##Kind##Surface;       \
  static constexpr auto kForwardSurface = &GPUScopeParser::Parser::Process##Kind##Surface;   \
  static constexpr auto kParseData = &GPUScopeParser::Parser::Parse##Kind##Data;             \
  static constexpr auto kForwardData = &GPUScopeParser::Parser::Process##Kind##Data;
struct DvxStream {
  LUMAGRID_STREAM(Dvx)
};
struct TglStream {
  LUMAGRID_STREAM(Tgl)
};
#undef LUMAGRID_STREAM

// GL ES driver streams: header with scope mode; packet types up to 7 (register data).
class DvxParserBase : public GPUScopeParser::Parser {
 public:
  explicit DvxParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate);

  // Every packet body through its slot. The version classes override this with the same steps compiled
  // for their own stage and drawcall decoding.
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
  // One chunk, its stage and drawcall packets decoded by decodeStage(word, record) and
  // decodeDrawcall(word, record), the object's own class's decoding, inlined into the packet loop.
  template <typename DecodeStage, typename DecodeDrawcall>
  bool ParseChunkInline(uint32_t* data, size_t size, DecodeStage decodeStage, DecodeDrawcall decodeDrawcall);

  uint32_t version_ = 0;
  uint32_t scopeMode_ = 0;
  std::vector<uint64_t> counters_;
  uint32_t hardwareType_;
  GPUScopeWorkarounds workarounds_;

 private:
  // Reads and hands on the header, then runs loop(cursor, count) over the packets after it.
  template <typename Loop>
  bool ParseChunk(uint32_t* data, size_t size, Loop loop);
  // The packets other than stage and drawcall, each through its slot, as other(type, body) of
  // RunPacketLoop; null after reporting an unknown type.
  uint32_t* ParseOtherPacket(uint32_t type, uint32_t* body);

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
  // As DvxParserBase::ParseChunkInline.
  template <typename DecodeStage, typename DecodeDrawcall>
  bool ParseChunkInline(uint32_t* data, size_t size, DecodeStage decodeStage, DecodeDrawcall decodeDrawcall);

  uint32_t version_ = 0;
  std::vector<uint64_t> counters_;
  uint32_t hardwareType_;
  GPUScopeWorkarounds workarounds_;

 private:
  template <typename Loop>
  bool ParseChunk(uint32_t* data, size_t size, Loop loop);
  uint32_t* ParseOtherPacket(uint32_t type, uint32_t* body);

  TglGpuScopeHeaderStruct header_;
  TglGpuScopeStagePacketStruct stage_;
  TglGpuScopeDrawcallPacketStruct drawcall_;
};

// ---- Inline definitions ----------------------------------------------------------------------------

template <typename Counted, typename Other>
bool GPUScopeParser::Parser::RunPacketLoop(uint32_t* cursor, Counted counted, Other other) {
  const uint32_t* const end = wordsEnd_;
  while (cursor != end) {
    const uint32_t type = Word(cursor, 0);
    // Drawcall packets are the most frequent: theirs is the path with the fewest tests.
    if (__builtin_expect(type == kDrawcallPacket, 1)) {
      cursor = counted(PacketType<kDrawcallPacket>{}, cursor + 1);
    } else if (type == kStagePacket) {
      cursor = counted(PacketType<kStagePacket>{}, cursor + 1);
    } else if (type == kEndPacket) {
      return false;  // fails the chunk without a report
    } else {
      cursor = other(type, cursor + 1);
    }
    if (__builtin_expect(cursor == nullptr, 0)) return false;
  }
  // One to three bytes after the last packet: a type word cut short.
  if (partialWordAtEnd_) {
    ReportPastEnd();
    return false;
  }
  return true;
}

template <typename Stream, typename Other>
bool GPUScopeParser::Parser::RunSlotLoop(uint32_t* cursor, uint32_t count, typename Stream::Stage& stage,
                                         typename Stream::Drawcall& drawcall, Other other) {
  return RunPacketLoop(
      cursor,
      [&](auto type, uint32_t* body) -> uint32_t* {
        uint32_t* at = body;
        bool parsed;
        if constexpr (decltype(type)::value == kStagePacket) {
          parsed = Handed((this->*Stream::kParseStage)(&at, count, Fresh(stage)), stage, Stream::kForwardStage);
        } else {
          parsed = Handed((this->*Stream::kParseDrawcall)(&at, count, Fresh(drawcall)), drawcall,
                          Stream::kForwardDrawcall);
        }
        return parsed ? at : nullptr;
      },
      other);
}

template <typename Stream, typename DecodeStage, typename DecodeDrawcall, typename Other>
bool GPUScopeParser::Parser::RunInlineLoop(uint32_t* cursor, uint32_t count, GPUScopeWorkarounds& workarounds,
                                           typename Stream::Stage& stage, typename Stream::Drawcall& drawcall,
                                           DecodeStage decodeStage, DecodeDrawcall decodeDrawcall, Other other) {
  // The records keep this size while the count stays the same, so the values are copied in place.
  if (stage.values.size() != count) stage.values.resize(count);
  if (drawcall.values.size() != count) drawcall.values.resize(count);
  const uint32_t* const end = wordsEnd_;
  // Compiled twice, with and without the workaround's value check, which only one hardware type needs.
  auto run = [&](auto checkValues) {
    return RunPacketLoop(
        cursor,
        [&, end, count](auto type, uint32_t* body) -> uint32_t* {
          // In bytes, which spares the division of a pointer difference; body never passes end.
          const uint64_t bodyWords = 1 + 2 * uint64_t{count};
          const uint64_t bytesLeft = reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(body);
          if (__builtin_expect(bytesLeft < bodyWords * sizeof(uint32_t), 0)) {
            ReportPastEnd();
            return nullptr;
          }
          if (decltype(checkValues)::value && !workarounds.AreGPUCountersValid(body + 1, count)) {
            ReportInvalidCounterValue();
            return nullptr;
          }
          if constexpr (decltype(type)::value == kDrawcallPacket) {
            HandOn(drawcall, decodeDrawcall, Stream::kReceiveDrawcall, body, count);
          } else {
            HandOn(stage, decodeStage, Stream::kReceiveStage, body, count);
          }
          return body + bodyWords;
        },
        [&](uint32_t type, uint32_t* body) {
          if (type == Stream::kSurface) return Deliver<Stream::kParseSurface, Stream::kForwardSurface>(body);
          if (type == Stream::kData) return Deliver<Stream::kParseData, Stream::kForwardData>(body);
          return other(type, body);
        });
  };
  return workarounds.ChecksCounterValues() ? run(std::true_type{}) : run(std::false_type{});
}

template <typename Loop>
bool DvxParserBase::ParseChunk(uint32_t* data, size_t size, Loop loop) {
  uint32_t* cursor = data;
  if (!BeginChunk(data, size) || !ParseDvxGpuScopeHeader(&cursor, header_)) return false;
  ProcessDvxGpuScopeHeader(header_);
  return loop(cursor, static_cast<uint32_t>(counters_.size()));
}

template <typename DecodeStage, typename DecodeDrawcall>
bool DvxParserBase::ParseChunkInline(uint32_t* data, size_t size, DecodeStage decodeStage,
                                     DecodeDrawcall decodeDrawcall) {
  return ParseChunk(data, size, [&](uint32_t* cursor, uint32_t count) {
    return RunInlineLoop<DvxStream>(cursor, count, workarounds_, stage_, drawcall_, decodeStage, decodeDrawcall,
                                    [this](uint32_t type, uint32_t* body) { return ParseOtherPacket(type, body); });
  });
}

template <typename Loop>
bool TglParserBase::ParseChunk(uint32_t* data, size_t size, Loop loop) {
  uint32_t* cursor = data;
  if (!BeginChunk(data, size) || !ParseTglGpuScopeHeader(&cursor, header_)) return false;
  ProcessTglGpuScopeHeader(header_);
  return loop(cursor, static_cast<uint32_t>(counters_.size()));
}

template <typename DecodeStage, typename DecodeDrawcall>
bool TglParserBase::ParseChunkInline(uint32_t* data, size_t size, DecodeStage decodeStage,
                                     DecodeDrawcall decodeDrawcall) {
  return ParseChunk(data, size, [&](uint32_t* cursor, uint32_t count) {
    return RunInlineLoop<TglStream>(cursor, count, workarounds_, stage_, drawcall_, decodeStage, decodeDrawcall,
                                    [this](uint32_t type, uint32_t* body) { return ParseOtherPacket(type, body); });
  });
}

}  // namespace GPUScopeAPI
