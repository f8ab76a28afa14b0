// The metric service over the real counter library: the kernel counters come from the fake graphics
// support library, the device from the default renderer string.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>

#include "collector/MetricAPI.h"
#include "testing/fake_vsl/FakeVsl.h"

namespace {

using TRV::GPUGLMetric;
using TRV::MetricAPI;

TEST(MetricAPILibrary, DefaultRendererListsGpuScopeMetricsWithTheirCountables) {
  void* vsl = dlopen(LUMAGRID_FAKE_VSL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(vsl, nullptr) << dlerror();
  FakeVslControl fake;
  ASSERT_TRUE(fake.bind(vsl));
  fake.reset();  // a family-600 chip
  ASSERT_EQ(tavo_set_ExternalVSLHandle(vsl), TAVO_OK);

  MetricAPI service;
  service.Initialize(nullptr);
  ASSERT_EQ(service.GetRenderer(), "Corvane (TM) 640");
  const std::vector<GPUGLMetric*> list = service.GetSupportedTraceGPUMetricsList();
  ASSERT_FALSE(list.empty());

  size_t measurable = 0;
  std::set<std::string> names;
  uint32_t id = 4097;
  for (const GPUGLMetric* m : list) {
    SCOPED_TRACE(m->name);
    EXPECT_EQ(m->id, id++);
    names.insert(m->name);
    EXPECT_TRUE(m->captureMask == 0 || m->captureMask == 2);
    if (m->captureMask == 0) continue;
    ++measurable;
    ASSERT_NE(m->metric, nullptr);
    EXPECT_FALSE(m->countables.empty());
    for (const TAVOCountable_struct& c : m->countables) ASSERT_NE(c.block, nullptr);
    // A trace measures counts, never rates.
    EXPECT_EQ(m->description.find("per second"), std::string::npos);
  }
  EXPECT_GT(measurable, 0u);
  for (const char* skipped : {"% Busy", "% CP Overhead", "GPU % Bus Busy", "GPU % Utilization"}) {
    EXPECT_EQ(names.count(skipped), 0u) << skipped;
  }

  // The clock rate's total, computed from the one counter the calculator asked for.
  GPUGLMetric* clocks = service.GetGPUMetricByName(MetricAPI::kAnyProcess, 0, TRV::kMetricCaptureTypeGpuScope, "Clocks");
  ASSERT_NE(clocks, nullptr);
  EXPECT_EQ(clocks->description, "Number of GPU clocks");
  ASSERT_EQ(clocks->countables.size(), 1u);
  const TAVOCountable_struct& cp = clocks->countables[0];
  std::vector<std::pair<GPUGLMetric*, double>> results;
  service.CalculateMetricValuesFromCountables(TRV::kMetricCaptureTypeGpuScope, {{99, 99}, {cp.block->id, cp.id}},
                                              {1, 6000}, {clocks}, 2000000,
                                              [&](GPUGLMetric* m, double v) { results.emplace_back(m, v); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, clocks);
  EXPECT_DOUBLE_EQ(results[0].second, 3000.0);  // 6000 clocks over two seconds
}

}  // namespace
