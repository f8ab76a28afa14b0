/*
 * Encodes protobuf fields straight into the arena's single buffer, with nested bodies written in
 * place inside their parents. OpenChild leaves room for a length and Finalize fills it in,
 * innermost message first. Closing the root hands the whole buffer to the commit function once.
 */
#include "platform/perfetto/ProtozeroMessage.h"

#include <cstring>

#include "platform/perfetto/Logging.h"

namespace protozero {
namespace {

constexpr uint32_t kWireVarInt = 0;
constexpr uint32_t kWireLengthDelimited = 2;
constexpr size_t kReservedLengthBytes = 4;

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
// 0xAC 0x02.
void PutVarInt(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Field 53 with wire type 2 gives 53 * 8 + 2 = 426, written as 0xAA 0x03.
void PutTag(std::vector<uint8_t>& out, uint32_t field_id, uint32_t wire_type) {
  PutVarInt(out, (static_cast<uint64_t>(field_id) << 3) | wire_type);
}

}  // namespace

namespace internal {

MessageArena::MessageArena(CommitFn commit) : commit_(std::move(commit)) {}
MessageArena::~MessageArena() = default;

void MessageArena::CommitRoot() {
  if (oversized_) {
    PERFETTO_LOG("Dropped a trace packet: a message exceeds %zu bytes", Message::kMaxMessageSize);
    return;
  }
  if (commit_) commit_(buffer_.data(), buffer_.size());
}

}  // namespace internal

bool Message::BeginField() {
  if (finalized_) return false;
  if (open_child_ != nullptr) {
    // The child's length must be fixed before the parent appends, or the new field would count as
    // part of the child.
    open_child_->Finalize();
    open_child_ = nullptr;
  }
  return true;
}

void Message::AppendVarIntValue(uint32_t field_id, uint64_t value) {
  if (!BeginField()) return;
  PutTag(arena_->buffer(), field_id, kWireVarInt);
  PutVarInt(arena_->buffer(), value);
}

void Message::AppendString(uint32_t field_id, const char* str) {
  AppendBytes(field_id, str, str != nullptr ? strlen(str) : 0);
}

void Message::AppendString(uint32_t field_id, const std::string& str) {
  AppendBytes(field_id, str.data(), strnlen(str.data(), str.size()));
}

void Message::AppendBytes(uint32_t field_id, const void* data, size_t size) {
  if (!BeginField()) return;
  std::vector<uint8_t>& out = arena_->buffer();
  PutTag(out, field_id, kWireLengthDelimited);
  PutVarInt(out, size);
  if (size != 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
  }
}

void Message::OpenChild(uint32_t field_id, Message* child) {
  std::vector<uint8_t>& out = arena_->buffer();
  PutTag(out, field_id, kWireLengthDelimited);
  // Kept as an offset, not a pointer, because the buffer may move as it grows.
  child->length_offset_ = out.size();
  out.resize(out.size() + kReservedLengthBytes);
  child->body_start_ = out.size();
  open_child_ = child;
}

uint32_t Message::Finalize() {
  // A repeated call returns the first result and neither commits again nor rewrites the length.
  if (finalized_) return size_;
  if (open_child_ != nullptr) {
    open_child_->Finalize();
    open_child_ = nullptr;
  }
  finalized_ = true;
  std::vector<uint8_t>& out = arena_->buffer();
  size_t size = out.size() - body_start_;
  if (size > kMaxMessageSize) {
    arena_->MarkOversized();
    // Keeps the length bytes well formed; the mark makes CommitRoot drop the whole packet.
    size = 0;
  }
  size_ = static_cast<uint32_t>(size);
  if (is_root_) {
    arena_->CommitRoot();
  } else {
    // A length padded to four varint bytes, which every protobuf reader accepts.
    uint8_t* p = out.data() + length_offset_;
    // A body of 300 bytes gives 0xAC 0x82 0x80 0x00.
    p[0] = static_cast<uint8_t>((size & 0x7F) | 0x80);
    p[1] = static_cast<uint8_t>(((size >> 7) & 0x7F) | 0x80);
    p[2] = static_cast<uint8_t>(((size >> 14) & 0x7F) | 0x80);
    p[3] = static_cast<uint8_t>((size >> 21) & 0x7F);
  }
  return size_;
}

}  // namespace protozero
