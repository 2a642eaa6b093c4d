#pragma once
// How the fields of a response go into its HTTP/2 HEADERS frame, where names are lower case
// and the fields of an HTTP/1 connection have no place (RFC 9113 §8.2).

#include <string_view>

namespace appweb::http {

// Whether a field (`name` in any case) is one the session never sends as the response has it:
// those that belong to a connection rather than a message, and the length, which the session
// sends itself.
bool IsReservedOnHttp2(std::string_view name);

// The lower-case name, in static storage, of a field the engine's responses carry, when `name`
// is spelt as the engine spells it; empty for any other name or spelling. libnghttp2 takes such
// a name as it is; any other it copies and lowers.
std::string_view StaticWireName(std::string_view name);

}  // namespace appweb::http
