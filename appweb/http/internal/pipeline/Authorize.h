#pragma once
// Who may see the route's resources: the client's address (403), a secure connection (a
// redirect to HTTPS, or 403 where the host has no secure address), then an authenticated user
// the Require rule admits (401 with a challenge, 403, or 429 while an address that kept
// failing must wait).

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// REQUIRES: x.route is set.
Next Authorize(Exchange& x);

}  // namespace appweb::http
