#pragma once
// Writing batches of log lines to a file that may refuse them or take only part of one (a full
// disk), so that the file holds whole lines only and every line it did not take is counted.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace appweb {

// Where the lines go: a file's write(2), and a way to take back what a failed write left.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // One write: the bytes taken (possibly fewer than size), or -1 with errno set.
  virtual ssize_t Write(const char* data, size_t size) = 0;
  // Removes the last `bytes` bytes from the file; false when the file cannot be cut (a pipe,
  // a terminal) or the cut failed.
  virtual bool CutTail(uint64_t bytes) = 0;
};

struct LinesWritten {
  uint64_t written = 0;  // lines now whole in the file
  uint64_t lost = 0;     // lines of the batch that are not
  int error = 0;         // the errno of the failed write when lost > 0
};

// Not thread-safe: the owner serialises calls (an access log's file lock).
class WholeLineWriter {
 public:
  // Writes `batch`, lines each ending in '\n'. A line the file took only part of is cut off
  // again; where the file cannot be cut, the fragment is ended with a newline before the next
  // batch, so that it is never glued to the line that follows.
  LinesWritten Write(LineOutput& output, std::string_view batch);

 private:
  bool torn_ = false;  // the file ends inside a line that could not be cut
};

}  // namespace appweb
