#include "appweb/runtime/internal/AccessLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace appweb {
namespace {

constexpr size_t kBuffers = 32;
// A buffer this full wakes the writer before its interval ends.
constexpr size_t kWakeAt = 32 * 1024;
// Lines beyond this, per buffer, are dropped: the disk has fallen far behind.
constexpr size_t kMaxBuffered = 1024 * 1024;
// Capacity a buffer keeps after a flush; a burst beyond it is given back.
constexpr size_t kKeptCapacity = 64 * 1024;
constexpr auto kFlushInterval = std::chrono::milliseconds(200);

size_t bufferOfThisThread() {
  static std::atomic<size_t> next{0};
  thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % kBuffers;
  return index;
}

// The open access files and their writer thread. Not a static object: sinks may outlive static
// destruction in a host that exits without ending the runtime. Made on first use and given
// back by releaseAccessLogs, so a library unloaded after its runtime ended leaves nothing.
struct Registry {
  std::mutex lock;
  std::vector<AccessSink*> sinks;
  std::jthread writer;
  // Held only around the writer's wait and a wake-up, never while a file is written.
  std::mutex wakeLock;
  std::condition_variable_any wake;
  std::atomic<bool> due{false};
};

std::atomic<Registry*> gRegistry{nullptr};
std::mutex gRegistryCreation;

Registry& registry() {
  if (Registry* made = gRegistry.load(std::memory_order_acquire)) return *made;
  std::lock_guard held(gRegistryCreation);
  if (!gRegistry.load(std::memory_order_relaxed)) {
    gRegistry.store(std::make_unique<Registry>().release(), std::memory_order_release);
  }
  return *gRegistry.load(std::memory_order_relaxed);
}

void wakeWriter() {
  Registry& shared = registry();
  if (shared.due.exchange(true)) return;
  // Under the lock: the writer cannot be between its look at due and its wait.
  std::lock_guard held(shared.wakeLock);
  shared.wake.notify_one();
}

}  // namespace

// One open file and the per-thread buffers of lines queued for it.
class AccessSink : public std::enable_shared_from_this<AccessSink> {
 public:
  ~AccessSink();

  // Opens the file: 0, or -1 with errno set.
  int open(const std::string& path, bool anew);
  void setRotation(LogRotation rotation) {
    std::lock_guard held(fileLock_);
    file_.setRotation(rotation);
  }
  const std::string& path() const { return path_; }
  // Marks the sink as listed in the registry (its destructor then takes it out).
  void listed() { listed_ = true; }

  void queue(std::string_view line);
  void flush() {
    std::lock_guard held(fileLock_);
    flushLocked();
  }
  // 0, or -1 with errno set.
  int reopen() {
    std::lock_guard held(fileLock_);
    flushLocked();
    return file_.reopen();
  }

 private:
  struct alignas(64) Buffer {
    std::mutex lock;
    std::string lines;
  };

  // REQUIRES: fileLock_ is held.
  void flushLocked();

  std::string path_;
  bool listed_ = false;
  std::mutex fileLock_;
  LogFile file_;
  std::string batch_;     // guarded by fileLock_
  bool failing_ = false;  // guarded by fileLock_
  std::atomic<uint64_t> dropped_{0};
  std::array<Buffer, kBuffers> buffers_;
};

namespace {

void writerLoop(std::stop_token stop) {
  Registry& shared = registry();
  std::unique_lock waiting(shared.wakeLock);
  while (!stop.stop_requested()) {
    shared.wake.wait_for(waiting, stop, kFlushInterval, [&shared] { return shared.due.load(); });
    shared.due.store(false);
    waiting.unlock();
    {
      std::lock_guard held(shared.lock);
      for (AccessSink* sink : shared.sinks) sink->flush();
    }
    waiting.lock();
  }
}

// The sink already open at path, or a new one. Null with errno set when the file cannot be
// opened.
std::shared_ptr<AccessSink> acquireSink(const std::string& path, bool anew, LogRotation rotation) {
  Registry& shared = registry();
  std::lock_guard held(shared.lock);
  for (AccessSink* sink : shared.sinks) {
    if (sink->path() != path) continue;
    // A sink whose last owner is going waits for this lock to leave the list: skip it.
    if (auto open = sink->weak_from_this().lock()) {
      open->setRotation(rotation);
      return open;
    }
  }
  // Not listed yet, so a failed sink's destructor leaves the registry (and its lock) alone.
  auto sink = std::make_shared<AccessSink>();
  if (sink->open(path, anew) < 0) {
    int error = errno;
    sink.reset();
    errno = error;
    return nullptr;
  }
  sink->setRotation(rotation);
  shared.sinks.push_back(sink.get());
  sink->listed();
  if (!shared.writer.joinable()) shared.writer = std::jthread(writerLoop);
  return sink;
}

}  // namespace

AccessSink::~AccessSink() {
  if (listed_) {
    Registry& shared = registry();
    std::jthread finished;
    {
      std::lock_guard held(shared.lock);
      std::erase(shared.sinks, this);
      if (shared.sinks.empty()) finished = std::move(shared.writer);
    }
    // finished stops and joins the writer here, outside the lock it takes.
  }
  flush();
}

int AccessSink::open(const std::string& path, bool anew) {
  path_ = path;
  if (path == "stdout" || path == "stderr") {
    file_ = LogFile::standardStream(path == "stdout" ? STDOUT_FILENO : STDERR_FILENO, path);
    return 0;
  }
  return file_.open(path, O_WRONLY | O_APPEND | O_CREAT | (anew ? O_TRUNC : 0), 0664);
}

void AccessSink::queue(std::string_view line) {
  Buffer& buffer = buffers_[bufferOfThisThread()];
  bool full;
  {
    std::lock_guard held(buffer.lock);
    if (buffer.lines.size() + line.size() > kMaxBuffered) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    buffer.lines.append(line);
    full = buffer.lines.size() >= kWakeAt;
  }
  if (full) wakeWriter();
}

void AccessSink::flushLocked() {
  batch_.clear();
  for (Buffer& buffer : buffers_) {
    std::lock_guard held(buffer.lock);
    batch_.append(buffer.lines);
    buffer.lines.clear();
    if (buffer.lines.capacity() > kKeptCapacity) std::string().swap(buffer.lines);
  }
  if (!batch_.empty()) {
    bool written = file_.append(batch_);
    int error = errno;
    // One line per failing stretch, not one per batch.
    if (!written && !failing_)
      mprError("Cannot write access log \"%s\": %s", path_.c_str(), std::strerror(error));
    failing_ = !written;
  }
  if (batch_.capacity() > kKeptCapacity) std::string().swap(batch_);
  if (uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed)) {
    mprError("Access log \"%s\": %llu lines dropped while the disk fell behind", path_.c_str(),
             static_cast<unsigned long long>(dropped));
  }
}

AccessLog::AccessLog(std::string path, AccessFormat format, LogRotation rotation, bool anew)
    : path_(std::move(path)), format_(std::move(format)), rotation_(rotation), anew_(anew) {}

AccessLog::~AccessLog() = default;

int AccessLog::open() {
  if (sink_) return 0;
  sink_ = acquireSink(path_, anew_, rotation_);
  return sink_ ? 0 : -1;
}

void AccessLog::write(const AccessRecord& record) const {
  if (!sink_) return;
  thread_local std::string line;
  line.clear();
  format_.format(record, line);
  sink_->queue(line);
  if (line.capacity() > kKeptCapacity) std::string().swap(line);
}

void AccessLog::flush() const {
  if (sink_) sink_->flush();
}

void logAccess(const AccessLog* log, const AccessRecord& record) {
  if (log) log->write(record);
}

void releaseAccessLogs() {
  std::lock_guard held(gRegistryCreation);
  Registry* made = gRegistry.load(std::memory_order_acquire);
  if (!made) return;
  {
    std::lock_guard sinks(made->lock);
    if (!made->sinks.empty()) return;
  }
  gRegistry.store(nullptr, std::memory_order_release);
  std::unique_ptr<Registry> owned(made);
}

int reopenAccessLogs() {
  std::vector<std::pair<std::string, int>> failures;
  {
    Registry& shared = registry();
    std::lock_guard held(shared.lock);
    for (AccessSink* sink : shared.sinks) {
      if (sink->reopen() < 0) failures.emplace_back(sink->path(), errno);
    }
  }
  for (const auto& [path, error] : failures) {
    mprError("Cannot reopen access log \"%s\": %s", path.c_str(), std::strerror(error));
  }
  return static_cast<int>(failures.size());
}

}  // namespace appweb
