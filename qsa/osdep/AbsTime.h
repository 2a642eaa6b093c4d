// AbsTime: the support library's absolute time, a signed 128-bit fixed-point count of seconds
// since 1904-01-01 00:00:00 UTC, and GetCurrentAbsTime, which reads the system clock into one.
//
// The value is two 64-bit words, the fraction first: `seconds` is the floor of the time, and
// `fraction` the rest in units of 2^-64 s. Plain values; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace vx::qsa::osdep {

struct AbsTime {
  std::uint64_t fraction = 0;
  std::int64_t seconds = 0;

  friend constexpr bool operator==(const AbsTime&, const AbsTime&) = default;
};

// The earliest time; it also stands for "no time at all" (AbsTimeToString renders it empty).
inline constexpr AbsTime kAbsTimeMin{0, std::numeric_limits<std::int64_t>::min()};
inline constexpr AbsTime kAbsTimeMax{std::numeric_limits<std::uint64_t>::max(),
                                     std::numeric_limits<std::int64_t>::max()};

// 1601-01-01 lies this far before 1904-01-01, in seconds and in 100-nanosecond ticks.
inline constexpr std::int64_t kSecondsFrom1601To1904 = 9561628800;
inline constexpr std::int64_t kTicksFrom1601To1904 = 95616288000000000;
// 1970-01-01 lies this far after 1904-01-01.
inline constexpr std::int64_t kSecondsFrom1904To1970 = 2082844800;
inline constexpr std::int64_t kTicksPerSecond = 10000000;

// The time given as 100-nanosecond ticks since 1601-01-01 UTC: whole seconds exact, the rest
// through a double, truncated.
AbsTime AbsTimeFromFileTimeTicks(std::int64_t ticks_since_1601);

// The current time of the system clock (CLOCK_REALTIME, at 100-nanosecond resolution).
AbsTime GetCurrentAbsTime();

}  // namespace vx::qsa::osdep
