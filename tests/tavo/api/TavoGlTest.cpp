// The live C interface and the library object over the GL backend, on Mesa's real EGL context with the
// GL backend tests' scripted performance-monitor driver in place of the extension Mesa lacks.
#include <gtest/gtest.h>

#include <string>

#include "tests/tavo/api/ListedMetrics.h"
#include "tests/tavo/gl/FakeGL.h"
#include "tools/tavo/src/api/TavoApi.h"
#include "tools/tavo/src/core/TAVO.h"
#include "tools/tavo/src/gl/GLPerformanceMonitor.h"

namespace {

// Family-600 GL block ids of the counters the test metrics read.
constexpr uint32_t kCP = 0, kRBBM = 1, kAlwaysOn = 18;

TEST(GlScriptedApi, CreateInfoSelectAndSample) {
  fakegl::FakeGL driver;  // a family-600 GPU
  tavo_set_TAVOContext_MaxGpuFreq(600000000);  // else the utilisation metric fails every validation
  uint32_t version = 0;
  ASSERT_EQ(tavo_Create(TAVOModeGL, &version), TAVO_OK);
  TAVOInfo_struct info{};
  ASSERT_EQ(tavo_Info(&info), TAVO_OK);
  EXPECT_STREQ(info.backendInfo, "Unsupported");
  EXPECT_STREQ(info.renderer, "Corvane (TM) 640");
  EXPECT_STREQ(info.deviceName, "C640");
  EXPECT_EQ(info.mode, TAVOModeGL);
  EXPECT_EQ(tavo_Reset(1), TAVO_NOT_SUPPORTED);
  uint32_t group = 0;
  EXPECT_EQ(tavo_get_GLMapped_BlockId(25, &group), TAVO_OK);  // the maps follow the GL device
  EXPECT_EQ(group, 14u);

  const auto [list, count, busy, clocks] = tavotest::ListMetrics();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(busy, 0);
  ASSERT_GE(clocks, 0);
  const int both[] = {busy, clocks};
  ASSERT_EQ(tavo_SelectMetricsByID(both, 2), TAVO_OK);
  EXPECT_EQ(list[busy]->status, 2);
  EXPECT_TRUE(driver.activeMonitor != 0) << "a plain selection leaves the GL monitor counting";
  double t = 0, dt = 0;
  EXPECT_EQ(tavo_SampleInterval(&t, &dt, 0.0), TAVO_FAILURE);

  driver.addRecord(kRBBM, 6, 250);
  driver.addRecord(kCP, 0, 1000);
  driver.addRecord(kAlwaysOn, 0, 19200000 / 4);  // a quarter second of GPU clock
  ASSERT_EQ(tavo_Sample(&t, &dt), TAVO_OK);
  EXPECT_DOUBLE_EQ(dt, 0.25);
  EXPECT_DOUBLE_EQ(list[busy]->value, 25.0);
  EXPECT_DOUBLE_EQ(list[clocks]->value, 4000.0);

  ASSERT_EQ(tavo_SelectMetricsOnlyByID(&clocks, 1), TAVO_OK);
  EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_FAILURE);
  EXPECT_EQ(tavo_SampleInterval(&t, &dt, 0.0), TAVO_OK);
  tavo_Destroy();
  EXPECT_TRUE(driver.liveMonitors.empty());
}

// Every re-selection replaces the GL monitor that made the information strings; the copies handed out
// stay until the next tavo_Info.
TEST(GlScriptedApi, InfoStringsOutliveReselection) {
  fakegl::FakeGL driver;
  tavo_set_TAVOContext_MaxGpuFreq(600000000);
  uint32_t version = 0;
  ASSERT_EQ(tavo_Create(TAVOModeGL, &version), TAVO_OK);
  TAVOInfo_struct info{};
  ASSERT_EQ(tavo_Info(&info), TAVO_OK);
  auto textOf = [](const TAVOInfo_struct& i) {
    std::string text;
    for (const char* field : {i.backendInfo, i.vendor, i.renderer, i.version, i.shadingLanguageVersion,
                              i.extensions, i.deviceName}) {
      text += std::string(field ? field : "(null)") + "|";
    }
    return text;
  };
  const std::string before = textOf(info);
  EXPECT_NE(before.find("|Corvane (TM) 640|"), std::string::npos) << before;
  EXPECT_EQ(before.find("(null)"), std::string::npos) << before;

  const auto [list, count, busy, clocks] = tavotest::ListMetrics();
  ASSERT_GE(busy, 0);
  ASSERT_EQ(tavo_SelectMetricsByID(&busy, 1), TAVO_OK);
  ASSERT_EQ(tavo_SelectMetricsByID(&clocks, 1), TAVO_OK);  // a new GL monitor
  EXPECT_EQ(textOf(info), before);

  TAVOInfo_struct again{};
  ASSERT_EQ(tavo_Info(&again), TAVO_OK);
  EXPECT_EQ(textOf(again), before);
  tavo_Destroy();
}

// The SP workarounds are the GPU's: the first monitor's device sets them for the process, and every
// GL monitor made later gets them before it queries its blocks.
TEST(GlScriptedApi, FirstDeviceDecidesSpWorkarounds) {
  fakegl::FakeGL driver;
  driver.renderer = "Corvane (TM) 330";  // the device of the second workaround
  core::TAVO& tavo = core::TAVO::instance(core::TAVO::PMFtype::PMF_GL);
  EXPECT_FALSE(tavo.spWorkaround1());
  EXPECT_TRUE(tavo.spWorkaround2());
  EXPECT_TRUE(tavo.useSevenArgSelect());
  EXPECT_EQ(&core::TAVO::instance(core::TAVO::PMFtype::PMF_KERNEL), &tavo);

  auto spBlocks = [&]() -> gl::AssignedCounters* {
    auto* monitor = dynamic_cast<gl::PerformanceMonitor*>(tavo.getPerfMonitor());
    if (!monitor || !monitor->queryResources()) return nullptr;
    EXPECT_NE(monitor->getBlock(std::string("SP")), nullptr);
    return static_cast<gl::AssignedCounters*>(monitor->getAssignedCounters());
  };
  gl::AssignedCounters* assigned = spBlocks();
  ASSERT_NE(assigned, nullptr);
  EXPECT_NE(assigned->sp2, nullptr);
  EXPECT_EQ(assigned->sp1, nullptr);

  // A later GL monitor, even of another device, keeps the process's flags.
  driver.renderer = "Corvane (TM) 640";
  tavo.setMode(core::TAVO::PMFtype::PMF_BASE);
  EXPECT_STREQ(tavo.getPerfMonitor()->getType(), "base");
  tavo.setMode(core::TAVO::PMFtype::PMF_GL);
  assigned = spBlocks();
  ASSERT_NE(assigned, nullptr);
  EXPECT_NE(assigned->sp2, nullptr);
  EXPECT_TRUE(tavo.spWorkaround2());

  // destroy drops the monitor; the next request makes a GL one again.
  tavo.destroy();
  EXPECT_STREQ(tavo.getPerfMonitor()->getType(), "OPENGL");
  tavo.destroy();
}

}  // namespace
