/*
 * Chooses the parser for a stream version, bounds each chunk, decodes the header and the packet
 * bodies shared between versions, and routes the less frequent packets to their slots. ParsePacket
 * enters through BeginChunk, which must run first because it sets the end that later length checks
 * measure against. The header comes next, and its counter count fixes how many values every stage
 * and drawcall packet of that chunk carries. Each packet then goes through a virtual slot to the
 * delegate. A failing packet ends the chunk, but records handed on before it are not taken back.
 */
#include "gpuscope/GPUScopeParserBase.h"

#include <cstring>

#include "gpuscope/GPUScopeParsers.h"

namespace GPUScopeAPI {
namespace {

// The two halves of one 64-bit value, 0x0007000100000001, low word first as in the stream.
constexpr uint32_t kBadCounterLow = 1;
constexpr uint32_t kBadCounterHigh = 0x00070001u;

const char kInvalidPacketEnum[] = "Invalid packet enum";
const char kPacketPastEnd[] = "Packet exceeds data len";
const char kHeaderPastEnd[] = "Header exceeds data len";

using Parser = GPUScopeParser::Parser;

}  // namespace

// ---- Workarounds -----------------------------------------------------------------------------------

bool GPUScopeWorkarounds::AreValidOnBadCounterType(const uint32_t* words, uint32_t count) {
  // Stops at the first rejected value, so a packet with several bad ones reports "Invalid counter"
  // once. The pair is copied out because the words may be unaligned.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pair[2];
    std::memcpy(pair, words + 2 * size_t{i}, sizeof(pair));
    if (!IsGPUCounterValid(pair[0], pair[1])) return false;
  }
  return true;
}

bool GPUScopeWorkarounds::IsGPUCounterValid(uint32_t low, uint32_t high) {
  // All three must match for a rejection: the same low word with another high word passes, and so
  // does the exact value on any other hardware type.
  if (low != kBadCounterLow || high != kBadCounterHigh || hardwareType_ != kHardwareTypeWithBadCounter)
    return true;
  parser_->ProcessParserError(GPUScopeParserErrorInvalidCounter, "Invalid counter");
  return false;
}

// Words 4 and 5 are the reference's low and high, 6 and 7 the second timestamp, 8 and 9 the third.
// A later low word below the reference's means the low half wrapped: with p[4] = 0xFFFFFFF0, p[5]
// = 2 and p[6] = 0x10, p[7] becomes 3. Equal low words carry nothing. Whatever p[7] and p[9] held
// is overwritten.
void GPUScopeWorkarounds::FixGPUIBExecHi(uint32_t* p) {
  p[7] = p[5] + (p[4] > p[6] ? 1u : 0u);
  p[9] = p[5] + (p[4] > p[8] ? 1u : 0u);
}

void GPUScopeWorkarounds::FixGPUCounterHi(uint32_t* p, uint32_t low, uint32_t high) {
  // A zero high gives nothing to restore from, and a reference that already has a high word is
  // kept.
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
  // Reports through the owner, since no parser exists yet to report for itself.
  auto unsupportedVersion = [&] {
    owner->ProcessParserError(GPUScopeParserErrorUnsupportedVersion,
                              "Unsupported GPUSCOPE version: " + std::to_string(version));
    return nullptr;
  };
  if (type == GPUScopeAPITypeDvx) {
    if (version == 0) {
      owner->ProcessParserError(GPUScopeParserErrorCannotCreateParser, "Cannot create parser");
      return nullptr;
    }
    if (version == 1) return std::make_unique<DvxParserV01>(owner, delegate);
    // The tests run upwards, so each upper bound relies on the lines before it: version 5 lands
    // here, version 7 on the next line.
    if (version <= 6) return std::make_unique<DvxParserV02>(owner, delegate);
    if (version <= 8) return std::make_unique<DvxParserV07>(owner, delegate);
    if (version <= 14) return std::make_unique<DvxParserV09>(owner, delegate);
    if (version == 15) return std::make_unique<DvxParserV15>(owner, delegate);
    return unsupportedVersion();
  }
  if (type == GPUScopeAPITypeTgl) {
    // Must come before the general test below, which accepts version 8 for every hardware type.
    if (version == 8 && owner->GetHardwareType() == 4) return std::make_unique<TglParserV8HwF6x>(owner, delegate);
    // Version 9 is left out of both ranges and falls through to the unsupported report, as does
    // anything above 17.
    if (version <= 8 || (version >= 10 && version <= 13)) return std::make_unique<TglParserV8>(owner, delegate);
    if (version >= 14 && version <= 16) return std::make_unique<TglParserV14>(owner, delegate);
    if (version == 17) return std::make_unique<TglParserV17>(owner, delegate);
    return unsupportedVersion();
  }
  owner->ProcessParserError(GPUScopeParserErrorUnsupportedAPI, "Unsupported API");
  return nullptr;
}

// Fallback for a class without its own packet loop: fails the chunk without reporting.
bool GPUScopeParser::Parser::ParsePacket(uint32_t*, size_t) { return false; }

void GPUScopeParser::Parser::ReportPastEnd() {
  ProcessParserError(GPUScopeParserErrorInvalidPacket, kPacketPastEnd);
}

// Follows the "Invalid counter" report of the workaround check, so one bad value gives the
// delegate two errors.
void GPUScopeParser::Parser::ReportInvalidCounterValue() {
  ProcessParserError(GPUScopeParserErrorInvalidArgument, "Invalid counter value");
}

bool GPUScopeParser::Parser::ParseHeaderCounters(uint32_t** cursor, uint32_t fixedWords, uint32_t countWordIndex,
                                                 std::vector<uint64_t>& stored, std::vector<uint64_t>& out) {
  // The count comes from the stream: bound it by the chunk before it sizes anything.
  const uint64_t left = WordsLeft(*cursor);
  // Keeps the count word inside the chunk and the subtraction below from wrapping. On either
  // failure the cursor and both vectors are unchanged.
  if (left < fixedWords) {
    ProcessParserError(GPUScopeParserErrorInvalidArgument, kHeaderPastEnd);
    return false;
  }
  const uint32_t count = Word(*cursor, countWordIndex);
  // Two words per counter, multiplied in 64 bits so that a huge count cannot wrap. With 10 words
  // left and 4 fixed, a count of 3 needs 6 and fits; a count of 4 needs 8 and fails.
  if (left - fixedWords < 2 * static_cast<uint64_t>(count)) {
    ProcessParserError(GPUScopeParserErrorInvalidArgument, kHeaderPastEnd);
    return false;
  }
  const uint32_t* pairs = *cursor + fixedWords;
  stored.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    stored[i] = uint64_t{Word(pairs, 2 * size_t{i})} | (uint64_t{Word(pairs, 2 * size_t{i} + 1)} << 32);
  // The parser keeps its own copy, because its size is the value count for the packets that
  // follow.
  out = stored;
  *cursor += fixedWords + 2 * size_t{count};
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
  // The payload is copied into the record, so the repairs below leave the chunk itself untouched.
  std::memcpy(out.payload, *cursor + 1, sizeof(out.payload));
  *cursor += 11;
  // Other markers' payloads are not timestamps to this code and pass through as read.
  if (out.marker == syncA || out.marker == syncB) {
    GPUScopeWorkarounds::FixGPUIBExecHi(out.payload);
    GPUScopeWorkarounds::FixGPUCounterHi(out.payload, out.payload[6], out.payload[7]);
  }
  return true;
}

bool GPUScopeParser::Parser::ParseRegDataBody(uint32_t** cursor, DvxGpuScopeRegDataPacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  out.word = Word(*cursor, 0);
  *cursor += 1;
  // Returns false even when the word is present, so the packet is not handed on and the chunk ends
  // here.
  ProcessParserError(GPUScopeParserErrorInvalidPacket, "RegData packet unsupported");
  return false;
}

void GPUScopeParser::Parser::ProcessParserError(GPUScopeParserError code, const std::string& message) {
  if (delegate_ == nullptr) return;
  // The record is a local: the delegate may use the pointer only during the call.
  GpuScopeParserErrorStruct record{code, message};
  delegate_->ProcessParserError(owner_, &record);
}

bool GPUScopeParser::Parser::BeginChunk(const uint32_t* data, size_t size) {
  if (data == nullptr) {
    ProcessParserError(GPUScopeParserErrorInvalidArgument, "Data pointer cannot be null");
    return false;
  }
  if (size == 0) {
    ProcessParserError(GPUScopeParserErrorInvalidArgument, "Data len must be bigger than 0");
    return false;
  }
  // Rounds down to whole words: a size of 10 gives 2 words and a partial one, which the packet
  // loop reports after the last packet. A size of 3 gives no words, so the header check fails.
  wordsEnd_ = data + size / sizeof(uint32_t);
  partialWordAtEnd_ = size % sizeof(uint32_t) != 0;
  return true;
}

// ---- Stream-kind bases -----------------------------------------------------------------------------

DvxParserBase::DvxParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate)
    : Parser(owner, delegate), hardwareType_(owner->GetHardwareType()), workarounds_(this, hardwareType_) {}

bool DvxParserBase::ParseDvxGpuScopeHeader(uint32_t** cursor, DvxGpuScopeHeaderStruct& out) {
  // Kept because the call below moves the cursor past the header. The fields are stored only on
  // success, so a bad header leaves the previous chunk's version and mode.
  const uint32_t* start = *cursor;
  if (!ParseHeaderCounters(cursor, 4, 3, counters_, out.counters)) return false;
  version_ = Word(start, 1);
  scopeMode_ = Word(start, 2);
  out.version = version_;
  out.scopeMode = scopeMode_;
  return true;
}

bool DvxParserBase::ParsePacket(uint32_t* data, size_t size) {
  return ParseChunk(data, size, [this](uint32_t* cursor, uint32_t count) {
    // Passes the scratch records, whose value storage is reused between packets.
    return RunSlotLoop<DvxStream>(cursor, count, stage_, drawcall_,
                                    [this](uint32_t type, uint32_t* body) { return ParseOtherPacket(type, body); });
  });
}

uint32_t* DvxParserBase::ParseOtherPacket(uint32_t type, uint32_t* body) {
  switch (type) {
    case kDvxSurface:
      return Deliver<&Parser::ParseDvxSurface, &Parser::ProcessDvxSurface>(body);
    case kDvxProgram:
      return Deliver<&Parser::ParseDvxProgram, &Parser::ProcessDvxProgram>(body);
    case kDvxMarker:
      return Deliver<&Parser::ParseDvxMarker, &Parser::ProcessDvxMarker>(body);
    case kDvxData:
      return Deliver<&Parser::ParseDvxData, &Parser::ProcessDvxData>(body);
    case kDvxRegData:
      return Deliver<&Parser::ParseDvxRegData, &Parser::ProcessDvxRegData>(body);
    // Packets carry no length the loop could skip by, so an unknown type has to end the chunk.
    default:
      ProcessParserError(GPUScopeParserErrorInvalidPacket, kInvalidPacketEnum);
      return nullptr;
  }
}

TglParserBase::TglParserBase(GPUScopeParser* owner, GPUScopeParserDelegate* delegate)
    : Parser(owner, delegate), hardwareType_(owner->GetHardwareType()), workarounds_(this, hardwareType_) {}

bool TglParserBase::ParseTglGpuScopeHeader(uint32_t** cursor, TglGpuScopeHeaderStruct& out) {
  const uint32_t* start = *cursor;
  // One fixed word fewer than the other stream kind, which has a scope mode, so the count sits at
  // index 2.
  if (!ParseHeaderCounters(cursor, 3, 2, counters_, out.counters)) return false;
  version_ = Word(start, 1);
  out.version = version_;
  return true;
}

bool TglParserBase::ParsePacket(uint32_t* data, size_t size) {
  return ParseChunk(data, size, [this](uint32_t* cursor, uint32_t count) {
    return RunSlotLoop<TglStream>(cursor, count, stage_, drawcall_,
                                    [this](uint32_t type, uint32_t* body) { return ParseOtherPacket(type, body); });
  });
}

// Type numbers differ between the stream kinds: 5 is a data packet here but a marker packet in
// DvxParserBase, so the two switches cannot be shared.
uint32_t* TglParserBase::ParseOtherPacket(uint32_t type, uint32_t* body) {
  switch (type) {
    case kTglSurface:
      return Deliver<&Parser::ParseTglSurface, &Parser::ProcessTglSurface>(body);
    case kTglProgram:
      return Deliver<&Parser::ParseTglProgram, &Parser::ProcessTglProgram>(body);
    case kTglData:
      return Deliver<&Parser::ParseTglData, &Parser::ProcessTglData>(body);
    case kTglRegData:
      return Deliver<&Parser::ParseTglRegData, &Parser::ProcessTglRegData>(body);
    default:
      ProcessParserError(GPUScopeParserErrorInvalidPacket, kInvalidPacketEnum);
      return nullptr;
  }
}

}  // namespace GPUScopeAPI
