#pragma once

#include <string_view>

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// Refuses what no route may see: a method the engine does not know (501), a bad target or
// Host (400). Answers OPTIONS for the server as a whole ("OPTIONS *").
Next Validate(Exchange& x);

// True when `value` is a valid Host field value or absolute-form authority:
// uri-host [ ":" port ], the host an IP-literal, an IPv4 address or a reg-name. An empty
// value is valid (a request whose target has no authority).
bool IsValidHost(std::string_view value);

}  // namespace appweb::http
