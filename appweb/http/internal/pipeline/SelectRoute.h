#pragma once
// Picks the virtual host by the request's Host (among the hosts of the endpoint it came to) and
// the route by its path. Over TLS, a request for a host served with another TLS context than
// the one its handshake chose by server name is answered 421 Misdirected Request.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

Next SelectHostAndRoute(Exchange& x);

}  // namespace appweb::http
