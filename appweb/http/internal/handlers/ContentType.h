#pragma once
// The media type of a file answer and its charset.

#include <string_view>

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// The media type for a file name: the route's AddType entries, then the system table.
std::string_view MediaTypeFor(const Exchange& x, std::string_view name);

// The Content-Type field of a file answer: a type the route's AddType gives is sent as written;
// a text type the engine's own table gives gets the route's default charset
// (AddDefaultCharset) unless it names one. The value lives as long as the response's fields.
std::string_view ContentTypeFor(Exchange& x, std::string_view name);

}  // namespace appweb::http
