/*
 * Checks protocol selection at two levels: FindProtocol on raw wire bytes, then whole in-memory
 * handshakes against contexts from BuildTlsContext with HTTP/2 on and off. The first part fixes
 * which lists count as malformed, the second which name the client finally sees.
 */
#include "appweb/tls/internal/Alpn.h"

#include <gtest/gtest.h>

#include <string_view>

#include "appweb/tls/internal/TlsContext.h"
#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"

namespace appweb::tls {
namespace {

using std::string_view_literals::operator""sv;

// `found` is the offset of the name itself, past its length byte. In "\x02h2\x08http/1.1" the
// lengths sit at 0 and 3, so http/1.1 is found at 4. It is empty both when the name is absent and
// when the list is malformed.
struct Offer {
  std::string_view wire;
  std::optional<size_t> found;
};

TEST(AlpnTest, FindsAProtocolInWellFormedListsOnly) {
  // The sv literals carry their own length, so the zero byte in one row does not cut the text
  // short.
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
    EXPECT_EQ(FindProtocol({bytes, c.wire.size()}, kHttp11), c.found)
        << ::testing::PrintToString(c.wire);
  }
  auto h2 = reinterpret_cast<const unsigned char*>("\x08http/1.1\x02h2");
  // The size is 9 bytes for http/1.1 and 3 for h2, which leaves out the literal's terminator.
  EXPECT_EQ(FindProtocol({h2, 12}, kHttp2), size_t{10});
}

TEST(AlpnTest, HandshakeSelectsTheServersPreferenceOrGoesOnWithoutAlpn) {
  const struct {
    bool http2;
    std::string_view offer;
    std::string_view selected;
  } cases[] = {
      {true, "\x08http/1.1"sv, "http/1.1"},
      {true, "\x08http/1.1\x02h2"sv, "h2"},
      {true, "\x02h2"sv, "h2"},
      {true, ""sv, ""},
      {false, "\x02h2\x08http/1.1"sv, "http/1.1"},
      {false, "\x02h2"sv, ""},
  };
  for (const auto& c : cases) {
    // The context is built anew for each row because the http2 setting has to be in place before
    // BuildTlsContext runs.
    MprSsl settings = tls::testing::GoodSettings();
    settings.http2 = c.http2;
    std::string error;
    auto context = BuildTlsContext(settings, error);
    ASSERT_TRUE(context) << error;
    tls::testing::ClientOffer offer;
    offer.alpn = c.offer;
    auto h = tls::testing::RunHandshake(context->native_handle(), offer);
    EXPECT_TRUE(h.done) << ::testing::PrintToString(c.offer);
    // An empty name means nothing was selected, as when only h2 is offered with HTTP/2 off; the
    // handshake must complete all the same.
    EXPECT_EQ(h.Alpn(), c.selected) << c.http2 << ::testing::PrintToString(c.offer);
  }
}

}  // namespace
}  // namespace appweb::tls
