#pragma once

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>

namespace appweb::http {

// A connection's peer address in 24 bytes: asio's address takes 32 and its text more (on the
// heap for a long IPv6 one), and every idle connection keeps its peer's address.
class PeerAddress {
 public:
  PeerAddress() = default;
  explicit PeerAddress(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
      auto bytes = address.to_v4().to_bytes();
      std::copy(bytes.begin(), bytes.end(), bytes_.begin());
      family_ = Family::kV4;
    } else {
      auto v6 = address.to_v6();
      bytes_ = v6.to_bytes();
      scope_ = v6.scope_id();
      family_ = Family::kV6;
    }
  }

  bool known() const { return family_ != Family::kNone; }

  // REQUIRES: known().
  boost::asio::ip::address ToAddress() const {
    if (family_ == Family::kV4) {
      return boost::asio::ip::address_v4({bytes_[0], bytes_[1], bytes_[2], bytes_[3]});
    }
    return boost::asio::ip::address_v6(bytes_, scope_);
  }

  // Replaces `out` with the address as asio writes it, in out's own capacity.
  // REQUIRES: known().
  void Format(std::string& out) const {
    if (family_ == Family::kV4) {
      FormatV4(out);
      return;
    }
    char text[INET6_ADDRSTRLEN + 1 + IF_NAMESIZE];
    if (::inet_ntop(AF_INET6, bytes_.data(), text, sizeof text) == nullptr) text[0] = '\0';
    out.assign(text);
    if (scope_ == 0) return;
    out += '%';
    // A link-local scope names its interface where it can, any other scope is a number.
    const bool linkLocal = (bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80) ||
                           (bytes_[0] == 0xff && (bytes_[1] & 0x0f) == 0x02);
    if (linkLocal && ::if_indextoname(scope_, text) != nullptr) {
      out += text;
    } else {
      out += std::to_string(scope_);
    }
  }

 private:
  // By hand: glibc's inet_ntop writes IPv4 with sprintf, which cost more than the rest of a
  // keep-alive request.
  void FormatV4(std::string& out) const {
    char text[sizeof "255.255.255.255"];
    size_t n = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (i > 0) text[n++] = '.';
      const unsigned value = bytes_[i];
      if (value >= 100) text[n++] = static_cast<char>('0' + value / 100);
      if (value >= 10) text[n++] = static_cast<char>('0' + value / 10 % 10);
      text[n++] = static_cast<char>('0' + value % 10);
    }
    out.assign(text, n);
  }

  enum class Family : uint8_t { kNone, kV4, kV6 };

  std::array<unsigned char, 16> bytes_{};
  uint32_t scope_ = 0;
  Family family_ = Family::kNone;
};

}  // namespace appweb::http
