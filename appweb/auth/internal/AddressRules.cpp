/*
 * Parses address text into 16-byte values and matches them against prefix blocks to decide whether
 * a client may see a route. IPv4 is held in mapped form, so one bytewise comparison serves both
 * families. ParseAddressBlock builds on ParseAddress, and Permits parses the remote once before
 * testing it against both lists.
 */
#include "appweb/auth/internal/AddressRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace appweb::auth {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool AnyMatch(const std::vector<AddressBlock>& blocks, const Address& address) {
  return std::any_of(blocks.begin(), blocks.end(),
                     [&](const AddressBlock& block) { return block.Contains(address); });
}

}  // namespace

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  // Without a '%', find gives npos and substr keeps the whole text. Brackets are already gone, so
  // "[fe80::1%eth0]" ends up as "fe80::1".
  text = text.substr(0, text.find('%'));
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminating null, which a string_view does not promise.
  const std::string terminated(text);
  Address address;
  // The four IPv4 bytes land behind the space for the mapped prefix. If this parse fails, the IPv6
  // attempt writes the full array.
  if (inet_pton(AF_INET, terminated.c_str(), address.bytes.data() + 12) == 1) {
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
    address.v4 = true;
    return address;
  }
  if (inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) != 1) return std::nullopt;
  address.v4 = std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
  return address;
}

bool AddressBlock::Contains(const Address& address) const {
  if (all) return true;
  int whole = bits / 8;
  if (!std::equal(base.bytes.begin(), base.bytes.begin() + whole, address.bytes.begin()))
    return false;
  int rest = bits % 8;
  // For a /128 block whole is 16, so this return also keeps bytes[whole] from being read past the
  // array.
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (base.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::optional<AddressBlock> ParseAddressBlock(std::string_view text) {
  AddressBlock block;
  if (text == "all" || text == "ALL" || text == "All") {
    block.all = true;
    return block;
  }
  size_t slash = text.find('/');
  std::optional<Address> base = ParseAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  block.base = *base;
  int width = base->v4 ? 32 : 128;
  int bits = width;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    // from_chars accepts a minus sign and stops at the first non-digit, hence the range check and
    // the test that it consumed all the digits.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        bits < 0 || bits > width)
      return std::nullopt;
  }
  // IPv4 blocks are kept in the mapped form: their prefix starts after the 96 mapped bits.
  block.bits = base->v4 ? 96 + bits : bits;
  return block;
}

bool AccessRules::Permits(std::string_view remote) const {
  if (!Restricts()) return true;
  std::optional<Address> address = ParseAddress(remote);
  if (!address) return false;
  bool allowed = AnyMatch(allow, *address);
  bool denied = AnyMatch(deny, *address);
  // An address in both lists is refused under kAllowDeny and admitted under kDenyAllow; one in
  // neither list fares the same way.
  if (order == AccessOrder::kAllowDeny) return allowed && !denied;
  return allowed || !denied;
}

}  // namespace appweb::auth
