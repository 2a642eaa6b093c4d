// HTTPS on loopback: served bytes, protocol floor, client certificates, refused configurations
// and hostile clients on the TLS port.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/integration/appweb/TestPki.h"

namespace appweb::testing {
namespace {

using namespace std::chrono_literals;

// Runs real servers on loopback and drives them with OpenSSL clients, and with raw TCP clients
// where TLS rules are to be broken. The suite makes one set of certificates in a temporary
// directory, which the tests only read. A test builds its configuration text with Config, usually
// around GoodTls, starts it, and takes the port of endpoint 1, the secure one. Clients then
// connect with a context from ClientContext, which must outlive its use in the test and is freed
// by its Context owner. Served condenses a whole exchange into one yes or no.
struct ContextFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using Context = std::unique_ptr<SSL_CTX, ContextFree>;

class HttpsServerTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    WriteFile("docs/a.txt", "hello tls");
    // 300000 bytes exceed the 16384 a TLS record can carry, so the body needs at least 19 records.
    big_.assign(300000, 'z');
    WriteFile("docs/big.bin", big_);
  }

  // The order of the listeners matters: tests take endpoint 0 as plain and endpoint 1 as TLS. Port
  // 0 lets the kernel choose a free port, so servers in one test do not collide. The tls text goes
  // last and must consist of whole lines.
  std::string Config(const std::string& tls) {
    return "Listen 127.0.0.1:0\nListenSecure 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n" + tls;
  }
  std::string GoodTls(const std::string& extra = "") {
    return "SSLCertificateFile \"" + pki_.serverChain + "\"\nSSLCertificateKeyFile \"" +
           pki_.serverKey + "\"\n" + extra;
  }

  // A client context that trusts the test CA, limited to [minVersion, maxVersion].
  Context ClientContext(int minVersion = 0, int maxVersion = 0, const std::string& cert = "",
                        const std::string& key = "") {
    Context ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_load_verify_locations(ctx.get(), pki_.caCert.c_str(), nullptr);
    // Makes the client abort the handshake when the server's chain does not lead to the test CA.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Zero leaves the library's own limit in place.
    if (minVersion != 0) {
      SSL_CTX_set_min_proto_version(ctx.get(), minVersion);
      // At a higher security level OpenSSL may itself refuse TLS 1.1. Level 0 lets the client
      // offer it, so that a refusal comes from the server.
      SSL_CTX_set_security_level(ctx.get(), 0);
    }
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
    if (!cert.empty()) {
      SSL_CTX_use_certificate_file(ctx.get(), cert.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM);
    }
    return ctx;
  }

  // Whether a GET over TLS with ctx succeeds (handshake and a 200 with the file).
  bool Served(int port, SSL_CTX* ctx) {
    Client client(port, ctx);
    if (!client.connected()) return false;
    if (!client.Send("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n")) return false;
    Reply reply;
    // The reply is part of the check: in TLS 1.3 a client can finish its handshake before the
    // server has judged its certificate, so a refusal may show only when reading.
    return client.Read(reply) && reply.status == 200 && reply.body == "hello tls";
  }

  const TestPki& pki_ = SharedTestPki();
  std::string big_;
};

TEST_F(HttpsServerTest, ServesTheSameOverTls) {
  // The same key in two encodings, each loaded by a server of its own.
  for (const std::string& key : {pki_.serverKey, pki_.serverKeyPkcs8}) {
    MaServer* server = StartServer(Config("SSLCertificateFile \"" + pki_.serverChain +
                                          "\"\nSSLCertificateKeyFile \"" + key + "\"\n"));
    ASSERT_EQ(Endpoint(server, 0)->ssl, nullptr);
    ASSERT_NE(Endpoint(server, 1)->ssl, nullptr);
    int port = Port(server, 1);
    Context ctx = ClientContext();
    Client client(port, ctx.get());
    ASSERT_TRUE(client.connected()) << client.tlsError();
    // Three rounds on one connection show that it is kept open and reused between requests.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"));
      Reply reply;
      ASSERT_TRUE(client.Read(reply));
      EXPECT_EQ(reply.body, "hello tls");
      EXPECT_EQ(reply.Field("server"), "libwebhost");
    }
    // Both requests leave in one send. The replies must come back in order, and the second parses
    // only if the first body ends exactly where its framing says.
    ASSERT_TRUE(
        client.Send("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n"
                    "GET /missing HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    Reply big, missing;
    ASSERT_TRUE(client.Read(big));
    ASSERT_TRUE(client.Read(missing));
    // EXPECT_EQ would print both large bodies on a mismatch.
    EXPECT_TRUE(big.body == big_);
    EXPECT_EQ(missing.status, 404);
    // The plain endpoint of the same server is plain.
    EXPECT_EQ(Get(Port(server, 0), "/a.txt").body, "hello tls");
  }
}

// Records that arrive together while the connection waits, more than one receive takes, are
// all read and answered.
TEST_F(HttpsServerTest, AKeepAliveConnectionReadsRecordsLargerThanOneReceive) {
  MaServer* server = StartServer(Config(GoodTls()));
  Context ctx = ClientContext();
  Client client(Port(server, 1), ctx.get());
  ASSERT_TRUE(client.connected()) << client.tlsError();
  const std::string request =
      "GET /a.txt HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n";
  ASSERT_TRUE(client.Send(request));
  Reply reply;
  ASSERT_TRUE(client.Read(reply));
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += request;
  ASSERT_TRUE(client.Send(burst));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(client.Read(reply)) << "answer " << i;
    EXPECT_EQ(reply.body, "hello tls");
  }
}

// Removing a server closes its connections that wait for another request, but a client that
// connected before and has not sent its first request yet still gets that request answered,
// on a connection that closes after it.
TEST_F(HttpsServerTest, ADestroyedEndpointAnswersTheFirstRequestOfAFreshConnection) {
  MaServer* server = StartServer(Config(GoodTls()));
  const int port = Port(server, 1);
  Context ctx = ClientContext();
  Client waiting(port, ctx.get());
  Client fresh(port, ctx.get());
  ASSERT_TRUE(waiting.connected() && fresh.connected()) << waiting.tlsError() << fresh.tlsError();
  ASSERT_TRUE(waiting.Send("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  Reply first;
  // Reading the whole reply puts this connection between requests before the server is removed,
  // while the other one has only done its handshake.
  ASSERT_TRUE(waiting.Read(first));
  ASSERT_EQ(first.status, 200);

  // The server is stopped and unlisted first, then its endpoints are destroyed until Endpoint
  // finds none.
  maStopServer(server);
  mprRemoveItem(appweb_->servers, server);
  while (HttpEndpoint* endpoint = Endpoint(server)) httpDestroyEndpoint(endpoint);

  EXPECT_TRUE(waiting.WaitClosed(5000)) << "a connection between requests is closed";
  // This request is sent only after the endpoints are gone, so the connection must not depend on
  // them.
  ASSERT_TRUE(fresh.Send("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  Reply answer;
  ASSERT_TRUE(fresh.Read(answer));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "hello tls");
  EXPECT_EQ(answer.Field("connection"), "close");
  EXPECT_TRUE(fresh.WaitClosed(5000));
}

TEST_F(HttpsServerTest, OffersTls12And13OnlyByDefault) {
  MaServer* server = StartServer(Config(GoodTls()));
  int port = Port(server, 1);
  // Equal lower and upper limits pin each client to one version, so it cannot fall back to
  // another.
  Context tls11 = ClientContext(TLS1_1_VERSION, TLS1_1_VERSION);
  Context tls12 = ClientContext(TLS1_2_VERSION, TLS1_2_VERSION);
  Context tls13 = ClientContext(TLS1_3_VERSION, TLS1_3_VERSION);
  EXPECT_FALSE(Served(port, tls11.get()));
  EXPECT_TRUE(Served(port, tls12.get()));
  EXPECT_TRUE(Served(port, tls13.get()));
  // Served keeps its client to itself, so a separate connection is needed to read the negotiated
  // version.
  Client client(port, tls13.get());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(SSL_version(client.ssl()), TLS1_3_VERSION);

  // The TLS 1.2 context that was just served is refused here, which ties the refusal to the
  // directive.
  MaServer* only13 = StartServer(Config(GoodTls("SSLProtocol TLSv1.3\n")));
  EXPECT_FALSE(Served(Port(only13, 1), tls12.get()));
  EXPECT_TRUE(Served(Port(only13, 1), tls13.get()));
}

TEST_F(HttpsServerTest, VerifiesClientCertificatesWhenAsked) {
  MaServer* required = StartServer(
      Config(GoodTls("SSLVerifyClient require\nSSLCACertificateFile \"" + pki_.caCert + "\"\n")));
  // The control server: the same clients are served with or without a certificate, so the refusals
  // above come from the verification settings.
  MaServer* off = StartServer(Config(GoodTls()));
  Context anonymous = ClientContext();
  Context trusted = ClientContext(0, 0, pki_.clientCert, pki_.clientKey);
  Context stranger = ClientContext(0, 0, pki_.strangerCert, pki_.strangerKey);
  int port = Port(required, 1);
  EXPECT_FALSE(Served(port, anonymous.get()));
  EXPECT_FALSE(Served(port, stranger.get()));
  EXPECT_TRUE(Served(port, trusted.get()));
  EXPECT_TRUE(Served(Port(off, 1), anonymous.get()));
  EXPECT_TRUE(Served(Port(off, 1), trusted.get()));
}

// One refused setup: name labels failures, tls holds the complete TLS directives, and fileInError
// is text the log must contain, which may be a cipher or protocol name as well as a path.
struct BadConfig {
  const char* name;
  std::string tls;
  std::string fileInError;
};

TEST_F(HttpsServerTest, RefusesBrokenConfigurationsWithAClearError) {
  const BadConfig cases[] = {
      {"key of another certificate",
       "SSLCertificateFile \"" + pki_.serverCert + "\"\nSSLCertificateKeyFile \"" + pki_.otherKey +
           "\"\n",
       pki_.otherKey},
      {"malformed certificate",
       "SSLCertificateFile \"" + pki_.garbage + "\"\nSSLCertificateKeyFile \"" + pki_.serverKey +
           "\"\n",
       pki_.garbage},
      {"certificate as key",
       "SSLCertificateFile \"" + pki_.serverCert + "\"\nSSLCertificateKeyFile \"" +
           pki_.serverCert + "\"\n",
       pki_.serverCert},
      {"unknown cipher", GoodTls("SSLCipherSuite NO-SUCH-CIPHER\n"), "NO-SUCH-CIPHER"},
      {"missing certificate",
       "SSLCertificateFile \"" + dir_ + "/none.cer\"\nSSLCertificateKeyFile \"" + pki_.serverKey +
           "\"\n",
       dir_ + "/none.cer"},
      {"unknown protocol", GoodTls("SSLProtocol TLSv9\n"), "TLSv9"},
  };
  for (const auto& c : cases) {
    // Only what is logged from here on is searched; otherwise an "error" line from the first case
    // would satisfy all later ones.
    size_t logged = Log().size();
    // The configuration itself is refused (TLS contexts are built while it is checked), so the
    // server gets no endpoint at all.
    MaServer* server = StartServer(Config(c.tls), -1, -1);
    // A refused configuration still yields a server object; this stops the test before a null one
    // is dereferenced below.
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(mprGetListLength(server->endpoints), 0) << c.name;
    std::string lines = Log().substr(logged);
    EXPECT_NE(lines.find(c.fileInError), std::string::npos) << c.name << ": " << lines;
    EXPECT_NE(lines.find("error"), std::string::npos) << c.name << ": " << lines;
  }
}

// Every way the server ends a sound connection sends close_notify first, so the client can
// tell a complete response from a cut one.
TEST_F(HttpsServerTest, TheServerEndsConnectionsWithCloseNotify) {
  // The short inactivity limit is what ends the idle case, whose request does not ask for a close.
  MaServer* server = StartServer(Config(GoodTls("InactivityTimeout 300msecs\n")));
  const int port = Port(server, 1);
  Context ctx = ClientContext();
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"Connection: close", "GET /a.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       200},
      {"idle after a request", "GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", 200},
      // Unread requests behind the last one: the connection drains them instead of resetting.
      {"Connection: close with more behind it",
       "GET /a.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" +
           std::string(100000, 'x'),
       200},
      {"a malformed request", "GET /a.txt HTTP/1.1\r\nHost: localhost\r\nBad Field\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // Each case ends its connection, so each needs a new one.
    Client client(port, ctx.get());
    ASSERT_TRUE(client.connected()) << c.name << ": " << client.tlsError();
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    Reply reply;
    ASSERT_TRUE(client.Read(reply)) << c.name;
    EXPECT_EQ(reply.status, c.status) << c.name;
    char byte;
    // With the reply fully read, only the end may follow. SSL_ERROR_ZERO_RETURN means close_notify
    // arrived; a bare TCP close gives another error, and a stray byte gives n = 1 and
    // SSL_ERROR_NONE.
    int n = SSL_read(client.ssl(), &byte, 1);
    EXPECT_EQ(SSL_get_error(client.ssl(), n), SSL_ERROR_ZERO_RETURN) << c.name;
  }
}

TEST_F(HttpsServerTest, HostileClientsOnTheTlsPortDisturbNoOne) {
  MaServer* server = StartServer(Config(GoodTls("RequestParseTimeout 400msecs\n")));
  int port = Port(server, 1);
  Context ctx = ClientContext();
  Client plain(port);
  Client stalled(port);
  Client garbage(port);
  // Handshaken, then gone halfway through a record.
  Client cut(port, ctx.get());
  ASSERT_TRUE(cut.connected()) << cut.tlsError();
  ASSERT_EQ(::send(SSL_get_fd(cut.ssl()), "\x17\x03\x03\x00\x40", 5, MSG_NOSIGNAL), 5);
  ::shutdown(SSL_get_fd(cut.ssl()), SHUT_WR);
  ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(garbage.Send(std::string("\x16\x03\x01\x00\x05hello", 10)));
  ASSERT_TRUE(stalled.Send("\x16\x03"));
  EXPECT_TRUE(Served(port, ctx.get()));
  // Within a third of the default parse timeout: each one is closed by what it did wrong, the
  // stalled one by the short timeout configured here.
  constexpr int kWellBeforeTheDefaultTimeoutMs = 10000;
  EXPECT_TRUE(plain.WaitClosed(kWellBeforeTheDefaultTimeoutMs));
  EXPECT_TRUE(garbage.WaitClosed(kWellBeforeTheDefaultTimeoutMs));
  EXPECT_TRUE(stalled.WaitClosed(kWellBeforeTheDefaultTimeoutMs));
  // Read below OpenSSL: the client's own library would answer the server's alert on a socket
  // whose sending side is shut.
  char discard[256];
  ssize_t got = 1;
  for (int reads = 0; reads < 100 && got > 0; ++reads) {
    got = ::recv(SSL_get_fd(cut.ssl()), discard, sizeof discard, 0);
  }
  EXPECT_EQ(got, 0) << "the server closes a connection cut in the middle of a record";
  EXPECT_TRUE(Served(port, ctx.get()));
}

}  // namespace
}  // namespace appweb::testing
