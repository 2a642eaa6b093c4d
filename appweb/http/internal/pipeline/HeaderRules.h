#pragma once
// The route's Header rules, applied to every answer it gives.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

void ApplyHeaderRules(Exchange& x);

}  // namespace appweb::http
