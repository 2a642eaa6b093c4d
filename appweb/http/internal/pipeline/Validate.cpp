#include "appweb/http/internal/pipeline/Validate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "appweb/http/internal/exchange/Methods.h"
#include "appweb/http/internal/exchange/RememberedText.h"
#include "appweb/http/internal/exchange/RequestPath.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"

namespace appweb::http {
namespace {

constexpr std::array<bool, 256> kRegNameChars = AlphanumericTable("-._~!$&'()*+,;=");

bool IsRegNameChar(char c) {
  // char may be signed, and without the cast a byte above 127 could become a negative index.
  return kRegNameChars[static_cast<unsigned char>(c)];
}

// An empty port passes, which makes "example.com:" valid.
bool IsPort(std::string_view port) {
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A reg-name (IPv4 addresses are reg-names as far as characters go), then perhaps ':' and a
// port, in one pass: every request's Host goes through here.
bool IsRegNameAndPort(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (IsRegNameChar(c)) continue;
    if (c == ':') return IsPort(value.substr(i + 1));
    // ':' is no hexadecimal digit, so an escape never reaches into the port.
    if (c != '%' || i + 2 >= value.size() || HexValue(value[i + 1]) < 0 ||
        HexValue(value[i + 2]) < 0) {
      return false;
    }
    i += 2;
  }
  return true;
}

bool IsIpv6Literal(std::string_view inside) {
  // INET6_ADDRSTRLEN includes the terminating null that inet_pton needs, so the text must be
  // shorter than that to fit the buffer.
  if (inside.empty() || inside.size() >= INET6_ADDRSTRLEN) return false;
  char text[INET6_ADDRSTRLEN];
  inside.copy(text, inside.size());
  text[inside.size()] = '\0';
  unsigned char address[16];
  return ::inet_pton(AF_INET6, text, address) == 1;
}

// The asterisk-form target names the server itself, and only OPTIONS may use it.
Next AnswerServerOptions(Exchange& x) {
  if (x.request.method != "OPTIONS") {
    AnswerError(x, kBadRequest);
    return Next::kAnswered;
  }
  x.response.status = kOk;
  x.response.Add("Allow", kServerMethods);
  return Next::kAnswered;
}

bool IsWellFormedHost(std::string_view value) {
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close == std::string_view::npos || !IsIpv6Literal(value.substr(1, close - 1))) {
      return false;
    }
    std::string_view rest = value.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)));
  }
  return IsRegNameAndPort(value);
}

}  // namespace

bool IsValidHost(std::string_view value) {
  // A client names the same host in request after request, and a server answers to few: each
  // thread remembers the last host it found valid.
  thread_local RememberedText lastValid;
  if (lastValid.Is(value)) return true;
  if (!IsWellFormedHost(value)) return false;
  lastValid.Remember(value);
  return true;
}

Next Validate(Exchange& x) {
  if (!IsKnownMethod(x.request.method)) {
    AnswerError(x, kNotImplemented);
    return Next::kAnswered;
  }
  if (x.request.target == "*" && IsValidHost(x.request.host)) return AnswerServerOptions(x);
  int status = ParseRequestTarget(x.request.target, x.target);
  if (status == kTargetOk && !IsValidHost(x.request.host)) status = kBadRequest;
  if (status == kTargetOk && !x.target.authority.empty() && !IsValidHost(x.target.authority)) {
    status = kBadRequest;
  }
  if (status == kTargetOk) return Next::kContinue;
  AnswerError(x, status);
  return Next::kAnswered;
}

}  // namespace appweb::http
