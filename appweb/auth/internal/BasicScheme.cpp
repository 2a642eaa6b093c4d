/*
 * Decodes a Basic token into a user name and password and builds the matching challenge, using the
 * base64 and quoting helpers from AuthHeader.
 */
#include "appweb/auth/internal/BasicScheme.h"

#include <algorithm>

#include "appweb/auth/internal/AuthHeader.h"

namespace appweb::auth {

std::optional<BasicCredentials> DecodeBasic(std::string_view token) {
  std::optional<std::string> decoded = DecodeBase64(token);
  if (!decoded) return std::nullopt;
  bool control = std::any_of(decoded->begin(), decoded->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  // The first colon splits the text, so "a:b:c" yields user "a" and password "b:c"; either part
  // may be empty.
  size_t colon = decoded->find(':');
  if (control || colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::string BasicChallenge(std::string_view realm) {
  return "Basic realm=" + Quote(realm) + ", charset=\"UTF-8\"";
}

}  // namespace appweb::auth
