/*
 * Keeps small files in memory per thread, in a fixed table where a path's hash names its one slot,
 * so colliding paths displace each other. A lookup returns the content without a system call on
 * the file if the slot was checked recently enough for the request; otherwise it stats the file
 * and reads it again only if its status changed. Being per thread, the cache takes no lock.
 */
#include "appweb/http/internal/handlers/FileCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "appweb/http/internal/exchange/Response.h"
#include "appweb/http/internal/handlers/ReadFile.h"

namespace appweb::http {
namespace {

bool IsSmallRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size <= FileCache::kMaxFileSize;
}

}  // namespace

FileCache::ClockReading FileCache::ReadClocks(Bias bias) {
  using std::chrono::steady_clock;
  using std::chrono::system_clock;
  system_clock::time_point real;
  steady_clock::time_point monotonic;
  // A delay between the two readings raises the offset when the monotonic clock is read first and
  // lowers it when read second.
  if (bias == Bias::kHigh) {
    monotonic = steady_clock::now();
    real = system_clock::now();
  } else {
    real = system_clock::now();
    monotonic = steady_clock::now();
  }
  return {real, real.time_since_epoch() - monotonic.time_since_epoch()};
}

FileCache::Found FileCache::Find(const std::string& path, struct stat& st, ReceiveTime arrived) {
  Slot& slot = slots_[std::hash<std::string>{}(path) % kSlots];
  if (arrived == kNoStamp) arrived = momentArrived_;
  if (Reusable(slot, path, arrived)) {
    st = slot.st;
    return {&slot.content, 0};
  }
  // Read before the stat: whatever it shows held at this instant or later.
  const ClockReading now = clocks_(Bias::kHigh);
  ++looks_;
  const bool statted = ::stat(path.c_str(), &st) == 0;
  const int error = statted ? 0 : errno;
  if (!statted || !IsSmallRegularFile(st)) {
    // Nor is it reused for a request that arrived before this look.
    if (slot.path == path) slot.kept = false;
    return {nullptr, error};
  }
  // With an unchanged status only the time of the look is renewed and the content stays.
  if (!(slot.kept && SameFile(slot.st, st) && slot.path == path) &&
      !Load(slot, path, st, now.real)) {
    return {};
  }
  // Content that Load read but did not mark as kept is still returned here; the next lookup reads
  // it again.
  slot.seenIn = moment_;
  slot.looked = now;
  return {&slot.content, 0};
}

bool FileCache::Reusable(Slot& slot, const std::string& path, ReceiveTime arrived) {
  if (!slot.kept || slot.path != path) return false;
  // A moment of 0 matches nothing, so such lookups always go through the clock comparison.
  if (moment_ != 0 &&
      (slot.seenIn == moment_ || (slot.trustedIn == moment_ && slot.trustedFor == arrived))) {
    return true;
  }
  if (!LookedAfter(slot, arrived)) return false;
  slot.trustedIn = moment_;
  slot.trustedFor = arrived;
  return true;
}

bool FileCache::LookedAfter(const Slot& slot, ReceiveTime arrived) const {
  if (arrived == kNoStamp || arrived + kClockSlack >= slot.looked.real) return false;
  // Earlier offset biased high, this one low: delays can only push `moved` down and cannot hide a
  // clock set back, which would make a later request seem to precede the look. Set back 5 s, it is
  // -5 s or lower.
  const std::chrono::nanoseconds moved = clocks_(Bias::kLow).offset - slot.looked.offset;
  return moved >= -kClockSlack && moved <= kClockSlack;
}

bool FileCache::Load(Slot& slot, const std::string& path, struct stat& st, ReceiveTime started) {
  // `started` lies before the read: a change after it gets a later change time.
  slot.kept = false;
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !IsSmallRegularFile(opened)) {
    return false;
  }
  slot.content.resize(static_cast<size_t>(opened.st_size));
  if (!ReadAll(fd.get(), slot.content.data(), slot.content.size())) return false;
  ++reads_;
  slot.path = path;
  slot.st = opened;
  slot.kept = ChangeTime(opened) + settle_ < started.time_since_epoch();
  st = opened;
  return true;
}

FileCache& FileCache::ForThisThread() {
  thread_local FileCache cache;
  return cache;
}

}  // namespace appweb::http
