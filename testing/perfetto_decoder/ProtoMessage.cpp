/*
 * Parse splits one message into a flat list of fields without a schema, so a length-delimited
 * field stays raw bytes until a caller asks for it as a string or a message. The accessors search
 * that list linearly by number, and the nested ones feed the stored bytes back into Parse.
 */
#include "testing/perfetto_decoder/ProtoMessage.h"

#include <algorithm>
#include <cstring>

namespace lumagrid::trace_decoder {
namespace {

// Collects seven bits per byte, lowest group first, until a byte with its top bit clear: AC 02
// gives 44 + (2 << 7) = 300. On failure out is untouched, but p may have moved.
bool ReadVarInt(const uint8_t*& p, const uint8_t* end, uint64_t* out) {
  uint64_t value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (p == end) return false;
    uint8_t byte = *p++;
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *out = value;
      return true;
    }
  }
  return false;  // more than ten bytes
}

}  // namespace

// All or nothing: one bad field discards those read before it. Zero bytes give a valid message
// with no fields.
std::optional<ProtoMessage> ProtoMessage::Parse(const void* data, size_t size) {
  ProtoMessage message;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint8_t* end = p + size;
  while (p != end) {
    uint64_t tag;
    if (!ReadVarInt(p, end, &tag)) return std::nullopt;
    ProtoField field;
    // The low three bits of the tag are the wire type and the rest the number: 0x0A is field 1,
    // length-delimited.
    uint64_t number = tag >> 3;
    if (number == 0 || number > UINT32_MAX) return std::nullopt;
    field.number = static_cast<uint32_t>(number);
    switch (tag & 7) {
      case ProtoField::kVarInt:
        field.wire_type = ProtoField::kVarInt;
        if (!ReadVarInt(p, end, &field.value)) return std::nullopt;
        break;
      case ProtoField::kFixed64:
      case ProtoField::kFixed32: {
        size_t width = (tag & 7) == ProtoField::kFixed64 ? 8 : 4;
        field.wire_type = static_cast<ProtoField::WireType>(tag & 7);
        if (static_cast<size_t>(end - p) < width) return std::nullopt;
        uint64_t value = 0;
        // p may be unaligned, so the bytes are copied. For a 4-byte field the upper half of value
        // stays zero.
        memcpy(&value, p, width);  // little-endian host
        field.value = value;
        p += width;
        break;
      }
      case ProtoField::kLengthDelimited: {
        field.wire_type = ProtoField::kLengthDelimited;
        uint64_t length;
        // Compared with the bytes left, before p moves, so a huge length can't carry the pointer
        // past end.
        if (!ReadVarInt(p, end, &length) || length > static_cast<uint64_t>(end - p)) return std::nullopt;
        field.bytes.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        p += length;
        break;
      }
      default:
        return std::nullopt;
    }
    message.fields_.push_back(std::move(field));
  }
  return message;
}

std::vector<uint32_t> ProtoMessage::FieldNumbers() const {
  std::vector<uint32_t> numbers;
  for (const ProtoField& field : fields_) numbers.push_back(field.number);
  return numbers;
}

// The pointers refer into this message's own list and are valid only while it lives unchanged.
std::vector<const ProtoField*> ProtoMessage::All(uint32_t number) const {
  std::vector<const ProtoField*> found;
  for (const ProtoField& field : fields_) {
    if (field.number == number) found.push_back(&field);
  }
  return found;
}

const ProtoField* ProtoMessage::First(uint32_t number) const {
  for (const ProtoField& field : fields_) {
    if (field.number == number) return &field;
  }
  return nullptr;
}

std::optional<uint64_t> ProtoMessage::VarInt(uint32_t number) const {
  const ProtoField* field = First(number);
  // Only the first occurrence is judged; a later one with the right wire type is not looked for.
  if (field == nullptr || field->wire_type != ProtoField::kVarInt) return std::nullopt;
  return field->value;
}

std::optional<std::string> ProtoMessage::String(uint32_t number) const {
  const ProtoField* field = First(number);
  if (field == nullptr || field->wire_type != ProtoField::kLengthDelimited) return std::nullopt;
  return field->bytes;
}

// Absent, of another wire type and malformed all give nullopt alike.
std::optional<ProtoMessage> ProtoMessage::Message(uint32_t number) const {
  std::optional<std::string> bytes = String(number);
  if (!bytes) return std::nullopt;
  return Parse(*bytes);
}

// An absent field gives an empty list, not nullopt.
std::optional<std::vector<ProtoMessage>> ProtoMessage::Messages(uint32_t number) const {
  std::vector<ProtoMessage> messages;
  for (const ProtoField* field : All(number)) {
    if (field->wire_type != ProtoField::kLengthDelimited) return std::nullopt;
    std::optional<ProtoMessage> message = Parse(field->bytes);
    if (!message) return std::nullopt;
    messages.push_back(std::move(*message));
  }
  return messages;
}

// Occurrences of other wire types are skipped, so a packed repeated field, being length-delimited,
// adds nothing.
std::vector<uint64_t> ProtoMessage::VarInts(uint32_t number) const {
  std::vector<uint64_t> values;
  for (const ProtoField* field : All(number)) {
    if (field->wire_type == ProtoField::kVarInt) values.push_back(field->value);
  }
  return values;
}

// Filters this level only; the same numbers inside nested payloads remain.
ProtoMessage ProtoMessage::Without(std::initializer_list<uint32_t> numbers) const {
  ProtoMessage copy;
  for (const ProtoField& field : fields_) {
    if (std::find(numbers.begin(), numbers.end(), field.number) == numbers.end()) copy.fields_.push_back(field);
  }
  return copy;
}

}  // namespace lumagrid::trace_decoder
