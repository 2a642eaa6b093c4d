#pragma once
// The chosen route's own rules: Redirect, Methods, Alias and Prefix.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

Next ApplyRouteRules(Exchange& x);

}  // namespace appweb::http
