// The collector's store of queue submissions and the bound on a process's capture data.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "collector/CaptureDataBound.h"
#include "collector/QueueSubmitStore.h"
#include "platform/android/LogCapture.h"

namespace {

using lumagrid::platform::LogCapture;
using TRV::QueueSubmitStore;
using TRV::VulkanAPITracePacket;
using Groups = std::unordered_map<uint64_t, std::vector<VulkanAPITracePacket>>;

constexpr char kFullLine[] = "queue-submit records reached their bound";

VulkanAPITracePacket Submit(uint32_t id, uint64_t context, size_t commandBuffers = 1) {
  VulkanAPITracePacket p;
  p.submissionID = id;
  p.contextID = context;
  p.commandBuffers.assign(commandBuffers, 0xC0 + id);
  return p;
}

std::vector<uint32_t> Ids(const std::vector<VulkanAPITracePacket>& list) {
  std::vector<uint32_t> ids;
  for (const auto& p : list) ids.push_back(p.submissionID);
  return ids;
}

TEST(QueueSubmitStore, HandsOverEveryRecordByContextInArrivalOrderAndEmpties) {
  QueueSubmitStore store;
  store.Add(Submit(1, 0xD0), 7);
  store.Add(Submit(2, 0xE0), 7);
  store.Add(Submit(3, 0xD0), 7);
  Groups out;
  out[0xD0].push_back(Submit(0, 0xD0));  // what the caller already holds stays in front
  store.TakeAll(out);
  EXPECT_EQ(Ids(out[0xD0]), (std::vector<uint32_t>{0, 1, 3}));
  EXPECT_EQ(Ids(out[0xE0]), (std::vector<uint32_t>{2}));
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(store.Bytes(), 0u);
  Groups again;
  store.TakeAll(again);
  EXPECT_TRUE(again.empty());
}

// Over the bound the oldest records go, whatever their context, with one line until the store is
// cleared; a record that could never fit is dropped itself.
TEST(QueueSubmitStore, DropsTheOldestBeyondItsBoundWithOneLogLine) {
  LogCapture log;
  const uint64_t one = QueueSubmitStore::Cost(Submit(0, 0));
  QueueSubmitStore store(3 * one);
  for (uint32_t id = 1; id <= 10; ++id) store.Add(Submit(id, id % 2 == 0 ? 0xD0 : 0xE0), 7);
  EXPECT_EQ(store.Size(), 3u);
  EXPECT_LE(store.Bytes(), 3 * one);
  EXPECT_EQ(store.Dropped(), 7u);
  EXPECT_EQ(log.CountContaining(kFullLine), 1u);
  EXPECT_TRUE(log.Contains("TRV", std::string("GLESCollector: [pid:7] The ") + kFullLine + " of " +
                                      std::to_string(3 * one) + " bytes with no retrieval taking them; the oldest are dropped."));

  store.Add(Submit(11, 0xD0, 1000), 7);  // alone bigger than the bound
  Groups out;
  store.TakeAll(out);
  EXPECT_EQ(Ids(out[0xD0]), (std::vector<uint32_t>{8, 10}));
  EXPECT_EQ(Ids(out[0xE0]), (std::vector<uint32_t>{9}));
  EXPECT_EQ(store.Dropped(), 8u);
  EXPECT_EQ(log.CountContaining(kFullLine), 1u);  // a retrieval does not re-arm the line

  store.Clear();  // a capture starts
  EXPECT_EQ(store.Dropped(), 0u);
  for (uint32_t id = 1; id <= 4; ++id) store.Add(Submit(id, 0xD0), 7);
  EXPECT_EQ(log.CountContaining(kFullLine), 2u);
}

TEST(CaptureDataBound, SettingIsANumberOfMiBWithinRange) {
  LogCapture log;
  struct Case {
    const char* value;
    uint64_t mib;
    bool warns;
  };
  const Case cases[] = {
      {nullptr, 256, false}, {"", 256, false},   {"1", 1, false},    {"4096", 4096, false}, {"64", 64, false},
      {"0", 256, true},      {"4097", 256, true}, {"-5", 256, true}, {"12x", 256, true},    {"x", 256, true},
      {"99999999999999999999999", 256, true},
  };
  size_t warnings = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(TRV::ParseCaptureDataBound(c.value), c.mib << 20);
    warnings += c.warns ? 1 : 0;
    EXPECT_EQ(log.CountContaining("is not a number of MiB from 1 to 4096; the capture data bound stays 256 MiB."),
              warnings);
  }
}

TEST(CaptureDataBound, DropsAreReportedOnceWithTheirCountAndStartAgain) {
  LogCapture log;
  TRV::CaptureDrops drops;
  drops.ReportAndReset(5);
  EXPECT_EQ(log.CountContaining("Capture data dropped"), 0u);  // nothing dropped: no line
  drops.Add(100);
  drops.Add(28);
  drops.ReportAndReset(5);
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: [pid:5] Capture data dropped beyond the " +
                                      std::to_string(TRV::CaptureDataBoundBytes() >> 20) +
                                      " MiB bound: 128 bytes in 2 GPU-scope reports."));
  drops.ReportAndReset(5);
  EXPECT_EQ(log.CountContaining("Capture data dropped"), 1u);
}

}  // namespace
