// Where the kernel's sysfs and debugfs nodes are opened. Code names the real absolute path
// ("/sys/class/kvsl/kvsl-3d0/gpuclk") and opens FsPath() of it; tests point the root at a temporary
// directory that mirrors the nodes they need. The default root is empty: the real path is opened.
#pragma once

#include <string>

namespace lumagrid::platform {

// The path to open for a real absolute path: the root followed by the path.
std::string FsPath(const char* real_path);
// Sets the root ("" restores the real paths); a trailing '/' is dropped.
void SetFsRoot(const std::string& root);
std::string GetFsRoot();

}  // namespace lumagrid::platform
