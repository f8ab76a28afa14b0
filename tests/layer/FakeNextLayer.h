// A recording stand-in for the layer below ours: it answers get-proc-address calls with a distinct
// address per name (or a real function where a test installs one), remembers every name it was asked
// for, and can lack names.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.h>

struct FakeNextLayer {
  std::vector<std::string> asked;
  std::set<std::string> missing;
  std::unordered_map<std::string, PFN_vkVoidFunction> functions;

  // Stable per name, never called.
  PFN_vkVoidFunction AddressOf(const std::string& name) {
    return reinterpret_cast<PFN_vkVoidFunction>(const_cast<char*>(names_.insert(name).first->c_str()));
  }

  PFN_vkVoidFunction Resolve(const char* name) {
    asked.emplace_back(name);
    if (missing.count(name) != 0) return nullptr;
    auto it = functions.find(name);
    return it != functions.end() ? it->second : AddressOf(name);
  }

  static FakeNextLayer*& Current() {
    static FakeNextLayer* current = nullptr;
    return current;
  }

  static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance, const char* name) {
    return Current()->Resolve(name);
  }
  static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice, const char* name) {
    return Current()->Resolve(name);
  }

  FakeNextLayer() { Current() = this; }
  ~FakeNextLayer() { Current() = nullptr; }

 private:
  std::set<std::string> names_;
};

// A dispatchable object as the loader makes them: its first word is the dispatch pointer.
struct FakeDispatchable {
  void* dispatch;
  template <typename Handle>
  Handle As() {
    return reinterpret_cast<Handle>(this);
  }
};
