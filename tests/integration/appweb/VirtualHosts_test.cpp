// Virtual hosts on loopback: a host serves only on the addresses its line names; on one
// secure port every named site shows its own certificate, sessions stay with their name, and a
// request for a site another certificate covers is misdirected; redirects keep the request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/integration/appweb/TestPki.h"
#include "tests/integration/host/ChildProcess.h"
#include "tests/support/HeadlessChromium.h"

namespace appweb::testing {
namespace {

// Starts engine servers from configuration text on loopback addresses with system-chosen ports,
// then checks which site and which certificate answer each client. The fixture writes a different
// page for each document folder, so a reply's body tells which site served it. Plain requests go
// over a raw socket or the shared test client, while TLS requests go through contexts pinned to
// one protocol version. The last test loads the same sites in a real browser. Ports are looked up
// by index, so the order of the listen lines in each configuration matters.
struct ContextFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SessionFree {
  // Drops one reference, which pairs with the one SSL_get1_session takes.
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using Context = std::unique_ptr<SSL_CTX, ContextFree>;
using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

// The whole answer to `request` from ip:port (plain HTTP), read until the server closes.
std::string FetchFrom(const char* ip, int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // A server that keeps the connection open makes recv fail after five silent seconds, and the
  // loop then ends with whatever has arrived.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  std::string answer;
  // A refused connection or a short send leaves the answer empty, so the caller's comparison
  // fails. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
  // would end the test program.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

std::string Body(const std::string& answer) {
  // The first blank line ends the headers. In "A\r\n\r\nxy" it is found at 1, and the text from 1
  // + 4 = 5 is "xy". An answer without a blank line gives an empty body.
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

class SitesTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    WriteFile("docs/index.html", "main site");
    WriteFile("a/index.html", "site a");
    WriteFile("b/index.html", "site b");
  }

  // Both lines end in a newline, so the result can be spliced at the top level or inside a
  // VirtualHost block.
  static std::string Tls(const std::string& cert, const std::string& key) {
    return "  SSLCertificateFile \"" + cert + "\"\n  SSLCertificateKeyFile \"" + key + "\"\n";
  }

  // One secure port: the server's own certificate (localhost), a.test and *.b.test with their
  // own, and plain.test with the server's.
  MaServer* StartSites() {
    // The plain listener comes first, so Port(server, 0) is the plain port and Port(server, 1) the
    // secure one. plain.test shares its folder with the b.test site but has no certificate lines,
    // so "site b" shown with the localhost certificate can only be plain.test.
    return StartServer("Listen 127.0.0.1:0\nListenSecure 127.0.0.1:0\nDocuments \"" + docs_ +
                       "\"\n" + Tls(pki_.serverChain, pki_.serverKey) +
                       "<VirtualHost a.test>\n  Documents \"" + dir_ + "/a\"\n" +
                       Tls(pki_.siteACert, pki_.siteAKey) +
                       "</VirtualHost>\n<VirtualHost *.b.test b.test>\n  Documents \"" + dir_ +
                       "/b\"\n" + Tls(pki_.siteBCert, pki_.siteBKey) +
                       "</VirtualHost>\n<VirtualHost plain.test>\n  Documents \"" + dir_ +
                       "/b\"\n</VirtualHost>\n");
  }

  // Equal minimum and maximum versions make the handshake use exactly this version or fail. The
  // peer's chain must lead to the test CA, but no expected host name is set here, so a client that
  // names unknown.test can still connect and see the localhost certificate.
  static Context ClientContext(int version) {
    Context ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_load_verify_locations(ctx.get(), SharedTestPki().caCert.c_str(), nullptr);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(ctx.get(), version);
    SSL_CTX_set_max_proto_version(ctx.get(), version);
    // OpenSSL does not pick a session from a client cache by itself, so resumption is tried only
    // with a session that is handed over explicitly.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT);
    return ctx;
  }

  // Gives the subject's common name, "(none)" without a certificate, or an empty string when the
  // subject has no common name. The certificate reference taken here is released before returning.
  static std::string PeerName(SSL* ssl) {
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) return "(none)";
    char name[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
  }

  const TestPki& pki_ = SharedTestPki();
};

TEST_F(SitesTest, AHostNamedForOneAddressIsNotServedOnAnother) {
  MaServer* server = StartServer("Listen 127.0.0.1:0\nListen 127.0.0.2:0\nDocuments \"" + docs_ +
                                 "\"\n<VirtualHost 127.0.0.2 b.test>\n  Documents \"" + dir_ +
                                 "/b\"\n</VirtualHost>\n");
  const int a = Port(server, 0);
  const int b = Port(server, 1);
  auto get = [](const char* ip, int port, const std::string& host) {
    return Body(
        FetchFrom(ip, port, "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
  };
  EXPECT_EQ(get("127.0.0.1", a, "b.test"), "main site");
  // A port in the Host header must not change which site is chosen.
  EXPECT_EQ(get("127.0.0.1", a, "b.test:" + std::to_string(a)), "main site");
  EXPECT_EQ(get("127.0.0.2", b, "b.test"), "site b");
  EXPECT_EQ(get("127.0.0.2", b, "other.test"), "main site");
  // The absolute request target names b.test as well, and still must not reach a site bound to the
  // other address.
  EXPECT_EQ(
      Body(FetchFrom("127.0.0.1", a,
                     "GET http://b.test/ HTTP/1.1\r\nHost: b.test\r\nConnection: close\r\n\r\n")),
      "main site");
}

TEST_F(SitesTest, EachNameOnOneSecurePortShowsItsOwnCertificate) {
  MaServer* server = StartSites();
  const int port = Port(server, 1);
  struct Case {
    // This name goes into the handshake and decides the certificate; the Host header sent later
    // decides the site.
    const char* serverName;  // null: the client names none
    const char* host;
    const char* certificate;
    int status;
    // Null where only the status matters, as in the 421 rows.
    const char* body;
  };
  // In the row a.test with host x.b.test, the handshake shows a.test, but the requested site is
  // covered by *.b.test, so the answer is 421. plain.test has no certificate of its own, so the
  // server's certificate serves it with 200.
  const Case cases[] = {
      {"a.test", "a.test", "a.test", 200, "site a"},
      {"x.b.test", "x.b.test", "*.b.test", 200, "site b"},
      {"b.test", "b.test", "*.b.test", 200, "site b"},
      {"localhost", "localhost", "localhost", 200, "main site"},
      {nullptr, "localhost", "localhost", 200, "main site"},
      {"unknown.test", "unknown.test", "localhost", 200, "main site"},
      {"plain.test", "plain.test", "localhost", 200, "site b"},
      // A connection made for one certificate is not used for a site another one covers.
      {"a.test", "x.b.test", "a.test", 421, nullptr},
      {nullptr, "a.test", "localhost", 421, nullptr},
      {"localhost", "a.test", "localhost", 421, nullptr},
  };
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    Context ctx = ClientContext(version);
    for (const Case& c : cases) {
      // The version prints as a decimal protocol number: 771 is TLS 1.2 and 772 is TLS 1.3.
      const std::string label = std::string(c.serverName ? c.serverName : "(none)") + " " + c.host +
                                " TLS " + std::to_string(version);
      // Each case opens its own connection and offers no session, so the certificate comes from a
      // full handshake under this name.
      Client client(port, ctx.get(), 5000, false, TlsHello{c.serverName, nullptr});
      ASSERT_TRUE(client.connected()) << label << ": " << client.tlsError();
      EXPECT_EQ(PeerName(client.ssl()), c.certificate) << label;
      EXPECT_EQ(SSL_version(client.ssl()), version) << label;
      ASSERT_TRUE(client.Send(std::string("GET / HTTP/1.1\r\nHost: ") + c.host + "\r\n\r\n"));
      Reply reply;
      ASSERT_TRUE(client.Read(reply)) << label;
      EXPECT_EQ(reply.status, c.status) << label;
      if (c.body) {
        EXPECT_EQ(reply.body, c.body) << label;
      }
    }
  }
}

TEST_F(SitesTest, ASessionResumesOnlyUnderTheNameItWasMadeFor) {
  MaServer* server = StartSites();
  const int port = Port(server, 1);
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    Context ctx = ClientContext(version);
    // A session of a.test (TLS 1.3 sends its ticket after the handshake: read an answer first).
    auto session = [&](const char* name) {
      Client client(port, ctx.get(), 5000, false, TlsHello{name, nullptr});
      EXPECT_TRUE(client.connected()) << client.tlsError();
      EXPECT_TRUE(client.Send(std::string("GET / HTTP/1.1\r\nHost: ") + name + "\r\n\r\n"));
      Reply reply;
      EXPECT_TRUE(client.Read(reply));
      // A connection that ends without close_notify leaves its session unresumable.
      SSL_shutdown(client.ssl());
      // The extra reference keeps the session alive after the client is destroyed at the end of
      // this lambda.
      return Session(SSL_get1_session(client.ssl()));
    };
    // Reports whether the server accepted the offered session, and hands back the certificate name
    // through the last parameter.
    auto resumed = [&](const char* name, SSL_SESSION* from, std::string& certificate) {
      Client client(port, ctx.get(), 5000, false, TlsHello{name, from});
      EXPECT_TRUE(client.connected()) << client.tlsError();
      certificate = PeerName(client.ssl());
      return SSL_session_reused(client.ssl()) == 1;
    };
    const std::string label = "TLS " + std::to_string(version);
    std::string certificate;
    Session a = session("a.test");
    ASSERT_NE(a, nullptr) << label;
    EXPECT_TRUE(resumed("a.test", a.get(), certificate)) << label << ": the name itself resumes";
    // Each check gets a fresh session, so a refusal cannot be due to the session having been used
    // before.
    Session again = session("a.test");
    EXPECT_FALSE(resumed("x.b.test", again.get(), certificate)) << label;
    // A refused session must fall back to a full handshake that shows the new name's certificate,
    // not just fail to resume.
    EXPECT_EQ(certificate, "*.b.test") << label;
    Session third = session("a.test");
    EXPECT_FALSE(resumed("localhost", third.get(), certificate)) << label;
    EXPECT_EQ(certificate, "localhost") << label;
    // The reverse direction: a session of the main server must not carry over to a named site.
    Session main = session("localhost");
    EXPECT_FALSE(resumed("a.test", main.get(), certificate)) << label;
    EXPECT_EQ(certificate, "a.test") << label;
  }
}

// The other SSL* settings of a named site hold for its handshakes only.
TEST_F(SitesTest, ANamedSitesProtocolsHoldForItsHandshakesOnly) {
  MaServer* server = StartServer(
      "ListenSecure 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n" +
      Tls(pki_.serverChain, pki_.serverKey) + "<VirtualHost a.test>\n  Documents \"" + dir_ +
      "/a\"\n" + Tls(pki_.siteACert, pki_.siteAKey) + "  SSLProtocol TLSv1.3\n</VirtualHost>\n");
  const int port = Port(server);
  Context tls12 = ClientContext(TLS1_2_VERSION);
  Context tls13 = ClientContext(TLS1_3_VERSION);
  // The client offers TLS 1.2 alone, so a site limited to TLS 1.3 leaves no common version and the
  // handshake fails. The same client succeeds below under localhost.
  EXPECT_FALSE(Client(port, tls12.get(), 5000, false, TlsHello{"a.test", nullptr}).connected());
  EXPECT_TRUE(Client(port, tls13.get(), 5000, false, TlsHello{"a.test", nullptr}).connected());
  EXPECT_TRUE(Client(port, tls12.get(), 5000, false, TlsHello{"localhost", nullptr}).connected());
}

TEST_F(SitesTest, RedirectsKeepTheQueryAndRedirectSecureGoesToTheSecurePort) {
  MaServer* server = StartServer("Listen 127.0.0.1:0\nListenSecure 127.0.0.1:0\nDocuments \"" +
                                 docs_ + "\"\n" + Tls(pki_.serverChain, pki_.serverKey) +
                                 "Redirect 301 /old https://${request:host}/new\n"
                                 "<VirtualHost secure.test>\n  Redirect secure\n  Documents \"" +
                                 dir_ + "/a\"\n</VirtualHost>\n");
  const int plain = Port(server, 0);
  const int secure = Port(server, 1);
  // The matched prefix /old is replaced by the target, and the rest of the path and the query
  // follow: /old/a/b?q=1&r=2 becomes /new/a/b?q=1&r=2. The host comes from the request.
  Reply old = Get(plain, "/old/a/b?q=1&r=2", "site.test");
  EXPECT_EQ(old.status, 301);
  EXPECT_EQ(old.Field("location"), "https://site.test/new/a/b?q=1&r=2");
  // The directive names no target, so the whole path is kept and the location must carry the
  // secure listener's actual port.
  Reply redirected = Get(plain, "/x/y?q=1&r=2", "secure.test");
  EXPECT_EQ(redirected.status, 301);
  EXPECT_EQ(redirected.Field("location"),
            "https://secure.test:" + std::to_string(secure) + "/x/y?q=1&r=2");
  Context ctx = ClientContext(TLS1_3_VERSION);
  // The same site asked on the secure port must serve its page; another redirect here would send
  // clients round in a loop.
  Reply served = Get(secure, "/", "secure.test", "", ctx.get());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "site a");
}

// Chromium, trusting the test CA through its NSS database, loads both sites of one port by
// name, each with its own certificate.
TEST_F(SitesTest, ChromiumLoadsEachSiteByNameWithItsOwnCertificate) {
  const char* chromium = vx::testing::FindChromium();
  if (chromium == nullptr) GTEST_SKIP() << "chromium is not installed";
  if (access("/usr/bin/certutil", X_OK) != 0) GTEST_SKIP() << "certutil is not installed";
  const int port = Port(StartSites(), 1);
  const std::string home = dir_ + "/home";
  const std::string db = "sql:" + home + "/.pki/nssdb";
  // The folder must exist before certutil can create the database in it.
  std::filesystem::create_directories(home + "/.pki/nssdb");
  ASSERT_EQ(RunToEnd("/usr/bin/certutil", {"-N", "-d", db, "--empty-password"}, {}, dir_).exitCode,
            0);
  // "C,," trusts the certificate as a CA for TLS servers and leaves the mail and code signing
  // fields empty.
  ASSERT_EQ(RunToEnd("/usr/bin/certutil",
                     {"-A", "-d", db, "-t", "C,,", "-n", "test ca", "-i", pki_.caCert}, {}, dir_)
                .exitCode,
            0);
  int profile = 0;
  for (const auto& [name, body] : {std::pair{"a.test", "site a"}, {"www.b.test", "site b"}}) {
    // Each run gets its own profile folder, so no state carries over from the previous site. The
    // resolver rule is needed because .test names do not resolve in public DNS.
    const std::vector<std::string> arguments = vx::testing::HeadlessChromiumArguments(
        dir_ + "/profile" + std::to_string(profile++),
        {"--disable-quic", std::string("--host-resolver-rules=MAP ") + name + " 127.0.0.1",
         "--dump-dom"},
        "https://" + std::string(name) + ":" + std::to_string(port) + "/");
    const RunResult browser = RunToEnd(chromium, arguments, {{"HOME", home}}, dir_);
    // A failing exit without any output counts as a browser that cannot run here, and the skip
    // ends the whole test, including names not yet tried. A failing exit with output still goes on
    // to the check.
    if (browser.exitCode != 0 && browser.output.empty()) {
      GTEST_SKIP() << "chromium could not start here (exit " << browser.exitCode << ")";
    }
    // The dumped DOM wraps the page text in markup, so the body is searched for rather than
    // compared.
    EXPECT_NE(browser.output.find(body), std::string::npos)
        << name << ": " << browser.output << browser.errors;
  }
}

}  // namespace
}  // namespace appweb::testing
