// Turns one capture buffer of GPU-scope reports (a CaptureHeader, then whole report tokens) into
// TraceData: per context, surfaces, stages, drawcalls and bins, with GPU ticks converted to CPU time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "collector/MetricValueCalculator.h"
#include "collector/TraceData.h"
#include "gpuscope/GPUScopeTypes.h"

namespace TRV {

struct GPUTraceProcessorOptions {
  bool process = true;      // false: the GL ES path also dumps every chunk
  bool dumpBinary = false;  // binary dump files
  bool dumpCSV = false;     // text dump files, one line per record
  bool useDrawID = true;    // match drawcalls by draw id in GL ES streams of version 15 and later
  bool mergeStages = true;  // merge a stored stage into the previous stage of its surface
  std::string dumpDirectory;
};

class GPUTraceProcessor {
 public:
  GPUTraceProcessor(MetricValueCalculator& metricAPI, const std::string& gpuModel,
                    const GPUTraceProcessorOptions& options);
  ~GPUTraceProcessor();
  GPUTraceProcessor(const GPUTraceProcessor&) = delete;
  GPUTraceProcessor& operator=(const GPUTraceProcessor&) = delete;

  // data points at the CaptureHeader and size counts every byte. Adds the buffer's records to out.
  // False for null data, a buffer shorter than its header, a stream kind other than Dvx or Tgl, or when
  // no parser can be made; true otherwise, also when chunks failed to parse.
  bool ProcessData(const std::vector<GPUGLMetric*>& activeMetrics, GPUScopeAPI::GPUScopeAPIType apiType, char* data,
                   size_t size, TraceData& out);

  class Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace TRV
