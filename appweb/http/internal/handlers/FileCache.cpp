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

// Readings of the monotonic clock around the real-time one that lie further apart than this
// tell its offset too loosely (the thread was preempted between them). Each offset is then
// known within a quarter of the slack, so a look whose offset seems to have moved by at most
// half the slack hides a step of less than the slack.
constexpr std::chrono::nanoseconds kClockReadSpread = FileCache::kClockSlack / 4;

}  // namespace

FileCache::ClockReading FileCache::ReadClocks() {
  using std::chrono::steady_clock;
  using std::chrono::system_clock;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const steady_clock::time_point before = steady_clock::now();
    const system_clock::time_point real = system_clock::now();
    const steady_clock::time_point after = steady_clock::now();
    if (after - before <= kClockReadSpread) {
      const auto monotonic = before.time_since_epoch() + (after - before) / 2;
      return {real, real.time_since_epoch() - monotonic};
    }
  }
  return {system_clock::now(), std::nullopt};
}

FileCache::Found FileCache::Find(const std::string& path, struct stat& st, ReceiveTime arrived) {
  Slot& slot = slots_[std::hash<std::string>{}(path) % kSlots];
  if (arrived == kNoStamp) arrived = momentArrived_;
  if (Reusable(slot, path, arrived)) {
    st = slot.st;
    return {&slot.content, 0};
  }
  // Read before the stat: whatever it shows held at this instant or later.
  const ClockReading now = clocks_();
  ++looks_;
  const bool statted = ::stat(path.c_str(), &st) == 0;
  const int error = statted ? 0 : errno;
  if (!statted || !IsSmallRegularFile(st)) {
    // Nor is it reused for a request that arrived before this look.
    if (slot.path == path) slot.kept = false;
    return {nullptr, error};
  }
  if (!(slot.kept && SameFile(slot.st, st) && slot.path == path) &&
      !Load(slot, path, st, now.real)) {
    return {};
  }
  slot.seenIn = moment_;
  slot.looked = now;
  return {&slot.content, 0};
}

bool FileCache::Reusable(const Slot& slot, const std::string& path, ReceiveTime arrived) const {
  if (!slot.kept || slot.path != path) return false;
  return (moment_ != 0 && slot.seenIn == moment_) || LookedAfter(slot, arrived);
}

bool FileCache::LookedAfter(const Slot& slot, ReceiveTime arrived) const {
  if (arrived == kNoStamp || !slot.looked.offset || arrived + kClockSlack >= slot.looked.real) {
    return false;
  }
  const ClockReading now = clocks_();
  if (!now.offset) return false;
  const std::chrono::nanoseconds moved = *now.offset - *slot.looked.offset;
  return moved <= kClockSlack / 2 && moved >= -kClockSlack / 2;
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
