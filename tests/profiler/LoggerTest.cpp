/*
 * Checks where a log line goes as the process-wide logger is set up in different ways, and what
 * happens to lines and sinks around that. A line given to WriteFormatted is formatted, then
 * offered to the sinks in place; here those are recording doubles, the Android log watched through
 * a LogCapture, or a client callback. Because the logger is shared by the whole process, a test
 * first removes or replaces the sinks it finds and only then counts lines. The later tests cover
 * logging from several threads and during exit, then a few small core helpers and the layout of
 * the config struct.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/LogCapture.h"
#include "platform/android/log.h"
#include "profiler/AndroidLogSink.h"
#include "profiler/CoreUtils.h"
#include "profiler/Logger.h"
#include "profiler/TProfilerLogSink.h"
#include "profiler/include/tprofiler.h"

// Declared with C linkage so that the last test can hold the size and offset they report against
// what sizeof and offsetof give in this C++ file.
extern "C" size_t lumagrid_tpConfigSizeC(void);
extern "C" size_t lumagrid_tpConfigSyncOffsetC(void);

namespace {

using CoreUtils::LogLevel;
using CoreUtils::Logger;
using lumagrid::platform::LogCapture;

// Holds copies of both texts, so a recorded line does not depend on how long the callback's
// pointers stay valid. The routing table uses the same type for the expected line.
struct CallbackLine {
  tpLogLevel level;
  std::string component;
  std::string message;
};
// Global because the callback signature has no room for user data. It has no lock, so
// RecordCallback suits only tests that log from one thread, and a test clears it first to drop
// lines left by an earlier one.
std::vector<CallbackLine> g_callbackLines;
void RecordCallback(tpLogLevel level, const char* component, const char* message) {
  g_callbackLines.push_back({level, component, message});
}

// A sink that records what reaches it, for order and level checks.
class RecordingSink : public Logger::LogSink {
 public:
  // The vector is borrowed, not owned: it must outlive the sink. Several sinks can share one
  // vector, which is what makes the order between them visible.
  RecordingSink(LogLevel minimum, std::string name, std::vector<std::string>* out)
      : LogSink(minimum), name_(std::move(name)), out_(out) {}
  std::string GetName() const override { return name_; }
  void Init() override { ++inits; }
  void Write(LogLevel, const char* tag, const char* message) override {
    out_->push_back(name_ + "|" + tag + "|" + message);
  }
  // Counts Init calls, so a test can see that AddSink initialises a sink exactly once.
  int inits = 0;

 private:
  std::string name_;
  std::vector<std::string>* out_;
};

enum class Setup { BeforeInit, InitWithoutCallback, InitWithCallback };

struct AndroidLine {
  int priority;
  const char* tag;
  const char* text;
};

// One row of the routing table. An empty optional is an expectation too: that destination must
// receive nothing.
struct RouteCase {
  const char* name;
  Setup setup;
  LogLevel level;
  const char* tag;  // null: the logger's own name
  std::optional<AndroidLine> android;
  std::optional<CallbackLine> callback;
};

// GoogleTest picks this overload up by argument-dependent lookup; without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class LoggerRouting : public ::testing::TestWithParam<RouteCase> {};

// Each case runs in a fresh process, so "before init" is the logger as first created.
TEST_P(LoggerRouting, LineReachesExactlyTheConfiguredSink) {
  const RouteCase& c = GetParam();
  g_callbackLines.clear();
  // BeforeInit matches neither condition, which leaves the logger unconfigured for those rows.
  if (c.setup == Setup::InitWithoutCallback) TProfiler::ConfigureLogger(tpConfig{nullptr, false});
  if (c.setup == Setup::InitWithCallback) TProfiler::ConfigureLogger(tpConfig{RecordCallback, false});

  LogCapture capture;
  Logger::Get().WriteFormatted(c.level, c.tag, "%s...", "Shutting down");

  auto records = capture.Records();
  if (c.android) {
    // An ASSERT, since the lines after it index element 0 and must not run on an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, c.android->priority);
    EXPECT_EQ(records[0].tag, c.android->tag);
    EXPECT_EQ(records[0].text, c.android->text);
  } else {
    EXPECT_TRUE(records.empty());
  }
  if (c.callback) {
    ASSERT_EQ(g_callbackLines.size(), 1u);
    EXPECT_EQ(g_callbackLines[0].level, c.callback->level);
    EXPECT_EQ(g_callbackLines[0].component, c.callback->component);
    EXPECT_EQ(g_callbackLines[0].message, c.callback->message);
  } else {
    EXPECT_TRUE(g_callbackLines.empty());
  }
}

// The Android log has a single tag, so the component goes into the text as "component: message". A
// callback gets the two as separate arguments, hence the shorter texts in its rows.
const char kShut[] = "TProfilerInterface: Shutting down...";

// The Android tag is "TRV" before configuration and "TProfiler" after it. A null component falls
// back to the logger's current name: "TRVCore" before, "TProfiler" after. Debug lines are dropped
// in all three setups.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerRouting,
    ::testing::Values(
        RouteCase{"BeforeInitInfo", Setup::BeforeInit, CoreUtils::LogLevelInfo, "TProfilerInterface",
                  AndroidLine{ANDROID_LOG_INFO, "TRV", kShut}, std::nullopt},
        RouteCase{"BeforeInitWarning", Setup::BeforeInit, CoreUtils::LogLevelWarning, "TProfilerInterface",
                  AndroidLine{ANDROID_LOG_WARN, "TRV", kShut}, std::nullopt},
        RouteCase{"BeforeInitError", Setup::BeforeInit, CoreUtils::LogLevelError, "TProfilerInterface",
                  AndroidLine{ANDROID_LOG_ERROR, "TRV", kShut}, std::nullopt},
        RouteCase{"BeforeInitDebugDropped", Setup::BeforeInit, CoreUtils::LogLevelDebug, "TProfilerInterface",
                  std::nullopt, std::nullopt},
        RouteCase{"BeforeInitNullTag", Setup::BeforeInit, CoreUtils::LogLevelInfo, nullptr,
                  AndroidLine{ANDROID_LOG_INFO, "TRV", "TRVCore: Shutting down..."}, std::nullopt},
        RouteCase{"AndroidAfterInit", Setup::InitWithoutCallback, CoreUtils::LogLevelInfo, "TProfilerInterface",
                  AndroidLine{ANDROID_LOG_INFO, "TProfiler", kShut}, std::nullopt},
        RouteCase{"AndroidAfterInitNullTag", Setup::InitWithoutCallback, CoreUtils::LogLevelError, nullptr,
                  AndroidLine{ANDROID_LOG_ERROR, "TProfiler", "TProfiler: Shutting down..."}, std::nullopt},
        RouteCase{"AndroidAfterInitDebugDropped", Setup::InitWithoutCallback, CoreUtils::LogLevelDebug,
                  "GLESCollector", std::nullopt, std::nullopt},
        RouteCase{"CallbackInfo", Setup::InitWithCallback, CoreUtils::LogLevelInfo, "GLESCollector",
                  std::nullopt, CallbackLine{tpLogLevelInfo, "GLESCollector", "Shutting down..."}},
        RouteCase{"CallbackWarning", Setup::InitWithCallback, CoreUtils::LogLevelWarning, "TProfilerInterface",
                  std::nullopt, CallbackLine{tpLogLevelWarning, "TProfilerInterface", "Shutting down..."}},
        RouteCase{"CallbackErrorNullTag", Setup::InitWithCallback, CoreUtils::LogLevelError, nullptr,
                  std::nullopt, CallbackLine{tpLogLevelError, "TProfiler", "Shutting down..."}},
        RouteCase{"CallbackDebugDropped", Setup::InitWithCallback, CoreUtils::LogLevelDebug, "GPUUtils",
                  std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST(Logger, SinksSeeLinesInAdditionOrderFilteredByTheirOwnLevel) {
  std::vector<std::string> seen;
  Logger& logger = Logger::Get();
  logger.RemoveAllSinks();
  // The minimum levels differ so that the filter shows: the debug line passes only the first sink,
  // while the error line passes both and arrives in the order of addition.
  auto first = std::make_shared<RecordingSink>(CoreUtils::LogLevelDebug, "first", &seen);
  auto second = std::make_shared<RecordingSink>(CoreUtils::LogLevelWarning, "second", &seen);
  logger.AddSink(first);
  logger.AddSink(second);
  EXPECT_EQ(first->inits, 1);
  EXPECT_EQ(second->inits, 1);

  logger.WriteFormatted(CoreUtils::LogLevelDebug, "A", "d%d", 1);
  logger.WriteFormatted(CoreUtils::LogLevelError, "B", "e%d", 2);
  logger.WriteFormatted(CoreUtils::LogLevelInfo, "C", nullptr);  // a null format writes nothing
  EXPECT_EQ(seen, (std::vector<std::string>{"first|A|d1", "first|B|e2", "second|B|e2"}));

  logger.RemoveAllSinks();
  logger.WriteFormatted(CoreUtils::LogLevelError, "D", "gone");
  EXPECT_EQ(seen.size(), 3u);
  // Only the local pointer is left, so removing the sinks also ends the logger's ownership of
  // them.
  EXPECT_EQ(first.use_count(), 1);  // the logger let go of its reference
}

TEST(Logger, LongLineReachesEverySinkCutTo1023Characters) {
  std::vector<std::string> seen;
  Logger& logger = Logger::Get();
  logger.RemoveAllSinks();
  logger.AddSink(std::make_shared<RecordingSink>(CoreUtils::LogLevelInfo, "a", &seen));
  logger.AddSink(std::make_shared<RecordingSink>(CoreUtils::LogLevelInfo, "b", &seen));
  // Of the 1500 characters each sink gets the first 1023. The cut applies to the formatted message
  // alone, as the tag still arrives whole in front of it.
  std::string text(1500, 'x');
  logger.WriteFormatted(CoreUtils::LogLevelInfo, "T", "%s", text.c_str());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "a|T|" + std::string(1023, 'x'));
  EXPECT_EQ(seen[1], "b|T|" + std::string(1023, 'x'));
}

TEST(Logger, CallbackSinkDropsEverythingWithoutACallback) {
  Logger& logger = Logger::Get();
  logger.RemoveAllSinks();
  // The minimum is Debug, so the error line passes the level check and is lost only because the
  // callback is null. The capture shows that it does not turn up in the Android log instead.
  logger.AddSink(std::make_shared<TProfiler::LogSink>(CoreUtils::LogLevelDebug, nullptr));
  LogCapture capture;
  logger.WriteFormatted(CoreUtils::LogLevelError, "T", "lost");  // must not crash
  EXPECT_TRUE(capture.Records().empty());
}

TEST(Logger, ReconfigureReplacesTheSingleSink) {
  g_callbackLines.clear();
  TProfiler::ConfigureLogger(tpConfig{RecordCallback, false});
  // The second configuration has to take the callback sink out as well as add its own; otherwise
  // the line would arrive twice, once in each destination.
  TProfiler::ConfigureLogger(tpConfig{nullptr, false});
  LogCapture capture;
  Logger::Get().WriteFormatted(CoreUtils::LogLevelInfo, "X", "once");
  EXPECT_TRUE(g_callbackLines.empty());
  ASSERT_EQ(capture.Records().size(), 1u);
  EXPECT_EQ(capture.Records()[0].tag, "TProfiler");
}

// Sinks are swapped by a later initialisation while other threads log; neither may crash or race.
TEST(Logger, ThreadsLogWhileSinksAreReplaced) {
  std::atomic<bool> done{false};
  std::atomic<int> lines{0};
  static std::atomic<int>* counter = &lines;
  // A lambda without captures converts to the plain function pointer the config takes, so it
  // reaches the counter through a static. The increment is atomic because four workers may call it
  // at once.
  auto count = [](tpLogLevel, const char*, const char*) { counter->fetch_add(1); };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&done] {
      while (!done.load()) Logger::Get().WriteFormatted(CoreUtils::LogLevelInfo, "W", "line %d", 1);
    });
  }
  for (int i = 0; i < 200; ++i) TProfiler::ConfigureLogger(tpConfig{count, false});
  done = true;
  for (auto& t : workers) t.join();
  // Sent after the join from this thread, so the count is above zero even if no worker got a turn
  // during the 200 replacements.
  Logger::Get().WriteFormatted(CoreUtils::LogLevelInfo, "W", "last");
  EXPECT_GT(lines.load(), 0);
}

// The logger outlives static destruction: a worker still logging while the process exits must not
// take it down.
TEST(LoggerDeathTest, WorkerLoggingDuringExitDoesNotCrash) {
  // The threadsafe style starts the test binary afresh for the child, so threads from earlier
  // tests play no part in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TProfiler::ConfigureLogger(tpConfig{nullptr, false});
        std::atomic<bool>* started = new std::atomic<bool>(false);
        new std::thread([started] {  // never joined, like the system's own workers at exit
          for (;;) {
            Logger::Get().WriteFormatted(CoreUtils::LogLevelInfo, "W", "still running %d", 1);
            // Set only after a line was written, so the exit begins with the worker already in its
            // logging loop. Flag and thread are heap objects that are not deleted: destroying a
            // joinable std::thread would terminate the process.
            started->store(true);
          }
        });
        while (!started->load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CoreUtils, SetThreadNameNamesTheCallingOrTheGivenThread) {
  // Linux limits a thread name to 16 bytes with its terminator; the 12-character names used here
  // fit.
  char name[16] = {};
  CoreUtils::SetThreadName(nullptr, "tpdp/collect");
  pthread_getname_np(pthread_self(), name, sizeof(name));
  EXPECT_STREQ(name, "tpdp/collect");

  // Holds the worker back until its name has been set from outside; without it the worker could
  // read its name too early.
  std::atomic<bool> named{false};
  std::atomic<bool> checked{false};
  std::string seen;
  std::thread worker([&] {
    while (!named.load()) std::this_thread::yield();
    char own[16] = {};
    pthread_getname_np(pthread_self(), own, sizeof(own));
    seen = own;
    checked = true;
  });
  CoreUtils::SetThreadName(&worker, "tpdp/appConn");
  named = true;
  worker.join();
  EXPECT_EQ(seen, "tpdp/appConn");
}

TEST(CoreUtils, FOpenReturnsNullForMissingFileAndNullArguments) {
  EXPECT_EQ(CoreUtils::FOpen("/nonexistent/dir/file", "rb"), nullptr);
  EXPECT_EQ(CoreUtils::FOpen(nullptr, "rb"), nullptr);
  // The same path opens with a valid mode below, so the null result here is down to the missing
  // mode.
  EXPECT_EQ(CoreUtils::FOpen("/dev/null", nullptr), nullptr);
  FILE* f = CoreUtils::FOpen("/dev/null", "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

// Clients written in C fill this struct and C++ code reads it, so a difference in size or padding
// would misplace the fields.
TEST(TProfilerHeader, CAndCxxAgreeOnTheConfigLayout) {
  EXPECT_EQ(lumagrid_tpConfigSizeC(), sizeof(tpConfig));
  EXPECT_EQ(lumagrid_tpConfigSyncOffsetC(), offsetof(tpConfig, synchronousProcessing));
}

}  // namespace
