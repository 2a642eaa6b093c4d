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
//
// Requests that arrived together (the streams of one read on an HTTP/2 connection) may be
// answered as of one moment: while a Moment of the cache lives, a kept file that stat showed
// unchanged once is served again without another look, as if every one of those requests had
// been answered the instant the first was.
class FileCache {
 public:
  class Moment {
   public:
    explicit Moment(FileCache& cache) : cache_(cache), outer_(cache.moment_) {
      cache_.moment_ = ++cache_.moments_;
    }
    ~Moment() { cache_.moment_ = outer_; }
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;

   private:
    FileCache& cache_;
    uint64_t outer_;
  };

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
    uint64_t seenIn = 0;  // the moment in which stat last showed it unchanged (0: none)
  };

  bool Load(Slot& slot, const std::string& path, struct stat& st);

  std::chrono::nanoseconds settle_;
  std::array<Slot, kSlots> slots_;
  uint64_t reads_ = 0;
  uint64_t moment_ = 0;   // the Moment that lives now (0: none)
  uint64_t moments_ = 0;  // the Moments made so far
};

}  // namespace appweb::http
