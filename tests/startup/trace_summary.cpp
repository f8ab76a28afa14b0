// lumagrid_trace_summary [--require-render-stages] [--require-queue-submits] [--require-service-fields]
//                        TRACE-FILE
// Prints the packet counts of a trace by kind; exits 1 when the file is not a trace, a required kind of
// event is missing or (--require-service-fields) what the tracing service adds is missing or wrong,
// 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/startup/TraceSummary.h"

int main(int argc, char** argv) {
  bool needStages = false;
  bool needSubmits = false;
  bool needServiceFields = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--require-render-stages") == 0) {
      needStages = true;
    } else if (strcmp(argv[i], "--require-queue-submits") == 0) {
      needSubmits = true;
    } else if (strcmp(argv[i], "--require-service-fields") == 0) {
      needServiceFields = true;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    fprintf(stderr,
            "usage: %s [--require-render-stages] [--require-queue-submits] [--require-service-fields] TRACE-FILE\n",
            argv[0]);
    return 2;
  }
  const auto summary = lumagrid::startup::SummarizeTraceFile(path);
  if (!summary) {
    fprintf(stderr, "%s: %s is missing or not a well-formed trace\n", argv[0], path);
    return 1;
  }
  printf("%s", lumagrid::startup::FormatSummary(*summary).c_str());
  int status = 0;
  if (needStages && summary->renderStageEvents == 0) {
    fprintf(stderr, "%s: no render-stage event in %s\n", argv[0], path);
    status = 1;
  }
  if (needSubmits && summary->queueSubmitEvents == 0) {
    fprintf(stderr, "%s: no queue-submit event in %s\n", argv[0], path);
    status = 1;
  }
  if (needServiceFields) {
    const std::string problem = lumagrid::startup::ServiceFieldProblem(*summary);
    if (!problem.empty()) {
      fprintf(stderr, "%s: %s: %s\n", argv[0], path, problem.c_str());
      status = 1;
    }
  }
  return status;
}
