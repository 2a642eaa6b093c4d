/*
 * Turns configured limits, where out-of-range values have special meanings, into plain numbers and
 * durations that can be compared directly.
 */
#include "appweb/http/internal/transport/ConnectionLimits.h"

#include <algorithm>
#include <atomic>

namespace appweb {
namespace {

// The largest header the connection buffers for; anything beyond is refused.
constexpr uint64_t kMaxHeaderBuffer = (1 << 20) - 1;

// Zero, negative and unlimited values all give `high`; a header size of 100 is raised to 256.
uint64_t Clamp(int64 value, uint64_t low, uint64_t high) {
  if (value <= 0 || value >= HTTP_UNLIMITED) return high;
  return std::clamp(static_cast<uint64_t>(value), low, high);
}

// Duration::max() stands for no timeout: the deadline arithmetic turns it into a time point that
// is never reached.
ConnectionLimits::Duration Millis(MprTicks ticks) {
  return ticks <= 0 || ticks >= HTTP_UNLIMITED / 2 ? ConnectionLimits::Duration::max()
                                                   : std::chrono::milliseconds(ticks);
}

}  // namespace

ConnectionLimits DecodeLimits(const HttpLimits& limits) {
  ConnectionLimits out;
  out.request.maxHeader = static_cast<uint32_t>(Clamp(limits.headerSize, 256, kMaxHeaderBuffer));
  out.request.maxHeaderLines = static_cast<uint32_t>(Clamp(limits.headerCount, 1, 100000));
  out.request.maxUri = static_cast<uint32_t>(Clamp(limits.uriSize, 16, kMaxHeaderBuffer + 1));
  // Zero or less is caught first, because Clamp would turn it into unlimited; here it means one
  // request per connection.
  out.keepAliveMax = limits.keepAliveMax <= 0 ? 1 : Clamp(limits.keepAliveMax, 0, UINT64_MAX);
  out.parseTimeout = Millis(limits.requestParseTimeout);
  out.inactivityTimeout = Millis(limits.inactivityTimeout);
  out.requestTimeout = Millis(limits.requestTimeout);
  return out;
}

uint64_t CurrentBodyLimit(HttpLimits& limits) {
  // Loaded atomically because the limit may change while requests read it. Clamp's UINT64_MAX
  // becomes 0, which the request reader takes as no limit.
  uint64_t limit = Clamp(std::atomic_ref<int64_t>(limits.receiveBodySize).load(), 0, UINT64_MAX);
  return limit == UINT64_MAX ? 0 : limit;
}

}  // namespace appweb
