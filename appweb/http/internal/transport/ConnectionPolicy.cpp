#include "appweb/http/internal/transport/ConnectionPolicy.h"

#include "appweb/http/internal/exchange/StatusCodes.h"

namespace appweb::http {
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
