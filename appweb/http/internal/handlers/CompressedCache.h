#pragma once
// Compressed bodies of files, kept between requests so that a file is compressed once per
// version and coding rather than once per request.
//
// One cache serves the whole process, shared by every worker under one lock: a file
// compressed by one worker is then compressed by no other, and the bound on memory is one
// bound, not one per worker. The lock covers only the lookup, never the compression, so a
// worker holds it for a hash lookup and a list splice.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "appweb/http/internal/handlers/ContentCoding.h"

namespace appweb::http {

// A kept body is returned only while the file's status (device, inode, mode, size,
// modification and change time) is the one it was compressed from, so a changed file is
// never answered from an old body. Bodies beyond the capacity are dropped, the least
// recently used first. Thread-safe.
class CompressedCache {
 public:
  using Body = std::shared_ptr<const std::string>;

  // What a body was made from: the file, the status it had when read, the coding and level.
  struct Source {
    std::string_view path;
    const struct stat& st;
    Coding coding;
    int level;
  };

  // A body is kept only once its file's last change lies `settle` before the moment the file
  // was read: a change within the timestamp granularity of the file system could otherwise
  // leave its status as it was.
  explicit CompressedCache(std::chrono::nanoseconds settle = std::chrono::seconds(1))
      : settle_(settle) {}

  // The body made from `source`, or null.
  Body Find(const Source& source);
  // Keeps `body`, read at `readAt`, unless the file had not settled then or the body alone
  // exceeds `capacity`; then drops old bodies until at most `capacity` bytes are kept.
  void Store(const Source& source, std::chrono::nanoseconds readAt, Body body, uint64_t capacity);

  uint64_t bytes() const;
  size_t size() const;

  // The process's cache.
  static CompressedCache& Shared();

 private:
  struct Entry {
    std::string key;
    struct stat st;
    Body body;
  };
  using Entries = std::list<Entry>;

  // Writes the lookup key of `source` into `key`.
  static void MakeKey(const Source& source, std::string& key);
  // REQUIRES: lock_ is held.
  void Drop(Entries::iterator entry);

  const std::chrono::nanoseconds settle_;
  mutable std::mutex lock_;
  Entries entries_;                                                // most recently used first
  std::unordered_map<std::string_view, Entries::iterator> index_;  // views of entries' keys
  uint64_t bytes_ = 0;
};

}  // namespace appweb::http
