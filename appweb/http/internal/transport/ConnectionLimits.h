#pragma once

#include <chrono>
#include <cstdint>

#include "appweb/http.h"
#include "appweb/http/internal/transport/Http1Reader.h"

namespace appweb {

// An endpoint's limits and timeouts in the form connections use them, decoded once when the
// endpoint starts. The body limit is read per request instead: it may change while the
// endpoint runs.
struct ConnectionLimits {
  using Duration = std::chrono::steady_clock::duration;

  http::RequestLimits request;
  uint64_t keepAliveMax = 1;  // requests per connection
  Duration parseTimeout = Duration::max();
  Duration inactivityTimeout = Duration::max();
  Duration requestTimeout = Duration::max();
};

// Decodes `limits`: unlimited values become the largest ones, the rest is clamped to what
// the connection's buffers can hold.
ConnectionLimits DecodeLimits(const HttpLimits& limits);

// The body limit of `limits` now (0: none). Any thread.
uint64_t CurrentBodyLimit(HttpLimits& limits);

}  // namespace appweb
