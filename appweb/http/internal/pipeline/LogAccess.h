#pragma once
// After the answer was sent: the finished exchange goes to the access log.

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

void LogAccess(const Exchange& x);

}  // namespace appweb::http
