// A reader of the protobuf wire format for tests: one message's fields in the order they were written,
// with nested messages parsed on demand. Malformed input (truncated varints or lengths, lengths past
// the end, groups, field number 0) fails the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace lumagrid::trace_decoder {

struct ProtoField {
  enum WireType : uint8_t { kVarInt = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

  uint32_t number = 0;
  WireType wire_type = kVarInt;
  uint64_t value = 0;  // varint and fixed values
  std::string bytes;   // length-delimited payload

  int64_t AsInt64() const { return static_cast<int64_t>(value); }
};

class ProtoMessage {
 public:
  static std::optional<ProtoMessage> Parse(const void* data, size_t size);
  static std::optional<ProtoMessage> Parse(const std::string& bytes) { return Parse(bytes.data(), bytes.size()); }

  const std::vector<ProtoField>& fields() const { return fields_; }
  // Field numbers in wire order, repeats included.
  std::vector<uint32_t> FieldNumbers() const;
  std::vector<const ProtoField*> All(uint32_t number) const;
  const ProtoField* First(uint32_t number) const;

  // First occurrence of a field, if it is present with the matching wire type.
  std::optional<uint64_t> VarInt(uint32_t number) const;
  std::optional<std::string> String(uint32_t number) const;
  std::optional<ProtoMessage> Message(uint32_t number) const;
  // Every occurrence parsed as a message; nullopt when one of them is malformed.
  std::optional<std::vector<ProtoMessage>> Messages(uint32_t number) const;
  std::vector<uint64_t> VarInts(uint32_t number) const;

  // A copy without every occurrence of the given fields.
  ProtoMessage Without(std::initializer_list<uint32_t> numbers) const;

 private:
  std::vector<ProtoField> fields_;
};

}  // namespace lumagrid::trace_decoder
