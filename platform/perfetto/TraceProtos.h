// The trace messages the render-stages data source and the emulated service write, under the client
// library's generated names, with the field numbers of the published trace protos.
#pragma once

#include <cstdint>
#include <string>

#include "platform/perfetto/ProtozeroMessage.h"

namespace perfetto::protos::pbzero {

// One name and value pair, both text, so a number has to be formatted by the caller.
class GpuRenderStageEvent_ExtraData : public ::protozero::Message {
 public:
  enum : uint32_t { kNameFieldNumber = 1, kValueFieldNumber = 2 };
  // The pointer overload accepts null, from which a std::string could not be built.
  void set_name(const char* value) { AppendString(kNameFieldNumber, value); }
  void set_name(const std::string& value) { AppendString(kNameFieldNumber, value); }
  void set_value(const char* value) { AppendString(kValueFieldNumber, value); }
  void set_value(const std::string& value) { AppendString(kValueFieldNumber, value); }
};

// Ties a context number to a process.
class GpuRenderStageEvent_Specifications_ContextSpec : public ::protozero::Message {
 public:
  enum : uint32_t { kContextFieldNumber = 1, kPidFieldNumber = 2 };
  void set_context(uint64_t value) { AppendVarInt(kContextFieldNumber, value); }
  // Signed, so a negative pid is sign-extended: -1 takes ten varint bytes, where the unsigned pid
  // of VulkanApiEvent_VkQueueSubmit takes at most five.
  void set_pid(int32_t value) { AppendVarInt(kPidFieldNumber, value); }
};

// Serves both hardware queues and stages; the field number used by the parent tells them apart.
class GpuRenderStageEvent_Specifications_Description : public ::protozero::Message {
 public:
  enum : uint32_t { kNameFieldNumber = 1, kDescriptionFieldNumber = 2 };
  void set_name(const char* value) { AppendString(kNameFieldNumber, value); }
  void set_name(const std::string& value) { AppendString(kNameFieldNumber, value); }
  void set_description(const char* value) { AppendString(kDescriptionFieldNumber, value); }
  void set_description(const std::string& value) { AppendString(kDescriptionFieldNumber, value); }
};

// The tables that describe contexts, queues and stages. Each accessor opens a child that must be
// filled before the next one is requested, because opening a sibling closes it.
class GpuRenderStageEvent_Specifications : public ::protozero::Message {
 public:
  using ContextSpec = GpuRenderStageEvent_Specifications_ContextSpec;
  using Description = GpuRenderStageEvent_Specifications_Description;
  enum : uint32_t { kContextSpecFieldNumber = 1, kHwQueueFieldNumber = 2, kStageFieldNumber = 3 };
  ContextSpec* set_context_spec() { return BeginNestedMessage<ContextSpec>(kContextSpecFieldNumber); }
  // Every call appends another entry. After a second add_hw_queue(), writes through the first
  // pointer are ignored, so finish one queue before adding the next.
  Description* add_hw_queue() { return BeginNestedMessage<Description>(kHwQueueFieldNumber); }
  Description* add_stage() { return BeginNestedMessage<Description>(kStageFieldNumber); }
};

// One render-stage event. Setters append straight to the packet buffer and keep no value, so
// calling one twice writes the field twice, and a protobuf reader keeps the last scalar.
class GpuRenderStageEvent : public ::protozero::Message {
 public:
  using ExtraData = GpuRenderStageEvent_ExtraData;
  using Specifications = GpuRenderStageEvent_Specifications;
  enum : uint32_t {
    kEventIdFieldNumber = 1,
    kDurationFieldNumber = 2,
    kHwQueueIdFieldNumber = 3,
    kStageIdFieldNumber = 4,
    kContextFieldNumber = 5,
    kExtraDataFieldNumber = 6,
    kSpecificationsFieldNumber = 7,
    kRenderTargetHandleFieldNumber = 8,
    kRenderPassHandleFieldNumber = 9,
    kSubmissionIdFieldNumber = 10,
    // Field numbers are the wire format, so the step from 10 to 12 must stay; renumbering would
    // make readers misread the trace.
    kCommandBufferHandleFieldNumber = 12,
  };
  void set_event_id(uint64_t value) { AppendVarInt(kEventIdFieldNumber, value); }
  // Small values stay short on the wire: 300 becomes the tag byte 0x10 (field 2, varint) followed
  // by 0xAC 0x02.
  void set_duration(uint64_t value) { AppendVarInt(kDurationFieldNumber, value); }
  void set_hw_queue_id(int32_t value) { AppendVarInt(kHwQueueIdFieldNumber, value); }
  void set_stage_id(int32_t value) { AppendVarInt(kStageIdFieldNumber, value); }
  void set_context(uint64_t value) { AppendVarInt(kContextFieldNumber, value); }
  // Set this event's scalars before or after filling the child, not in between: a scalar written
  // on the event closes the open child, and later writes to that child are lost.
  ExtraData* add_extra_data() { return BeginNestedMessage<ExtraData>(kExtraDataFieldNumber); }
  // Returns a new child on each call and not the earlier one, so keep the pointer while filling
  // it.
  Specifications* set_specifications() { return BeginNestedMessage<Specifications>(kSpecificationsFieldNumber); }
  void set_render_target_handle(uint64_t value) { AppendVarInt(kRenderTargetHandleFieldNumber, value); }
  void set_render_pass_handle(uint64_t value) { AppendVarInt(kRenderPassHandleFieldNumber, value); }
  void set_submission_id(uint32_t value) { AppendVarInt(kSubmissionIdFieldNumber, value); }
  void set_command_buffer_handle(uint64_t value) { AppendVarInt(kCommandBufferHandleFieldNumber, value); }
};

// One queue submission. Its submission id has the same 32-bit type as the one in
// GpuRenderStageEvent, while handles are written as 64-bit values.
class VulkanApiEvent_VkQueueSubmit : public ::protozero::Message {
 public:
  enum : uint32_t {
    kDurationNsFieldNumber = 1,
    kPidFieldNumber = 2,
    kTidFieldNumber = 3,
    kVkQueueFieldNumber = 4,
    kVkCommandBuffersFieldNumber = 5,
    kSubmissionIdFieldNumber = 6,
  };
  // Unsigned throughout, so a duration computed as end minus start must not be negative; it would
  // wrap to a huge value.
  void set_duration_ns(uint64_t value) { AppendVarInt(kDurationNsFieldNumber, value); }
  void set_pid(uint32_t value) { AppendVarInt(kPidFieldNumber, value); }
  void set_tid(uint32_t value) { AppendVarInt(kTidFieldNumber, value); }
  void set_vk_queue(uint64_t value) { AppendVarInt(kVkQueueFieldNumber, value); }
  // Repeated and not packed: one field per handle.
  void add_vk_command_buffers(uint64_t value) { AppendVarInt(kVkCommandBuffersFieldNumber, value); }
  void set_submission_id(uint32_t value) { AppendVarInt(kSubmissionIdFieldNumber, value); }
};

// Wrapper with a single kind of event here; the nested message's field number says which kind it
// is.
class VulkanApiEvent : public ::protozero::Message {
 public:
  using VkQueueSubmit = VulkanApiEvent_VkQueueSubmit;
  enum : uint32_t { kVkQueueSubmitFieldNumber = 2 };
  VkQueueSubmit* set_vk_queue_submit() { return BeginNestedMessage<VkQueueSubmit>(kVkQueueSubmitFieldNumber); }
};

// The clock ids a clock snapshot names (the published BuiltinClock numbering).
enum BuiltinClock : uint32_t {
  // The enum is unscoped, so its values convert to the uint32_t that set_clock_id takes without a
  // cast.
  BUILTIN_CLOCK_UNKNOWN = 0,
  BUILTIN_CLOCK_REALTIME = 1,
  BUILTIN_CLOCK_REALTIME_COARSE = 2,
  BUILTIN_CLOCK_MONOTONIC = 3,
  BUILTIN_CLOCK_MONOTONIC_COARSE = 4,
  BUILTIN_CLOCK_MONOTONIC_RAW = 5,
  BUILTIN_CLOCK_BOOTTIME = 6,
};

// One reading: which clock, and its time. WriteClockSnapshot fills the time in nanoseconds.
class ClockSnapshot_Clock : public ::protozero::Message {
 public:
  enum : uint32_t { kClockIdFieldNumber = 1, kTimestampFieldNumber = 2 };
  void set_clock_id(uint32_t value) { AppendVarInt(kClockIdFieldNumber, value); }
  void set_timestamp(uint64_t value) { AppendVarInt(kTimestampFieldNumber, value); }
};

// A repeated list of readings plus the clock the trace uses as its main one.
class ClockSnapshot : public ::protozero::Message {
 public:
  using Clock = ClockSnapshot_Clock;
  enum : uint32_t { kClocksFieldNumber = 1, kPrimaryTraceClockFieldNumber = 2 };
  Clock* add_clocks() { return BeginNestedMessage<Clock>(kClocksFieldNumber); }
  // The conversion to uint32_t is needed because AppendVarInt accepts integral types only and an
  // enum is not one. The braces would reject a narrowing conversion. Writing this field also
  // closes the last clock entry.
  void set_primary_trace_clock(BuiltinClock value) { AppendVarInt(kPrimaryTraceClockFieldNumber, uint32_t{value}); }
};

// The service stamps every packet with trusted_uid and trusted_packet_sequence_id as it stores it
// (TraceSink), so writers have no setters for them.
class TracePacket : public ::protozero::Message {
 public:
  // Tags hold the field number shifted left by three plus the wire type, so numbers above 15 need
  // more than one byte: field 53 as a nested message gives 53 * 8 + 2 = 426, written as 0xAA 0x03.
  enum : uint32_t {
    kTrustedUidFieldNumber = 3,
    kClockSnapshotFieldNumber = 6,
    kTimestampFieldNumber = 8,
    kTrustedPacketSequenceIdFieldNumber = 10,
    kGpuRenderStageEventFieldNumber = 53,
    kVulkanApiEventFieldNumber = 65,
  };
  // Call it before opening the event or after filling it, since it closes an open child.
  void set_timestamp(uint64_t value) { AppendVarInt(kTimestampFieldNumber, value); }
  ClockSnapshot* set_clock_snapshot() { return BeginNestedMessage<ClockSnapshot>(kClockSnapshotFieldNumber); }
  // The child lives in the packet's arena, so the pointer must not be used once the packet handle
  // is gone.
  GpuRenderStageEvent* set_gpu_render_stage_event() {
    return BeginNestedMessage<GpuRenderStageEvent>(kGpuRenderStageEventFieldNumber);
  }
  VulkanApiEvent* set_vulkan_api_event() { return BeginNestedMessage<VulkanApiEvent>(kVulkanApiEventFieldNumber); }
};

}  // namespace perfetto::protos::pbzero
