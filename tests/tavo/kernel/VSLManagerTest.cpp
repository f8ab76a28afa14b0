// The library binding without the fake on the library path: a missing library, and clients' handles
// of a fake without the multi-read or without a required entry point.
#include <gtest/gtest.h>

#include "tests/tavo/kernel/KernelTestSupport.h"
#include "tools/tavo/src/kernel/KernelPerformanceMonitor.h"
#include "tools/tavo/src/kernel/VSLManager.h"

namespace {

TEST(VSLManager, AMissingLibraryFailsCleanly) {
  ASSERT_EQ(dlopen("libvsl.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
  // The library's names are in the global scope, as they may be in an application; without a handle
  // of its own the binding must still find nothing.
  ASSERT_NE(dlopen(LUMAGRID_FAKE_VSL_SINGLE, RTLD_NOW | RTLD_GLOBAL), nullptr);
  util::VSLManager& vsl = util::VSLManager::instance();
  EXPECT_FALSE(vsl.isBound());
  EXPECT_FALSE(vsl.createContext(TAVOModeKERNEL));
  EXPECT_FALSE(vsl.isVslMultiPerfCounterReadEnabled());

  kernel::PerformanceMonitor monitor;
  EXPECT_FALSE(monitor.getDeviceId().isValid());
  ASSERT_TRUE(monitor.queryResources());
  core::Countable* rbbm = monitor.getBlock(1u)->getCountable(0u);
  EXPECT_EQ(rbbm, nullptr);  // no device, no catalogue countables
  core::Block block(1, core::DeviceID(43), false);
  core::Countable countable(1, &block);
  EXPECT_FALSE(vsl.select(countable));
  EXPECT_FALSE(vsl.deselect(countable));
  EXPECT_EQ(vsl.read(countable), 0u);
  EXPECT_TRUE(monitor.beginProfiling());
  monitor.resetCounters(2);
  monitor.acquireMeasurement();
}

TEST(VSLManager, TheExternalHandleIsAcceptedOnlyBeforeTheBindingExists) {
  EXPECT_FALSE(util::VSLManager::setExternalVslHandle(nullptr));
  void* handle = nullptr;
  kerneltest::OpenFake(LUMAGRID_FAKE_VSL_SINGLE, &handle);
  ASSERT_TRUE(util::VSLManager::setExternalVslHandle(handle));
  util::VSLManager::instance();
  EXPECT_TRUE(util::VSLManager::exists());
  EXPECT_FALSE(util::VSLManager::setExternalVslHandle(handle));
}

TEST(VSLManager, WithoutTheMultiReadEveryAssignedCountableIsReadOnItsOwn) {
  void* handle = nullptr;
  FakeVslControl fake = kerneltest::OpenFake(LUMAGRID_FAKE_VSL_SINGLE, &handle);
  ASSERT_TRUE(util::VSLManager::setExternalVslHandle(handle));
  {
    kernel::PerformanceMonitor monitor;
    ASSERT_TRUE(util::VSLManager::instance().isBound());
    EXPECT_FALSE(util::VSLManager::instance().isVslMultiPerfCounterReadEnabled());
    ASSERT_TRUE(monitor.queryResources());
    core::AssignedCounters& assigned = *monitor.getAssignedCounters();
    auto& sp3 = static_cast<kernel::Countable&>(*monitor.getCountable(10u, 3u));
    ASSERT_TRUE(assigned.assignCounter(sp3));
    ASSERT_TRUE(assigned.assignCounter(*monitor.getCountable(10u, 5u)));
    ASSERT_TRUE(monitor.beginProfiling());
    fake.setValue(10, 3, 1000);
    monitor.acquireMeasurement();
    fake.setValue(10, 3, 1500);
    monitor.acquireMeasurement();
    EXPECT_EQ(sp3.value, 500u);
    EXPECT_EQ(fake.callCount("vsl_perfcounter_read"), 6u);  // two countables, three measurements
  }
  // The client's handle stays open.
  EXPECT_NE(dlopen(LUMAGRID_FAKE_VSL_SINGLE, RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(fake.misuseCount(), 0u);
}

TEST(VSLManager, ALibraryMissingARequiredEntryPointIsNeverCalled) {
  void* handle = nullptr;
  FakeVslControl fake = kerneltest::OpenFake(LUMAGRID_FAKE_VSL_INCOMPLETE, &handle);
  ASSERT_TRUE(util::VSLManager::setExternalVslHandle(handle));
  kernel::PerformanceMonitor monitor;
  EXPECT_FALSE(util::VSLManager::instance().isBound());
  EXPECT_FALSE(monitor.getDeviceId().isValid());
  EXPECT_EQ(fake.callCount("vsl_library_open"), 0u);
  EXPECT_EQ(fake.callCount("vsl_device_open"), 0u);
}

}  // namespace
