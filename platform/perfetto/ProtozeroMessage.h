// Protobuf wire-format message writer in the style of the client library's protozero: fields are
// appended in call order to one buffer per root message; a nested message reserves a four-byte length
// that is filled in when it closes. A nested message closes when its parent writes anything again (a
// sibling field or message) or closes itself, so a stale child pointer can never corrupt the parent:
// writes to a closed message are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace protozero {

class Message;

namespace internal {

// The bytes and the message objects of one root message under construction.
class MessageArena {
 public:
  using CommitFn = std::function<void(const uint8_t* data, size_t size)>;

  explicit MessageArena(CommitFn commit);
  ~MessageArena();
  MessageArena(const MessageArena&) = delete;
  MessageArena& operator=(const MessageArena&) = delete;

  template <typename T>
  T* New() {
    T* message = new T();
    messages_.emplace_back(message);
    return message;
  }

  std::vector<uint8_t>& buffer() { return buffer_; }
  void MarkOversized() { oversized_ = true; }
  // Hands the finished root message to its owner, unless some part of it outgrew the length limit.
  void CommitRoot();

 private:
  std::vector<uint8_t> buffer_;
  std::vector<std::unique_ptr<Message>> messages_;
  CommitFn commit_;
  bool oversized_ = false;
};

}  // namespace internal

class Message {
 public:
  // Largest body whose length fits the four reserved varint bytes.
  static constexpr size_t kMaxMessageSize = (size_t{1} << 28) - 1;

  Message() = default;
  virtual ~Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Signed values are sign-extended to 64 bits (protobuf int32/int64), unsigned ones zero-extended.
  template <typename T>
  void AppendVarInt(uint32_t field_id, T value) {
    static_assert(std::is_integral<T>::value, "varint fields take integers");
    uint64_t wire;
    if constexpr (std::is_signed<T>::value) {
      wire = static_cast<uint64_t>(static_cast<int64_t>(value));
    } else {
      wire = static_cast<uint64_t>(value);
    }
    AppendVarIntValue(field_id, wire);
  }
  // Strings end at their first NUL; a null pointer writes an empty string.
  void AppendString(uint32_t field_id, const char* str);
  void AppendString(uint32_t field_id, const std::string& str);
  void AppendBytes(uint32_t field_id, const void* data, size_t size);

  template <typename T>
  T* BeginNestedMessage(uint32_t field_id) {
    static_assert(std::is_base_of<Message, T>::value, "nested messages derive from Message");
    T* child = arena_->New<T>();
    child->arena_ = arena_;
    if (!BeginField()) {
      child->finalized_ = true;  // the parent is closed: the child swallows its writes
      return child;
    }
    OpenChild(field_id, child);
    return child;
  }

  // Closes this message and every open descendant; returns the body size. Closing a root message
  // commits it.
  uint32_t Finalize();
  bool is_finalized() const { return finalized_; }

 private:
  template <typename T>
  friend class MessageHandle;

  // Closes an open child; false when this message is closed.
  bool BeginField();
  void AppendVarIntValue(uint32_t field_id, uint64_t value);
  void OpenChild(uint32_t field_id, Message* child);

  internal::MessageArena* arena_ = nullptr;
  Message* open_child_ = nullptr;
  size_t length_offset_ = 0;  // where the reserved length bytes start (nested messages)
  size_t body_start_ = 0;
  uint32_t size_ = 0;
  bool is_root_ = false;
  bool finalized_ = false;
};

// Owns a root message; closing the handle finalizes (and so commits) the message if that was not done.
template <typename T>
class MessageHandle {
 public:
  MessageHandle() = default;
  explicit MessageHandle(std::unique_ptr<internal::MessageArena> arena) : arena_(std::move(arena)) {
    message_ = arena_->New<T>();
    message_->arena_ = arena_.get();
    message_->is_root_ = true;
  }
  ~MessageHandle() { Close(); }
  MessageHandle(MessageHandle&& other) noexcept
      : arena_(std::move(other.arena_)), message_(std::exchange(other.message_, nullptr)) {}
  MessageHandle& operator=(MessageHandle&& other) noexcept {
    if (this != &other) {
      Close();
      arena_ = std::move(other.arena_);
      message_ = std::exchange(other.message_, nullptr);
    }
    return *this;
  }

  T* operator->() const { return message_; }
  T& operator*() const { return *message_; }
  T* get() const { return message_; }
  explicit operator bool() const { return message_ != nullptr; }

 private:
  void Close() {
    if (message_ != nullptr) message_->Finalize();
    message_ = nullptr;
    arena_.reset();
  }

  std::unique_ptr<internal::MessageArena> arena_;
  T* message_ = nullptr;
};

}  // namespace protozero
