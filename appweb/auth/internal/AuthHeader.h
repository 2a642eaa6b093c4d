#pragma once
// The syntax of the Authorization and WWW-Authenticate fields (RFC 9110 section 11): a scheme,
// then a token68 or a comma-separated list of auth-params whose values are tokens or quoted
// strings. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appweb::auth {

// "Scheme rest" split at the first space; false when value does not start with a token.
bool SplitScheme(std::string_view value, std::string_view& scheme, std::string_view& rest);

using AuthParams = std::vector<std::pair<std::string, std::string>>;
// The auth-params of rest (names lower-cased, quoted values unescaped), or nullopt when rest
// is not a well-formed list or names a parameter twice.
std::optional<AuthParams> ParseAuthParams(std::string_view rest);
// The value of the parameter of that (lower-case) name, or null.
const std::string* FindParam(const AuthParams& params, std::string_view name);

// text as a quoted-string.
std::string Quote(std::string_view text);

// The bytes of standard base64 text (padding required when the length needs it), or nullopt.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace appweb::auth
