#include "appweb/http/internal/transport/PeerAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace appweb::http {
namespace {

namespace ip = boost::asio::ip;

// The compact form gives back the same address and writes it as asio does, into a string that
// may hold a longer earlier text.
TEST(PeerAddressTest, RoundTripsAndFormatsAsAsioDoes) {
  const ip::address_v6 scoped = ip::make_address_v6("fe80::1:2:3:4%1");
  const ip::address_v6 siteScoped(ip::make_address_v6("2001:db8::7").to_bytes(), 42);
  const ip::address cases[] = {
      ip::make_address("127.0.0.1"),
      ip::make_address("255.255.255.255"),
      ip::make_address("0.0.0.0"),
      ip::make_address("10.9.200.99"),
      ip::make_address("::1"),
      ip::make_address("2001:db8:1234:5678:9abc:def0:1234:5678"),
      ip::make_address("::ffff:10.0.0.1"),
      scoped,
      siteScoped,
  };
  std::string text = "a much longer text left over from an earlier peer address";
  for (const ip::address& address : cases) {
    SCOPED_TRACE(address.to_string());
    PeerAddress peer(address);
    ASSERT_TRUE(peer.known());
    EXPECT_EQ(peer.ToAddress(), address);
    peer.Format(text);
    EXPECT_EQ(text, address.to_string());
  }
  EXPECT_FALSE(PeerAddress().known());
}

}  // namespace
}  // namespace appweb::http
