#pragma once
// The content of small regular files, kept per worker thread between requests, so that a
// popular file costs one stat instead of open, fstat, read and close.

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace appweb::http {

// A kept copy is used only while stat shows the very same file: device, inode, mode, size,
// modification and change time. A file is kept only once its last change lies `settle`
// before the moment it was read, since a change within the timestamp granularity of the
// file system could otherwise leave every one of those as it was. So a changed, replaced or
// removed file is always served as it is now. Not thread-safe: one cache per thread.
class FileCache {
 public:
  static constexpr off_t kMaxFileSize = 16 * 1024;
  static constexpr size_t kSlots = 32;

  struct Found {
    const std::string* content = nullptr;  // the whole file; valid until the next Find
    int error = 0;                         // errno of stat when the path could not be examined
  };

  explicit FileCache(std::chrono::nanoseconds settle = std::chrono::seconds(1)) : settle_(settle) {}

  // Examines `path` (its status goes to `st`) and returns the current content when it is a
  // regular file of at most kMaxFileSize bytes that could be read. Without content and
  // error, the caller opens the path itself (a directory, a large or an unreadable file).
  Found Find(const std::string& path, struct stat& st);

  // How many times a file was read from disk rather than served from a kept copy.
  uint64_t reads() const { return reads_; }

  // The cache of the calling thread.
  static FileCache& ForThisThread();

 private:
  struct Slot {
    std::string path;
    struct stat st {};
    std::string content;
    bool kept = false;
  };

  bool Load(Slot& slot, const std::string& path, struct stat& st);

  std::chrono::nanoseconds settle_;
  std::array<Slot, kSlots> slots_;
  uint64_t reads_ = 0;
};

}  // namespace appweb::http
