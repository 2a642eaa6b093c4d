/*
 * Tests the choice of http/1.1 from a client's ALPN offer at two levels. The first test gives raw
 * wire lists to the parser and checks the offset it reports, malformed lists included. The second
 * runs in-memory handshakes against a built context and checks that an offer without http/1.1
 * still connects, with no protocol selected.
 */
#include "appweb/tls/internal/Alpn.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"

namespace appweb::tls {
namespace {

using std::string_view_literals::operator""sv;

struct Offer {
  // A string_view literal keeps its zero bytes, which a plain C string would cut short.
  std::string_view wire;
  // Offset of the name itself, after its length byte. In the second case, byte 0 is a length, 1 to
  // 2 hold h2, 3 is the next length and the name starts at 4.
  std::optional<size_t> found;
};

TEST(AlpnTest, FindsHttp11InWellFormedListsOnly) {
  const Offer cases[] = {
      {"\x08http/1.1"sv, 1},
      {"\x02h2\x08http/1.1"sv, 4},
      {"\x08http/1.0\x08http/1.1\x02h2"sv, 10},
      {"\x02h2"sv, std::nullopt},
      {""sv, std::nullopt},
      {"\x08http/1.0"sv, std::nullopt},
      {"\x07http/1."sv, std::nullopt},
      {"\x09http/1.1"sv, std::nullopt},            // length runs past the end
      {"\x02h2\x00\x08http/1.1"sv, std::nullopt},  // an empty name is malformed
      {"\x03h2"sv, std::nullopt},
  };
  for (const Offer& c : cases) {
    auto bytes = reinterpret_cast<const unsigned char*>(c.wire.data());
    EXPECT_EQ(FindHttp11({bytes, c.wire.size()}), c.found) << ::testing::PrintToString(c.wire);
  }
}

TEST(AlpnTest, HandshakeSelectsHttp11OrGoesOnWithoutAlpn) {
  const struct {
    std::string_view offer;
    std::string_view selected;
  } cases[] = {
      {"\x08http/1.1"sv, "http/1.1"},
      {"\x02h2\x08http/1.1"sv, "http/1.1"},
      {"\x02h2"sv, ""},
      {""sv, ""},
  };
  auto context = tls::testing::BuildGoodContext();
  ASSERT_TRUE(context);
  for (const auto& c : cases) {
    tls::testing::ClientOffer offer;
    // An empty offer makes RunHandshake skip the ALPN call, so the client sends no such extension.
    offer.alpn = c.offer;
    auto h = tls::testing::RunHandshake(context->native_handle(), offer);
    EXPECT_TRUE(h.done) << ::testing::PrintToString(c.offer);
    EXPECT_EQ(h.Alpn(), c.selected) << ::testing::PrintToString(c.offer);
  }
}

}  // namespace
}  // namespace appweb::tls
