// Names of the GPU-scope enumerations as printed in dumps and log lines: the enumerator's own name, or
// "Invalid" for a code outside the enumeration.
#pragma once

#include <string>

#include "gpuscope/GPUScopeTypes.h"

namespace GPUScopeAPI {

std::string to_string(DvxGpuScopeMarker code);
std::string to_string(DvxGpuScopeStage code);
std::string to_string(DvxGpuScopeDrawtype code);
std::string to_string(DvxGpuScopeEvent code);
std::string to_string(DvxRenderMode code);
std::string to_string(TglGpuScopeMarker code);
std::string to_string(TglGpuScopeStage code);
std::string to_string(TglGpuScopeDrawtype code);
std::string to_string(TglGpuScopeEvent code);
std::string to_string(TglRenderMode code);
const char* to_cstr(DvxGpuScopeDrawtype code);

}  // namespace GPUScopeAPI
