#pragma once
// What a connection decides from its state alone: when it times out, whether it carries on
// after an answer, and what it does once the answer is written. Pure functions, so that each
// rule is written (and tested) in one place.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "appweb/http/internal/transport/ConnectionLimits.h"

namespace appweb::http {

using TimePoint = std::chrono::steady_clock::time_point;

// Where a connection is in its life. Handshake (TLS only), then per request: idle until the
// request's first byte, header, body, respond; a connection that ends with unread input
// lingers before it closes.
// kHttp2: the connection speaks HTTP/2; its streams are the session's.
enum class Phase : uint8_t { kHandshake, kIdle, kHeader, kBody, kRespond, kLinger, kHttp2 };

// How long a connection that ends with unread input keeps draining it.
inline constexpr auto kLingerTime = std::chrono::seconds(2);
// A request body answered before it arrived is read and dropped up to this size, so that the
// connection can carry on; a longer one ends the connection instead.
inline constexpr uint64_t kMaxDiscardedBody = 64 * 1024;
// Bodies must arrive at this rate at least, after the parse timeout as grace.
inline constexpr uint64_t kMinBodyBytesPerSecond = 1024;

// The times a connection's deadline depends on.
struct Timeline {
  Phase phase = Phase::kIdle;
  bool answeredOne = false;  // a request was answered on the connection
  TimePoint since{};         // accepted; or, while lingering, when the lingering began
  TimePoint lastActivity{};  // the last byte read, or the last progress of a long write
  TimePoint requestStart{};  // from kHeader to kRespond
  TimePoint bodyStart{};     // in kBody
  uint64_t bodyBytes = 0;    // in kBody: what arrived of the body so far
};

namespace policy {

inline TimePoint After(TimePoint from, TimePoint::duration d) {
  return d == TimePoint::duration::max() || from > TimePoint::max() - d ? TimePoint::max()
                                                                        : from + d;
}

}  // namespace policy

// When the connection times out: the handshake and the first request within the parse timeout
// of the accept, a header within the parse timeout, a request within the request timeout, no
// pause longer than the inactivity timeout, a body at the minimum rate after the parse timeout
// as grace (a client that trickles a body cannot hold the connection for the whole request
// timeout), and lingering for kLingerTime. Inline: the connection computes it several times a
// request, mostly where the phase is known, which lets the compiler keep only that case.
inline TimePoint Deadline(const Timeline& t, const ConnectionLimits& limits) {
  using policy::After;
  switch (t.phase) {
    case Phase::kHandshake:
      return After(t.since, limits.parseTimeout);
    case Phase::kIdle: {
      TimePoint inactive = After(t.lastActivity, limits.inactivityTimeout);
      // A fresh connection must send its first request within the parse timeout.
      return t.answeredOne ? inactive : std::min(inactive, After(t.since, limits.parseTimeout));
    }
    case Phase::kHeader:
      return std::min({After(t.requestStart, limits.parseTimeout),
                       After(t.requestStart, limits.requestTimeout),
                       After(t.lastActivity, limits.inactivityTimeout)});
    case Phase::kBody: {
      auto earned = std::chrono::seconds(t.bodyBytes / kMinBodyBytesPerSecond);
      return std::min({After(After(t.bodyStart, limits.parseTimeout), earned),
                       After(t.requestStart, limits.requestTimeout),
                       After(t.lastActivity, limits.inactivityTimeout)});
    }
    case Phase::kRespond:
      return std::min(After(t.requestStart, limits.requestTimeout),
                      After(t.lastActivity, limits.inactivityTimeout));
    case Phase::kLinger:
      return After(t.since, kLingerTime);
    case Phase::kHttp2:
      // Streams wait on their client as an idle connection does (a window held at zero
      // included).
      return After(t.lastActivity, limits.inactivityTimeout);
  }
  return TimePoint::max();
}

// What bears on whether the connection carries on after an answer.
struct KeepAliveFacts {
  bool requested = true;      // the request allows it (version and Connection field)
  uint64_t requests = 0;      // requests answered on the connection, this one included
  uint64_t maxRequests = 1;   // LimitKeepAlive
  int status = 200;           // the answer's
  bool refused = false;       // answered by the transport itself: the framing is in doubt
  bool ending = false;        // the runtime stops, or the endpoint took its last request
  uint64_t bodyStillDue = 0;  // body bytes yet to arrive, where their count is known
};

bool KeepAlive(const KeepAliveFacts& facts);

// What follows a response that has been written.
enum class AfterResponse {
  kNextRequest,  // the request is complete: read the next one
  kDrainBody,    // answered before its body: read the body and drop it, then the next request
  kLinger,       // the connection ends, but input is left unread: drain it for a moment first
  kClose,
};

// `bodyLeft`: the request's body has not all arrived; `inputLeft`: bytes after the request
// (pipelined requests) are buffered.
AfterResponse AfterWrite(bool keepAlive, bool bodyLeft, bool inputLeft);

// Whether the body of a request answered early is still worth reading to keep the connection,
// with `dropped` bytes of it read after the answer: one that runs long ends the connection.
bool WorthDraining(uint64_t dropped);

}  // namespace appweb::http
