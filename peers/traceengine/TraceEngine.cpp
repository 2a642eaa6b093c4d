/*
 * Passes trace records from the calling threads to one writer thread and from there to a file. A
 * caller acquires a free record, fills it and submits it; the writer takes the whole queue at
 * once, writes each record as a line and then returns the records to the pool. Refresh runs on a
 * caller's thread and can switch the output file between batches. The pool and queue, the settings
 * and the output each have their own mutex, and no two of them are held together.
 */
#include "peers/traceengine/TraceEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "peers/traceengine/ConfigurationFolder.h"
#include "peers/traceengine/LocalTimestamp.h"
#include "peers/traceengine/OutputFile.h"

namespace vx::traceengine::engine {
namespace {

std::mutex shared_mutex;
// Weak, so that the core ends with its last holder; the next Shared() then builds a new one.
std::weak_ptr<TraceEngine> shared_engine;

}  // namespace

TraceEngine::TraceEngine()
    : records_(new TraceRecord[kRecordPoolSize]()), states_(kRecordPoolSize, RecordState::kFree) {
  // An index is in free_ or pending_ at most once, so with this capacity push_back does not
  // allocate under the lock.
  free_.reserve(kRecordPoolSize);
  pending_.reserve(kRecordPoolSize);
  // Hand out low indices first: free_ is used as a stack.
  for (std::uint32_t index = kRecordPoolSize; index > 0; --index) free_.push_back(index - 1);
  // No record has been submitted yet, so the wait inside Refresh ends at once although the writer
  // is not running.
  Refresh();
  // Started last, because the thread uses the pool, the queue and the output from its first
  // moment.
  writer_ = std::thread([this] { RunWriter(); });
}

TraceEngine::~TraceEngine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that the writer cannot miss it between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

std::shared_ptr<TraceEngine> TraceEngine::Shared() {
  // Held during construction too, so that two simultaneous first callers get the same core.
  std::lock_guard<std::mutex> lock(shared_mutex);
  std::shared_ptr<TraceEngine> engine = shared_engine.lock();
  if (!engine) {
    engine = std::make_shared<TraceEngine>();
    shared_engine = engine;
  }
  return engine;
}

TraceRecord* TraceEngine::AcquireRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) return nullptr;
  const std::uint32_t index = free_.back();
  free_.pop_back();
  states_[index] = RecordState::kAcquired;
  TraceRecord& record = records_[index];
  // The text is not cleared; with used at 0 the old bytes are not written.
  record.used = 0;
  record.time_fraction = 0;
  record.time_seconds = 0;
  return &record;
}

void TraceEngine::SubmitRecord(TraceRecord* record) {
  if (record == nullptr) return;
  const TraceRecord* first = records_.get();
  if (record < first || record >= first + kRecordPoolSize) return;
  const auto index = static_cast<std::uint32_t>(record - first);
  bool first_pending = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an acquired record is queued, so submitting it again while it waits does not enter its
    // index twice.
    if (states_[index] != RecordState::kAcquired) return;
    states_[index] = RecordState::kQueued;
    first_pending = pending_.empty();
    pending_.push_back(index);
    ++submitted_;
  }
  // The writer checks the queue before it waits, so only the first record of a new batch
  // needs to wake it.
  if (first_pending) wake_.notify_one();
}

void TraceEngine::RecordUnavailable() {
  // This does not wake the writer. The count is written after the next batch, or when the writer
  // stops.
  dropped_.fetch_add(1, std::memory_order_relaxed);
}

bool TraceEngine::IncludeTagNames() const {
  return include_tag_names_.load(std::memory_order_relaxed);
}

std::string TraceEngine::ConfigurationDirectory() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return folder_;
}

void TraceEngine::Refresh() {
  // The folder search and the loading of settings happen before any lock is taken.
  std::string folder = FindConfigurationFolder();
  const EngineSettings settings = LoadSettings(folder);
  const std::string path = ResolveOutputPath(folder, settings);
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    folder_ = std::move(folder);
    include_tag_names_.store(settings.include_tag_names, std::memory_order_relaxed);
  }
  {
    // Only the records already submitted are waited for, so that busy writers cannot hold
    // the switch off.
    std::unique_lock<std::mutex> lock(mutex_);
    // With 12 records submitted and 10 written, the wait ends once written_ reaches 12, even if
    // more have been queued meanwhile.
    const std::uint64_t target = submitted_;
    drained_.wait(lock, [this, target] { return written_ >= target; });
  }
  std::lock_guard<std::mutex> output_lock(output_mutex_);
  if (!output_ || path != output_path_) OpenOutput(path);
}

void TraceEngine::OpenOutput(const std::string& path) {
  // The previous file is closed before the new one is opened. If the open fails, output_ stays
  // null and WriteLine discards its lines until a later Refresh succeeds.
  output_.reset();
  output_path_ = path;
  write_error_reported_ = false;
  int error = 0;
  output_.reset(OpenOutputFile(path, error));
  if (!output_) {
    std::fprintf(stderr, "vx_traceengine: cannot open trace output '%s': %s\n", path.c_str(),
                 std::strerror(error));
  }
}

void TraceEngine::WriteLine(const std::string& timestamp, const char* text, std::size_t length) {
  if (!output_) return;
  std::string line;
  // The 2 covers the separating space and the final newline.
  line.reserve(timestamp.size() + 2 + length);
  line.append(timestamp).push_back(' ');
  line.append(text, length);
  // One record is one line, whatever the text holds.
  std::replace_if(
      line.begin() + static_cast<std::ptrdiff_t>(timestamp.size()), line.end(),
      [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line.push_back('\n');
  if (std::fwrite(line.data(), 1, line.size(), output_.get()) != line.size() &&
      !write_error_reported_) {
    // Saved first, since fprintf may change errno.
    const int error = errno;
    write_error_reported_ = true;
    std::fprintf(stderr, "vx_traceengine: cannot write trace output '%s': %s\n",
                 output_path_.c_str(), std::strerror(error));
  }
}

void TraceEngine::WriteBatch(const std::vector<std::uint32_t>& batch) {
  std::lock_guard<std::mutex> lock(output_mutex_);
  for (const std::uint32_t index : batch) {
    // Read without mutex_: the state stays kQueued until RunWriter frees the record, so
    // AcquireRecord cannot hand it out meanwhile.
    const TraceRecord& record = records_[index];
    // The length comes from whoever filled the record, so it is forced into the text's bounds. The
    // text also ends at its first NUL: used 10 with a NUL at index 4 writes 4 bytes.
    const auto used = static_cast<std::size_t>(std::clamp(record.used, 0, kTraceRecordTextSize));
    const void* terminator = std::memchr(record.text, '\0', used);
    const std::size_t length =
        terminator != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(terminator) - record.text)
            : used;
    WriteLine(FormatLocalTimestamp({record.time_fraction, record.time_seconds}), record.text,
              length);
  }
  // Lines are buffered, so a failed write may first show up here. Flushing once per batch avoids a
  // flush for each line.
  if (output_ && std::fflush(output_.get()) != 0 && !write_error_reported_) {
    const int error = errno;
    write_error_reported_ = true;
    std::fprintf(stderr, "vx_traceengine: cannot write trace output '%s': %s\n",
                 output_path_.c_str(), std::strerror(error));
  }
}

void TraceEngine::WriteDropCount() {
  // Reads and clears in one step, so that lines dropped from now on count towards the next report.
  const std::uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
  if (dropped == 0) return;
  // Large enough for the message with a 20-digit count, so the length from snprintf is never more
  // than what was stored.
  char text[96];
  const int length =
      std::snprintf(text, sizeof text, "vx_traceengine: %llu trace line(s) dropped: no free record",
                    static_cast<unsigned long long>(dropped));
  std::lock_guard<std::mutex> lock(output_mutex_);
  WriteLine(FormatLocalTimestamp(vx::qsa::osdep::GetCurrentAbsTime()), text,
            static_cast<std::size_t>(length));
  if (output_) std::fflush(output_.get());
}

void TraceEngine::RunWriter() {
  std::vector<std::uint32_t> batch;
  batch.reserve(kRecordPoolSize);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // An empty queue here means stopping_ is set. Records still queued at shutdown are therefore
    // written before the loop ends.
    if (pending_.empty()) break;
    // The swap keeps the lock short and leaves callers the empty, already reserved vector.
    batch.swap(pending_);
    lock.unlock();
    WriteBatch(batch);
    lock.lock();
    for (const std::uint32_t index : batch) {
      states_[index] = RecordState::kFree;
      free_.push_back(index);
    }
    // Raised only after the batch is written, because Refresh relies on it before changing the
    // file.
    written_ += batch.size();
    drained_.notify_all();
    batch.clear();
    lock.unlock();
    WriteDropCount();
    lock.lock();
  }
  lock.unlock();
  WriteDropCount();
}

}  // namespace vx::traceengine::engine
