#include "appweb/runtime/internal/WholeLines.h"

#include <algorithm>
#include <cerrno>

namespace appweb {
namespace {

// Writes as much of data as the output takes: the bytes written; error set when not all.
size_t WriteAll(LineOutput& output, std::string_view data, int& error) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = output.Write(data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error would repeat forever.
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

uint64_t CountLines(std::string_view text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

LinesWritten WholeLineWriter::Write(LineOutput& output, std::string_view batch) {
  LinesWritten result;
  if (batch.empty()) return result;
  if (torn_) {
    if (WriteAll(output, "\n", result.error) != 1) {
      result.lost = CountLines(batch);
      return result;
    }
    torn_ = false;
  }
  size_t done = WriteAll(output, batch, result.error);
  std::string_view taken = batch.substr(0, done);
  result.written = CountLines(taken);
  result.lost = CountLines(batch) - result.written;
  size_t lineEnd = taken.rfind('\n');
  uint64_t fragment = done - (lineEnd == std::string_view::npos ? 0 : lineEnd + 1);
  if (fragment > 0 && !output.CutTail(fragment)) torn_ = true;
  return result;
}

}  // namespace appweb
