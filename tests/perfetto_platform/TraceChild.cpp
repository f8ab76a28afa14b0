// A traced process for the file-session tests: it initialises tracing (which starts the session the
// environment asks for), registers the toy data source, writes packets 1 to 3 and then ends as its
// argument says:
//   duration  wait until the session's duration has stopped it, write packet 4 (after the end), return
//   exit      return from main with the session still open
//   _exit     end at once, without exit handlers
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/perfetto/TraceService.h"
#include "tests/perfetto_platform/ToyDataSource.h"

using lumagrid::perfetto_test::StopMode;
using lumagrid::perfetto_test::ToyDataSource;
using lumagrid::perfetto_test::ToyLog;

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  ToyLog::Get().SetDefaultStopMode(StopMode::kFinishOnWriterThread);
  perfetto::TracingInitArgs args;
  args.backends = perfetto::kSystemBackend;
  perfetto::Tracing::Initialize(args);
  if (!ToyDataSource::RegisterToy()) return 65;
  lumagrid::platform::TraceService& service = lumagrid::platform::TraceService::Get();
  service.Sync();
  for (uint64_t timestamp = 1; timestamp <= 3; ++timestamp) ToyDataSource::WriteMarker(timestamp);

  const uint64_t kEnvironmentSession = 1;  // the first session of the process
  if (strcmp(argv[1], "duration") == 0) {
    if (!service.WaitForSessionEnd(kEnvironmentSession, std::chrono::seconds(10))) return 66;
    ToyDataSource::WriteMarker(4);
    return 0;
  }
  if (strcmp(argv[1], "exit") == 0) return 0;
  if (strcmp(argv[1], "_exit") == 0) _exit(0);
  return 64;
}
