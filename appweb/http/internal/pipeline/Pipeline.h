#pragma once
// The fixed list of phases that turns a request into a response. Each phase is a free
// function over an Exchange, declared in a header of its own; none knows how the request
// arrived or how the answer leaves, so every protocol feeds the same phases, and each phase is
// tested with plain data.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// Runs every phase on `x.request`, leaving the complete answer in `x.response`.
void RunPipeline(Exchange& x);

// The answer to a request the transport refused before the pipeline saw it (framing errors,
// limits): the built-in page for `status`, with the server-wide Header rules.
// REQUIRES: x.endpoint is set.
void AnswerRefusal(Exchange& x, int status);

}  // namespace appweb::http
