#pragma once
// The Basic scheme (RFC 7617): the challenge, and a user name and password from the
// credentials. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace appweb::auth {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// The user and password of a Basic token68 ("dXNlcjpwYXNz"), or nullopt when the token is not
// base64 of "user:password" or holds a control character.
std::optional<BasicCredentials> DecodeBasic(std::string_view token);

// The WWW-Authenticate value for realm.
std::string BasicChallenge(std::string_view realm);

}  // namespace appweb::auth
