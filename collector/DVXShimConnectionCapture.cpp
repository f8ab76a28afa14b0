// Capture buffers: appending GPU-scope reports, handing filled buffers to the profiler core, and
// replaying saved capture files as if a process had sent them.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "collector/CollectorLog.h"
#include "collector/DVXShimConnection.h"
#include "profiler/CoreUtils.h"

namespace TRV {

// Collects the GPU capture data of each connection, hands it over, and plays saved files back
// along the same path. Reports are appended to the active buffer, behind a capture header written
// whenever that buffer is empty. A scrape swaps the active and standby buffers and gives the
// caller the filled memory together with the lock that guards it. A saved file gets a record
// without a socket, and its tokens pass through ProcessToken on a thread of their own, ending in
// the same buffers and delegate calls as live ones.
CaptureHeader DVXShimConnection::MakeCaptureHeader(uint32_t pid, uint32_t marker) {
  timespec rt{}, mono{};
  clock_gettime(CLOCK_REALTIME, &rt);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  CaptureHeader h{};
  h.pid = pid;
  h.marker = marker;
  // Microseconds to add to a monotonic time to get wall-clock time. With a real time of 1000.5 s
  // and a monotonic time of 10.25 s this is 990 * 1000000 + 500000 - 250000 = 990250000.
  h.clockOffset = (static_cast<int64_t>(rt.tv_sec) - static_cast<int64_t>(mono.tv_sec)) * 1000000 +
                  rt.tv_nsec / 1000 - mono.tv_nsec / 1000;
  return h;
}

void DVXShimConnection::AppendCaptureData(AppConnectionData* c, const uint8_t* token, uint32_t length) {
  const uint32_t pid = c->pid.load();
  std::lock_guard<std::mutex> lock(c->activeBufferMutex);
  CPacketBuffer& active = *c->activeCaptureBuffer;
  // The buffer filling now and the one handed out share the process's bound; a buffer only grows here,
  // so its storage never passes half of it.
  active.SetCapacityLimit(CaptureDataBoundBytes() / 2);
  const bool fresh = active.UnreadSize() == 0;
  if (!active.Fits(uint64_t{length} + (fresh ? sizeof(CaptureHeader) : 0))) {
    c->captureDrops.Add(length);
    return;
  }
  if (fresh) {
    CaptureHeader h;
    if (c->replayHeader) {
      // A replay keeps the file's own marker and clock: its data was not captured now.
      h = *c->replayHeader;
      h.pid = pid;
    } else {
      h = MakeCaptureHeader(pid, c->peerIsVulkanLayer.load() ? CAPTURE_HEADER_MARKER_VULKAN : 0);
    }
    if (!active.AppendChunk(&h, sizeof(h))) return;
  }
  if (!active.AppendChunk(token, length)) {
    COLLECTOR_LOG(LogLevelError, "[pid:%u] Out of memory; a %u byte GPUScopeAPI buffer was dropped.", pid, length);
    return;
  }
  delegate->OnGpuScopeAPIBufferReceived(pid);
}

bool DVXShimConnection::ScrapeThenFlushCaptureBuffer(uint32_t pid, DvxScopeBufferData* out) {
  std::lock_guard<std::recursive_mutex> tables(connectionMutex);
  AppConnectionData* c = FindConnection(pid);
  if (c == nullptr || !c->processInfo) return true;
  if (out != nullptr && out->lock.owns_lock() && out->lock.mutex() == &c->standbyBufferMutex) {
    out->lock.unlock();  // the caller's previous hand-off of this very buffer
  }
  std::unique_lock<std::mutex> active(c->activeBufferMutex, std::defer_lock);
  std::unique_lock<std::mutex> standby(c->standbyBufferMutex, std::defer_lock);
  std::lock(active, standby);
  // With no capture running this is the capture's final retrieval (or one before a capture starts):
  // what it dropped is said now, in case its end confirmation never comes.
  if ((c->captureFlags.load() & 1u) == 0) c->captureDrops.ReportAndReset(pid);
  SetCaptureBufferState(c, FILLING);
  const uint32_t n = c->activeCaptureBuffer->UnreadSize();
  if (out != nullptr) {
    out->size = n;
    if (n > 0) {
      std::swap(c->activeCaptureBuffer, c->standbyCaptureBuffer);
      out->data = reinterpret_cast<char*>(c->standbyCaptureBuffer->ReadPointer());
      if (out->lock.owns_lock()) out->lock.unlock();
      out->lock = std::unique_lock<std::mutex>(*standby.release(), std::adopt_lock);
    } else {
      out->data = nullptr;
    }
  }
  c->activeCaptureBuffer->Initialize();
  return n > 0;
}

bool DVXShimConnection::ScrapeThenFlushVulkanAPITraceData(
    uint32_t pid, std::unordered_map<uint64_t, std::vector<VulkanAPITracePacket>>& out) {
  std::lock_guard<std::recursive_mutex> tables(connectionMutex);
  AppConnectionData* c = FindConnection(pid);
  if (c == nullptr) return false;
  if (!c->processInfo) return true;
  std::lock_guard<std::mutex> lock(c->vulkanMutex);
  c->vulkanSubmits.TakeAll(out);
  return true;
}

namespace {
// A replayed file feeds its tokens at about the pace of a live peer.
constexpr std::chrono::milliseconds kReplayTokenPause{10};

// The size of a seekable file, leaving it where it was read; -1 when it cannot tell (a pipe).
long long FileSize(FILE* file) {
  const long at = std::ftell(file);
  if (at < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  if (std::fseek(file, at, SEEK_SET) != 0) return -1;
  return end;
}

bool ReadInto(CPacketBuffer& buffer, FILE* file, uint32_t n) {
  if (n == 0) return true;
  uint8_t* at = buffer.Lock(n);
  if (at == nullptr) return false;
  const size_t got = std::fread(at, 1, n, file);
  // A short read commits 0 bytes, so a partial header or token never counts as unread data.
  buffer.Unlock(got == n ? n : 0);
  return got == n;
}
}  // namespace

bool DVXShimConnection::LoadSavedCapture(const std::string& path, const std::string& name,
                                         std::function<void(const std::string&)> done) {
  return StartReplay(path, name, std::move(done), true);
}

bool DVXShimConnection::ReplaySavedCapture(const std::string& path, const std::string& name) {
  return StartReplay(path, name, nullptr, false);
}

bool DVXShimConnection::StartReplay(const std::string& path, const std::string& name,
                                    std::function<void(const std::string&)> done, bool ownThread) {
  FILE* file = CoreUtils::FOpen(path.c_str(), "rb");
  if (file == nullptr) {
    COLLECTOR_LOG(LogLevelError, "Could not open capture file '%s'", path.c_str());
    return false;
  }
  AppConnectionData* c = InsertRecord(-1, nullptr);
  if (!ReadInto(*c->receiveBuffer, file, sizeof(CaptureHeader))) {
    COLLECTOR_LOG(LogLevelError, "Failed to read the capture header from capture file '%s'", path.c_str());
    std::fclose(file);
    DeleteRecord(c);
    return false;
  }
  const CaptureHeader fileHeader = TStreamLoad<CaptureHeader>(c->receiveBuffer->ReadPointer());
  c->replayPath = path;
  c->replayHeader = fileHeader;

  uint8_t token[sizeof(TSTREAMHeader) + sizeof(TSTREAMShimProcessPayload)] = {};
  const TSTREAMHeader header{TSTREAM_SHIM_INFO_PROCESS, sizeof(TSTREAMShimProcessPayload), 0};
  TSTREAMShimProcessPayload process{};
  process.processId = fileHeader.pid;
  std::strncpy(process.processName, path.c_str(), sizeof(process.processName) - 1);
  std::strncpy(process.detail, name.c_str(), sizeof(process.detail) - 1);
  std::memcpy(token, &header, sizeof(header));
  std::memcpy(token + sizeof(header), &process, sizeof(process));
  ProcessToken(c, token, sizeof(token));

  {
    std::lock_guard<std::mutex> lock(c->activeBufferMutex);
    c->activeCaptureBuffer->AppendChunk(c->receiveBuffer->ReadPointer(), sizeof(CaptureHeader));
  }
  c->receiveBuffer->Free(sizeof(CaptureHeader));
  if (!ownThread) {
    ReplayThread(c, path, std::move(done), file, std::chrono::milliseconds(0));
    return true;
  }
  // Under connectionMutex: the thread may end at once, and whoever joins it takes that mutex first.
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  c->appConnThread =
      std::thread(&DVXShimConnection::ReplayThread, this, c, path, std::move(done), file, kReplayTokenPause);
  return true;
}

void DVXShimConnection::ReplayThread(AppConnectionData* c, std::string path,
                                     std::function<void(const std::string&)> done, FILE* file,
                                     std::chrono::milliseconds pause) {
  CPacketBuffer& in = *c->receiveBuffer;
  in.Initialize();
  const long long fileSize = FileSize(file);
  while (c->dvxConnectionState.load() != DVXDisconnected && !c->stop.load() && !std::feof(file)) {
    if (!ReadInto(in, file, sizeof(TSTREAMHeader))) {
      if (!std::feof(file) || in.UnreadSize() != 0 || std::ferror(file)) {
        COLLECTOR_LOG(LogLevelError, "Failed to read a TSTREAMHeader from capture file '%s', aborting the file load.",
                      path.c_str());
      }
      break;
    }
    const uint32_t size = TStreamLoad<TSTREAMHeader>(in.ReadPointer()).size;
    // A length the file cannot hold is refused before any room is made for it.
    const long long left = fileSize < 0 ? -1 : fileSize - std::ftell(file);
    if (size > kMaxTokenBytes - sizeof(TSTREAMHeader) || (left >= 0 && size > left) || !ReadInto(in, file, size)) {
      COLLECTOR_LOG(LogLevelError, "Failed to read a %u byte token from capture file '%s', aborting the file load.",
                    size, path.c_str());
      break;
    }
    ProcessToken(c, in.ReadPointer(), size + static_cast<uint32_t>(sizeof(TSTREAMHeader)));
    in.Initialize();
    std::this_thread::sleep_for(pause);
  }
  std::fclose(file);
  SetCaptureBufferState(c, CAPTURED);
  delegate->OnGpuScopeAPICaptureFinished(c->pid.load());
  if (done) done(path);
  if (c->stop.load()) return;
  Disconnect(c);
  MarkFinished(c);
}

}  // namespace TRV
