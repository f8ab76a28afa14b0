/*
 * Checks a counting event: deadline arithmetic on its own first, then signals and waits on events
 * that MakeEvent creates and EventPtr destroys. The wait tests hold the event's mutex around each
 * wait, and a count left by Signal satisfies a later one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/plugins/gputgl/shim/DvxEvent.h"

namespace {

struct EventDeleter {
  void operator()(DvxEvent* e) const { DvxEvent::Destroy(e); }
};
using EventPtr = std::unique_ptr<DvxEvent, EventDeleter>;

// EXPECT_NE rather than ASSERT_NE, because gtest's fatal macros need a function returning void.
EventPtr MakeEvent() {
  EventPtr event(DvxEvent::Create("test event"));
  EXPECT_NE(event, nullptr);
  return event;
}

TEST(DvxEvent, DeadlineIsNormalisedAtTheSecondBoundary) {
  struct Case {
    timespec now;
    uint32_t ms;
    timespec want;
  };
  // The nanoseconds carry into tv_sec at 1e9: 999999999 + 1000000 = 1000999999, so 5 s becomes 6 s
  // with 999999 ns left. The largest ms value is 4294967.295 s.
  const Case cases[] = {
      {{5, 1000000}, 999, {6, 0}},  // lands exactly on the next second: the full 999 ms
      {{5, 999999999}, 1, {6, 999999}},
      {{5, 0}, 2500, {7, 500000000}},
      {{5, 500000000}, 0, {5, 500000000}},
      {{5, 0}, 0xFFFFFFFFu, {5 + 4294967, 295000000}},
  };
  for (const Case& c : cases) {
    const timespec got = DvxEvent::DeadlineAfter(c.now, c.ms);
    EXPECT_EQ(got.tv_sec, c.want.tv_sec) << c.ms;
    EXPECT_EQ(got.tv_nsec, c.want.tv_nsec) << c.ms;
  }
}

TEST(DvxEvent, CountsSurviveUntilWaitedOrReset) {
  EventPtr event = MakeEvent();
  ASSERT_EQ(event->MutexLock(), 0);
  EXPECT_FALSE(event->WaitWithTimeout(0));  // count 0: the deadline is now

  event->Signal();
  event->Signal();
  EXPECT_TRUE(event->Wait());
  EXPECT_TRUE(event->WaitWithTimeout(0));  // the second count is still there
  EXPECT_FALSE(event->WaitWithTimeout(0));

  event->Signal();
  event->Signal();
  event->Reset();
  EXPECT_FALSE(event->WaitWithTimeout(0));
  ASSERT_EQ(event->MutexUnlock(), 0);
}

TEST(DvxEvent, TimedWaitExpiresAfterItsTime) {
  EventPtr event = MakeEvent();
  ASSERT_EQ(event->MutexLock(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event->WaitWithTimeout(120));
  // The bound sits 10 ms under the requested 120 to allow for clock differences; a wait that
  // returns at once still fails it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(110));
  ASSERT_EQ(event->MutexUnlock(), 0);
}

TEST(DvxEvent, SignalFromAnotherThreadEndsAWaitAndTheLockIsRecursive) {
  EventPtr event = MakeEvent();
  ASSERT_EQ(event->MutexLock(), 0);
  ASSERT_EQ(event->MutexLock(), 0);  // a holder may lock again
  ASSERT_EQ(event->MutexUnlock(), 0);
  std::thread signaller([&] { event->Signal(); });
  // Signal may run before this wait begins or during it; the stored count makes both orders
  // succeed.
  EXPECT_TRUE(event->WaitWithTimeout(10000));
  ASSERT_EQ(event->MutexUnlock(), 0);
  signaller.join();

  // Once every lock is matched by an unlock another thread gets the mutex.
  std::thread locker([&] {
    EXPECT_EQ(event->MutexLock(), 0);
    EXPECT_EQ(event->MutexUnlock(), 0);
  });
  locker.join();
}

TEST(DvxEvent, DestroyAcceptsNull) {
  // unique_ptr skips its deleter for a null pointer, so null has to be passed directly.
  DvxEvent::Destroy(nullptr);
  EventPtr event = MakeEvent();
  EXPECT_STREQ(event->GetName(), "test event");
}

}  // namespace
