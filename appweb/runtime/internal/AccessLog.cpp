#include "appweb/runtime/internal/AccessLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "appweb/runtime/internal/WholeLines.h"

namespace appweb {
namespace {

constexpr size_t kBuffers = 32;
// A buffer this full wakes the writer before its interval ends.
constexpr size_t kWakeAt = 32 * 1024;
// Lines beyond this, per buffer, are dropped: the disk has fallen far behind.
constexpr size_t kMaxBuffered = 1024 * 1024;
// Capacity a buffer keeps after a flush; a burst beyond it is given back.
constexpr size_t kKeptCapacity = 64 * 1024;
// Line ends a buffer keeps room for after a flush (lines of some 100 bytes fill kKeptCapacity).
constexpr size_t kKeptMarks = 1024;
constexpr auto kFlushInterval = std::chrono::milliseconds(200);

size_t BufferOfThisThread() {
  static std::atomic<size_t> next{0};
  thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % kBuffers;
  return index;
}

// The open access files and their writer thread. Not a static object: sinks may outlive static
// destruction in a host that exits without ending the runtime. Made on first use and given
// back by ReleaseAccessLogs, so a library unloaded after its runtime ended leaves nothing.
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

Registry& TheRegistry() {
  if (Registry* made = gRegistry.load(std::memory_order_acquire)) return *made;
  std::lock_guard held(gRegistryCreation);
  if (!gRegistry.load(std::memory_order_relaxed)) {
    gRegistry.store(std::make_unique<Registry>().release(), std::memory_order_release);
  }
  return *gRegistry.load(std::memory_order_relaxed);
}

void WakeWriter() {
  Registry& shared = TheRegistry();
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
  void SetRotation(LogRotation rotation) {
    std::lock_guard held(fileLock_);
    file_.SetRotation(rotation);
  }
  const std::string& path() const { return path_; }
  // Marks the sink as listed in the registry (its destructor then takes it out).
  void listed() { listed_ = true; }

  void queue(std::string_view line);
  void flush() {
    std::lock_guard held(fileLock_);
    FlushLocked();
  }
  // 0, or -1 with errno set.
  int reopen() {
    std::lock_guard held(fileLock_);
    FlushLocked();
    return file_.reopen();
  }

 private:
  // Where each line of a buffer ends, and its place in the order lines were queued.
  struct Mark {
    uint64_t sequence;
    size_t end;
  };
  struct alignas(64) Buffer {
    std::mutex lock;
    std::string lines;
    std::vector<Mark> marks;
  };
  // A line taken from a buffer for the batch being written.
  struct Taken {
    uint64_t sequence;
    uint32_t buffer;
    size_t begin;
    size_t end;
  };

  // REQUIRES: fileLock_ is held.
  void FlushLocked();
  // Moves the lines queued before `cutoff` out of every buffer into `taken_`, and puts them
  // into `batch_` in the order they were queued.
  // REQUIRES: fileLock_ is held.
  void CollectBefore(uint64_t cutoff);
  // REQUIRES: fileLock_ is held.
  void WriteBatch();

  std::string path_;
  bool listed_ = false;
  std::mutex fileLock_;
  LogFile file_;
  WholeLineWriter writer_;                    // guarded by fileLock_
  std::string batch_;                         // guarded by fileLock_
  std::array<std::string, kBuffers> staged_;  // guarded by fileLock_: lines taken per buffer
  std::vector<Taken> taken_;                  // guarded by fileLock_
  bool failing_ = false;                      // guarded by fileLock_
  uint64_t lost_ = 0;                         // guarded by fileLock_: not yet reported
  // Numbers lines in the order they are queued, across buffers. A line takes its number under
  // its buffer's lock and is in the buffer before that lock is let go.
  std::atomic<uint64_t> nextSequence_{0};
  std::atomic<uint64_t> dropped_{0};
  std::array<Buffer, kBuffers> buffers_;
};

namespace {

void WriterLoop(std::stop_token stop) {
  Registry& shared = TheRegistry();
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
std::shared_ptr<AccessSink> AcquireSink(const std::string& path, bool anew, LogRotation rotation) {
  Registry& shared = TheRegistry();
  std::lock_guard held(shared.lock);
  for (AccessSink* sink : shared.sinks) {
    if (sink->path() != path) continue;
    // A sink whose last owner is going waits for this lock to leave the list: skip it.
    if (auto open = sink->weak_from_this().lock()) {
      open->SetRotation(rotation);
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
  sink->SetRotation(rotation);
  shared.sinks.push_back(sink.get());
  sink->listed();
  if (!shared.writer.joinable()) shared.writer = std::jthread(WriterLoop);
  return sink;
}

}  // namespace

AccessSink::~AccessSink() {
  if (listed_) {
    Registry& shared = TheRegistry();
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
    file_ = LogFile::StandardStream(path == "stdout" ? STDOUT_FILENO : STDERR_FILENO, path);
    return 0;
  }
  return file_.open(path, O_WRONLY | O_APPEND | O_CREAT | (anew ? O_TRUNC : 0), 0664);
}

void AccessSink::queue(std::string_view line) {
  Buffer& buffer = buffers_[BufferOfThisThread()];
  bool full;
  {
    std::lock_guard held(buffer.lock);
    if (buffer.lines.size() + line.size() > kMaxBuffered) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    buffer.lines.append(line);
    buffer.marks.push_back({nextSequence_.fetch_add(1), buffer.lines.size()});
    full = buffer.lines.size() >= kWakeAt;
  }
  if (full) WakeWriter();
}

void AccessSink::CollectBefore(uint64_t cutoff) {
  taken_.clear();
  for (uint32_t i = 0; i < kBuffers; ++i) {
    Buffer& buffer = buffers_[i];
    std::string& staged = staged_[i];
    staged.clear();
    std::lock_guard held(buffer.lock);
    auto& marks = buffer.marks;
    size_t count = 0;
    size_t begin = 0;
    while (count < marks.size() && marks[count].sequence < cutoff) {
      taken_.push_back({marks[count].sequence, i, begin, marks[count].end});
      begin = marks[count++].end;
    }
    if (count == marks.size()) {
      // The usual case: the whole buffer goes, and the two strings trade their storage.
      staged.swap(buffer.lines);
      buffer.lines.clear();
      marks.clear();
    } else if (count > 0) {
      staged.assign(buffer.lines, 0, begin);
      buffer.lines.erase(0, begin);
      marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(count));
      for (Mark& mark : marks) mark.end -= begin;
    }
    if (buffer.lines.capacity() > kKeptCapacity && buffer.lines.empty()) {
      std::string().swap(buffer.lines);
    }
    if (marks.capacity() > kKeptMarks && marks.empty()) std::vector<Mark>().swap(marks);
  }
  std::sort(taken_.begin(), taken_.end(),
            [](const Taken& a, const Taken& b) { return a.sequence < b.sequence; });
  batch_.clear();
  for (const Taken& line : taken_) {
    batch_.append(staged_[line.buffer], line.begin, line.end - line.begin);
  }
}

namespace {

class LogFileOutput : public LineOutput {
 public:
  explicit LogFileOutput(LogFile& file) : file_(file) {}
  ssize_t Write(const char* data, size_t size) override { return file_.WriteSome({data, size}); }
  bool CutTail(uint64_t bytes) override { return file_.CutTail(bytes); }

 private:
  LogFile& file_;
};

}  // namespace

void AccessSink::WriteBatch() {
  LogFileOutput output(file_);
  LinesWritten result = writer_.Write(output, batch_);
  if (result.written > 0) file_.RotateIfDue();
  lost_ += result.lost;
  // One line per failing stretch, not one per batch.
  if (result.lost > 0 && !failing_) {
    mprError("Cannot write access log \"%s\": %s", path_.c_str(), std::strerror(result.error));
  }
  failing_ = result.lost > 0;
}

void AccessSink::FlushLocked() {
  // Every line numbered below the cutoff is in its buffer by the time CollectBefore takes that
  // buffer's lock; later lines wait for the next flush, so no batch holds a line queued after
  // one that a later batch will write.
  CollectBefore(nextSequence_.load());
  if (!batch_.empty()) WriteBatch();
  if (batch_.capacity() > kKeptCapacity) std::string().swap(batch_);
  for (std::string& staged : staged_) {
    if (staged.capacity() > kKeptCapacity) std::string().swap(staged);
  }
  lost_ += dropped_.exchange(0, std::memory_order_relaxed);
  // Counted while the file failed or fell behind, and said once it takes lines again.
  if (lost_ > 0 && !failing_) {
    mprError("Access log \"%s\": %llu lines dropped while the disk fell behind or failed",
             path_.c_str(), static_cast<unsigned long long>(lost_));
    lost_ = 0;
  }
}

AccessLog::AccessLog(std::string path, AccessFormat format, LogRotation rotation, bool anew)
    : path_(std::move(path)), format_(std::move(format)), rotation_(rotation), anew_(anew) {}

AccessLog::~AccessLog() = default;

int AccessLog::open() {
  if (sink_) return 0;
  sink_ = AcquireSink(path_, anew_, rotation_);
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

void LogAccess(const AccessLog* log, const AccessRecord& record) {
  if (log) log->write(record);
}

void ReleaseAccessLogs() {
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

int ReopenAccessLogs() {
  std::vector<std::pair<std::string, int>> failures;
  {
    Registry& shared = TheRegistry();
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
