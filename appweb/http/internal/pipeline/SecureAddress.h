#pragma once
// Where a plain request goes when its route must be seen over HTTPS.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// Answers a redirect to the same path and query over HTTPS on the host's secure address, or
// 403 when the host has no secure address.
// REQUIRES: x.host is set.
Next RedirectToSecure(Exchange& x);

}  // namespace appweb::http
