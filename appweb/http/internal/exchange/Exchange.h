#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "appweb/http.h"
#include "appweb/http/internal/exchange/Request.h"
#include "appweb/http/internal/exchange/RequestPath.h"
#include "appweb/http/internal/exchange/Response.h"

namespace appweb::http {

// What a phase (or a handler) tells the pipeline: go on, or the response is decided.
enum class Next { kContinue, kAnswered };

// One request and its answer as the pipeline sees them: plain data, no socket, no framing.
// The transport fills `endpoint`, `remote`, `serverName`, `request` and `started`; the phases
// fill the rest.
// Exchanges are reused from request to request, so every string keeps its capacity.
struct Exchange {
  const HttpEndpoint* endpoint = nullptr;
  std::string_view remote;  // the client's address, owned by the transport
  // The server name the client's TLS handshake asked for, owned by the transport; empty over
  // plain HTTP and when the client named none.
  std::string_view serverName;
  std::chrono::steady_clock::time_point started{};
  Request request;

  RequestTarget target;
  // Views of the endpoint's configuration: the transport holds the endpoint, which owns its
  // hosts and they their routes, and neither is ever removed from a live endpoint. So the
  // response may point into them without taking a reference on every request.
  const HttpHost* host = nullptr;
  const HttpRoute* route = nullptr;
  // The route's documents folder as ReadDocuments found it: held, since the folder may be
  // replaced meanwhile.
  std::shared_ptr<const std::string> documents;
  std::string file;     // the file a route mapped the path to
  std::string scratch;  // storage for computed field values
  std::string user;     // the user the request authenticated as, empty for none
  Response response;
  uint64_t bytesSent = 0;  // set by the transport once the answer went out

  // Forgets the previous request's results (not the request itself).
  void Clear();
  // Clear, then a fresh response carrying the engine's own fields: where every answer starts.
  void Start();
  // Sets `documents` to the folder of `route`. An exchange is reused from request to request
  // (and connection to connection), so the folder read last is kept and read again only when
  // the route or its folder changed.
  // REQUIRES: route is set.
  void ReadDocuments();

 private:
  // Clear without touching the response.
  void ForgetResults();

  const HttpRoute* documentsRoute_ = nullptr;
  uint64_t documentsVersion_ = 0;
};

}  // namespace appweb::http
