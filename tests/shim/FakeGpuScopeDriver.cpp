/*
 * Stands in for a GPU driver: free functions with the driver's signatures forward to the one
 * installed FakeGpuScopeDriver, which logs calls as text and hands out monitor data. Install must
 * run before a call through the table, since the functions go through g_driver, and the object
 * must outlive those calls. Tests supply bytes with MakeReady or a bare size with ClaimSize, then
 * inspect the log, the last configuration and the read count. One mutex guards that state.
 */
#include "tests/shim/FakeGpuScopeDriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace lumagrid::testing {
namespace {

FakeGpuScopeDriver* g_driver = nullptr;

// Gives lower-case hex without a prefix, so a driver's tenth monitor is logged as ma and a null
// fence as f0.
std::string Hex(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

VkResult VKAPI_PTR Configure(VkDevice device, uint32_t mode, uint32_t count, const uint32_t* groups,
                             const uint32_t* countables) {
  g_driver->Configured(count, groups, countables);
  g_driver->Log("configure " + Hex(device) + " mode " + std::to_string(mode) + " count " + std::to_string(count));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR Reset(VkDevice device) {
  g_driver->Log("reset " + Hex(device));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR Create(VkDevice, uint32_t count, TglGpuScopeMonitor* out) {
  EXPECT_EQ(count, 1u);
  out[0] = g_driver->NewMonitor();
  g_driver->Log("create m" + Hex(out[0]));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR Destroy(VkDevice, uint32_t count, const TglGpuScopeMonitor* in) {
  EXPECT_EQ(count, 1u);
  g_driver->Log("destroy m" + Hex(in[0]));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR BeginCmd(VkCommandBuffer cb, TglGpuScopeMonitor m) {
  g_driver->Log("begin cb" + Hex(cb) + " m" + Hex(m));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR EndCmd(VkCommandBuffer cb, TglGpuScopeMonitor m) {
  g_driver->Log("end cb" + Hex(cb) + " m" + Hex(m));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR BeginQueue(VkQueue q, TglGpuScopeMonitor m) {
  g_driver->Log("begin q" + Hex(q) + " m" + Hex(m));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR EndQueue(VkQueue q, TglGpuScopeMonitor m, VkFence f) {
  g_driver->Log("end q" + Hex(q) + " m" + Hex(m) + " f" + Hex(f));
  return VK_SUCCESS;
}
VkResult VKAPI_PTR GetData(TglGpuScopeMonitor m, size_t* size, void* data) {
  g_driver->GetData(m, size, data);
  return VK_SUCCESS;
}

// Functions are returned as the generic pointer type, so the caller must cast each back to its
// real signature before calling it. An id without a case gives null.
PFN_vkVoidFunction VKAPI_PTR GetProc(uint32_t id) {
  switch (id) {
    case kTglDriverGpuScopeConfigure: return reinterpret_cast<PFN_vkVoidFunction>(&Configure);
    case kTglDriverGpuScopeReset: return reinterpret_cast<PFN_vkVoidFunction>(&Reset);
    case kTglDriverGpuScopeCreateMonitors: return reinterpret_cast<PFN_vkVoidFunction>(&Create);
    case kTglDriverGpuScopeDestroyMonitors: return reinterpret_cast<PFN_vkVoidFunction>(&Destroy);
    case kTglDriverGpuScopeBeginCmdMonitor: return reinterpret_cast<PFN_vkVoidFunction>(&BeginCmd);
    case kTglDriverGpuScopeEndCmdMonitor: return reinterpret_cast<PFN_vkVoidFunction>(&EndCmd);
    case kTglDriverGpuScopeBeginQueueMonitor: return reinterpret_cast<PFN_vkVoidFunction>(&BeginQueue);
    case kTglDriverGpuScopeEndQueueMonitor: return reinterpret_cast<PFN_vkVoidFunction>(&EndQueue);
    case kTglDriverGpuScopeGetMonitorData: return reinterpret_cast<PFN_vkVoidFunction>(&GetData);
    default: return nullptr;
  }
}

}  // namespace

void FakeGpuScopeDriver::Install() {
  g_driver = this;
  const TrvInitInfo info{2, &GetProc};
  TglDriverJumpTable::InitPiFunctions(GetPiJT(), &info);
}

void FakeGpuScopeDriver::Log(std::string call) {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeGpuScopeDriver::TakeCalls() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Empties the log while reading it, so the next call returns only what was logged since.
  return std::exchange(calls_, {});
}

void FakeGpuScopeDriver::MakeReady(TglGpuScopeMonitor monitor, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  ready_[monitor] = std::move(bytes);
}

void FakeGpuScopeDriver::ClaimSize(TglGpuScopeMonitor monitor, size_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  claimed_[monitor] = size;
}

int FakeGpuScopeDriver::Reads() {
  std::lock_guard<std::mutex> guard(mutex_);
  return reads_;
}

std::vector<uint32_t> FakeGpuScopeDriver::Groups() {
  std::lock_guard<std::mutex> guard(mutex_);
  return groups_;
}

std::vector<uint32_t> FakeGpuScopeDriver::Countables() {
  std::lock_guard<std::mutex> guard(mutex_);
  return countables_;
}

void FakeGpuScopeDriver::Configured(uint32_t count, const uint32_t* groups, const uint32_t* countables) {
  std::lock_guard<std::mutex> guard(mutex_);
  groups_.assign(groups, groups + count);
  countables_.assign(countables, countables + count);
}

TglGpuScopeMonitor FakeGpuScopeDriver::NewMonitor() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Numbers start at 1 and are not reused after a destroy, so a handle is never null and a logged
  // number means one monitor.
  return H<TglGpuScopeMonitor>(nextMonitor_++);
}

void FakeGpuScopeDriver::GetData(TglGpuScopeMonitor monitor, size_t* size, void* data) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto claimed = claimed_.find(monitor);
  // A claimed size takes precedence over ready bytes and answers both the size query and the read,
  // leaving data untouched. The claim is not used up by either.
  if (claimed != claimed_.end()) {
    *size = claimed->second;
    return;
  }
  auto it = ready_.find(monitor);
  // A size query consumes nothing. With 16 bytes ready it gives 16; the read must then pass 16,
  // which copies the bytes, drops the entry and adds one to reads_, and the next query gives 0.
  if (data == nullptr) {
    *size = it == ready_.end() ? 0 : it->second.size();
    return;
  }
  ASSERT_NE(it, ready_.end()) << "data read from a monitor that has none";
  ASSERT_EQ(*size, it->second.size());
  std::memcpy(data, it->second.data(), it->second.size());
  ready_.erase(it);
  ++reads_;
}

// The two words go in at byte offsets 4 and 8 in host order, and the rest stays 0xAB. Size 8 holds
// only version; size 7 holds neither.
std::vector<uint8_t> Chunk(uint32_t version, uint32_t word2, size_t size) {
  std::vector<uint8_t> bytes(size, 0xAB);
  if (size >= 8) std::memcpy(bytes.data() + 4, &version, 4);
  if (size >= 12) std::memcpy(bytes.data() + 8, &word2, 4);
  return bytes;
}

}  // namespace lumagrid::testing
