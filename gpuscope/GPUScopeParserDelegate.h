// Receives the decoded records of a GPU-scope chunk, in stream order, and the parser's errors. Every
// operation does nothing by default, so a delegate overrides only what it needs.
#pragma once

#include "gpuscope/GPUScopeTypes.h"

namespace GPUScopeAPI {

// The callbacks take the parser only by pointer, so this declaration is enough and the header need
// not include the parser's definition.
class GPUScopeParser;

// Several Tgl record names are aliases of the Dvx structs, so the method name, not the parameter
// type, tells the two streams apart. Records are valid only during the call: copy what must
// outlive it.
class GPUScopeParserDelegate {
 public:
  virtual ~GPUScopeParserDelegate() = default;

  virtual void ProcessDvxGpuScopeHeader(GPUScopeParser*, const DvxGpuScopeHeaderStruct*) {}
  virtual void ProcessDvxStage(GPUScopeParser*, const DvxGpuScopeStagePacketStruct*) {}
  virtual void ProcessDvxDrawcall(GPUScopeParser*, const DvxGpuScopeDrawcallPacketStruct*) {}
  virtual void ProcessDvxSurface(GPUScopeParser*, const DvxGpuScopeSurfacePacketStruct*) {}
  virtual void ProcessDvxProgram(GPUScopeParser*, const DvxGpuScopeProgramPacketStruct*) {}
  // This callback has no Tgl counterpart. The record holds just the marker number, while a data
  // packet pairs a marker with payload words.
  virtual void ProcessDvxMarker(GPUScopeParser*, const DvxGpuScopeMarkerPacketStruct*) {}
  virtual void ProcessDvxData(GPUScopeParser*, const DvxGpuScopeDataPacketStruct*) {}
  virtual void ProcessDvxRegData(GPUScopeParser*, const DvxGpuScopeRegDataPacketStruct*) {}

  virtual void ProcessTglGpuScopeHeader(GPUScopeParser*, const TglGpuScopeHeaderStruct*) {}
  virtual void ProcessTglStage(GPUScopeParser*, const TglGpuScopeStagePacketStruct*) {}
  virtual void ProcessTglDrawcall(GPUScopeParser*, const TglGpuScopeDrawcallPacketStruct*) {}
  virtual void ProcessTglSurface(GPUScopeParser*, const TglGpuScopeSurfacePacketStruct*) {}
  virtual void ProcessTglProgram(GPUScopeParser*, const TglGpuScopeProgramPacketStruct*) {}
  virtual void ProcessTglData(GPUScopeParser*, const TglGpuScopeDataPacketStruct*) {}
  virtual void ProcessTglRegData(GPUScopeParser*, const TglGpuScopeRegDataPacketStruct*) {}

  // Shared by both streams. The default drops the error silently, so override it to notice
  // failures.
  virtual void ProcessParserError(GPUScopeParser*, const GpuScopeParserErrorStruct*) {}
};

}  // namespace GPUScopeAPI
