#include "peers/servicelocator/BrowserFilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "qsa/Text.h"

namespace servicelocatord {

namespace {

// An address in binary form; inet_pton accepts only the plain forms (four decimal parts for
// IPv4, no shorthand such as "127.1"), which is what a Host field naming an address holds.
struct BinaryAddress {
  int family = AF_UNSPEC;
  unsigned char bytes[sizeof(in6_addr)] = {};
};

std::optional<BinaryAddress> ParseAddress(std::string_view text, int family) {
  // An IPv6 zone ("fe80::1%eth0") never names this service; inet_pton refuses it too.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char terminated[INET6_ADDRSTRLEN];
  std::memcpy(terminated, text.data(), text.size());
  terminated[text.size()] = '\0';
  BinaryAddress address;
  address.family = family;
  if (inet_pton(family, terminated, address.bytes) != 1) return std::nullopt;
  return address;
}

bool SameAddress(const BinaryAddress& a, const BinaryAddress& b) {
  const std::size_t size = a.family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr);
  return a.family == b.family && std::memcmp(a.bytes, b.bytes, size) == 0;
}

bool IsLoopback(const BinaryAddress& address) {
  if (address.family == AF_INET) return address.bytes[0] == 127;
  return std::memcmp(address.bytes, &in6addr_loopback, sizeof(in6_addr)) == 0;
}

// `localAddress` in binary; an IPv4 peer on an IPv6 socket shows as "::ffff:a.b.c.d", which a
// Host field spells as plain IPv4.
std::optional<BinaryAddress> LocalAddress(std::string_view text) {
  if (auto v4 = ParseAddress(text, AF_INET)) return v4;
  auto v6 = ParseAddress(text, AF_INET6);
  if (v6 && IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr*>(v6->bytes))) {
    BinaryAddress v4;
    v4.family = AF_INET;
    std::memcpy(v4.bytes, v6->bytes + 12, sizeof(in_addr));
    return v4;
  }
  return v6;
}

// "" or ':' followed by one to five digits.
bool IsPortSuffix(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() != ':' || text.size() < 2 || text.size() > 6) return false;
  return text.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

}  // namespace

bool IsAcceptedHost(std::string_view host, std::string_view localAddress) {
  std::string_view name;
  std::string_view rest;
  int family = AF_INET;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
    family = AF_INET6;
  } else {
    const std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (!IsPortSuffix(rest)) return false;
  if (family == AF_INET && vx::qsa::text::EqualsIgnoringAsciiCase(name, "localhost")) return true;
  const std::optional<BinaryAddress> address = ParseAddress(name, family);
  if (!address) return false;
  if (IsLoopback(*address)) return true;
  const std::optional<BinaryAddress> local = LocalAddress(localAddress);
  return local && SameAddress(*address, *local);
}

std::optional<std::string> BrowserRefusal(const RequestHead& head, std::string_view localAddress) {
  if (!head.Values("Origin").empty()) return "refused: Origin field";
  for (const std::string_view site : head.Values("Sec-Fetch-Site")) {
    if (!vx::qsa::text::EqualsIgnoringAsciiCase(site, "same-origin") &&
        !vx::qsa::text::EqualsIgnoringAsciiCase(site, "none")) {
      return "refused: Sec-Fetch-Site \"" + Printable(site) + "\"";
    }
  }
  for (const std::string_view host : head.Values("Host")) {
    if (!IsAcceptedHost(host, localAddress)) return "refused: Host \"" + Printable(host) + "\"";
  }
  return std::nullopt;
}

}  // namespace servicelocatord
