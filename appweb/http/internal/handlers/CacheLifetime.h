#pragma once
// How long a client may keep a file answer: the route's Cache client=... rules.

#include <string_view>

#include "appweb/http/internal/exchange/Exchange.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {

// Adds Cache-Control (max-age, and public where the route asks for no authentication) and
// Expires for the first of the route's Cache rules that matches the request's method, the
// extension of `name` and the media type `type`. Nothing when no rule matches.
// REQUIRES: x.route is set; the answer will be a 200, 206 or 304 for the file `name`.
void ApplyCacheLifetime(Exchange& x, std::string_view name, std::string_view type);

// True when answers of `route` need no authentication, so shared caches may keep them.
bool IsUnauthenticated(const RouteData& route);

}  // namespace appweb::http
