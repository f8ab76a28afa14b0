/*
 * Turns one chunk of 32-bit words into records. Parser::CreateParser maps API type and stream
 * version to a parser class; ParsePacket of the stream-kind base sets the chunk bound, reads the
 * header and runs the packet loop. There the type word selects a parse and a forward method, which
 * Deliver or DeliverCounted call in turn. Bounds are measured against chunkEnd_, and the header's
 * counter list sizes later stage and drawcall packets, so both must be in place before the loop
 * starts. The first failure ends the chunk, with earlier records already delivered.
 */
#include "gpuscope/GPUScopeParserBase.h"

#include <cstring>

#include "gpuscope/GPUScopeParsers.h"

namespace GPUScopeAPI {
namespace {

constexpr uint32_t kHardwareTypeWithBadCounter = 3;
constexpr uint32_t kBadCounterLow = 1;
constexpr uint32_t kBadCounterHigh = 0x00070001u;

// Packet type words: 0 ends the chunk in both stream kinds; the others per stream kind.
constexpr uint32_t kEndPacket = 0;
enum DvxPacketType : uint32_t {
  kDvxStage = 1, kDvxDrawcall, kDvxSurface, kDvxProgram, kDvxMarker, kDvxData, kDvxRegData,
};
// Numbering parts from the Dvx one at 5, since there is no marker type here: type 5 is a marker in
// a Dvx chunk and data in a Tgl chunk.
enum TglPacketType : uint32_t {
  kTglStage = 1, kTglDrawcall, kTglSurface, kTglProgram, kTglData, kTglRegData,
};

const char kInvalidPacketEnum[] = "Invalid packet enum";
const char kPacketPastEnd[] = "Packet exceeds data len";
const char kHeaderPastEnd[] = "Header exceeds data len";

// Rounds down, so 6 bytes left count as one word; a cursor at or past the end gives 0, not a
// wrapped difference.
uint64_t WordsLeft(const uint32_t* cursor, const unsigned char* end) {
  const auto* at = reinterpret_cast<const unsigned char*>(cursor);
  return at < end ? static_cast<uint64_t>(end - at) / sizeof(uint32_t) : 0;
}

// Counts a trailing fragment of 1 to 3 bytes as something left, which makes the packet loop go
// round once more and fail in HasWords instead of ending as if the chunk were whole.
bool BytesLeft(const uint32_t* cursor, const unsigned char* end) {
  return reinterpret_cast<const unsigned char*>(cursor) < end;
}

enum class PacketResult { Delivered, Failed, UnknownType };

using Parser = GPUScopeParser::Parser;

// A packet body into a fresh record, handed on when it parsed.
template <typename Record>
PacketResult Deliver(Parser* parser, uint32_t** cursor, bool (Parser::*parse)(uint32_t**, Record&),
                     void (Parser::*forward)(const Record&)) {
  Record record;
  // The pointers name Parser's virtual methods, so the call lands in the override of the version
  // class. A record that failed to parse is not handed on.
  if (!(parser->*parse)(cursor, record)) return PacketResult::Failed;
  (parser->*forward)(record);
  return PacketResult::Delivered;
}

// Stage and drawcall records are reused from packet to packet so that their value vectors keep their
// capacity; each starts as a fresh record would.
void Reset(DvxGpuScopeStagePacketStruct& r) {
  r.stage = 0;
  r.event = 0;
  r.values.clear();
}
void Reset(DvxGpuScopeDrawcallPacketStruct& r) {
  r.stage = 0;
  r.drawtype = 0;
  r.drawId = 0;
  r.values.clear();
}
void Reset(TglGpuScopeDrawcallPacketStruct& r) {
  r.stage = 0;
  r.drawtype = 0;
  r.values.clear();
}

template <typename Record>
PacketResult DeliverCounted(Parser* parser, uint32_t** cursor, uint32_t count, Record& record,
                            bool (Parser::*parse)(uint32_t**, uint32_t, Record&),
                            void (Parser::*forward)(const Record&)) {
  // count is the number of counters in the chunk header. The record is a member of the parser and
  // the next packet of its kind overwrites it, so a delegate must copy whatever it wants to keep
  // after the call.
  Reset(record);
  if (!(parser->*parse)(cursor, count, record)) return PacketResult::Failed;
  (parser->*forward)(record);
  return PacketResult::Delivered;
}

}  // namespace

// ---- Workarounds -----------------------------------------------------------------------------------

bool GPUScopeWorkarounds::IsGPUCounterValid(uint32_t low, uint32_t high) {
  if (low != kBadCounterLow || high != kBadCounterHigh || hardwareType_ != kHardwareTypeWithBadCounter)
    return true;
  // ParseCounterValues adds its own report on a false result, so one bad counter reaches the
  // delegate as two errors.
  parser_->ProcessParserError(GPUScopeParserErrorInvalidCounter, "Invalid counter");
  return false;
}

void GPUScopeWorkarounds::FixGPUIBExecHi(uint32_t* p) {
  // p[4] and p[5] are the low and high word of the reference; the later timestamps start at p[6]
  // and p[8]. A later low word below the reference's means a carry: p[4] = 0xFFFFFFF0, p[5] = 2
  // and p[6] = 0x10 give p[7] = 3. This holds only while the timestamps lie less than 2^32 ticks
  // apart.
  p[7] = p[5] + (p[4] > p[6] ? 1u : 0u);
  p[9] = p[5] + (p[4] > p[8] ? 1u : 0u);
}

void GPUScopeWorkarounds::FixGPUCounterHi(uint32_t* p, uint32_t low, uint32_t high) {
  if (high == 0 || p[5] != 0) return;
  if (p[4] <= low && low <= p[8]) {
    p[5] = high;
  } else if (p[8] < low) {
    p[5] = high + 1;
  } else if (p[8] > low) {
    p[5] = high - 1;
  }
}

// ---- Parser ----------------------------------------------------------------------------------------

std::unique_ptr<GPUScopeParser::Parser> GPUScopeParser::Parser::CreateParser(GPUScopeParser* owner,
                                                                           GPUScopeParserDelegate* delegate,
                                                                           GPUScopeAPIType type,
                                                                           uint32_t version) {
  auto unsupportedVersion = [&] {
    owner->ProcessParserError(GPUScopeParserErrorUnsupportedVersion,
                              "Unsupported GPUSCOPE version: " + std::to_string(version));
    return nullptr;
  };
  if (type == GPUScopeAPITypeDvx) {
    // A chunk under 8 bytes also peeks as version 0, so it ends here for Dvx, while Tgl takes
    // version 0 to TglParserV8.
    if (version == 0) {
      owner->ProcessParserError(GPUScopeParserErrorCannotCreateParser, "Cannot create parser");
      return nullptr;
    }
    if (version == 1) return std::make_unique<DvxParserV01>(owner, delegate);
    // The tests rely on their order: each upper bound sees only versions the lines above let
    // through, so this one means 2 to 6.
    if (version <= 6) return std::make_unique<DvxParserV02>(owner, delegate);
    if (version <= 8) return std::make_unique<DvxParserV07>(owner, delegate);
    if (version <= 14) return std::make_unique<DvxParserV09>(owner, delegate);
    if (version == 15) return std::make_unique<DvxParserV15>(owner, delegate);
    return unsupportedVersion();
  }
  if (type == GPUScopeAPITypeTgl) {
    // Must precede the next test, which would also match version 8. Version 9 and those above 17
    // fall through to the unsupported report.
    if (version == 8 && owner->GetHardwareType() == 4) return std::make_unique<TglParserV8HwF6x>(owner, delegate);
    if (version <= 8 || (version >= 10 && version <= 13)) return std::make_unique<TglParserV8>(owner, delegate);
    if (version >= 14 && version <= 16) return std::make_unique<TglParserV14>(owner, delegate);
    if (version == 17) return std::make_unique<TglParserV17>(owner, delegate);
    return unsupportedVersion();
  }
  owner->ProcessParserError(GPUScopeParserErrorUnsupportedAPI, "Unsupported API");
  return nullptr;
}

bool GPUScopeParser::Parser::ParsePacket(uint32_t*, size_t) { return false; }

uint32_t GPUScopeParser::Parser::Word(const uint32_t* at, size_t index) {
  uint32_t word;
  std::memcpy(&word, at + index, sizeof(word));
  return word;
}

bool GPUScopeParser::Parser::HasWords(uint32_t* const* cursor, uint64_t words) {
  if (WordsLeft(*cursor, chunkEnd_) >= words) return true;
  ProcessParserError(GPUScopeParserErrorInvalidPacket, kPacketPastEnd);
  return false;
}

bool GPUScopeParser::Parser::ParseHeaderCounters(uint32_t** cursor, uint32_t fixedWords, uint32_t countWordIndex,
                                                 std::vector<uint64_t>& stored, std::vector<uint64_t>& out) {
  // The count comes from the stream: bound it by the chunk before it sizes anything.
  const uint64_t left = WordsLeft(*cursor, chunkEnd_);
  if (left < fixedWords) {
    ProcessParserError(GPUScopeParserErrorInvalidArgument, kHeaderPastEnd);
    return false;
  }
  const uint32_t count = Word(*cursor, countWordIndex);
  // The product is taken in 64 bits: a count of 0x80000000 would double to 0 in 32 bits and pass.
  // The subtraction cannot wrap, as left was checked against fixedWords above.
  if (left - fixedWords < 2 * static_cast<uint64_t>(count)) {
    ProcessParserError(GPUScopeParserErrorInvalidArgument, kHeaderPastEnd);
    return false;
  }
  // With fixedWords 4 and a count of 2, the pairs start at word 4 and the cursor ends 8 words on.
  const uint32_t* pairs = *cursor + fixedWords;
  stored.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    stored[i] = uint64_t{Word(pairs, 2 * size_t{i})} | (uint64_t{Word(pairs, 2 * size_t{i} + 1)} << 32);
  // stored is the parser's own list, whose size later sets the counter count of stage and drawcall
  // packets; out is the delegate's copy. Neither changes when a check fails.
  out = stored;
  *cursor += fixedWords + 2 * size_t{count};
  return true;
}

bool GPUScopeParser::Parser::ParseCounterValues(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out,
                                                GPUScopeWorkarounds& workarounds) {
  // Cleared first so that a failure leaves no values from an earlier packet in a reused record.
  out.clear();
  if (!HasWords(cursor, 2 * static_cast<uint64_t>(count))) return false;
  // All pairs are checked before any is copied, so one bad pair rejects the packet with out empty
  // and the cursor unmoved.
  for (uint32_t i = 0; i < count; ++i) {
    if (!workarounds.IsGPUCounterValid(Word(*cursor, 2 * size_t{i}), Word(*cursor, 2 * size_t{i} + 1))) {
      ProcessParserError(GPUScopeParserErrorInvalidArgument, "Invalid counter value");
      return false;
    }
  }
  // Each value lies in the stream as a little-endian u64, low word first.
  out.resize(count);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (count != 0) std::memcpy(out.data(), *cursor, size_t{count} * sizeof(uint64_t));
  *cursor += 2 * size_t{count};
  return true;
}

bool GPUScopeParser::Parser::ParseProgramBody(uint32_t** cursor, DvxGpuScopeProgramPacketStruct& out) {
  if (!HasWords(cursor, 7)) return false;
  const uint32_t* w = *cursor;
  out.programPtr = Word(w, 0);
  out.vertex = Word(w, 1);
  out.fragment = Word(w, 2);
  out.geometry = Word(w, 3);
  out.tessControl = Word(w, 4);
  out.tessEval = Word(w, 5);
  out.compute = Word(w, 6);
  *cursor += 7;
  return true;
}

bool GPUScopeParser::Parser::ParseDataBody(uint32_t** cursor, DvxGpuScopeDataPacketStruct& out, uint32_t syncA,
                                           uint32_t syncB) {
  if (!HasWords(cursor, 11)) return false;
  out.marker = Word(*cursor, 0);
  std::memcpy(out.payload, *cursor + 1, sizeof(out.payload));
  *cursor += 11;
  if (out.marker == syncA || out.marker == syncB) {
    // Works on the copy in out; the chunk itself is not altered. Other markers keep their payload
    // as read.
    GPUScopeWorkarounds::FixGPUIBExecHi(out.payload);
    GPUScopeWorkarounds::FixGPUCounterHi(out.payload, out.payload[6], out.payload[7]);
  }
  return true;
}

bool GPUScopeParser::Parser::ParseRegDataBody(uint32_t** cursor, DvxGpuScopeRegDataPacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  out.word = Word(*cursor, 0);
  *cursor += 1;
  // Fails even though the word was read, so a parser using this body ends the chunk here and
  // whatever follows the packet is not parsed.
  ProcessParserError(GPUScopeParserErrorInvalidPacket, "RegData packet unsupported");
  return false;
}

// Without a delegate records are dropped but parsing goes on, so the return value still tells
// whether the chunk parsed. The pointer refers to parser-owned or local storage and is good for
// the call only.
#define LUMAGRID_FORWARD(Name, Record)                                              \
  void GPUScopeParser::Parser::Name(const Record& r) {                             \
    if (delegate_ != nullptr) delegate_->Name(owner_, &r);                         \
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

void GPUScopeParser::Parser::ProcessParserError(GPUScopeParserError code, const std::string& message) {
  if (delegate_ == nullptr) return;
  GpuScopeParserErrorStruct record{code, message};
  delegate_->ProcessParserError(owner_, &record);
}

// ---- Stream-kind bases -----------------------------------------------------------------------------

// The packet loop of both stream kinds: a type word, then the body that `dispatch` parses and hands on.
template <typename Dispatch>
bool GPUScopeParser::Parser::RunPacketLoop(uint32_t* cursor, Dispatch dispatch) {
  // A chunk holding nothing but a header runs zero rounds and succeeds.
  while (BytesLeft(cursor, chunkEnd_)) {
    if (!HasWords(&cursor, 1)) return false;
    const uint32_t type = Word(cursor, 0);
    ++cursor;
    if (type == kEndPacket) return false;  // fails the chunk without a report
    // dispatch gets the address of the local cursor, so the body parser's advance decides where
    // the next type word is read. A Failed result adds no report here; that is left to the parse
    // method.
    switch (dispatch(type, &cursor)) {
      case PacketResult::Delivered:
        break;
      case PacketResult::Failed:
        return false;
      case PacketResult::UnknownType:
        ProcessParserError(GPUScopeParserErrorInvalidPacket, kInvalidPacketEnum);
        return false;
    }
  }
  return true;
}

// Shared opening of a chunk: argument checks and the chunk bound for every later read.
#define LUMAGRID_BEGIN_CHUNK(data, size)                                                      \
  do {                                                                                        \
    if ((data) == nullptr) {                                                                  \
      ProcessParserError(GPUScopeParserErrorInvalidArgument, "Data pointer cannot be null");  \
      return false;                                                                           \
    }                                                                                         \
    if ((size) == 0) {                                                                        \
      ProcessParserError(GPUScopeParserErrorInvalidArgument, "Data len must be bigger than 0"); \
      return false;                                                                           \
    }                                                                                         \
    chunkEnd_ = reinterpret_cast<const unsigned char*>(data) + (size);                        \
  } while (false)

// hardwareType_ is declared ahead of workarounds_, which takes its value; swapping the members
// would hand over an uninitialised one.
DvxParserBase::DvxParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate)
    : Parser(owner, delegate), hardwareType_(owner->GetHardwareType()), workarounds_(this, hardwareType_) {}

bool DvxParserBase::ParseDvxGpuScopeHeader(uint32_t** cursor, DvxGpuScopeHeaderStruct& out) {
  // Kept because the call below moves *cursor past the counters. Words 1 and 2 are read only after
  // it has found the four fixed words present.
  const uint32_t* start = *cursor;
  if (!ParseHeaderCounters(cursor, 4, 3, counters_, out.counters)) return false;
  version_ = Word(start, 1);
  scopeMode_ = Word(start, 2);
  out.version = version_;
  out.scopeMode = scopeMode_;
  return true;
}

bool DvxParserBase::ParsePacket(uint32_t* data, size_t size) {
  // Sets chunkEnd_, which the bounds checks for this chunk depend on; it may also return from this
  // method.
  LUMAGRID_BEGIN_CHUNK(data, size);
  uint32_t* cursor = data;
  if (!ParseDvxGpuScopeHeader(&cursor, header_)) return false;
  ProcessDvxGpuScopeHeader(header_);
  // Taken after the header, whose counters fix how many values a stage or drawcall body carries:
  // with two counters, ParseCounterValues reads 4 words.
  const auto count = static_cast<uint32_t>(counters_.size());
  return RunPacketLoop(cursor, [this, count](uint32_t type, uint32_t** at) {
    switch (type) {
      case kDvxStage:
        return DeliverCounted(this, at, count, stage_, &Parser::ParseDvxStage, &Parser::ProcessDvxStage);
      case kDvxDrawcall:
        return DeliverCounted(this, at, count, drawcall_, &Parser::ParseDvxDrawcall, &Parser::ProcessDvxDrawcall);
      case kDvxSurface:
        return Deliver(this, at, &Parser::ParseDvxSurface, &Parser::ProcessDvxSurface);
      case kDvxProgram:
        return Deliver(this, at, &Parser::ParseDvxProgram, &Parser::ProcessDvxProgram);
      case kDvxMarker:
        return Deliver(this, at, &Parser::ParseDvxMarker, &Parser::ProcessDvxMarker);
      case kDvxData:
        return Deliver(this, at, &Parser::ParseDvxData, &Parser::ProcessDvxData);
      case kDvxRegData:
        return Deliver(this, at, &Parser::ParseDvxRegData, &Parser::ProcessDvxRegData);
      default:
        return PacketResult::UnknownType;
    }
  });
}

TglParserBase::TglParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate)
    : Parser(owner, delegate), hardwareType_(owner->GetHardwareType()), workarounds_(this, hardwareType_) {}

bool TglParserBase::ParseTglGpuScopeHeader(uint32_t** cursor, TglGpuScopeHeaderStruct& out) {
  const uint32_t* start = *cursor;
  // There is no scope mode word, so the count sits in word 2 and the pairs start at word 3; two
  // counters make a header of 7 words against 8 for Dvx.
  if (!ParseHeaderCounters(cursor, 3, 2, counters_, out.counters)) return false;
  version_ = Word(start, 1);
  out.version = version_;
  return true;
}

bool TglParserBase::ParsePacket(uint32_t* data, size_t size) {
  LUMAGRID_BEGIN_CHUNK(data, size);
  uint32_t* cursor = data;
  if (!ParseTglGpuScopeHeader(&cursor, header_)) return false;
  // The delegate sees the header before any packet, so it has the counter list by the time values
  // arrive.
  ProcessTglGpuScopeHeader(header_);
  const auto count = static_cast<uint32_t>(counters_.size());
  return RunPacketLoop(cursor, [this, count](uint32_t type, uint32_t** at) {
    switch (type) {
      case kTglStage:
        return DeliverCounted(this, at, count, stage_, &Parser::ParseTglStage, &Parser::ProcessTglStage);
      case kTglDrawcall:
        return DeliverCounted(this, at, count, drawcall_, &Parser::ParseTglDrawcall, &Parser::ProcessTglDrawcall);
      case kTglSurface:
        return Deliver(this, at, &Parser::ParseTglSurface, &Parser::ProcessTglSurface);
      case kTglProgram:
        return Deliver(this, at, &Parser::ParseTglProgram, &Parser::ProcessTglProgram);
      case kTglData:
        return Deliver(this, at, &Parser::ParseTglData, &Parser::ProcessTglData);
      case kTglRegData:
        return Deliver(this, at, &Parser::ParseTglRegData, &Parser::ProcessTglRegData);
      default:
        return PacketResult::UnknownType;
    }
  });
}

}  // namespace GPUScopeAPI
