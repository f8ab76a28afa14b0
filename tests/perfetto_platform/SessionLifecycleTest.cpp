/*
 * Runs the trace service and the toy data source together in one process and compares what a
 * session recorded with what the test did. Tests start sessions, write markers that reach the
 * instances active at that moment, end the sessions, and then check two results: the session's
 * trace bytes, decoded into packets, and the callbacks recorded in ToyLog. The service, the
 * registration and the log are process-wide and the fixture resets none of them, so each test
 * needs a process of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/LogCapture.h"
#include "platform/perfetto/TraceService.h"
#include "tests/perfetto_platform/ToyDataSource.h"

namespace lumagrid::perfetto_test {
namespace {

using platform::TraceService;
using platform::TraceSessionConfig;
using platform::TraceSessionState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Bounds waits whose event is expected to come, so a lost one fails the test instead of hanging
// it.
constexpr std::chrono::seconds kLongWait(10);

class SessionLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kSystemBackend;
    perfetto::Tracing::Initialize(args);
    // Succeeds once per process, since a second registration is refused; a second test in the same
    // process would stop here.
    ASSERT_TRUE(ToyDataSource::RegisterToy());
  }

  // The stop mode is keyed by session id, so it can be set only once the session has been started.
  // OnStop looks it up when the stop runs, and until it is set the log's default, kAtOnce,
  // applies.
  static uint64_t StartToySession(StopMode mode = StopMode::kAtOnce, uint32_t duration_ms = 0) {
    TraceSessionConfig config;
    config.data_source = "toy";
    config.duration_ms = duration_ms;
    uint64_t id = service().StartSession(config);
    ToyLog::Get().SetStopMode(id, mode);
    return id;
  }

  // Holds only packets written by data sources, in trace order; the service's own packets are
  // filtered out by Timestamps. It can also read a session that is still open. A trace that does
  // not decode makes value() throw, which fails the test.
  static std::vector<uint64_t> SessionTimestamps(uint64_t id) {
    std::vector<uint8_t> bytes = service().SessionTrace(id);
    return Timestamps(trace_decoder::DecodeTrace(std::string(bytes.begin(), bytes.end()))).value();
  }

  // Filters a copy of the log and keeps its order. A test's own marks carry session id 0, so they
  // never show up among the events of a real session.
  static std::vector<ToyEvent> EventsOf(uint64_t session_id) {
    std::vector<ToyEvent> events = ToyLog::Get().Events();
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const ToyEvent& e) { return e.session_id != session_id; }),
                 events.end());
    return events;
  }

  // Unlike SessionTimestamps, this keeps the packets the service adds itself, such as the clock
  // snapshot, so packet counts taken from it are higher.
  static std::vector<trace_decoder::ProtoMessage> RawPackets(uint64_t id) {
    std::vector<uint8_t> bytes = service().SessionTrace(id);
    return trace_decoder::DecodeTrace(std::string(bytes.begin(), bytes.end())).value();
  }

  static TraceService& service() { return TraceService::Get(); }
};

// Reads a clock in nanoseconds: 2 s and 5 ns give 2000000005. The seconds are widened to 64 bits
// before the multiplication so that the product is too.
uint64_t Now(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

TEST_F(SessionLifecycle, CallbacksRunInOrderOnTheLibraryThreadWithTheSessionSettings) {
  // A minute is far longer than the test runs, so the stop seen below comes from StopSession and
  // not from the duration.
  uint64_t id = StartToySession(StopMode::kAtOnce, 60000);
  ASSERT_NE(id, 0u);
  ToyDataSource::WriteMarker(7);
  service().StopSession(id);
  ASSERT_TRUE(service().WaitForSessionEnd(id, kLongWait));

  std::vector<ToyEvent> events = EventsOf(id);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, "setup");
  EXPECT_EQ(events[1].what, "start");
  EXPECT_EQ(events[2].what, "stop");
  for (const ToyEvent& event : events) {
    EXPECT_EQ(event.thread, service().TaskRunnerThreadId());
    EXPECT_EQ(event.instance, events[0].instance);
  }
  // Without this, the thread comparison above would also pass if the callbacks simply ran on the
  // test's thread.
  EXPECT_NE(service().TaskRunnerThreadId(), std::this_thread::get_id());
  EXPECT_THAT(SessionTimestamps(id), ElementsAre(7u));
  EXPECT_EQ(service().SessionState(id), TraceSessionState::kEnded);
  ToyDataSource::WriteMarker(8);  // no instance left: written nowhere
  EXPECT_THAT(SessionTimestamps(id), ElementsAre(7u));
}

TEST_F(SessionLifecycle, SetupArgumentsCarryNameDurationAndSessionOfAValueInitialisedInstance) {
  uint64_t id = StartToySession(StopMode::kHoldClosure, 60000);
  // The lambda runs once per active instance, so with no instance its checks would be skipped
  // silently. A failed ASSERT in it leaves only the lambda. In both cases the flag stays false and
  // the test fails.
  bool checked = false;
  ToyDataSource::Trace([&](ToyDataSource::TraceContext ctx) {
    auto self = ctx.GetDataSourceLocked();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->setup_name, "toy");
    EXPECT_EQ(self->setup_duration_ms, 60000u);
    EXPECT_EQ(self->session_id, id);
    // OnSetup sets this by comparing with 0 a member that no code assigns, so it shows that the
    // instance was value-initialised.
    EXPECT_TRUE(self->zero_at_setup);
    checked = true;
  });
  EXPECT_TRUE(checked);
}

TEST_F(SessionLifecycle, SessionStartedBeforeRegistrationGetsItsInstanceOnRegistration) {
  TraceSessionConfig config;
  config.data_source = "late";
  uint64_t id = service().StartSession(config);

  struct Late : perfetto::DataSource<Late> {
    void OnStart(const StartArgs&) override { ToyLog::Get().Mark("late started"); }
  };
  perfetto::DataSourceDescriptor descriptor;
  descriptor.set_name("late");
  ASSERT_TRUE(Late::Register(descriptor));
  // Lets the library thread finish the work that registration caused before the log is read.
  service().Sync();
  // Compares the whole log: the fixture registered the toy source too, but no toy session exists,
  // so it has recorded nothing.
  EXPECT_THAT(ToyLog::Get().Names(), ElementsAre("late started"));
  Late::Trace([](Late::TraceContext ctx) { ctx.NewTracePacket()->set_timestamp(5); });
  EXPECT_THAT(SessionTimestamps(id), ElementsAre(5u));
}

TEST_F(SessionLifecycle, RegistrationNeedsANameAndHappensOnce) {
  // SetUp has already registered the toy source, so this is the second attempt.
  EXPECT_FALSE(ToyDataSource::RegisterToy());
  struct Nameless : perfetto::DataSource<Nameless> {};
  EXPECT_FALSE(Nameless::Register(perfetto::DataSourceDescriptor()));
}

TEST_F(SessionLifecycle, TwoOverlappingSessionsHaveTwoInstances) {
  uint64_t first = StartToySession();
  uint64_t second = StartToySession();
  // Marker 1 is written while both sessions run and lands in both traces; marker 2 follows the end
  // of the first and lands only in the second.
  ToyDataSource::WriteMarker(1);
  service().StopSession(first);
  ASSERT_TRUE(service().WaitForSessionEnd(first, kLongWait));
  ToyDataSource::WriteMarker(2);
  service().StopSession(second);
  ASSERT_TRUE(service().WaitForSessionEnd(second, kLongWait));

  EXPECT_THAT(SessionTimestamps(first), ElementsAre(1u));
  EXPECT_THAT(SessionTimestamps(second), ElementsAre(1u, 2u));
  ASSERT_EQ(EventsOf(first).size(), 3u);
  ASSERT_EQ(EventsOf(second).size(), 3u);
  // Both instances were alive at the same time, so equal addresses would mean one shared instance.
  EXPECT_NE(EventsOf(first)[0].instance, EventsOf(second)[0].instance);
}

TEST_F(SessionLifecycle, AsynchronousStopCompletesWhenItsClosureRunsAndTracesReachOnlyLiveInstances) {
  uint64_t held = StartToySession(StopMode::kHoldClosure);
  uint64_t at_once = StartToySession(StopMode::kAtOnce);
  uint64_t inside_stop = StartToySession(StopMode::kClosureInsideStop);
  uint64_t running = StartToySession();
  service().StopSession(held);
  service().StopSession(at_once);
  service().StopSession(inside_stop);
  // Serves as a barrier as well: the stops were requested in order and their callbacks share one
  // thread, so once the last has ended, the stop of at_once has run too and its state can be
  // checked without a wait.
  ASSERT_TRUE(service().WaitForSessionEnd(inside_stop, kLongWait));
  EXPECT_EQ(service().SessionState(held), TraceSessionState::kStopping);
  EXPECT_EQ(service().SessionState(at_once), TraceSessionState::kEnded);

  // The held session is stopping but not ended, so its instance still receives this marker, as
  // does the running one. The two ended sessions get nothing.
  ToyDataSource::WriteMarker(1);
  std::thread writer(ToyDataSource::RunHeldClosures);
  writer.join();
  ASSERT_TRUE(service().WaitForSessionEnd(held, kLongWait));
  ToyDataSource::WriteMarker(2);

  EXPECT_THAT(SessionTimestamps(held), ElementsAre(1u));
  EXPECT_THAT(SessionTimestamps(at_once), IsEmpty());
  EXPECT_THAT(SessionTimestamps(inside_stop), IsEmpty());
  EXPECT_THAT(SessionTimestamps(running), ElementsAre(1u, 2u));
}

TEST_F(SessionLifecycle, LockedInstanceExcludesAConcurrentStop) {
  uint64_t id = StartToySession();
  // Starts as true so that the test fails if the lambda never runs and never assigns it.
  bool stop_ran_while_locked = true;
  std::thread writer([&] {
    ToyDataSource::Trace([&](ToyDataSource::TraceContext ctx) {
      auto self = ctx.GetDataSourceLocked();
      ToyLog::Get().Mark("locked");
      // A stop that ignored the lock would run within this bound.
      stop_ran_while_locked = ToyLog::Get().WaitFor("stop", std::chrono::milliseconds(200));
      // Logged while self still holds the lock, which is released when the lambda returns; a stop
      // that respects the lock must therefore be logged after this mark.
      ToyLog::Get().Mark("unlocking");
    });
  });
  // The stop may be requested only once the writer holds the lock; otherwise it could run first
  // and prove nothing.
  ASSERT_TRUE(ToyLog::Get().WaitFor("locked", kLongWait));
  service().StopSession(id);
  ASSERT_TRUE(service().WaitForSessionEnd(id, kLongWait));
  writer.join();

  EXPECT_FALSE(stop_ran_while_locked);
  std::vector<std::string> names = ToyLog::Get().Names();
  auto unlocking = std::find(names.begin(), names.end(), "unlocking");
  auto stop = std::find(names.begin(), names.end(), "stop");
  EXPECT_LT(unlocking, stop);
}

TEST_F(SessionLifecycle, AtMostEightInstancesAndAFreedSlotServesOnlyItsNewSession) {
  std::vector<uint64_t> ids;
  platform::LogCapture log;
  // The ninth session finds all eight slots taken. Ids count from 1 in a fresh process, so it is
  // the session 9 named in the message, and it is ids[8] here.
  for (int i = 0; i < 9; ++i) ids.push_back(StartToySession());
  EXPECT_EQ(log.CountContaining("Data source toy: no free instance (at most 8 at once), session 9 goes without it"),
            1u);
  service().StopSession(ids[0]);
  ASSERT_TRUE(service().WaitForSessionEnd(ids[0], kLongWait));
  // Takes the slot that ids[0] gave up. Marker 3 must then reach this session, but neither the
  // ended one that held the slot before nor ids[8], which does not get an instance later.
  uint64_t reuse = StartToySession();
  ToyDataSource::WriteMarker(3);

  EXPECT_THAT(SessionTimestamps(ids[0]), IsEmpty());
  EXPECT_THAT(SessionTimestamps(ids[8]), IsEmpty());
  EXPECT_THAT(SessionTimestamps(ids[1]), ElementsAre(3u));
  EXPECT_THAT(SessionTimestamps(reuse), ElementsAre(3u));
}

TEST_F(SessionLifecycle, SessionWithADurationStopsByItself) {
  uint64_t id = StartToySession(StopMode::kAtOnce, 50);
  // Nothing calls StopSession here, so only the 50 ms duration can end the session.
  ASSERT_TRUE(service().WaitForSessionEnd(id, kLongWait));
  ASSERT_EQ(EventsOf(id).size(), 3u);
  EXPECT_EQ(EventsOf(id)[2].what, "stop");
}

// What the service adds: every packet carries the writer's uid and its sequence, one sequence per
// instance and thread, and the service's own packets are on sequence 1.
TEST_F(SessionLifecycle, EveryPacketCarriesTheUidAndTheSequenceOfItsWriterThread) {
  uint64_t first = StartToySession();
  uint64_t second = StartToySession();
  ToyDataSource::WriteMarker(1);
  std::thread other([] {
    ToyDataSource::WriteMarker(2);
    ToyDataSource::WriteMarker(3);
  });
  other.join();
  // Back on the first thread after the other has written: markers 1 and 4 must share a sequence,
  // and 2 and 3 another.
  ToyDataSource::WriteMarker(4);
  for (uint64_t id : {first, second}) {
    service().StopSession(id);
    ASSERT_TRUE(service().WaitForSessionEnd(id, kLongWait));
  }

  for (uint64_t id : {first, second}) {
    SCOPED_TRACE("session " + std::to_string(id));
    std::vector<trace_decoder::ProtoMessage> packets = RawPackets(id);
    // Four markers and one clock snapshot from the service.
    ASSERT_EQ(packets.size(), 5u);
    std::map<uint64_t, uint64_t> sequence_of;  // marker timestamp -> sequence
    for (const trace_decoder::ProtoMessage& packet : packets) {
      EXPECT_EQ(packet.All(trace_decoder::kTrustedUidField).size(), 1u);
      EXPECT_EQ(packet.VarInt(trace_decoder::kTrustedUidField), uint64_t{getuid()});
      ASSERT_EQ(packet.All(trace_decoder::kTrustedPacketSequenceIdField).size(), 1u);
      const uint64_t sequence = packet.VarInt(trace_decoder::kTrustedPacketSequenceIdField).value();
      if (packet.Message(trace_decoder::kClockSnapshotField)) {
        EXPECT_EQ(sequence, trace_decoder::kServiceSequenceId);
      } else {
        sequence_of[packet.VarInt(8).value()] = sequence;
      }
    }
    // Checked before the lookups below, because operator[] would insert 0 for a missing marker and
    // two missing ones would compare as equal.
    ASSERT_EQ(sequence_of.size(), 4u);
    EXPECT_NE(sequence_of[1], trace_decoder::kServiceSequenceId);
    EXPECT_EQ(sequence_of[1], sequence_of[4]);
    EXPECT_EQ(sequence_of[2], sequence_of[3]);
    EXPECT_NE(sequence_of[1], sequence_of[2]);
    EXPECT_NE(sequence_of[2], trace_decoder::kServiceSequenceId);
  }
}

TEST_F(SessionLifecycle, TraceBeginsWithASnapshotOfTheBootTimeAndRealtimeClocks) {
  // Both clocks are read before and after the start, so a snapshot taken during it must lie
  // between the readings: with 100 before and 140 after, 120 passes and 141 fails.
  const uint64_t boot_before = Now(CLOCK_BOOTTIME);
  const uint64_t real_before = Now(CLOCK_REALTIME);
  uint64_t id = StartToySession();
  const uint64_t boot_after = Now(CLOCK_BOOTTIME);
  const uint64_t real_after = Now(CLOCK_REALTIME);
  ToyDataSource::WriteMarker(1);
  service().StopSession(id);
  ASSERT_TRUE(service().WaitForSessionEnd(id, kLongWait));

  std::vector<trace_decoder::ProtoMessage> packets = RawPackets(id);
  ASSERT_EQ(packets.size(), 2u);
  std::optional<trace_decoder::ProtoMessage> snapshot = packets[0].Message(trace_decoder::kClockSnapshotField);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(packets[1].First(trace_decoder::kClockSnapshotField));
  EXPECT_EQ(snapshot->VarInt(2), 6u);  // primary_trace_clock: boot time, the clock of packet timestamps
  std::map<uint64_t, uint64_t> clocks;  // clock id -> timestamp
  const std::optional<std::vector<trace_decoder::ProtoMessage>> snapshot_clocks = snapshot->Messages(1);
  ASSERT_TRUE(snapshot_clocks);
  for (const trace_decoder::ProtoMessage& clock : *snapshot_clocks) {
    clocks[clock.VarInt(1).value()] = clock.VarInt(2).value();
  }
  // Tested first because indexing a missing clock would yield 0 and hide the real cause of the
  // failure.
  ASSERT_EQ(clocks.count(6), 1u);
  EXPECT_GE(clocks[6], boot_before);
  EXPECT_LE(clocks[6], boot_after);
  ASSERT_EQ(clocks.count(1), 1u);
  EXPECT_GE(clocks[1], real_before);
  EXPECT_LE(clocks[1], real_after);
}

}  // namespace
}  // namespace lumagrid::perfetto_test
