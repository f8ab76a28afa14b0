// A delegate that writes one text line per decoded GPU-scope record, for the trace processor's dumps.
#pragma once

#include <fstream>
#include <string>

#include "gpuscope/GPUScopeParserDelegate.h"

namespace GPUScopeAPI {

// Turns parser callbacks into text: a decoded record arrives at the Process method for its type,
// and the output goes through the one stream in file_. OpenFile must come before the parse and
// Close after it, as GPUScopeParser's DumpToFile does, with this object set as the parser's
// delegate in between. Parser errors arrive through the same interface, so they reach this object
// in sequence with the records.
class DumpScopeDataCallback : public GPUScopeParserDelegate {
 public:
  // mode: std::ios::out (create or truncate) or std::ios::out | std::ios::app (create or append).
  bool OpenFile(const std::string& path, std::ios::openmode mode);
  // The stream's destructor would also close the file; closing here flushes buffered lines before
  // the object goes away.
  void Close() { file_.close(); }

  void ProcessDvxGpuScopeHeader(GPUScopeParser*, const DvxGpuScopeHeaderStruct*) override;
  void ProcessDvxStage(GPUScopeParser*, const DvxGpuScopeStagePacketStruct*) override;
  void ProcessDvxDrawcall(GPUScopeParser*, const DvxGpuScopeDrawcallPacketStruct*) override;
  void ProcessDvxSurface(GPUScopeParser*, const DvxGpuScopeSurfacePacketStruct*) override;
  void ProcessDvxProgram(GPUScopeParser*, const DvxGpuScopeProgramPacketStruct*) override;
  void ProcessDvxMarker(GPUScopeParser*, const DvxGpuScopeMarkerPacketStruct*) override;
  void ProcessDvxData(GPUScopeParser*, const DvxGpuScopeDataPacketStruct*) override;
  // Register data leaves no trace in the dump for either stream kind.
  void ProcessDvxRegData(GPUScopeParser*, const DvxGpuScopeRegDataPacketStruct*) override {}
  void ProcessTglGpuScopeHeader(GPUScopeParser*, const TglGpuScopeHeaderStruct*) override;
  void ProcessTglStage(GPUScopeParser*, const TglGpuScopeStagePacketStruct*) override;
  void ProcessTglDrawcall(GPUScopeParser*, const TglGpuScopeDrawcallPacketStruct*) override;
  void ProcessTglSurface(GPUScopeParser*, const TglGpuScopeSurfacePacketStruct*) override;
  void ProcessTglProgram(GPUScopeParser*, const TglGpuScopeProgramPacketStruct*) override;
  void ProcessTglData(GPUScopeParser*, const TglGpuScopeDataPacketStruct*) override;
  void ProcessTglRegData(GPUScopeParser*, const TglGpuScopeRegDataPacketStruct*) override {}
  void ProcessParserError(GPUScopeParser*, const GpuScopeParserErrorStruct*) override;

 private:
  void WriteLine(const std::string& line);
  std::ofstream file_;
};

}  // namespace GPUScopeAPI
