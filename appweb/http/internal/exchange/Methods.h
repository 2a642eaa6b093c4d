#pragma once
// The request methods the engine knows, and the ones its handlers serve.

#include <string>
#include <string_view>
#include <vector>

namespace appweb::http {

// True for the methods HTTP defines (case-sensitive, as methods are); any other method is
// answered 501.
bool IsKnownMethod(std::string_view method);

// The methods the server's handlers serve, as an Allow value.
inline constexpr std::string_view kServerMethods = "GET, HEAD, OPTIONS";

// Writes to `out` the Allow value of a route: the served methods its Methods list admits
// (`routeMethods` empty admits every method).
void AllowedByRoute(const std::vector<std::string>& routeMethods, std::string& out);

}  // namespace appweb::http
