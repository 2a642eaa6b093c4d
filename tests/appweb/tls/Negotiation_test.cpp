/*
 * Checks what a context built from MprSsl settings agrees to: protocol versions, cipher suites and
 * key exchange groups. The version test calls ApplyProtocolRange on bare contexts and reads the
 * values back, while the others build full contexts and mostly confirm the outcome with in-memory
 * handshakes. Client offers are limited on purpose, so that the result shows the server's choice.
 */
#include "appweb/tls/internal/Negotiation.h"

#include <gtest/gtest.h>

#include "appweb/tls/internal/TlsContext.h"
#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"

namespace appweb::tls {
namespace {

using tls::testing::ClientContext;

struct Range {
  unsigned protocols;
  int min;
  int max;
  uint64_t disabled;  // options that must be set
  int securityLevel;  // -1: OpenSSL's default
};

TEST(NegotiationTest, ProtocolRangeFollowsSslProtocol) {
  const Range cases[] = {
      {MPR_PROTO_TLSV1_2 | MPR_PROTO_TLSV1_3, TLS1_2_VERSION, TLS1_3_VERSION, 0, -1},
      {MPR_PROTO_TLSV1_3, TLS1_3_VERSION, TLS1_3_VERSION, 0, -1},
      {MPR_PROTO_TLSV1_2, TLS1_2_VERSION, TLS1_2_VERSION, 0, -1},
      {MPR_PROTO_TLSV1_0 | MPR_PROTO_TLSV1_2, TLS1_VERSION, TLS1_2_VERSION, SSL_OP_NO_TLSv1_1, 0},
      {MPR_PROTO_TLSV1_1 | MPR_PROTO_TLSV1_3, TLS1_1_VERSION, TLS1_3_VERSION, SSL_OP_NO_TLSv1_2, 0},
      {MPR_PROTO_ALL, TLS1_VERSION, TLS1_3_VERSION, 0, 0},
  };
  for (const Range& c : cases) {
    // A new context for each row, as options set for one would otherwise remain for the next.
    ClientContext ctx(SSL_CTX_new(TLS_server_method()));
    // Read before the settings are applied, because the default depends on how OpenSSL was built;
    // rows with -1 expect it unchanged.
    const int defaultLevel = SSL_CTX_get_security_level(ctx.get());
    MprSsl settings;
    settings.protocols = c.protocols;
    std::string error;
    ASSERT_TRUE(ApplyProtocolRange(ctx.get(), settings, error)) << c.protocols << error;
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.get()), c.min) << c.protocols;
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx.get()), c.max) << c.protocols;
    // Masks out the other options, since a new context already has some set by default.
    const uint64_t versionOptions =
        SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
    EXPECT_EQ(SSL_CTX_get_options(ctx.get()) & versionOptions, c.disabled) << c.protocols;
    EXPECT_EQ(SSL_CTX_get_security_level(ctx.get()),
              c.securityLevel < 0 ? defaultLevel : c.securityLevel)
        << c.protocols;
  }
  ClientContext ctx(SSL_CTX_new(TLS_server_method()));
  MprSsl none;
  // An empty set of protocols is refused, and the error must name the place the settings came
  // from.
  none.protocols = 0;
  none.origin = "site.conf:7";
  std::string error;
  EXPECT_FALSE(ApplyProtocolRange(ctx.get(), none, error));
  EXPECT_NE(error.find("site.conf:7"), std::string::npos) << error;
}

// The TLS 1.2 (and older) suites a context offers.
std::vector<const SSL_CIPHER*> Tls12Suites(SSL_CTX* ctx) {
  std::vector<const SSL_CIPHER*> suites;
  // The stack belongs to the context and is not freed here.
  STACK_OF(SSL_CIPHER)* all = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(all, i);
    // TLS 1.3 suites leave the key exchange to the handshake.
    if (SSL_CIPHER_get_kx_nid(cipher) != NID_kx_any) suites.push_back(cipher);
  }
  return suites;
}

TEST(NegotiationTest, DefaultSuitesAreForwardSecretAndAeadOnly) {
  auto context = tls::testing::BuildGoodContext();
  ASSERT_TRUE(context);
  SSL_CTX* ctx = context->native_handle();
  auto suites = Tls12Suites(ctx);
  EXPECT_FALSE(suites.empty());
  for (const SSL_CIPHER* cipher : suites) {
    // An ephemeral key exchange gives forward secrecy. Suites with a plain RSA exchange, such as
    // AES128-SHA, would fail here.
    EXPECT_EQ(SSL_CIPHER_get_kx_nid(cipher), NID_kx_ecdhe) << SSL_CIPHER_get_name(cipher);
    EXPECT_TRUE(SSL_CIPHER_is_aead(cipher)) << SSL_CIPHER_get_name(cipher);
  }
  // Tls12Suites drops the TLS 1.3 entries, so the difference in length is their number.
  EXPECT_EQ(sk_SSL_CIPHER_num(SSL_CTX_get_ciphers(ctx)) - static_cast<int>(suites.size()), 3)
      << "OpenSSL's three TLS 1.3 suites";

  // A TLS 1.2 client that knows only CBC suites finds nothing to agree on.
  tls::testing::ClientOffer cbc;
  // Without this cap the two sides would agree on TLS 1.3, whose suites the cipher list below does
  // not affect, and the handshake would succeed.
  cbc.maxVersion = TLS1_2_VERSION;
  cbc.tls12Ciphers = "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA:AES128-SHA";
  EXPECT_FALSE(tls::testing::RunHandshake(ctx, cbc).done);
  // The same client with one AEAD suite added at the end. Its success shows that the earlier
  // failure came from the suites alone.
  tls::testing::ClientOffer gcm = cbc;
  gcm.tls12Ciphers += ":ECDHE-RSA-AES256-GCM-SHA384";
  auto h = tls::testing::RunHandshake(ctx, gcm);
  ASSERT_TRUE(h.done);
  EXPECT_STREQ(SSL_get_cipher_name(h.server.get()), "ECDHE-RSA-AES256-GCM-SHA384");
}

// OpenSSL's clients offer AES-256 first; the server's order decides.
TEST(NegotiationTest, Tls13PrefersAes128UnlessSslCipherSuiteNamesTls13Suites) {
  // The first two rows name no TLS 1.3 suite and keep the default order. The third names two, and
  // the first of them wins even though AES-128 is the default choice.
  const struct {
    const char* ciphers;
    const char* expected;
  } cases[] = {
      {"", "TLS_AES_128_GCM_SHA256"},
      {"ECDHE-RSA-AES256-GCM-SHA384", "TLS_AES_128_GCM_SHA256"},  // a TLS 1.2 list only
      {"TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
  };
  for (const auto& c : cases) {
    MprSsl settings = tls::testing::GoodSettings();
    settings.ciphers = c.ciphers;
    std::string error;
    auto context = BuildTlsContext(settings, error);
    ASSERT_TRUE(context) << c.ciphers << ": " << error;
    // An empty offer sets no version cap, so TLS 1.3 is negotiated and the cipher name below is
    // one of its suites.
    auto h = tls::testing::RunHandshake(context->native_handle(), tls::testing::ClientOffer{});
    ASSERT_TRUE(h.done) << c.ciphers;
    EXPECT_EQ(SSL_version(h.server.get()), TLS1_3_VERSION) << c.ciphers;
    EXPECT_STREQ(SSL_get_cipher_name(h.server.get()), c.expected) << c.ciphers;
  }
}

TEST(NegotiationTest, AnExplicitCipherSuiteIsTakenAsWritten) {
  MprSsl settings = tls::testing::GoodSettings();
  // Mixes a comma with a space and a colon as separators, and puts the TLS 1.3 name between two
  // older ones.
  settings.ciphers = "AES128-SHA, TLS_AES_128_GCM_SHA256:ECDHE-RSA-AES128-SHA256";
  std::string error;
  auto context = BuildTlsContext(settings, error);
  ASSERT_TRUE(context) << error;
  std::vector<std::string> names;
  STACK_OF(SSL_CIPHER)* all = SSL_CTX_get_ciphers(context->native_handle());
  for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
    names.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(all, i)));
  }
  // OpenSSL keeps TLS 1.3 suites in a list of their own and reports them first, so that name moves
  // to the front. The other two keep the order in which they were written.
  const std::vector<std::string> expected = {"TLS_AES_128_GCM_SHA256", "AES128-SHA",
                                             "ECDHE-RSA-AES128-SHA256"};
  EXPECT_EQ(names, expected);

  tls::testing::ClientOffer cbc;
  cbc.maxVersion = TLS1_2_VERSION;
  cbc.tls12Ciphers = "AES128-SHA";
  // A CBC suite that the default list leaves out is accepted once the settings name it.
  EXPECT_TRUE(tls::testing::RunHandshake(context->native_handle(), cbc).done);
}

TEST(NegotiationTest, X25519IsPreferredOverTheClientsOrder) {
  auto context = tls::testing::BuildGoodContext();
  ASSERT_TRUE(context);
  // The first client puts X25519 last and must still get it, which shows that the server's order
  // decides. The last one offers only P-384, so the preference must not turn into a requirement.
  const struct {
    int maxVersion;
    const char* groups;
    int expected;
  } cases[] = {
      {TLS1_2_VERSION, "P-256:P-384:X25519", NID_X25519},
      {0, "X25519:P-256", NID_X25519},
      {0, "P-384", NID_secp384r1},  // what the client has is still accepted
  };
  for (const auto& c : cases) {
    // No session is passed on, so each case is a full handshake with a key exchange of its own,
    // even though all share one context.
    tls::testing::ClientOffer offer;
    offer.maxVersion = c.maxVersion;
    offer.groups = c.groups;
    auto h = tls::testing::RunHandshake(context->native_handle(), offer);
    ASSERT_TRUE(h.done) << c.groups;
    // The group is reported as an OpenSSL NID, hence the NID constants in the table.
    EXPECT_EQ(SSL_get_negotiated_group(h.server.get()), c.expected) << c.groups;
  }
}

}  // namespace
}  // namespace appweb::tls
