#include "core/plugins/gputgl/shim/QueueDevices.h"

#include <cstddef>
#include <cstdint>

#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"

namespace TglShimEntry {
namespace {

// An insert-only open-addressing table from handle to entry. Readers probe the published table with
// acquire loads and no lock; a writer fills a slot's entry before its key, and when the table is half
// full publishes a copy twice its size. Replaced tables stay reachable from their successor, since a
// reader may still be probing one.
class EntryTable {
 public:
  QueueEntry* Find(const void* handle) const {
    if (handle == nullptr) return nullptr;
    const Table* table = current_.load(std::memory_order_acquire);
    for (size_t i = Home(*table, handle);; i = (i + 1) & table->mask) {
      const void* key = table->slots[i].key.load(std::memory_order_acquire);
      if (key == handle) return table->slots[i].entry.load(std::memory_order_acquire);
      if (key == nullptr) return nullptr;
    }
  }

  QueueEntry& FindOrAdd(const void* handle) {
    if (handle == nullptr) return nullEntry_;  // null is the empty slot's key; no valid call passes it
    if (QueueEntry* found = Find(handle)) return *found;
    std::lock_guard<std::mutex> guard(writer_);
    if (QueueEntry* found = Find(handle)) return *found;
    Table* table = current_.load(std::memory_order_relaxed);
    if ((count_ + 1) * 2 > table->mask + 1) {
      table = Grown(table);
      current_.store(table, std::memory_order_release);
    }
    auto* entry = new QueueEntry;
    Insert(table, handle, entry);
    ++count_;
    return *entry;
  }

 private:
  struct Slot {
    std::atomic<const void*> key{nullptr};
    std::atomic<QueueEntry*> entry{nullptr};
  };
  struct Table {
    size_t mask;
    const Table* previous;
    Slot* slots;
  };

  static constexpr size_t kFirstCapacity = 64;

  static size_t Home(const Table& table, const void* handle) {
    // Fibonacci hashing of the address: handles are aligned heap addresses.
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(bits >> 32) & table.mask;
  }

  static Table* NewTable(size_t capacity, const Table* previous) {
    return new Table{capacity - 1, previous, new Slot[capacity]};
  }

  // Writer's lock held.
  static void Insert(Table* table, const void* handle, QueueEntry* entry) {
    size_t i = Home(*table, handle);
    while (table->slots[i].key.load(std::memory_order_relaxed) != nullptr) i = (i + 1) & table->mask;
    table->slots[i].entry.store(entry, std::memory_order_release);
    table->slots[i].key.store(handle, std::memory_order_release);
  }

  static Table* Grown(const Table* old) {
    Table* table = NewTable((old->mask + 1) * 2, old);
    for (size_t i = 0; i <= old->mask; ++i) {
      const void* key = old->slots[i].key.load(std::memory_order_relaxed);
      if (key != nullptr) Insert(table, key, old->slots[i].entry.load(std::memory_order_relaxed));
    }
    return table;
  }

  QueueEntry nullEntry_;
  std::mutex writer_;
  size_t count_ = 0;  // writer's lock
  std::atomic<Table*> current_{NewTable(kFirstCapacity, nullptr)};
};

// Never destroyed: wrappers may run on application threads while the process exits.
EntryTable& Entries() {
  static auto* const entries = new EntryTable;
  return *entries;
}

}  // namespace

QueueEntry& QueueEntryOf(const void* handle) { return Entries().FindOrAdd(handle); }

VkDevice DeviceOfQueue(VkQueue queue) {
  const QueueEntry* entry = Entries().Find(queue);
  return entry == nullptr ? VK_NULL_HANDLE : entry->device.load(std::memory_order_acquire);
}

void PostVkGetDeviceQueue(bool called, VkDevice device, uint32_t /*queueFamilyIndex*/, uint32_t /*queueIndex*/,
                          VkQueue* pQueue) {
  if (!called || pQueue == nullptr || *pQueue == VK_NULL_HANDLE) return;
  QueueEntryOf(*pQueue).device.store(device, std::memory_order_release);
}

}  // namespace TglShimEntry
