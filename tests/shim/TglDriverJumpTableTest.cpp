/*
 * Fills the driver jump table through a fake lookup callback and checks which slots end up set and
 * when GPU scope counts as supported. The callback logs each id it is asked for and returns null
 * for the ids in a shared set, so a test must set those globals before it fills a table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"

namespace {

std::vector<uint32_t> g_asked;
std::set<uint32_t> g_missing;

// Serves only as a recognisable non-null address; the tests compare it and don't call it.
void VKAPI_PTR Answer() {}

PFN_vkVoidFunction VKAPI_PTR FakeGetProcAddress(uint32_t id) {
  g_asked.push_back(id);
  return g_missing.count(id) != 0 ? nullptr : &Answer;
}

TEST(TglDriverJumpTable, FetchesEverySlotByItsIdInSlotOrder) {
  TglDriverJumpTable table;
  const TrvInitInfo info{2, &FakeGetProcAddress};
  g_asked.clear();
  g_missing.clear();
  TglDriverJumpTable::InitPiFunctions(&table, &info);
  // Comparing whole vectors pins the order as well as the set, so a slot asked for twice, skipped
  // or moved fails here.
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{1, 48, 49, 66, 80, 81, 82, 83, 84, 85, 86, 87, 88}));
  EXPECT_EQ(table.getProcAddress, &FakeGetProcAddress);
  EXPECT_EQ(table.proc1, &Answer);
  EXPECT_NE(table.queueDcvsControl, nullptr);
  EXPECT_NE(table.gpuScopeGetMonitorData, nullptr);
  EXPECT_TRUE(table.HasGpuScope());

  // Without the entry point a refill leaves nothing behind from the last one.
  TglDriverJumpTable::InitPiFunctions(&table, nullptr);
  const TrvInitInfo noEntry{2, nullptr};
  TglDriverJumpTable::InitPiFunctions(&table, &noEntry);
  for (void* slot : {reinterpret_cast<void*>(table.getProcAddress), reinterpret_cast<void*>(table.proc1),
                     reinterpret_cast<void*>(table.queueDcvsControl),
                     reinterpret_cast<void*>(table.gpuScopeConfigure),
                     reinterpret_cast<void*>(table.gpuScopeGetMonitorData)}) {
    EXPECT_EQ(slot, nullptr);
  }
  EXPECT_FALSE(table.HasGpuScope());
}

TEST(TglDriverJumpTable, GpuScopeNeedsAllNineFunctionsAndNothingElse) {
  struct Case {
    uint32_t missing;
    bool supported;
  };
  const Case cases[] = {{1, true},   {48, true},  {49, true},  {66, true},  {80, false}, {81, false},
                        {82, false}, {83, false}, {84, false}, {85, false}, {86, false}, {87, false},
                        {88, false}};
  const TrvInitInfo info{2, &FakeGetProcAddress};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // Assignment replaces the set, so exactly one id is missing in each row.
    g_missing = {c.missing};
    // The support query takes no table, so this test fills the shared one; it stays filled from
    // the last row afterwards.
    TglDriverJumpTable::InitPiFunctions(GetPiJT(), &info);
    EXPECT_EQ(TGLGpuScope::IsGpuScopeSupported(), c.supported);
    // Id 66 feeds this slot alone: without it the slot is null while GPU scope is still supported.
    EXPECT_EQ(GetPiJT()->queueDcvsControl != nullptr, c.missing != 66);
  }
}

}  // namespace
