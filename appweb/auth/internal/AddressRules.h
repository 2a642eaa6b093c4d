#pragma once
// The address rules of a route: Order Allow,Deny or Deny,Allow with Allow and Deny lists of
// addresses and CIDR blocks, IPv4 and IPv6. An IPv4 address written or arriving in its
// IPv4-mapped IPv6 form (::ffff:192.0.2.1) is the IPv4 address. Read-only once built: any
// thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace appweb::auth {

// A client address in 16 bytes: IPv4 addresses in their mapped form.
struct Address {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;
};

// The address text of a peer ("192.0.2.1", "::1", "[::1]", "::ffff:192.0.2.1", with an IPv6
// zone ignored), or nullopt when it is none.
std::optional<Address> ParseAddress(std::string_view text);

// An address block: "all", an address, or ADDRESS/BITS.
struct AddressBlock {
  Address base;
  int bits = 0;  // prefix length in the 128-bit mapped form; 0 with all = every address
  bool all = false;

  bool Contains(const Address& address) const;
};

std::optional<AddressBlock> ParseAddressBlock(std::string_view text);

enum class AccessOrder {
  kDenyAllow,  // allowed unless denied, but an Allow match wins
  kAllowDeny,  // refused unless allowed, and a Deny match wins
};

struct AccessRules {
  AccessOrder order = AccessOrder::kDenyAllow;
  std::vector<AddressBlock> allow;
  std::vector<AddressBlock> deny;

  // Whether any Allow or Deny was given (otherwise every client is let in).
  bool Restricts() const {
    return !allow.empty() || !deny.empty() || order == AccessOrder::kAllowDeny;
  }
  // Whether the client at remote may see the route. A remote that is no address is refused
  // whenever the rules restrict anything.
  bool Permits(std::string_view remote) const;
};

}  // namespace appweb::auth
