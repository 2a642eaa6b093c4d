/*
 * Formats a time counted in seconds since 1904 plus a binary fraction, by moving it to the Unix
 * epoch and letting localtime_r apply the local zone.
 */
#include "peers/traceengine/LocalTimestamp.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vx::traceengine::engine {

std::string FormatLocalTimestamp(const vx::qsa::osdep::AbsTime& time) {
  using vx::qsa::osdep::kSecondsFrom1904To1970;
  // fraction * 1000 / 2^64, from the fraction's upper half: exact to far below a millisecond.
  const auto milliseconds = static_cast<unsigned>(((time.fraction >> 32) * 1000u) >> 32);
  tm local{};
  // The bound is raised instead of subtracting first, so that the subtraction below cannot pass
  // the lower limit of time_t.
  bool ok = time.seconds >= std::numeric_limits<time_t>::min() + kSecondsFrom1904To1970;
  if (ok) {
    const time_t unix_seconds = static_cast<time_t>(time.seconds - kSecondsFrom1904To1970);
    ok = localtime_r(&unix_seconds, &local) != nullptr;
  }
  if (!ok) return "0000-00-00T00:00:00.000+00:00";
  // The sign is printed on its own: -12600 seconds become -210 minutes, and 210 splits into 03 and
  // 30, giving -03:30.
  const long offset_minutes = local.tm_gmtoff / 60;
  const long offset = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03u%c%02ld:%02ld",
                static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, milliseconds,
                offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

}  // namespace vx::traceengine::engine
