// InternalEventLog: the HTML file in which release assertions are kept, a fixed-size ring of
// table rows with the newest one highlighted and linked from the top of the page.
//
// Layout (every number decimal, left-aligned in its field): three 18-byte counter lines
// "<!--count     -->\n", newest, capacity; a 564-byte head; `capacity` rows of 685 bytes; a
// 25-byte footer. The size of the file is fixed by its capacity, so entries overwrite rows in
// place. An existing file of the same capacity is reused; one of another capacity is rebuilt
// keeping its newest entries; one whose counters are unreadable or inconsistent with its size
// is replaced by an empty log.
//
// Not thread-safe: the release assertion code holds the process's log lock around every use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qsa/TaskMemString.h"
#include "qsa/osdep/AbsTime.h"
#include "qsa/osdep/BinaryFile.h"

namespace vx::qsa::osdep {

inline constexpr std::uint32_t kEventLogMaxCapacity = 99999;
inline constexpr std::size_t kEventLogCounterLineSize = 18;
inline constexpr std::size_t kEventLogHeadSize = 564;
inline constexpr std::size_t kEventLogRowsOffset = 3 * kEventLogCounterLineSize + kEventLogHeadSize;
inline constexpr std::size_t kEventLogRowSize = 685;
inline constexpr std::size_t kEventLogFooterSize = 25;

// The size of a log file of `capacity` rows.
constexpr std::uint64_t EventLogFileSize(std::uint32_t capacity) {
  return kEventLogRowsOffset + std::uint64_t{capacity} * kEventLogRowSize + kEventLogFooterSize;
}

// The log's file name for a program: the file-name part of its path up to its first "." and
// ".html" ("/usr/bin/tool.beta.exe" gives "tool.html").
vx::qsa::TaskMemWString EventLogFileName(const vx::qsa::TaskMemWString& module_path);

class InternalEventLog {
 public:
  InternalEventLog() = default;
  InternalEventLog(const InternalEventLog&) = delete;
  InternalEventLog& operator=(const InternalEventLog&) = delete;

  // Opens or makes the log at `path` with min(size, 99999) rows. Failures leave the file
  // closed and are not reported; other exceptions (allocation) pass.
  void Open(const vx::qsa::TaskMemWString& path, std::uint32_t size,
            std::uint32_t minimum_priority);

  // Writes one entry into the next row of the ring and makes it the highlighted one. False
  // when the file is closed or a write fails; true without writing when the priority is below
  // the minimum or the capacity is 0. Texts are cut to their cells (Time 48, Priority 6,
  // Module 255, Line 6, Description 255 bytes); kAbsTimeMin leaves the Time cell empty.
  bool WriteEntry(AbsTime time, std::uint32_t priority, std::string_view module, std::uint32_t line,
                  std::string_view description);

  bool IsOpen() const noexcept { return file_.IsOpen(); }
  std::uint32_t Capacity() const noexcept { return capacity_; }
  std::uint32_t Count() const noexcept { return count_; }
  std::uint32_t Newest() const noexcept { return newest_; }

 private:
  struct Counters {
    std::uint32_t count;
    std::uint32_t newest;
    std::uint32_t capacity;
  };

  bool ReadCounters(Counters& counters);
  bool Rebuild(const Counters& stored);
  void CreateEmpty();
  bool Recreate();
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  bool WriteCounters();
  bool WriteBlankRows(std::uint32_t rows);
  bool WriteFooter();

  BinaryFile file_;
  std::uint32_t capacity_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t newest_ = 0;
  std::uint32_t minimum_priority_ = 0;
  vx::qsa::TaskMemWString path_;
};

}  // namespace vx::qsa::osdep
