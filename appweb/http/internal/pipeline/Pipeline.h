#pragma once
// The fixed list of phases that turns a request into a response. Each phase is a free
// function over an Exchange; none knows how the request arrived or how the answer leaves, so
// every protocol feeds the same phases, and each phase is tested with plain data.

#include "appweb/http/internal/pipeline/Exchange.h"

namespace appweb::http {

// What a phase tells the pipeline: go on, or the response is decided.
enum class Next { kContinue, kAnswered };

// Runs every phase on `x.request`, leaving the complete answer in `x.response`.
void RunPipeline(Exchange& x);

// The answer to a request the transport refused before the pipeline saw it (framing errors,
// limits): the built-in page for `status`, with the server-wide Header rules.
// REQUIRES: x.endpoint is set.
void AnswerRefusal(Exchange& x, int status);

// The phases, in order.
Next Validate(Exchange& x);
Next SelectHostAndRoute(Exchange& x);
Next ApplyRouteRules(Exchange& x);
Next Authorize(Exchange& x);
Next RunHandler(Exchange& x);
void ApplyHeaderRules(Exchange& x);
// After the answer was sent: the finished exchange goes to the access log.
void LogAccess(const Exchange& x);

}  // namespace appweb::http
