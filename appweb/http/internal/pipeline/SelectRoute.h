#pragma once
// Picks the virtual host by the request's Host and the route by its path.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

Next SelectHostAndRoute(Exchange& x);

}  // namespace appweb::http
