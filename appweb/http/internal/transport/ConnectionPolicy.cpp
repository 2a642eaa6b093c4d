#include "appweb/http/internal/transport/ConnectionPolicy.h"

#include <algorithm>

#include "appweb/http/internal/exchange/StatusCodes.h"

namespace appweb::http {
namespace {

TimePoint After(TimePoint from, TimePoint::duration d) {
  return d == TimePoint::duration::max() || from > TimePoint::max() - d ? TimePoint::max()
                                                                        : from + d;
}

// A body gets the parse timeout as grace, then time for its bytes at the minimum rate: a
// client that trickles a body cannot hold the connection for the whole request timeout.
TimePoint BodyDeadline(const Timeline& t, const ConnectionLimits& limits) {
  auto earned = std::chrono::seconds(t.bodyBytes / kMinBodyBytesPerSecond);
  return After(After(t.bodyStart, limits.parseTimeout), earned);
}

}  // namespace

TimePoint Deadline(const Timeline& t, const ConnectionLimits& limits) {
  const TimePoint inactive = After(t.lastActivity, limits.inactivityTimeout);
  switch (t.phase) {
    case Phase::kHandshake:
      return After(t.since, limits.parseTimeout);
    case Phase::kIdle:
      // A fresh connection must send its first request within the parse timeout.
      return t.answeredOne ? inactive : std::min(inactive, After(t.since, limits.parseTimeout));
    case Phase::kHeader:
      return std::min({After(t.requestStart, limits.parseTimeout),
                       After(t.requestStart, limits.requestTimeout), inactive});
    case Phase::kBody:
      return std::min(
          {BodyDeadline(t, limits), After(t.requestStart, limits.requestTimeout), inactive});
    case Phase::kRespond:
      return std::min(After(t.requestStart, limits.requestTimeout), inactive);
    case Phase::kLinger:
      return After(t.since, kLingerTime);
  }
  return TimePoint::max();
}

bool KeepAlive(const KeepAliveFacts& facts) {
  // A request we could not make sense of ends the connection, as a framing error does; a long
  // body answered before it arrived is not worth reading just to drop it.
  return facts.requested && !facts.refused && !facts.ending && facts.requests < facts.maxRequests &&
         facts.status != kBadRequest && facts.bodyStillDue <= kMaxDiscardedBody;
}

AfterResponse AfterWrite(bool keepAlive, bool bodyLeft, bool inputLeft) {
  if (keepAlive) return bodyLeft ? AfterResponse::kDrainBody : AfterResponse::kNextRequest;
  // Unread request bytes would make the kernel reset the connection and could destroy the
  // answer before the client read it.
  return bodyLeft || inputLeft ? AfterResponse::kLinger : AfterResponse::kClose;
}

bool WorthDraining(uint64_t dropped) {
  return dropped <= kMaxDiscardedBody;
}

}  // namespace appweb::http
