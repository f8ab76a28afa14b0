#include "platform/FsRoot.h"

#include <mutex>

namespace lumagrid::platform {
namespace {

// Never destroyed: readers on worker threads may still open nodes at exit.
struct RootState {
  std::mutex mutex;
  std::string root;
};

RootState& State() {
  static RootState* state = new RootState;
  return *state;
}

}  // namespace

std::string FsPath(const char* real_path) {
  std::string path = GetFsRoot();
  if (real_path != nullptr) path += real_path;
  return path;
}

void SetFsRoot(const std::string& root) {
  std::string trimmed = root;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::lock_guard<std::mutex> lock(State().mutex);
  State().root = trimmed;
}

std::string GetFsRoot() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().root;
}

}  // namespace lumagrid::platform
