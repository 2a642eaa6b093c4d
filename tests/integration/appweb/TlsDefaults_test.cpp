// What an HTTPS endpoint negotiates when its configuration says nothing but the certificate:
// the suites a TLS 1.2 client may get, ALPN, and session resumption on a new connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "appweb/runtime/internal/Runtime.h"
#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/LoopBlocker.h"

namespace appweb::testing {
namespace {

using tls::testing::Pki;
using tls::testing::Session;
using tls::testing::Ssl;
using Context = tls::testing::ClientContext;

struct Socket {
  explicit Socket(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Socket() { ::close(fd); }
  int fd;
  bool connected = false;
};

// One request for /a.txt on a new connection.
struct Outcome {
  bool served = false;
  bool resumed = false;
  std::string alpn;
  Session session;  // what the client may resume with next time, tickets included
};

Outcome Request(int port, SSL_CTX* ctx, SSL_SESSION* resume = nullptr) {
  Outcome outcome;
  Socket socket(port);
  if (!socket.connected) return outcome;
  Ssl ssl(SSL_new(ctx));
  SSL_set_fd(ssl.get(), socket.fd);
  SSL_set_tlsext_host_name(ssl.get(), "localhost");
  if (resume != nullptr) SSL_set_session(ssl.get(), resume);
  if (SSL_connect(ssl.get()) != 1) return outcome;
  const std::string request = "GET /a.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return outcome;
  std::string response;
  char buffer[4096];
  // Reading the response also takes in the TLS 1.3 tickets, which follow the handshake.
  const std::string_view body = "\r\n\r\nhello tls";
  for (int reads = 0; reads < 100 && !response.ends_with(body); ++reads) {
    int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    response.append(buffer, static_cast<size_t>(n));
  }
  outcome.served = response.starts_with("HTTP/1.1 200") && response.ends_with(body);
  outcome.resumed = SSL_session_reused(ssl.get()) == 1;
  const unsigned char* alpn = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl.get(), &alpn, &length);
  outcome.alpn.assign(reinterpret_cast<const char*>(alpn), length);
  outcome.session.reset(SSL_get1_session(ssl.get()));
  // Freeing a connection that was not shut down marks its session as not resumable; the
  // quiet shutdown sends nothing to a server that may have closed already.
  SSL_set_quiet_shutdown(ssl.get(), 1);
  SSL_shutdown(ssl.get());
  return outcome;
}

// The ways a client resumes a session.
const struct {
  const char* name;
  int version;
  bool tickets;  // off: TLS 1.2 resumes by session ID from the server's cache
} kResumptions[] = {
    {"TLS 1.3 ticket", TLS1_3_VERSION, true},
    {"TLS 1.2 ticket", TLS1_2_VERSION, true},
    {"TLS 1.2 session ID", TLS1_2_VERSION, false},
};

class TlsDefaultsTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    WriteFile("docs/a.txt", "hello tls");
  }

  // A new HTTPS server with only a certificate and key, plus `extra` directives.
  MaServer* StartHttpsServer(const std::string& extra = "") {
    return StartServer("ListenSecure 127.0.0.1:0\nDocuments \"" + docs_ +
                       "\"\nSSLCertificateFile \"" + Pki().serverChain +
                       "\"\nSSLCertificateKeyFile \"" + Pki().serverKey + "\"\n" + extra);
  }
  // Its port.
  int StartHttps(const std::string& extra = "") { return Port(StartHttpsServer(extra)); }

  static Context Client(int maxVersion = 0, const char* ciphers = nullptr,
                        std::string_view alpn = {}) {
    Context ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_load_verify_locations(ctx.get(), Pki().caCert.c_str(), nullptr);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
    if (ciphers != nullptr) {
      // Level 0 lets the client offer everything, old suites included.
      SSL_CTX_set_security_level(ctx.get(), 0);
      SSL_CTX_set_cipher_list(ctx.get(), ciphers);
    }
    if (!alpn.empty()) {
      SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(alpn.data()),
                              static_cast<unsigned int>(alpn.size()));
    }
    return ctx;
  }
};

TEST_F(TlsDefaultsTest, Tls12ClientsGetForwardSecretAeadSuitesOnly) {
  const struct {
    const char* offer;
    bool served;
  } cases[] = {
      {"ALL:COMPLEMENTOFALL:!AESGCM:!CHACHA20:!AESCCM:!ARIAGCM", false},  // every non-AEAD suite
      {"ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA", false},
      {"AES128-GCM-SHA256:AES256-GCM-SHA384", false},  // AEAD but no forward secrecy
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
  };
  const int port = StartHttps();
  for (const auto& c : cases) {
    Context ctx = Client(TLS1_2_VERSION, c.offer);
    EXPECT_EQ(Request(port, ctx.get()).served, c.served) << c.offer;
  }
  // An explicit SSLCipherSuite is served as written, old suites included.
  const int explicitPort = StartHttps("SSLCipherSuite ECDHE-RSA-AES128-SHA256\n");
  Context cbc = Client(TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256");
  EXPECT_TRUE(Request(explicitPort, cbc.get()).served);
}

TEST_F(TlsDefaultsTest, AlpnPrefersH2AndNeverRefusesAClient) {
  using std::string_view_literals::operator""sv;
  const struct {
    const char* config;
    std::string_view offer;
    const char* selected;
  } cases[] = {
      {"", "\x08http/1.1\x02h2"sv, "h2"},
      {"", "\x02h2"sv, "h2"},
      {"", "\x08http/1.1"sv, "http/1.1"},
      {"", ""sv, ""},
      {"Http2 off\n", "\x02h2\x08http/1.1"sv, "http/1.1"},
      {"Http2 off\n", "\x02h2"sv, ""},
  };
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const auto& c : cases) {
      const int port = StartHttps(c.config);
      Context ctx = Client(version, nullptr, c.offer);
      Outcome outcome = Request(port, ctx.get());
      std::string what =
          std::to_string(version) + " " + c.config + ::testing::PrintToString(c.offer);
      EXPECT_EQ(outcome.alpn, c.selected) << what;
      // An HTTP/1.1 request is answered unless the handshake chose HTTP/2.
      if (std::string_view(c.selected) != "h2") {
        EXPECT_TRUE(outcome.served) << what;
      }
    }
  }
}

TEST_F(TlsDefaultsTest, ANewConnectionResumesTheSessionOfTheLast) {
  const int port = StartHttps();
  const int otherServer = StartHttps();
  for (const auto& c : kResumptions) {
    Context ctx = Client(c.version);
    if (!c.tickets) SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    Outcome first = Request(port, ctx.get());
    ASSERT_TRUE(first.served) << c.name;
    EXPECT_FALSE(first.resumed) << c.name;
    ASSERT_TRUE(first.session) << c.name;
    EXPECT_EQ(SSL_SESSION_has_ticket(first.session.get()), c.tickets ? 1 : 0) << c.name;

    Outcome second = Request(port, ctx.get(), first.session.get());
    EXPECT_TRUE(second.served) << c.name;
    EXPECT_TRUE(second.resumed) << c.name;
    Outcome third = Request(port, ctx.get(), second.session.get());
    EXPECT_TRUE(third.served) << c.name;
    EXPECT_TRUE(third.resumed) << c.name;

    // A session of another endpoint opens nothing here: a full handshake, and still served.
    Outcome elsewhere = Request(otherServer, ctx.get(), first.session.get());
    EXPECT_TRUE(elsewhere.served) << c.name;
    EXPECT_FALSE(elsewhere.resumed) << c.name;
  }
}

TEST_F(TlsDefaultsTest, ASessionMadeOnOneWorkerLoopResumesOnAnother) {
  MaServer* server = StartHttpsServer("LimitWorkers 2\n");
  ASSERT_NE(server, nullptr);
  const std::vector<boost::asio::io_context*> loops = Runtime::get()->ActiveLoops();
  ASSERT_EQ(loops.size(), 2u);
  for (const auto& c : kResumptions) {
    Context ctx = Client(c.version);
    if (!c.tickets) SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    Session session;
    // Each connection goes to the loop the last one did not: the other loop is held busy.
    for (int hop = 0; hop < 4; ++hop) {
      boost::asio::io_context* serving = loops[hop % 2];
      LoopBlocker blocker({loops[(hop + 1) % 2]});
      auto served = ServedByLoop(Endpoint(server));
      const uint64_t before = served[serving];
      Outcome outcome = Request(Port(server), ctx.get(), session.get());
      served = ServedByLoop(Endpoint(server));
      EXPECT_EQ(served[serving], before + 1) << c.name << ", connection " << hop;
      EXPECT_TRUE(outcome.served) << c.name << ", connection " << hop;
      EXPECT_EQ(outcome.resumed, hop > 0) << c.name << ", connection " << hop;
      ASSERT_TRUE(outcome.session) << c.name;
      session = std::move(outcome.session);
    }
  }
}

}  // namespace
}  // namespace appweb::testing
