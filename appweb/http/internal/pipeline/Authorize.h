#pragma once
// Who may see the route's resources.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

Next Authorize(Exchange& x);

}  // namespace appweb::http
