#include "appweb/http/internal/pipeline/SelectRoute.h"

#include <boost/beast/core/string.hpp>

#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// The host part of a Host header or authority: without port, without IPv6 brackets.
std::string_view HostName(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
    std::string_view suffix = pattern.substr(1);
    return name.size() > suffix.size() &&
           boost::beast::iequals(name.substr(name.size() - suffix.size()), suffix);
  }
  return boost::beast::iequals(pattern, name);
}

const HttpHost* SelectHost(const HttpEndpoint& endpoint, std::string_view header) {
  const auto& hosts = endpoint.data->hosts;
  if (hosts.empty()) return nullptr;
  std::string_view name = HostName(header);
  const HttpHost* unnamed = nullptr;
  for (const auto& host : hosts) {
    const auto& names = host->data->names;
    if (names.empty()) {
      if (!unnamed) unnamed = host.get();
      continue;
    }
    for (const auto& candidate : names) {
      if (NameMatches(candidate, name)) return host.get();
    }
  }
  return unnamed ? unnamed : hosts.front().get();
}

using Outcome = RoutePattern::Outcome;

// The one place a route's pattern is matched against a request path.
Outcome RouteMatches(const HttpRoute& route, std::string_view path) {
  if (route.data->matcher) {
    return route.data->matcher->Match(path);
  }
  std::string_view pattern = route.pattern != nullptr ? route.pattern : "";
  return path.substr(0, pattern.size()) == pattern ? Outcome::kMatch : Outcome::kNoMatch;
}

// The matching route with the longest pattern; the first of equals. A route whose match gave
// up might have been the one, so the request has no route it can be trusted to: `gaveUp` is
// set and null returned, never a route further down the list.
const HttpRoute* SelectRoute(const HttpHost& host, std::string_view path, bool& gaveUp) {
  const HttpRoute* best = nullptr;
  size_t bestLength = 0;
  for (const auto& route : host.data->routes) {
    size_t length = route->pattern != nullptr ? std::string_view(route->pattern).size() : 0;
    if (best && length <= bestLength) continue;
    Outcome outcome = RouteMatches(*route, path);
    if (outcome == Outcome::kGaveUp) {
      gaveUp = true;
      return nullptr;
    }
    if (outcome == Outcome::kMatch) {
      best = route.get();
      bestLength = length;
    }
  }
  return best;
}

}  // namespace

Next SelectHostAndRoute(Exchange& x) {
  // An absolute-form target names the host itself; it takes precedence over Host.
  std::string_view name =
      x.target.authority.empty() ? std::string_view(x.request.host) : x.target.authority;
  x.host = SelectHost(*x.endpoint, name);
  bool gaveUp = false;
  if (x.host) x.route = SelectRoute(*x.host, x.target.path, gaveUp);
  if (x.route) return Next::kContinue;
  AnswerError(x, gaveUp ? kBadRequest : kNotFound);
  return Next::kAnswered;
}

}  // namespace appweb::http
