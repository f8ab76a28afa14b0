// What the collector does with each received token, how it sends tokens, and capture control.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "collector/CollectorLog.h"
#include "collector/DVXShimConnection.h"

namespace TRV {
namespace {

// Turns tokens from a peer into delegate calls and connection state, and sends the control tokens
// that start and stop metrics and captures. ProcessToken is the entry for incoming data: it limits
// the payload to the bytes at hand, then handles the token itself or passes it to a helper.
// Outgoing requests go through SendControl, or straight to SendTSTREAMToken when the connection is
// already known. Process records, activity counts and the pid table are shared between the two
// directions and guarded by connectionMutex. A connection can be addressed by pid only after
// Identify has entered it in that table.
constexpr uint32_t kVkQueueSubmitRecord = 0x0B050013u;
// Bytes before the array of command buffer handles; the number of handles is itself stored inside
// this part, at the offset below.
constexpr uint32_t kQueueSubmitFixedPart = 96;
constexpr uint32_t kQueueSubmitCountOffset = 64;
constexpr uint32_t kUpdatableShimCapability = 0x09020014u;
// Three seconds: activity reports further apart than this are not compared by their counts alone.
constexpr uint64_t kSnapshotWindowMicros = 3000000;

// Reads a field when it lies wholly inside the payload; otherwise the field reads as 0.
template <typename T>
T FieldOr0(const uint8_t* payload, uint32_t size, uint64_t offset) {
  T value{};
  TStreamReadField(payload, size, offset, &value);
  return value;
}

// Copies `available` bytes of a peer's string (at most 127) into a name field, always NUL-terminated.
void CopyName(char (&to)[TSTREAM_PROCESS_NAME_SIZE], const void* from, uint64_t available) {
  // Clearing the whole field keeps stale bytes out of the record. With 200 bytes available, 127
  // are copied and the last byte stays NUL.
  std::memset(to, 0, sizeof(to));
  const uint64_t n = available < sizeof(to) - 1 ? available : sizeof(to) - 1;
  if (from != nullptr && n > 0) std::memcpy(to, from, n);
  to[sizeof(to) - 1] = '\0';
}

}  // namespace

// Builds header and payload as one block in the shared send buffer and writes it out before
// returning, so callers may pass payloads from their own stack. The mutex is held throughout,
// which keeps tokens from different threads from mixing in the buffer or on the socket. Returns
// true only when the last byte has been handed to the socket.
bool DVXShimConnection::SendTSTREAMToken(AppConnectionData* c, uint32_t instance, uint32_t id, uint32_t size,
                                         const void* payload) {
  if (c == nullptr) return false;
  std::lock_guard<std::mutex> lock(c->sendMutex);
  COLLECTOR_LOG(LogLevelDebug, "[pid:%u] Sending TSTREAM Token 0x%0X", c->pid.load(), id);
  // A header must never promise bytes that do not follow, or the peer reads out of step.
  if (payload == nullptr) size = 0;
  const TSTREAMHeader header{id, size, instance};
  CPacketBuffer& out = *c->sendBuffer;
  out.Initialize();
  if (!out.AppendChunk(&header, sizeof(header)) || !out.AppendChunk(payload, size)) return false;
  const int fd = c->socketFd.load();
  if (fd == -1) return false;
  uint64_t sent = 0;
  // send may accept only part of the block. If it takes 20 of 32 bytes, the next round sends the
  // remaining 12 from offset 20.
  while (sent < out.UnreadSize()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the process.
    const ssize_t r = send(fd, out.ReadPointer() + sent, out.UnreadSize() - sent, MSG_NOSIGNAL);
    // An interrupted call has sent nothing, so it is repeated and not counted as a failure.
    if (r < 0 && errno == EINTR) continue;
    if (r < 1) return false;
    sent += static_cast<uint64_t>(r);
  }
  return true;
}

// Call with connectionMutex held, since Identify changes this map on other threads. Returns null
// for a pid that has not been entered.
DVXShimConnection::AppConnectionData* DVXShimConnection::FindConnection(uint32_t pid) {
  auto it = connectionsByPid.find(pid);
  return it == connectionsByPid.end() ? nullptr : it->second;
}

// Runs fn for one connection, or for every identified one when pid is 0; an unknown pid does
// nothing. fn runs under connectionMutex and must not add or remove entries of connectionsByPid,
// which is being iterated. The mutex is recursive, so BeginCapture and EndCapture can get here
// while they hold it.
template <typename Fn>
void DVXShimConnection::ForEachTarget(uint32_t pid, Fn&& fn) {
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  if (pid != 0) {
    if (AppConnectionData* c = FindConnection(pid)) fn(c);
    return;
  }
  for (auto& entry : connectionsByPid) fn(entry.second);
}

// Send results are dropped, so callers do not learn whether a peer got the token. With pid 0 one
// failed send does not keep the others from getting theirs.
void DVXShimConnection::SendControl(uint32_t pid, uint32_t instance, uint32_t id, uint32_t size,
                                    const void* payload) {
  ForEachTarget(pid, [&](AppConnectionData* c) { SendTSTREAMToken(c, instance, id, size, payload); });
}

void DVXShimConnection::EnableGpuScopeCounter(uint32_t pid, uint32_t group, uint32_t counter, bool enable) {
  TSTREAMGpuScopeCounterPayload p{};
  p.enable = enable ? 1 : 0;
  p.group = group;
  p.countable = counter;
  SendControl(pid, 1, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, sizeof(p), &p);
}

void DVXShimConnection::StartPeriodicMetrics(uint32_t pid, bool start) {
  // The stop token has no payload; only the start token carries settings.
  if (!start) return SendControl(pid, 0, TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_STOP, 0, nullptr);
  TSTREAMPeriodicMetricsStartPayload p{};
  p.period = 50;
  SendControl(pid, 0, TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_START, sizeof(p), &p);
}

void DVXShimConnection::StartRendercallMetrics(uint32_t pid, bool start) {
  if (!start) return SendControl(pid, 0, TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_STOP, 0, nullptr);
  TSTREAMRendercallMetricsStartPayload p{};
  SendControl(pid, 0, TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_START, sizeof(p), &p);
}

namespace {
// The trace and realtime requests differ only in counterKind, so both are built here. The payload
// states its own size in its first assigned field, and fields not set here stay zero.
TSTREAMHwCounterEnablePayload HwCounter(uint32_t kind, uint32_t group, uint32_t countable, bool enable) {
  TSTREAMHwCounterEnablePayload p{};
  p.size = sizeof(p);
  p.word1 = 1;
  p.counterKind = kind;
  p.enable = enable ? 1 : 0;
  p.group = group;
  p.countable = countable;
  return p;
}
}  // namespace

void DVXShimConnection::EnableTraceHWCounterTAVO(uint32_t pid, uint32_t group, uint32_t countable, bool enable) {
  const auto p = HwCounter(TSTREAM_COUNTER_KIND_TRACE, group, countable, enable);
  SendControl(pid, 1, TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE, sizeof(p), &p);
}

// ProcessCounterValue forwards only values marked with the realtime kind, so values that come back
// marked as trace never reach the metric delegate.
void DVXShimConnection::EnableRealtimeHWCounterTAVO(uint32_t pid, uint32_t group, uint32_t countable, bool enable) {
  const auto p = HwCounter(TSTREAM_COUNTER_KIND_REALTIME, group, countable, enable);
  SendControl(pid, 1, TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE, sizeof(p), &p);
}

// The same token id is used both ways: sent here it switches the report on or off, received in
// ProcessToken it carries a measured rate.
void DVXShimConnection::EnableFrameRateReport(uint32_t pid, bool enable) {
  TSTREAMFrameRateEnablePayload p{};
  p.enable = enable ? 1 : 0;
  SendControl(pid, 1, TSTREAM_EGL_TXPROFILER_FRAME_RATE, sizeof(p), &p);
}

// Works in two passes. The first lets the contexts vote on whether buffer swaps mark their frames;
// the second keeps the best record so far and compares each further one with it. The map is walked
// in ascending instance order, and a full tie keeps the earlier record.
uint32_t DVXShimConnection::ChooseSnapshotContext(const std::map<uint32_t, DvxClientActivityCounts>& activity,
                                                  bool verbose) {
  uint32_t swapDelimited = 0;
  uint32_t otherDelimited = 0;
  for (const auto& [instance, r] : activity) {
    if (r.delimiterCount == 0) continue;
    // A context votes for swaps when they account for all its delimiters: 118 window and 2
    // offscreen swaps with 120 delimiters do, 60 swaps with 30 delimiters do not. Contexts without
    // delimiters have no vote.
    if (r.delimiterCount == r.windowSwapCount + r.offscreenSwapCount) {
      ++swapDelimited;
    } else {
      ++otherDelimited;
    }
  }
  // A tie prefers swaps, and so does the case where no context voted.
  const bool preferSwap = swapDelimited >= otherDelimited;
  if (verbose) {
    COLLECTOR_LOG(LogLevelInfo, "Comparing Activities (preferSwapBufferDelimiter:%s)", preferSwap ? "true" : "false");
  }

  uint32_t chosen = 0;
  uint32_t bestWnd = 0, bestOff = 0, bestDelim = 0;
  uint64_t bestActivity = 0, bestTime = 0;
  for (const auto& [instance, r] : activity) {
    if (verbose) {
      COLLECTOR_LOG(LogLevelInfo, "Comparing Activities (inst:%u, act:%llu, wnd:%u, off:%u, delim:%u, time:%llu)",
                    instance, static_cast<unsigned long long>(r.activityCount), r.windowSwapCount,
                    r.offscreenSwapCount, r.delimiterCount, static_cast<unsigned long long>(r.reportTime));
    }
    const char* why = nullptr;
    bool wins = false;
    if (chosen == 0) {
      wins = true;
      why = "Choosing %u, first)";
    } else if (r.reportTime < bestTime && bestTime - r.reportTime > kSnapshotWindowMicros) {
      if (verbose) COLLECTOR_LOG(LogLevelInfo, "Skipping %u, not recent enough)", instance);
      continue;
    } else {
      // The first level at which the two differ decides.
      struct Level {
        bool used;
        uint64_t mine, best;
        const char* line;
      };
      // The order of the entries is their priority. While swaps are preferred, a record with 90
      // window swaps loses to a best of 100 even if its delimiter count is far higher, because
      // later levels are never reached.
      const Level levels[] = {
          {preferSwap, r.windowSwapCount, bestWnd, "Choosing %u, higher window swap count)"},
          {preferSwap, r.offscreenSwapCount, bestOff, "Choosing %u, higher offscreen swap count)"},
          {true, r.delimiterCount, bestDelim, "Choosing %u, higher delimiter count)"},
          {true, r.activityCount, bestActivity, "Choosing %u, higher activity count)"},
          {true, r.reportTime, bestTime, "Choosing %u, more recent)"},
      };
      for (const Level& l : levels) {
        if (!l.used || l.mine == l.best) continue;
        wins = l.mine > l.best;
        if (wins) why = l.line;
        break;
      }
      // The counterpart of the skip above: a record that lost on its counts still wins when it is
      // more than three seconds newer, so a context that has gone quiet does not stay chosen for
      // its old totals.
      if (!wins && r.reportTime > bestTime && r.reportTime - bestTime > kSnapshotWindowMicros) {
        wins = true;
        why = "Choosing %u, > 3sec more recent)";
      }
    }
    if (!wins) continue;
    // `why` is used as the format string, so every reason text must contain exactly one %u for the
    // instance.
    if (verbose) COLLECTOR_LOG(LogLevelInfo, why, instance);
    chosen = instance;
    bestDelim = r.delimiterCount;
    bestTime = r.reportTime;
    bestActivity = r.activityCount;
    // The swap counts are needed only while swaps are preferred; otherwise their two levels are
    // switched off and the values stay 0 unread.
    if (preferSwap) {
      bestWnd = r.windowSwapCount;
      bestOff = r.offscreenSwapCount;
    }
  }
  return chosen;
}

void DVXShimConnection::BeginCapture(uint32_t pid, uint32_t flags, uint32_t mode, bool verbose) {
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  AppConnectionData* c = FindConnection(pid);
  if (c == nullptr) {
    COLLECTOR_LOG(LogLevelError, "Cannot start a capture for process id %d as there is no connection to that process.",
                  static_cast<int>(pid));
    return;
  }
  if ((flags & 2u) != 0 && c->processInfo) {
    c->traxFileReceived = false;
    c->screenshotReceived = false;
    const uint32_t context = ChooseSnapshotContext(c->activity, verbose);
    if (verbose) COLLECTOR_LOG(LogLevelInfo, "Starting TRAX Capture (process:%u, context:%u)", pid, context);
    TSTREAMCtxSnapshotEnablePayload enable{};
    enable.enable = 1;
    TSTREAMSnapshotRequestPayload request{};
    request.size = sizeof(request);
    request.word1 = 1;
    request.word2 = 1;
    SendTSTREAMToken(c, context, TSTREAM_CTX_TXPROFILER_SNAPSHOT_PREPARE, 0, nullptr);
    SendTSTREAMToken(c, context, TSTREAM_CTX_TXPROFILER_SNAPSHOT_ENABLE, sizeof(enable), &enable);
    SendTSTREAMToken(c, context, TSTREAM_SHIM_TXPROFILER_SNAPSHOT_REQUEST, sizeof(request), &request);
    SendTSTREAMToken(c, pid, TSTREAM_TGC_TXPROFILER_SNAPSHOT_START, sizeof(request), &request);
    StartRendercallMetrics(pid, true);
    c->captureFlags |= 2u;
  }
  if ((flags & 1u) != 0) {
    EnableGpuScopeCounter(pid, 0, 0, true);
    EnableGpuScopeCounter(pid, 27, 0, true);
    // Nothing an earlier capture left reaches this one.
    ScrapeThenFlushCaptureBuffer(pid, nullptr);
    {
      std::lock_guard<std::mutex> drops(c->activeBufferMutex);
      c->captureDrops.ReportAndReset(pid);
    }
    {
      std::lock_guard<std::mutex> submits(c->vulkanMutex);
      c->vulkanSubmits.Clear();
    }
    if (c->peerIsVulkanLayer.load()) {
      if (mode == TSTREAM_GPU_SCOPE_MODE_RENDER_STAGES) mode = TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES;
      else if (mode == TSTREAM_GPU_SCOPE_MODE_DRAWCALLS) mode = TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS;
    }
    TSTREAMGpuScopeApiEnablePayload p{};
    p.size = sizeof(p);
    p.mode = mode;
    SendTSTREAMToken(c, 0, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, sizeof(p), &p);
    c->captureFlags |= 1u;
  }
}

// Sends stop tokens only for the kinds of capture that BeginCapture noted in captureFlags, so a
// second call sends nothing. It does not mark the buffer as captured: that follows when the peer's
// finish token arrives. Once the flags are cleared, a late snapshot file is logged and not
// reported as available.
void DVXShimConnection::EndCapture(uint32_t pid) {
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  AppConnectionData* c = FindConnection(pid);
  if (c == nullptr) return;
  const uint32_t flags = c->captureFlags.load();
  if ((flags & 1u) != 0) SendTSTREAMToken(c, 0, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE, 0, nullptr);
  if ((flags & 2u) != 0) StartRendercallMetrics(pid, false);
  c->captureFlags = 0;
}

bool DVXShimConnection::AdoptProcessRecord(AppConnectionData* c, const TSTREAMShimProcessPayload& record) {
  // Only the first identification counts: the record's pid keys the tables.
  if (c->processInfo) return false;
  c->processInfo = std::make_unique<TSTREAMShimProcessPayload>(record);
  // The record holds raw bytes from the peer, and both names are later read as C strings, so the
  // terminators are forced here.
  c->processInfo->processName[TSTREAM_PROCESS_NAME_SIZE - 1] = '\0';
  c->processInfo->detail[TSTREAM_PROCESS_NAME_SIZE - 1] = '\0';
  c->pid = record.processId;
  return true;
}

void DVXShimConnection::Identify(AppConnectionData* c, const char* readyLine) {
  std::string name, detail;
  {
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    // A record that is being given up (handshake time-out, reset) must not become ready.
    if (c->stop.load() || !running.load()) return;
    if (!ServesPeer(c)) return;
    connectionsByPid[c->pid.load()] = c;
    if (readyLine == nullptr) {
      COLLECTOR_LOG(LogLevelInfo, "GfxConnection: state is ready for app '%s'", c->processInfo->processName);
    } else {
      COLLECTOR_LOG(LogLevelInfo, readyLine, c->pid.load(), c->processInfo->processName);
    }
    SetConnectionState(c, DVXReady);
    c->identified = true;
    name = c->replayPath.empty() ? std::string(c->processInfo->processName) : c->replayPath;
    detail = c->processInfo->detail;
  }
  delegate->OnApplicationConnected(c->pid.load(), name, detail);
}

// Forwards one realtime counter value to the metric delegate as a double. A keyed token brings a
// 64-bit key in its payload. A plain one uses the header's instance as key and, if that is not 0,
// also registers it as a context.
void DVXShimConnection::ProcessCounterValue(AppConnectionData* c, const TSTREAMHeader& header,
                                            const uint8_t* payload, uint32_t size, bool keyed) {
  if (FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCounterValuePayload, counterKind)) !=
      TSTREAM_COUNTER_KIND_REALTIME) {
    return;
  }
  const uint32_t pid = c->pid.load();
  const uint64_t timestamp = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMCounterValuePayload, timestamp));
  uint64_t key = header.instance;
  if (keyed) {
    key = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMKeyedCounterValuePayload, key));
  } else if (header.instance != 0) {
    delegate->OnRegisterContext(pid, header.instance);
  }
  const uint32_t group = FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCounterValuePayload, group));
  const uint32_t countable = FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCounterValuePayload, countable));
  const uint64_t at = offsetof(TSTREAMCounterValuePayload, value);
  double value = 0.0;
  // The value's bytes are read according to the type the peer states. Percent types arrive as
  // fractions, so 0.25 is reported as 25.0. An unknown type is still reported, with the value 0.0.
  switch (FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCounterValuePayload, valueType))) {
    case TSTREAM_VALUE_UINT32: value = FieldOr0<uint32_t>(payload, size, at); break;
    case TSTREAM_VALUE_UINT64: value = static_cast<double>(FieldOr0<uint64_t>(payload, size, at)); break;
    case TSTREAM_VALUE_FLOAT: value = FieldOr0<float>(payload, size, at); break;
    case TSTREAM_VALUE_FLOAT_PERCENT: value = FieldOr0<float>(payload, size, at) * 100.0; break;
    case TSTREAM_VALUE_DOUBLE: value = FieldOr0<double>(payload, size, at); break;
    case TSTREAM_VALUE_DOUBLE_PERCENT: value = FieldOr0<double>(payload, size, at) * 100.0; break;
    default: break;
  }
  metricDelegate->OnReportMetricValue(pid, key, group, countable, timestamp, value);
}

void DVXShimConnection::ProcessSnapshotFile(AppConnectionData* c, const uint8_t* payload, uint32_t size,
                                            bool screenshot) {
  std::string path;
  // Guards the unsigned subtraction below. A payload too short for a path leaves it empty, and the
  // file is still handled.
  if (size > TSTREAM_SHIM_FILE_PATH_OFFSET) {
    const char* at = reinterpret_cast<const char*>(payload) + TSTREAM_SHIM_FILE_PATH_OFFSET;
    // The path ends at its first NUL or at the end of the payload, so a missing terminator cannot
    // lead the read past the token.
    path.assign(at, strnlen(at, size - TSTREAM_SHIM_FILE_PATH_OFFSET));
  }
  const uint32_t pid = c->pid.load();
  COLLECTOR_LOG(LogLevelDebug, screenshot ? "Received screenshot file '%s'" : "Received TRAX file '%s'", path.c_str());
  (screenshot ? c->screenshotReceived : c->traxFileReceived) = true;
  if ((c->captureFlags.load() & 2u) != 0) {
    if (screenshot) {
      delegate->OnTraxScreenshotAvailable(pid, path);
    } else {
      delegate->OnTraxAvailable(pid, path);
    }
  } else {
    // The path comes from the peer: it is reported, never acted on (no file is removed).
    COLLECTOR_LOG(LogLevelError, screenshot ? "Unexpected snapshot screenshot received. Was snapshot cancelled?"
                                            : "Unexpected snapshot capture received. Was snapshot cancelled?");
  }
  // The two files may come in either order; whichever completes the pair triggers this call.
  if (c->traxFileReceived.load() && c->screenshotReceived.load()) delegate->OnSnapshotComplete(pid);
}

void DVXShimConnection::ProcessQueueSubmit(AppConnectionData* c, const TSTREAMHeader& header,
                                           const uint8_t* payload, uint32_t size) {
  const uint64_t n = FieldOr0<uint32_t>(payload, size, kQueueSubmitCountOffset);
  if (size < kQueueSubmitFixedPart || n > (size - kQueueSubmitFixedPart) / 8) return;
  VulkanAPITracePacket packet;
  packet.submissionID = FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMVkApiCallHeader, callIndex));
  packet.threadID = FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMVkApiCallHeader, threadId));
  packet.startTime = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMVkApiCallHeader, beginMicros));
  packet.endTime = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMVkApiCallHeader, endMicros));
  packet.contextID = FieldOr0<uint64_t>(payload, size, 32);
  packet.queue = FieldOr0<uint64_t>(payload, size, 40);
  packet.apiName = "vkQueueSubmit";
  packet.commandBuffers.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t handle = TStreamLoad<uint64_t>(payload + kQueueSubmitFixedPart + 8 * i);
    packet.commandBuffers.push_back(handle);
    COLLECTOR_LOG(LogLevelDebug, "DVXShimConnection - VkSubmitQueue API [submissionID %d][cmdBufPtr 0x%lx]",
                  static_cast<int>(packet.submissionID), static_cast<unsigned long>(handle));
  }
  const uint32_t submissionID = packet.submissionID;
  const uint64_t startTime = packet.startTime;
  const uint64_t contextID = packet.contextID;
  {
    std::lock_guard<std::mutex> lock(c->vulkanMutex);
    c->vulkanSubmits.Add(std::move(packet), c->pid.load());
  }
  COLLECTOR_LOG(LogLevelDebug,
                "DVXShimConnection - VkSubmitQueue API [pid %u][size %d][instance %u][submissionID %d]"
                "[start_time 0x%lx][contextID 0x%lx]",
                c->pid.load(), static_cast<int>(header.size), header.instance, static_cast<int>(submissionID),
                static_cast<unsigned long>(startTime), static_cast<unsigned long>(contextID));
}

void DVXShimConnection::ProcessToken(AppConnectionData* c, const void* token, uint32_t length) {
  if (c == nullptr || token == nullptr || length < sizeof(TSTREAMHeader)) return;
  const auto* bytes = static_cast<const uint8_t*>(token);
  const TSTREAMHeader header = TStreamLoad<TSTREAMHeader>(bytes);
  const uint8_t* payload = bytes + sizeof(TSTREAMHeader);
  // Only bytes that were actually handed over are ever read.
  const uint32_t available = length - static_cast<uint32_t>(sizeof(TSTREAMHeader));
  const uint32_t size = header.size < available ? header.size : available;
  const uint32_t pid = c->pid.load();

  switch (header.id) {
    case TSTREAM_TGC_INFO_PROCESS_IDENTITY: {
      std::lock_guard<std::recursive_mutex> lock(connectionMutex);
      if (!c->identity) c->identity = std::make_unique<TSTREAMProcessIdentityPayload>();
      *c->identity = TSTREAMProcessIdentityPayload{};
      std::memcpy(c->identity.get(), payload, size < sizeof(*c->identity) ? size : sizeof(*c->identity));
      c->identity->processName[TSTREAM_PROCESS_NAME_SIZE - 1] = '\0';
      return;
    }
    case TSTREAM_VK_INFO_DEVICE: {
      bool adopted = false;
      {
        std::lock_guard<std::recursive_mutex> lock(connectionMutex);
        if (!c->identity || c->processInfo) return;
        TSTREAMShimProcessPayload record{};
        record.processId = c->identity->processId;
        std::memcpy(record.processName, c->identity->processName, sizeof(record.processName));
        const uint64_t rendererAt = offsetof(TSTREAMVkDeviceInfoPayload, renderer);
        if (size > rendererAt) {
          const char* renderer = reinterpret_cast<const char*>(payload) + rendererAt;
          CopyName(record.detail, renderer, strnlen(renderer, size - rendererAt));
        }
        adopted = AdoptProcessRecord(c, record);
        c->peerIsVulkanLayer = true;
      }
      if (adopted && running.load()) Identify(c, nullptr);
      return;
    }
    case TSTREAM_SHIM_INFO_PROCESS: {
      bool adopted = false;
      {
        std::lock_guard<std::recursive_mutex> lock(connectionMutex);
        TSTREAMShimProcessPayload record{};
        std::memcpy(&record, payload, size < sizeof(record) ? size : sizeof(record));
        adopted = AdoptProcessRecord(c, record);
      }
      if (adopted && running.load()) Identify(c, "[pid:%u] Completed a connection to process '%s'");
      return;
    }
    case TSTREAM_SHIM_INFO_CAPABILITIES:
      for (uint64_t at = 0; at + 4 <= size; at += 4) {
        const uint32_t word = TStreamLoad<uint32_t>(payload + at);
        if (word == kUpdatableShimCapability) {
          COLLECTOR_LOG(LogLevelInfo, "[pid:%u] Connected to an updatable driver shim.", pid);
        }
        delegate->OnReportCapability(pid, word);
      }
      return;
    case TSTREAM_CTX_TXPROFILER_CONTEXT_DATA:
      delegate->OnVLMRShaderStatsAvailable(pid, FieldOr0<uint32_t>(payload, size, TSTREAM_CTX_CONTEXT_DATA_WORD_OFFSET),
                                           reinterpret_cast<const char*>(payload), size);
      return;
    case TSTREAM_CTX_INFO_CONTEXT: {
      if (!running.load()) return;
      std::lock_guard<std::recursive_mutex> lock(connectionMutex);
      if (size >= TSTREAM_CTX_INFO_CONTEXT_VALUE_MIN_SIZE && size <= TSTREAM_CTX_INFO_CONTEXT_VALUE_MAX_SIZE) {
        const uint32_t context = FieldOr0<uint32_t>(payload, size, TSTREAM_CTX_INFO_CONTEXT_VALUE_OFFSET);
        if (context != 0) delegate->OnRegisterContext(pid, context);
      }
      c->activity[header.instance] = DvxClientActivityCounts{};
      return;
    }
    case TSTREAM_CTX_INFO_ACTIVITY: {
      if (!running.load()) return;
      std::lock_guard<std::recursive_mutex> lock(connectionMutex);
      DvxClientActivityCounts& r = c->activity[header.instance];
      const uint32_t sizeWord = FieldOr0<uint32_t>(payload, size, 0);
      r.activityCount = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, activityCount));
      r.windowSwapCount =
          sizeWord > 19 ? FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, windowSwapCount)) : 0;
      r.offscreenSwapCount =
          sizeWord > 19 ? FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, offscreenSwapCount))
                        : 0;
      r.delimiterCount = r.windowSwapCount + r.offscreenSwapCount;
      r.reportTime =
          sizeWord > 27 ? FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, reportTime)) : 0;
      return;
    }
    case TSTREAM_CTX_INFO_ACTIVITY_REPORT: {
      if (!running.load()) return;
      std::lock_guard<std::recursive_mutex> lock(connectionMutex);
      const uint32_t sizeWord = FieldOr0<uint32_t>(payload, size, 0);
      uint64_t contextID = 0;
      uint32_t delimitersSupported = 0;
      if (sizeWord >= 48) {
        contextID = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMCtxActivityReportPayload, contextId));
        delegate->OnRegisterContext(pid, contextID);
        if (sizeWord >= 56) {
          delimitersSupported =
              FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCtxActivityReportPayload, frameDelimiterSupport));
        }
      }
      DvxClientActivityCounts& r = c->activity[header.instance];
      r.activityCount = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, activityCount));
      r.windowSwapCount = FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, windowSwapCount));
      r.offscreenSwapCount = FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, offscreenSwapCount));
      r.reportTime = FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMCtxActivityPayload, reportTime));
      r.delimiterCount =
          FieldOr0<uint32_t>(payload, size, offsetof(TSTREAMCtxActivityReportPayload, frameDelimiterCount));
      delegate->OnActivityReport(pid, contextID, r, delimitersSupported);
      return;
    }
    case TSTREAM_EGL_TXPROFILER_FRAME_RATE: {
      const uint64_t key = FieldOr0<uint32_t>(payload, size, 0) >= sizeof(TSTREAMFrameRateReportPayload)
                               ? FieldOr0<uint64_t>(payload, size, offsetof(TSTREAMFrameRateReportPayload, key))
                               : 0;
      const float fps = FieldOr0<float>(payload, size, offsetof(TSTREAMFrameRateReportPayload, framesPerSecond));
      metricDelegate->OnReportFramerate(pid, key, fps);
      return;
    }
    case TSTREAM_TGC_TXPROFILER_COUNTER_VALUE:
    case TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE:
      ProcessCounterValue(c, header, payload, size, header.id == TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE);
      return;
    case TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT:
      COLLECTOR_LOG(LogLevelDebug, "[pid:%u] Received GPUScopeAPI buffer: [size %d][instance %u][context 0x%lx]", pid,
                    static_cast<int>(header.size), header.instance,
                    static_cast<unsigned long>(FieldOr0<uint64_t>(payload, size, 24)));
      AppendCaptureData(c, bytes, size + static_cast<uint32_t>(sizeof(TSTREAMHeader)));
      return;
    case TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED:
      COLLECTOR_LOG(LogLevelInfo, "[pid:%u] Received a trace end confirmation for instance %u.", pid, header.instance);
      EnableGpuScopeCounter(0, 0, 0, false);
      EnableGpuScopeCounter(0, 27, 0, false);
      SetCaptureBufferState(c, CAPTURED);
      {
        std::lock_guard<std::mutex> drops(c->activeBufferMutex);
        c->captureDrops.ReportAndReset(pid);
      }
      delegate->OnGpuScopeAPICaptureFinished(pid);
      return;
    case TSTREAM_SHIM_TXPROFILER_SNAPSHOT_FILE:
    case TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE:
      ProcessSnapshotFile(c, payload, size, header.id == TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE);
      return;
    case kVkQueueSubmitRecord:
      if (FieldOr0<uint32_t>(payload, size, 0) >= kQueueSubmitFixedPart) ProcessQueueSubmit(c, header, payload, size);
      return;
    default:
      // Parameter tokens, the other context-info tokens and unknown ids carry nothing we use.
      return;
  }
}

}  // namespace TRV
