/*
 * Drives a collector on the calling thread with bytes staged in a socket pair, and checks what it
 * hands out. RunPeer runs the receive loop to completion, and meanwhile the delegate notes
 * connecting pids and may start a capture or scrape at once. ScrapeAll later walks the noted pids.
 * All scrapes share one record, handedOut_, whose lock can outlive the call that filled it, so
 * Release has to come before a capture start and before the collector is destroyed. A malformed
 * buffer aborts the process, which a fuzzer records as a crash.
 */
#include "tests/fuzz/CollectorHarness.h"

#include "tests/fuzz/PeerTokens.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace lumagrid::fuzz {

// A size of exactly sizeof(CaptureHeader) passes: the loop is not entered, so a capture without
// any report is valid.
CaptureHeader CheckCaptureBuffer(const char* data, uint64_t size) {
  if (data == nullptr || size < sizeof(CaptureHeader)) {
    std::fprintf(stderr, "handed-out capture buffer of %llu bytes has no header\n",
                 static_cast<unsigned long long>(size));
    abort();
  }
  CaptureHeader header;
  // Copied out rather than cast, so data needs no particular alignment; the same goes for each
  // token below.
  std::memcpy(&header, data, sizeof(header));
  uint64_t at = sizeof(CaptureHeader);
  while (at < size) {
    TSTREAMHeader token;
    if (size - at < sizeof(token)) abort();
    std::memcpy(&token, data + at, sizeof(token));
    // Comparing with the bytes left, instead of adding token.size to at, cannot wrap for a huge
    // size. With 100 bytes left after the token header, a size of 100 passes and ends the walk
    // exactly at size, while 101 aborts.
    if (token.id != TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT || token.size > size - at - sizeof(token)) {
      std::fprintf(stderr, "handed-out capture buffer: bad token 0x%x of %u bytes at %llu of %llu\n", token.id,
                   token.size, static_cast<unsigned long long>(at), static_cast<unsigned long long>(size));
      abort();
    }
    at += sizeof(token) + token.size;
  }
  return header;
}

// Loads each byte, so a sanitizer build reports a range that runs past its allocation. A size of 0
// reads nothing, whatever the pointer.
void CoreLikeDelegate::Touch(const void* bytes, uint64_t size) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (uint64_t i = 0; i < size; ++i) sum_ += b[i];
}

// The owns_lock test allows repeated calls, and calls when nothing was handed out.
void CoreLikeDelegate::Release() {
  if (handedOut_.lock.owns_lock()) handedOut_.lock.unlock();
  handedOut_.data = nullptr;
  handedOut_.size = 0;
}

void CoreLikeDelegate::Scrape(uint32_t pid) {
  // Null until CollectorRun's constructor body calls Attach.
  if (collector_ == nullptr) return;
  // As the core does: the call's result says nothing; a buffer is there when it has data. The lock of
  // an earlier hand-off stays with the record, which the call releases when it is this process's.
  handedOut_.data = nullptr;
  handedOut_.size = 0;
  collector_->ScrapeThenFlushCaptureBuffer(pid, &handedOut_);
  if (handedOut_.data != nullptr && handedOut_.size > 0) {
    // The header's pid may be another's (reports that came before the process identified itself);
    // the core writes the pid it scraped into it before processing.
    CheckCaptureBuffer(handedOut_.data, handedOut_.size);
    Touch(handedOut_.data, handedOut_.size);
  }
  std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> submits;
  collector_->ScrapeThenFlushVulkanAPITraceData(pid, submits);
  for (const auto& [queue, packets] : submits) {
    for (const auto& p : packets) {
      sum_ += queue + p.submissionID + p.startTime + p.endTime + p.apiName.size();
      for (uint64_t handle : p.commandBuffers) sum_ += handle;
    }
  }
}

void CoreLikeDelegate::OnApplicationConnected(uint32_t pid, const std::string& name, const std::string& detail) {
  // Noted even when no capture is started, so ScrapeAll still visits the process. A pid that
  // connects twice is scraped once there.
  connected_.insert(pid);
  Touch(name.data(), name.size());
  Touch(detail.data(), detail.size());
  if (control_.captureFlags != 0 && collector_ != nullptr) {
    Release();  // the capture start flushes this process's buffers
    collector_->BeginCapture(pid, control_.captureFlags, control_.captureMode, control_.verbose);
  }
}

// The pid stays in connected_, because ScrapeAll runs after the peer's stream has ended.
void CoreLikeDelegate::OnApplicationDisconnected(uint32_t pid) { sum_ += pid; }
void CoreLikeDelegate::OnRegisterContext(uint32_t pid, uint64_t contextID) { sum_ += pid + contextID; }

void CoreLikeDelegate::OnReportCapability(uint32_t pid, uint32_t capability) {
  sum_ += capability;
  if (control_.scrapeOnCapability) Scrape(pid);
}

void CoreLikeDelegate::OnActivityReport(uint32_t pid, uint64_t contextID, const TRV::DvxClientActivityCounts& counts,
                                        uint32_t frameDelimitersSupported) {
  sum_ += pid + contextID + counts.activityCount + counts.delimiterCount + counts.reportTime + frameDelimitersSupported;
}

void CoreLikeDelegate::OnTraxAvailable(uint32_t, const std::string& path) { Touch(path.data(), path.size()); }
void CoreLikeDelegate::OnTraxScreenshotAvailable(uint32_t, const std::string& path) { Touch(path.data(), path.size()); }
void CoreLikeDelegate::OnSnapshotComplete(uint32_t pid) { sum_ += pid; }

void CoreLikeDelegate::OnGpuScopeAPICaptureFinished(uint32_t pid) {
  if (control_.scrapeWhenFinished) Scrape(pid);
}

void CoreLikeDelegate::OnVLMRShaderStatsAvailable(uint32_t, uint32_t word, const char* payload, uint64_t payloadSize) {
  sum_ += word;
  Touch(payload, payloadSize);
}

void CoreLikeDelegate::OnGpuScopeAPIBufferReceived(uint32_t pid) { sum_ += pid; }
// Comparing is defined for every double, whereas converting a NaN or out-of-range value to an
// integer is not; a NaN adds 0.
void CoreLikeDelegate::OnReportFramerate(uint32_t, uint64_t key, double fps) { sum_ += key + (fps > 0 ? 1 : 0); }

void CoreLikeDelegate::OnReportMetricValue(uint32_t, uint64_t key, uint32_t group, uint32_t countable,
                                           uint64_t timestamp, double value) {
  sum_ += key + group + countable + timestamp + (value > 0 ? 1 : 0);
}

CollectorRun::CollectorRun(CoreLikeDelegate::Control control)
    : delegate_(control),
      collector_(std::make_unique<TRV::DVXShimConnection>(&delegate_, &delegate_,
                                                          TRV::DVXShimConnection::Target{peer::kServedPid, 0},
                                                          TRV::DVXShimConnection::WithoutConnectionThread{})) {
  delegate_.Attach(collector_.get());
}

// Release must come first: the collector's records wait for the handed-out buffer when deleted,
// and this same thread would be holding it.
CollectorRun::~CollectorRun() {
  delegate_.Release();
  collector_.reset();
}

bool CollectorRun::RunPeer(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  size_t written = 0;
  while (written < size) {
    // Nothing reads fds[0] until the whole input is staged, so a blocking send on a full socket
    // would never return. MSG_DONTWAIT makes it fail instead, and the input is then dropped, not
    // run truncated.
    const ssize_t n = send(fds[1], data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (written < size) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  // Closes only the sending direction: the collector meets the end of the stream after the last
  // byte, yet can still send to fds[1], which stays open until the loop is done.
  shutdown(fds[1], SHUT_WR);
  // What the collector sends lands unread at the far end; once that is full a send fails at once.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  TRV::DVXShimConnection::AppConnectionData* c = collector_->CreateAppConnection(nullptr, fds[0]);
  // A plain call, not a new thread, so the peer's bytes have been handled when it returns.
  TRV::DVXShimConnection::AppConnectionThread(c);
  close(fds[1]);
  return true;
}

void CollectorRun::ScrapeAll() {
  for (uint32_t pid : delegate_.Connected()) delegate_.Scrape(pid);
  delegate_.Release();
}

MemoryFile::MemoryFile() {
  // If this fails, path_ stays empty and Set returns false.
  fd_ = memfd_create("capture", MFD_CLOEXEC);
  if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) close(fd_);
}

bool MemoryFile::Set(const uint8_t* data, size_t size) {
  // Emptying the file first keeps a shorter input from leaving the old tail: 100 bytes followed by
  // 40 must give a file of 40.
  if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace lumagrid::fuzz
