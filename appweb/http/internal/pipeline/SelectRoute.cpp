#include "appweb/http/internal/pipeline/SelectRoute.h"

#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// The one place a route's regular expression is matched against a request path (literal
// prefixes are the route table's).
RoutePattern::Outcome RouteMatches(const HttpRoute& route, std::string_view path) {
  return route.data->matcher->Match(path);
}

// The handshake took the TLS context of the host its server name names (the endpoint's own
// when that host has none). A request for a host served with another context must go over a
// connection of its own: this one was authenticated with a certificate made for another name.
bool Misdirected(const Exchange& x) {
  auto contextOf = [](const HttpHost* host) { return host ? host->data->tls.get() : nullptr; };
  const HttpHost* named =
      x.serverName.empty()
          ? nullptr
          : HostTableOf(*x.endpoint).FindNamed(x.serverName, HostTable::Wildcards::kOneLabel);
  return contextOf(named) != contextOf(x.host);
}

}  // namespace

Next SelectHostAndRoute(Exchange& x) {
  // An absolute-form target names the host itself; it takes precedence over Host.
  std::string_view name =
      x.target.authority.empty() ? std::string_view(x.request.host) : x.target.authority;
  x.host = HostTableOf(*x.endpoint).Find(HostPart(name), HostTable::Wildcards::kAnyDepth);
  if (x.endpoint->ssl && Misdirected(x)) {
    AnswerError(x, kMisdirectedRequest);
    return Next::kAnswered;
  }
  // A route whose match gave up might have been the one, so the request has no route it can be
  // trusted to: it is refused, never passed to a route further down the list.
  bool gaveUp = false;
  if (x.host) x.route = RouteTableOf(*x.host).Select(x.target.path, RouteMatches, &gaveUp);
  if (x.route) return Next::kContinue;
  AnswerError(x, gaveUp ? kBadRequest : kNotFound);
  return Next::kAnswered;
}

}  // namespace appweb::http
