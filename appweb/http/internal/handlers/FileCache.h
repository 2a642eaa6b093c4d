#pragma once
// The content of small regular files, kept per worker thread between requests, so that a
// popular file costs at most one stat instead of open, fstat, read and close.

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "appweb/runtime/internal/ReceiveStamp.h"

namespace appweb::http {

// A kept copy is used only while stat shows the very same file: device, inode, mode, size,
// modification and change time. A file is kept only once its last change lies `settle`
// before the moment it was read, since a change within the timestamp granularity of the
// file system could otherwise leave every one of those as it was. So a changed, replaced or
// removed file is always served as it is now, where "now" is any instant after the request's
// last byte reached the server.
//
// That lets one look serve many requests: a slot remembers when its last stat began, and a
// request that arrived before that instant (Find's `arrived`, the kernel's receive stamp) is
// answered from that look without one of its own. Under load the requests of one wake of the
// loop so cost one stat per file. The stamps and that instant are CLOCK_REALTIME; a step of
// that clock between a look and its reuse moves its offset from CLOCK_MONOTONIC, and a look
// whose offset moved by more than kClockSlack is not reused. A step back within the slack
// goes unseen, so an arrival counts as earlier only when it precedes the look by more than
// that. (A step forward only makes later arrivals look later still.)
//
// Requests that arrived together (the streams of one read on an HTTP/2 connection) are
// answered as of one moment: while a Moment lives, a Find with no stamp of its own takes the
// moment's, and a look made during the moment serves every request of it, since all of them
// arrived before the moment began. Likewise an earlier look found good for a moment's arrival
// serves every request of the moment with that arrival, the clocks read once for all of them.
// Not thread-safe: one cache per thread.
class FileCache {
 public:
  class Moment {
   public:
    // `arrived`: when the requests of the moment arrived, if the transport knows.
    explicit Moment(FileCache& cache, ReceiveTime arrived = kNoStamp)
        : cache_(cache), outer_(cache.moment_), outerArrived_(cache.momentArrived_) {
      cache_.moment_ = ++cache_.moments_;
      cache_.momentArrived_ = arrived;
    }
    ~Moment() {
      cache_.moment_ = outer_;
      cache_.momentArrived_ = outerArrived_;
    }
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;

   private:
    FileCache& cache_;
    uint64_t outer_;
    ReceiveTime outerArrived_;
  };

  // CLOCK_REALTIME and its offset from CLOCK_MONOTONIC. The two are read one after the other,
  // so the offset comes out too high or too low by the time between the readings: a look
  // reads them so that it errs high (kHigh), a reuse so that it errs low (kLow). An offset a
  // reuse finds at most kClockSlack below its look's then means that the real-time clock
  // stepped back by at most that, however long either reading took; a slow reading only
  // makes a reuse less likely.
  struct ClockReading {
    ReceiveTime real;
    std::chrono::nanoseconds offset;
  };
  enum class Bias { kHigh, kLow };
  using Clocks = ClockReading (*)(Bias);
  static ClockReading ReadClocks(Bias bias);

  static constexpr off_t kMaxFileSize = 16 * 1024;
  static constexpr size_t kSlots = 32;
  static constexpr std::chrono::nanoseconds kClockSlack = std::chrono::microseconds(5);

  struct Found {
    const std::string* content = nullptr;  // the whole file; valid until the next Find
    int error = 0;                         // errno of stat when the path could not be examined
  };

  explicit FileCache(std::chrono::nanoseconds settle = std::chrono::seconds(1),
                     Clocks clocks = &ReadClocks)
      : settle_(settle), clocks_(clocks) {}

  // Examines `path` (its status goes to `st`) and returns the content it has at an instant
  // after `arrived` (kNoStamp: now) when it is a regular file of at most kMaxFileSize bytes
  // that could be read. Without content and error, the caller opens the path itself (a
  // directory, a large or an unreadable file).
  Found Find(const std::string& path, struct stat& st, ReceiveTime arrived = kNoStamp);

  // How many times a file was read from disk rather than served from a kept copy.
  uint64_t reads() const { return reads_; }
  // How many times Find looked at a file with stat.
  uint64_t looks() const { return looks_; }

  // The cache of the calling thread.
  static FileCache& ForThisThread();

 private:
  struct Slot {
    std::string path;
    struct stat st {};
    std::string content;
    bool kept = false;
    uint64_t seenIn = 0;    // the moment in which stat last showed it unchanged (0: none)
    ClockReading looked{};  // when the stat that last showed it unchanged began
    // The moment in which that look was found to serve requests that arrived at trustedFor.
    uint64_t trustedIn = 0;
    ReceiveTime trustedFor = kNoStamp;
  };

  bool Reusable(Slot& slot, const std::string& path, ReceiveTime arrived);
  bool LookedAfter(const Slot& slot, ReceiveTime arrived) const;
  bool Load(Slot& slot, const std::string& path, struct stat& st, ReceiveTime started);

  std::chrono::nanoseconds settle_;
  Clocks clocks_;
  std::array<Slot, kSlots> slots_;
  uint64_t reads_ = 0;
  uint64_t looks_ = 0;
  uint64_t moment_ = 0;   // the Moment that lives now (0: none)
  uint64_t moments_ = 0;  // the Moments made so far
  ReceiveTime momentArrived_ = kNoStamp;
};

}  // namespace appweb::http
