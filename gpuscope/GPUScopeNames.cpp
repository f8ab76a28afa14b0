/*
 * Maps numeric enumeration codes to their enumerators' names through one constant table per
 * enumeration, indexed by the code itself. The conversion functions only pick a table; NameOf does
 * the bounds and gap checks for them, so a code cannot read outside a table or yield a null
 * pointer. The two stream kinds have separate tables because their numbering differs: marker 4 is
 * DvxGpuScopeMarkerCmdFlush in one and TglGpuScopeMarkerTimeSync in the other. The order of a
 * table is the mapping, so an entry inserted or removed renames the codes after it.
 */
#include "gpuscope/GPUScopeNames.h"

#include <cstddef>
#include <cstdint>

namespace GPUScopeAPI {
namespace {

const char kInvalid[] = "Invalid";

// Null entries are codes without an enumerator.
const char* const kDvxMarkers[] = {
    "DvxGpuScopeMarkerNone",          "DvxGpuScopeMarkerNewFrame",     "DvxGpuScopeMarkerNewBin",
    "DvxGpuScopeMarkerPartialSubmit", "DvxGpuScopeMarkerCmdFlush",     "DvxGpuScopeMarkerTimeSync",
    "DvxGpuScopeMarkerUser",          "DvxGpuScopeMarkerTimeStampIB1", "DvxGpuScopeMarkerTimeSyncCP",
    "DvxGpuScopeMarkerTimeSyncKtime",
};
// Codes 0 to 7 mean the same as in kTglStages; from 8 on the two part, with Bucket here and Queue
// there.
const char* const kDvxStages[] = {
    "DvxGpuScopeStageNone",
    "DvxGpuScopeStageVizPass",
    "DvxGpuScopeStageGmemLoadColor",
    "DvxGpuScopeStageRender",
    "DvxGpuScopeStageGmemStoreColor",
    "DvxGpuScopeStageBlit",
    "DvxGpuScopeStageIB1",
    "DvxGpuScopeStagePreempt",
    "DvxGpuScopeStageBucket",
    "DvxGpuScopeStageGmemLoadDepthStencil",
    "DvxGpuScopeStageGmemStoreDepthStencil",
    "DvxGpuScopeStageAsyncCompute",
};
// Code 4 is a gap that must keep its null, or Blit (5) and the names after it would shift down by
// one. The Tgl table has no gap, so there Blit is 4.
const char* const kDvxDrawtypes[] = {
    "DvxGpuScopeDrawtypeNone",     "DvxGpuScopeDrawtypeDraw",     "DvxGpuScopeDrawtypeClear",
    "DvxGpuScopeDrawtypeBegin",    nullptr,                       "DvxGpuScopeDrawtypeBlit",
    "DvxGpuScopeDrawtypeDispatch", "DvxGpuScopeDrawtypeRBClear",  "DvxGpuScopeDrawtypeClearOnResolve",
    "DvxGpuScopeDrawtypeInstancedDraw",
};
const char* const kDvxEvents[] = {"DvxGpuScopeEventNone", "DvxGpuScopeEventHeader", "DvxGpuScopeEventFooter"};
const char* const kDvxRenderModes[] = {"DvxRenderModeDirect", "DvxRenderModeHwVizBinning", "DvxRenderModeBinning",
                                       "DvxRenderModeDefault"};
const char* const kTglMarkers[] = {
    "TglGpuScopeMarkerNone",       "TglGpuScopeMarkerNewFrame",     "TglGpuScopeMarkerNewBin",
    "TglGpuScopeMarkerCmdFlush",   "TglGpuScopeMarkerTimeSync",     "TglGpuScopeMarkerTimeSyncCP",
    "TglGpuScopeMarkerTimeStampIB1", "TglGpuScopeMarkerTimeSyncKtime",
};
const char* const kTglStages[] = {
    "TglGpuScopeStageNone",        "TglGpuScopeStageVizPass",      "TglGpuScopeStageGmemLoadColor",
    "TglGpuScopeStageRender",      "TglGpuScopeStageGmemStoreColor", "TglGpuScopeStageBlit",
    "TglGpuScopeStageIB1",         "TglGpuScopeStagePreempt",      "TglGpuScopeStageQueue",
    "TglGpuScopeStageRenderClear", "TglGpuScopeStageWorkload",     "TglGpuScopeStageDispatch",
    "TglGpuScopeStageGmemLoadDS",  "TglGpuScopeStageGmemStoreDS",  "TglGpuScopeStageGmemLoadInput",
};
const char* const kTglDrawtypes[] = {
    "TglGpuScopeDrawtypeNone",     "TglGpuScopeDrawtypeDraw",    "TglGpuScopeDrawtypeClear",
    "TglGpuScopeDrawtypeBegin",    "TglGpuScopeDrawtypeBlit",    "TglGpuScopeDrawtypeDispatch",
    "TglGpuScopeDrawtypeRBClear",  "TglGpuScopeDrawtypeClearOnResolve", "TglGpuScopeDrawtypeInstancedDraw",
};
const char* const kTglEvents[] = {"TglGpuScopeEventNone", "TglGpuScopeEventHeader", "TglGpuScopeEventFooter"};
const char* const kTglRenderModes[] = {"TglRenderModeDirect", "TglRenderModeHwVizBinning", "TglRenderModeBinning"};

// Codes are taken as signed 32-bit values, so a negative code is out of range like a large one.
template <size_t N>
const char* NameOf(const char* const (&names)[N], uint32_t code) {
  const auto index = static_cast<int32_t>(code);
  // For kDvxEvents N is 3: code 2 gives DvxGpuScopeEventFooter, code 3 gives Invalid, and
  // 0xFFFFFFFF becomes -1 and stops at the first test. The null test must come last, since it
  // reads the table.
  if (index < 0 || static_cast<size_t>(index) >= N || names[index] == nullptr) return kInvalid;
  return names[index];
}

}  // namespace

// A std::string cannot be built from a null pointer, so these overloads rely on NameOf returning
// kInvalid instead.
std::string to_string(DvxGpuScopeMarker code) { return NameOf(kDvxMarkers, code); }
std::string to_string(DvxGpuScopeStage code) { return NameOf(kDvxStages, code); }
std::string to_string(DvxGpuScopeDrawtype code) { return NameOf(kDvxDrawtypes, code); }
std::string to_string(DvxGpuScopeEvent code) { return NameOf(kDvxEvents, code); }
std::string to_string(DvxRenderMode code) { return NameOf(kDvxRenderModes, code); }
std::string to_string(TglGpuScopeMarker code) { return NameOf(kTglMarkers, code); }
std::string to_string(TglGpuScopeStage code) { return NameOf(kTglStages, code); }
std::string to_string(TglGpuScopeDrawtype code) { return NameOf(kTglDrawtypes, code); }
std::string to_string(TglGpuScopeEvent code) { return NameOf(kTglEvents, code); }
std::string to_string(TglRenderMode code) { return NameOf(kTglRenderModes, code); }
// Points at static storage, so the caller frees nothing and the pointer stays valid; no
// std::string is built.
const char* to_cstr(DvxGpuScopeDrawtype code) { return NameOf(kDvxDrawtypes, code); }

}  // namespace GPUScopeAPI
