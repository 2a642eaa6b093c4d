/*
 * Loads a regular file into memory through one descriptor, and compares two stat results to tell
 * whether the file has changed since. A caller can keep the `st` that ReadRegularFile fills and
 * later hand it to SameFile with a fresh one.
 */
#include "appweb/http/internal/handlers/ReadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "appweb/http/internal/exchange/Response.h"

namespace appweb::http {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool ReadAll(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before `size` bytes, for instance because it was cut short after
    // its size was taken.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool ReadRegularFile(const std::string& path, size_t maxSize, struct stat& st,
                     std::string& content) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG test
  // then turns it away. The status comes from the descriptor, so renaming another file over the
  // path cannot mix two files.
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > maxSize) {
    return false;
  }
  content.resize(static_cast<size_t>(st.st_size));
  return ReadAll(fd.get(), content.data(), content.size());
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mode == b.st_mode && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

std::chrono::nanoseconds ChangeTime(const struct stat& st) {
  return std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
}

}  // namespace appweb::http
