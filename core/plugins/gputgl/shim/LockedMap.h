// A small process-wide map behind its own mutex, for the layer's lookups that are written rarely and
// read from any application thread. Instances are meant to be heap-allocated and never destroyed.
#pragma once

#include <map>
#include <mutex>

template <typename Key, typename Value>
class LockedMap {
 public:
  // The value recorded for the key, or a value-initialised one.
  Value Find(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? Value{} : it->second;
  }

  void Set(const Key& key, const Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }

  void Erase(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(key);
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, Value> values_;
};
