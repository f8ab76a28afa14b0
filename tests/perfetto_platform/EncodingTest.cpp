/*
 * Checks the trace encoder from three sides: bytes are read back with the in-house decoder,
 * compared with literal wire bytes, and handed to protoc as a stored trace. The write functions
 * fill a packet through the encoder, BuildPacket finalises it and captures the bytes, and AsTrace
 * passes such packets through an in-memory sink. The same render-stage and queue-submit writers
 * feed both the decoder tests and the protoc test, so changing a value there means updating both
 * sets of expectations. The last test feeds the decoder malformed input, since the other tests
 * rely on it to judge the encoder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/perfetto/TraceSink.h"
#include "platform/perfetto/perfetto.h"
#include "testing/perfetto_decoder/TraceReader.h"

namespace lumagrid::perfetto_test {
namespace {

using perfetto::protos::pbzero::TracePacket;
using trace_decoder::ProtoMessage;
using ::testing::ElementsAre;

// Builds one packet and returns its bytes as committed on finalisation.
std::string BuildPacket(const std::function<void(TracePacket*)>& write, int* commits = nullptr) {
  // Declared outside the inner scope because the commit callback fills it by reference when the
  // handle is destroyed. Returning from inside that scope would read it before the commit had run.
  std::string bytes;
  {
    auto arena = std::make_unique<protozero::internal::MessageArena>([&](const uint8_t* data, size_t size) {
      // Assigns rather than appends, so a second commit would replace the first and go unnoticed
      // in the bytes. The counter is what reveals it.
      bytes.assign(reinterpret_cast<const char*>(data), size);
      if (commits != nullptr) ++*commits;
    });
    protozero::MessageHandle<TracePacket> packet(std::move(arena));
    write(packet.get());
  }
  return bytes;
}

// The packets as the service stores them, each on the given sequence.
std::string AsTrace(const std::vector<std::pair<std::string, uint32_t>>& packets) {
  // The sink adds the uid and sequence id to each packet, so the result holds more than the input
  // bytes and has to be read as a whole trace.
  std::shared_ptr<platform::TraceSink> sink = platform::TraceSink::InMemory();
  for (const auto& [packet, sequence] : packets) {
    sink->WritePacket(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), sequence);
  }
  std::vector<uint8_t> bytes = sink->Contents();
  return std::string(bytes.begin(), bytes.end());
}

// A render-stage event and a queue submission, each field in the order the data source writes them.
void WriteRenderStage(TracePacket* packet) {
  packet->set_timestamp(123456789);
  auto* event = packet->set_gpu_render_stage_event();
  auto* extra = event->add_extra_data();
  extra->set_name("colorBPP");
  extra->set_value("32");
  extra = event->add_extra_data();
  // Uses the std::string overloads, while the first entry uses the C-string ones, so both paths
  // are covered by the same expectations.
  extra->set_name(std::string("renderMode"));
  extra->set_value(std::string("Direct"));
  auto* spec = event->set_specifications()->set_context_spec();
  spec->set_context(0xABCDEF);
  spec->set_pid(-5);
  // Zero is written explicitly and still takes up a field: the decoder test expects field 1, and
  // protoc prints "event_id: 0".
  event->set_event_id(0);
  event->set_duration(2000);
  event->set_hw_queue_id(0);
  event->set_stage_id(3);
  event->set_context(0xABCDEF);
  event->set_render_target_handle(0x11);
  // Field 12 goes out between fields 8 and 9. This makes write order differ from numeric order,
  // which the decoder test depends on.
  event->set_command_buffer_handle(0x33);
  event->set_render_pass_handle(0x22);
  event->set_submission_id(42);
}

void WriteClockSnapshot(TracePacket* packet) {
  auto* snapshot = packet->set_clock_snapshot();
  auto* clock = snapshot->add_clocks();
  clock->set_clock_id(perfetto::protos::pbzero::BUILTIN_CLOCK_BOOTTIME);
  clock->set_timestamp(1000);
  clock = snapshot->add_clocks();
  clock->set_clock_id(perfetto::protos::pbzero::BUILTIN_CLOCK_REALTIME);
  clock->set_timestamp(2000);
  snapshot->set_primary_trace_clock(perfetto::protos::pbzero::BUILTIN_CLOCK_BOOTTIME);
}

void WriteQueueSubmit(TracePacket* packet) {
  packet->set_timestamp(5);
  auto* submit = packet->set_vulkan_api_event()->set_vk_queue_submit();
  submit->set_duration_ns(3000);
  submit->set_pid(77);
  submit->set_tid(78);
  submit->set_vk_queue(0x99);
  // Each call emits its own tag and value, so three handles become field 5 three times rather than
  // one packed block.
  for (uint64_t handle : {0xC1u, 0xC2u, 0xC3u}) submit->add_vk_command_buffers(handle);
  submit->set_submission_id(9);
}

TEST(TraceEncoding, RenderStagePacketDecodesToTheFieldsInWriteOrder) {
  std::optional<ProtoMessage> packet = ProtoMessage::Parse(BuildPacket(WriteRenderStage));
  ASSERT_TRUE(packet);
  EXPECT_THAT(packet->FieldNumbers(), ElementsAre(8u, 53u));
  EXPECT_EQ(packet->VarInt(8), 123456789u);
  std::optional<ProtoMessage> event = packet->Message(53);
  ASSERT_TRUE(event);
  // The list follows the wire and keeps repeats: both extra_data entries show up as 6, 6 ahead of
  // field 1, because they were written first.
  EXPECT_THAT(event->FieldNumbers(), ElementsAre(6u, 6u, 7u, 1u, 2u, 3u, 4u, 5u, 8u, 12u, 9u, 10u));
  auto extras = event->Messages(6);
  ASSERT_TRUE(extras);
  ASSERT_EQ(extras->size(), 2u);
  EXPECT_EQ((*extras)[0].String(1), "colorBPP");
  EXPECT_EQ((*extras)[0].String(2), "32");
  EXPECT_EQ((*extras)[1].String(1), "renderMode");
  EXPECT_EQ((*extras)[1].String(2), "Direct");
  std::optional<ProtoMessage> spec = event->Message(7).value().Message(1);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->VarInt(1), 0xABCDEFu);
  // The varint comes back as 64 bits, with -5 sign-extended to 2^64 - 5. Narrowing to int32 keeps
  // the low 32 bits and gives -5 again.
  EXPECT_EQ(static_cast<int32_t>(spec->VarInt(2).value()), -5);
  EXPECT_EQ(event->VarInt(2), 2000u);
  EXPECT_EQ(event->VarInt(4), 3u);
  EXPECT_EQ(event->VarInt(8), 0x11u);
  EXPECT_EQ(event->VarInt(12), 0x33u);
  EXPECT_EQ(event->VarInt(9), 0x22u);
  EXPECT_EQ(event->VarInt(10), 42u);
}

TEST(TraceEncoding, QueueSubmitWritesOneFieldPerCommandBufferInOrder) {
  std::optional<ProtoMessage> packet = ProtoMessage::Parse(BuildPacket(WriteQueueSubmit));
  ASSERT_TRUE(packet);
  std::optional<ProtoMessage> submit = packet->Message(65).value().Message(2);
  ASSERT_TRUE(submit);
  EXPECT_THAT(submit->FieldNumbers(), ElementsAre(1u, 2u, 3u, 4u, 5u, 5u, 5u, 6u));
  EXPECT_THAT(submit->VarInts(5), ElementsAre(0xC1u, 0xC2u, 0xC3u));
  EXPECT_EQ(submit->VarInt(2), 77u);
  EXPECT_EQ(submit->VarInt(6), 9u);
}

TEST(TraceEncoding, ProtocDecodesTheTraceAgainstOurProto) {
  if (std::string(LUMAGRID_PROTOC).empty()) GTEST_SKIP() << "protoc is not installed";
  // Must be a writable array, since mkdtemp replaces the X characters in place. The path is
  // therefore built only after that call.
  char dir_template[] = "/tmp/lumagrid_protoc_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string path = std::string(dir_template) + "/trace.pb";
  // The order here is the order of the packets in the expected text, where their sequence ids
  // print as 1, 2 and 3.
  std::string trace = AsTrace({{BuildPacket(WriteClockSnapshot), platform::TraceSink::kServiceSequenceId},
                               {BuildPacket(WriteRenderStage), 2},
                               {BuildPacket(WriteQueueSubmit), 3}});
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(trace.data(), 1, trace.size(), file), trace.size());
  // Closing flushes the buffered bytes. protoc reads the file by its path, so this has to happen
  // before the command starts.
  fclose(file);

  // Standard error is merged into the output, so protoc's own message appears in the text shown
  // when the exit status is not 0.
  std::string command = std::string(LUMAGRID_PROTOC) + " --decode=lumagrid.trace.Trace -I " +
                        LUMAGRID_TRACE_PROTO_DIR + " lumagrid_trace.proto < " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, n);
  // The pipe has been read to its end by now. pclose waits for protoc to exit, so the input file
  // can be deleted afterwards, and the file has to go before rmdir, which needs an empty
  // directory.
  EXPECT_EQ(pclose(pipe), 0) << text;
  unlink(path.c_str());
  rmdir(dir_template);

  // protoc prints a message's fields by field number; the write order is checked with our decoder above.
  const std::string uid = "  trusted_uid: " + std::to_string(static_cast<int32_t>(getuid())) + "\n";
  // Handles were written in hex and print in decimal: 0xABCDEF is 11259375, 0x11 is 17 and 0x99 is
  // 153. The uid and sequence id lines come from the sink, not from the write functions.
  EXPECT_EQ(text,
            "packet {\n" + uid +
            "  clock_snapshot {\n"
            "    clocks {\n      clock_id: 6\n      timestamp: 1000\n    }\n"
            "    clocks {\n      clock_id: 1\n      timestamp: 2000\n    }\n"
            "    primary_trace_clock: BUILTIN_CLOCK_BOOTTIME\n"
            "  }\n"
            "  trusted_packet_sequence_id: 1\n"
            "}\n"
            "packet {\n" + uid +
            "  timestamp: 123456789\n"
            "  trusted_packet_sequence_id: 2\n"
            "  gpu_render_stage_event {\n"
            "    event_id: 0\n    duration: 2000\n    hw_queue_id: 0\n    stage_id: 3\n    context: 11259375\n"
            "    extra_data {\n      name: \"colorBPP\"\n      value: \"32\"\n    }\n"
            "    extra_data {\n      name: \"renderMode\"\n      value: \"Direct\"\n    }\n"
            "    specifications {\n      context_spec {\n        context: 11259375\n        pid: -5\n      }\n    }\n"
            "    render_target_handle: 17\n    render_pass_handle: 34\n    submission_id: 42\n"
            "    command_buffer_handle: 51\n"
            "  }\n"
            "}\n"
            "packet {\n" + uid +
            "  timestamp: 5\n"
            "  trusted_packet_sequence_id: 3\n"
            "  vulkan_api_event {\n"
            "    vk_queue_submit {\n"
            "      duration_ns: 3000\n      pid: 77\n      tid: 78\n      vk_queue: 153\n"
            "      vk_command_buffers: 193\n      vk_command_buffers: 194\n      vk_command_buffers: 195\n"
            "      submission_id: 9\n"
            "    }\n"
            "  }\n"
            "}\n");
}

struct WireCase {
  const char* name;
  std::function<void(TracePacket*)> write;
  std::string expected;  // the packet's bytes
};

// Builds the string byte by byte so that embedded zeros survive; a C-string constructor would stop
// at the first one.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A nested message's length, padded to four bytes (sizes below 128 here).
std::string Length(int size) { return Bytes({0x80 | size, 0x80, 0x80, 0x00}); }

TEST(TraceEncoding, IntegersAndStringsOnTheWire) {
  // Sign extension gives 64 one bits. Nine bytes carry seven bits each, 63 in all, and the final
  // 0x01 carries the last one.
  const std::string kMinusOne = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  // A tag is the field number times 8 plus the wire type: 53 * 8 + 2 = 426, whose low seven bits
  // with the continuation bit give 0xAA, leaving 3.
  const std::string kRenderStageTag = Bytes({0xAA, 0x03});  // field 53, length-delimited
  const std::string kVulkanTag = Bytes({0x8A, 0x04});       // field 65
  // Nested lengths add up from the inside, with one tag byte and four length bytes per level. For
  // the context spec pid, tag plus ten bytes is 11, its parent is 1 + 4 + 11 = 16, and the next is
  // 1 + 4 + 16 = 21. String lengths are not padded: "ab" is preceded by a single 0x02.
  const std::vector<WireCase> cases = {
      {"negative int32 stage id is sign-extended to ten bytes",
       [](TracePacket* p) { p->set_gpu_render_stage_event()->set_stage_id(-1); },
       kRenderStageTag + Length(11) + Bytes({0x20}) + kMinusOne},
      {"negative int32 pid of a context spec is sign-extended",
       [](TracePacket* p) { p->set_gpu_render_stage_event()->set_specifications()->set_context_spec()->set_pid(-1); },
       kRenderStageTag + Length(21) + Bytes({0x3A}) + Length(16) + Bytes({0x0A}) + Length(11) + Bytes({0x10}) +
           kMinusOne},
      {"unsigned pid of a queue submit stays 32 bits",
       [](TracePacket* p) { p->set_vulkan_api_event()->set_vk_queue_submit()->set_pid(0xFFFFFFFFu); },
       kVulkanTag + Length(11) + Bytes({0x12}) + Length(6) + Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"a string stops at its first NUL",
       [](TracePacket* p) { p->set_gpu_render_stage_event()->add_extra_data()->set_name(std::string("ab\0cd", 5)); },
       kRenderStageTag + Length(9) + Bytes({0x32}) + Length(4) + Bytes({0x0A, 0x02, 'a', 'b'})},
      {"a C string stops at its first NUL and null is empty",
       [](TracePacket* p) {
         auto* extra = p->set_gpu_render_stage_event()->add_extra_data();
         extra->set_name("xy\0z");
         // A null pointer does not drop the field: it is written with length zero, the trailing
         // 0x12, 0x00 in the expected bytes.
         extra->set_value(static_cast<const char*>(nullptr));
       },
       kRenderStageTag + Length(11) + Bytes({0x32}) + Length(6) + Bytes({0x0A, 0x02, 'x', 'y', 0x12, 0x00})},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = BuildPacket(c.write);
    EXPECT_EQ(bytes, c.expected);
    // Also confirms that the decoder accepts the padded four-byte lengths.
    EXPECT_TRUE(ProtoMessage::Parse(bytes));
  }
}

// Only the innermost open message may be written to. Starting a sibling or writing to a parent
// closes everything nested below it, and later writes through the old pointers must leave no bytes
// behind.
TEST(TraceEncoding, NestedMessageClosesWhenASiblingStartsAndStaleWritesAreIgnored) {
  int commits = 0;
  std::string bytes = BuildPacket(
      [](TracePacket* packet) {
        auto* event = packet->set_gpu_render_stage_event();
        auto* first = event->add_extra_data();
        first->set_name("a");
        auto* second = event->add_extra_data();  // closes `first`
        first->set_value("lost");
        second->set_name("b");
        auto* queue = event->set_specifications()->add_hw_queue();
        queue->set_name("q");
        event->set_duration(1);  // closes the specifications and their queue
        queue->set_description("lost");
        packet->set_vulkan_api_event();  // closes the render-stage event
        event->set_stage_id(4);
        packet->Finalize();
        packet->set_timestamp(1);  // after the commit
      },
      &commits);
  // The callback finalises the packet itself and the handle is destroyed afterwards, yet only one
  // commit may happen.
  EXPECT_EQ(commits, 1);
  std::optional<ProtoMessage> packet = ProtoMessage::Parse(bytes);
  ASSERT_TRUE(packet);
  EXPECT_THAT(packet->FieldNumbers(), ElementsAre(53u, 65u));
  std::optional<ProtoMessage> event = packet->Message(53);
  ASSERT_TRUE(event);
  // Field 4 is absent because the stage id was set after the event had closed.
  EXPECT_THAT(event->FieldNumbers(), ElementsAre(6u, 6u, 7u, 2u));
  auto extras = event->Messages(6).value();
  EXPECT_THAT(extras[0].FieldNumbers(), ElementsAre(1u));
  EXPECT_EQ(extras[1].String(1), "b");
  std::optional<ProtoMessage> queue = event->Message(7).value().Message(2);
  ASSERT_TRUE(queue);
  EXPECT_THAT(queue->FieldNumbers(), ElementsAre(1u));
  // A nested message that was opened but never filled is still present, with no fields.
  EXPECT_EQ(packet->Message(65).value().fields().size(), 0u);
}

TEST(TraceDecoder, RejectsMalformedInput) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Most inputs start with a valid tag for field 1, so the failure comes from what follows. 0x09
  // announces eight fixed bytes and gets two; 0x0B, 0x0C is a properly paired empty group, refused
  // for its wire type.
  const std::vector<Case> cases = {
      {"truncated varint", Bytes({0x08, 0x80})},
      {"varint longer than ten bytes", Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"length past the end", Bytes({0x0A, 0x05, 'a', 'b'})},
      {"length that does not fit 64 bits of offset", Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"truncated fixed64", Bytes({0x09, 0x01, 0x02})},
      {"group wire type", Bytes({0x0B, 0x0C})},
      {"field number 0", Bytes({0x00, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ProtoMessage::Parse(c.bytes));
  }
  // A trace holds nothing but packets, and each packet must parse.
  EXPECT_FALSE(trace_decoder::DecodeTrace(Bytes({0x10, 0x01})));
  // The outer framing is sound here, a two-byte packet, but its content is a truncated varint.
  // Decoding a trace therefore has to look inside each packet.
  EXPECT_FALSE(trace_decoder::DecodeTrace(Bytes({0x0A, 0x02, 0x08, 0x80})));
  EXPECT_TRUE(trace_decoder::DecodeTrace(""));
}

}  // namespace
}  // namespace lumagrid::perfetto_test
