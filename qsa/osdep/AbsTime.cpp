#include "qsa/osdep/AbsTime.h"

#include <time.h>

#include <cmath>

namespace vx::qsa::osdep {
namespace {

// 1601-01-01 lies this far before 1970-01-01.
constexpr std::int64_t kSecondsFrom1601To1970 = kSecondsFrom1601To1904 + kSecondsFrom1904To1970;

}  // namespace

AbsTime AbsTimeFromFileTimeTicks(std::int64_t ticks_since_1601) {
  const std::int64_t ticks = ticks_since_1601 - kTicksFrom1601To1904;
  const std::int64_t whole = ticks / kTicksPerSecond;
  const double rest = static_cast<double>(ticks - whole * kTicksPerSecond) / 1e7;
  // Before 1904 the rest is negative; the fixed-point form wants the floor and a positive rest.
  AbsTime time;
  if (rest < 0.0) {
    time.seconds = whole - 1;
    time.fraction = static_cast<std::uint64_t>(std::ldexp(1.0 + rest, 64));
  } else {
    time.seconds = whole;
    time.fraction = static_cast<std::uint64_t>(std::ldexp(rest, 64));
  }
  return time;
}

AbsTime GetCurrentAbsTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t ticks =
      (static_cast<std::int64_t>(now.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
      now.tv_nsec / 100;
  return AbsTimeFromFileTimeTicks(ticks);
}

}  // namespace vx::qsa::osdep
