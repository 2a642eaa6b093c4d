// The trace engine's shared core: a bounded pool of trace records, a queue of submitted
// records and a writer thread that appends each record as one line to the output file.
//
// One core exists per loaded engine library while any interface object holds it (Shared()).
// Callers never wait for disk I/O: AcquireRecord, SubmitRecord and RecordUnavailable take one
// short lock (or none). Lines that found no free record are counted, and the count is written
// as a line of its own once records have come back to the pool. Output problems (the file
// cannot be opened or written) are reported once on standard error; lines are then dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/traceengine/EngineSettings.h"
#include "traceengine/TraceEngineInterfaces.h"

namespace vx::traceengine::engine {

// Records in the pool; more lines than this waiting for the writer are dropped.
inline constexpr std::uint32_t kRecordPoolSize = 256;

class TraceEngine {
 public:
  // Reads the configuration folder and the settings and opens the output file.
  TraceEngine();
  // Writes every submitted record and the count of dropped lines, then stops the writer.
  ~TraceEngine();
  TraceEngine(const TraceEngine&) = delete;
  TraceEngine& operator=(const TraceEngine&) = delete;

  // The process's core, made when none is alive.
  static std::shared_ptr<TraceEngine> Shared();

  // A free record with used 0, or null when the pool is empty.
  TraceRecord* AcquireRecord();
  // Queues a record of this pool for the writer; anything else is ignored.
  void SubmitRecord(TraceRecord* record);
  void RecordUnavailable();
  bool IncludeTagNames() const;
  std::string ConfigurationDirectory() const;
  // Finds the configuration folder again, re-reads the settings and, when the output path
  // changed or the file is not open, (re)opens the output file. Records submitted before
  // are written to the previous output first.
  void Refresh();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  enum class RecordState : std::uint8_t { kFree, kAcquired, kQueued };

  // REQUIRES: output_mutex_ is held.
  void OpenOutput(const std::string& path);
  // REQUIRES: output_mutex_ is held.
  void WriteLine(const std::string& timestamp, const char* text, std::size_t length);
  // REQUIRES: runs on the writer thread; mutex_ and output_mutex_ are not held.
  void WriteBatch(const std::vector<std::uint32_t>& batch);
  // REQUIRES: runs on the writer thread; mutex_ and output_mutex_ are not held.
  void WriteDropCount();
  // REQUIRES: runs on the writer thread.
  void RunWriter();

  // Pool and queue.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::unique_ptr<TraceRecord[]> records_;
  std::vector<RecordState> states_;     // guarded by mutex_
  std::vector<std::uint32_t> free_;     // guarded by mutex_
  std::vector<std::uint32_t> pending_;  // guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_
  std::uint64_t submitted_ = 0;         // guarded by mutex_: records queued so far
  std::uint64_t written_ = 0;           // guarded by mutex_: records written so far
  std::atomic<std::uint64_t> dropped_{0};

  // Settings.
  mutable std::mutex settings_mutex_;
  std::string folder_;  // guarded by settings_mutex_
  std::atomic<bool> include_tag_names_{true};

  // Output, used by the writer thread and by Refresh.
  std::mutex output_mutex_;
  std::string output_path_;            // guarded by output_mutex_
  File output_;                        // guarded by output_mutex_
  bool write_error_reported_ = false;  // guarded by output_mutex_

  std::thread writer_;
};

}  // namespace vx::traceengine::engine
