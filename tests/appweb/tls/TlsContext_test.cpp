/*
 * Builds server contexts from MprSsl settings through BuildTlsContext and checks the refusals with
 * their error text, the key forms accepted, the client verification flags and what a thread uses
 * after the files changed. The cases run as tables: each row yields settings, the build returns a
 * context or null plus an error string, and some tests then run a handshake on the native handle.
 * A fixture gives each test a scratch directory for the files it makes or alters.
 */
#include "appweb/tls/internal/TlsContext.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "appweb/tls/internal/ContextFamily.h"
#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"

namespace appweb::tls {
namespace {

using tls::testing::GoodSettings;
using tls::testing::Pki;

class TlsContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/appweb_tls_ctx_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed removal here instead of throwing out of the
    // teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Writes `a` followed by `b` to a new file in the scratch directory and returns its path. The
  // output stream is a temporary, so the file is flushed and closed before the caller gets the
  // path.
  std::string Concatenate(const std::string& name, const std::string& a, const std::string& b) {
    std::ifstream first(a), second(b);
    std::ostringstream text;
    text << first.rdbuf() << second.rdbuf();
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text.str();
    return path;
  }
  std::string dir_;
};

struct Refused {
  const char* name;
  MprSsl settings;
  std::vector<std::string> inError;  // each must appear in the error line
};

TEST_F(TlsContextTest, RefusesBrokenSettingsNamingWhatIsWrong) {
  // Each case starts from a new GoodSettings() and changes one field, so the error can be traced
  // to that field.
  auto with = [](auto change) {
    MprSsl settings = GoodSettings();
    change(settings);
    return settings;
  };
  // The directory exists but nothing creates this file, so opening it fails with "No such file".
  const std::string missing = dir_ + "/missing.pem";
  // The expected parts are the directive to blame and, for most file errors, the path tried. With
  // keyFile cleared the key is looked for in the certificate file, so that error names
  // SSLCertificateKeyFile together with the path of serverChain.
  const Refused cases[] = {
      {"no certificate", with([](MprSsl& s) { s.certFile.clear(); }), {"SSLCertificateFile"}},
      {"unreadable certificate",
       with([&](MprSsl& s) { s.certFile = missing; }),
       {"SSLCertificateFile", missing, "No such file"}},
      {"garbage certificate",
       with([](MprSsl& s) { s.certFile = Pki().garbage; }),
       {"SSLCertificateFile", Pki().garbage}},
      {"unreadable key",
       with([&](MprSsl& s) { s.keyFile = missing; }),
       {"SSLCertificateKeyFile", missing, "No such file"}},
      {"certificate as key",
       with([](MprSsl& s) { s.keyFile = Pki().serverCert; }),
       {"SSLCertificateKeyFile", Pki().serverCert}},
      {"key of another certificate",
       with([](MprSsl& s) { s.keyFile = Pki().otherKey; }),
       {"SSLCertificateKeyFile", Pki().otherKey, "mismatch"}},
      {"no certificate file holding the key",
       with([](MprSsl& s) { s.keyFile.clear(); }),
       {"SSLCertificateKeyFile", Pki().serverChain}},
      {"unknown cipher",
       with([](MprSsl& s) { s.ciphers = "NO-SUCH-CIPHER"; }),
       {"SSLCipherSuite", "NO-SUCH-CIPHER"}},
      {"unknown TLS 1.3 suite",
       with([](MprSsl& s) { s.ciphers = "TLS_NOPE"; }),
       {"SSLCipherSuite", "TLS_NOPE"}},
      {"no protocol", with([](MprSsl& s) { s.protocols = 0; }), {"SSLProtocol"}},
      {"client verification without CA",
       with([](MprSsl& s) { s.verifyClient = MprSslVerify::kRequire; }),
       {"SSLVerifyClient", "SSLCACertificateFile"}},
      {"unreadable CA file",
       with([&](MprSsl& s) { s.caFile = missing; }),
       {"SSLCACertificateFile", missing}},
      {"garbage CA file",
       with([](MprSsl& s) { s.caFile = Pki().garbage; }),
       {"SSLCACertificateFile", Pki().garbage}},
      {"CA path not a directory",
       with([](MprSsl& s) { s.caPath = Pki().caCert; }),
       {"SSLCACertificatePath", Pki().caCert}},
  };
  for (const Refused& c : cases) {
    // A new string for each case, so text left by an earlier refusal cannot satisfy this one.
    std::string error;
    EXPECT_EQ(BuildTlsContext(c.settings, error), nullptr) << c.name;
    for (const std::string& part : c.inError) {
      EXPECT_NE(error.find(part), std::string::npos) << c.name << ": " << error;
    }
  }
}

TEST_F(TlsContextTest, LoadsEveryKeyFormAndServesTheChain) {
  const std::string keyInside = Concatenate("both.pem", Pki().serverChain, Pki().serverKeyPkcs8);
  const struct {
    const char* name;
    std::string cert;
    std::string key;
    // The leaf counts too: on the client side SSL_get_peer_cert_chain includes the server's own
    // certificate, so 2 is the leaf and one more, and 1 the leaf alone.
    int chainLength;  // certificates the client receives
  } cases[] = {
      {"PKCS #1 key with chain", Pki().serverChain, Pki().serverKey, 2},
      {"PKCS #8 key, leaf only", Pki().serverCert, Pki().serverKeyPkcs8, 1},
      {"key inside the certificate file", keyInside, "", 2},
  };
  for (const auto& c : cases) {
    // Starts from default settings, not GoodSettings(), so a certificate and a key must be enough
    // to build a working context.
    MprSsl settings;
    settings.certFile = c.cert;
    settings.keyFile = c.key;
    std::string error;
    auto context = BuildTlsContext(settings, error);
    ASSERT_TRUE(context) << c.name << ": " << error;
    auto h = tls::testing::RunHandshake(context->native_handle(), {});
    ASSERT_TRUE(h.done) << c.name;
    EXPECT_EQ(sk_X509_num(SSL_get_peer_cert_chain(h.client.get())), c.chainLength) << c.name;
  }
}

TEST_F(TlsContextTest, ClientVerificationFollowsSslVerifyClient) {
  const struct {
    MprSslVerify verify;
    // SSL_VERIFY_PEER asks the client for a certificate but lets it send none; the second flag
    // turns a missing one into a failed handshake and has an effect only together with the first.
    int mode;
  } cases[] = {
      {MprSslVerify::kNone, SSL_VERIFY_NONE},
      {MprSslVerify::kOptional, SSL_VERIFY_PEER},
      {MprSslVerify::kRequire, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
  };
  for (const auto& c : cases) {
    MprSsl settings = GoodSettings();
    settings.caFile = Pki().caCert;
    settings.verifyClient = c.verify;
    // Set for every mode, and expected back even where no client certificate is asked for.
    settings.verifyDepth = 3;
    std::string error;
    auto context = BuildTlsContext(settings, error);
    ASSERT_TRUE(context) << error;
    SSL_CTX* ctx = context->native_handle();
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), c.mode);
    EXPECT_EQ(SSL_CTX_get_verify_depth(ctx), 3);
    // The CA's name goes to clients so that they pick the right certificate.
    EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(ctx)), 1);
  }
  // An existing directory is enough for caPath: this one is empty and the build must still
  // succeed, while a plain file in its place is refused in the test above.
  MprSsl byPath = GoodSettings();
  byPath.caPath = dir_;
  byPath.verifyClient = MprSslVerify::kOptional;
  std::string error;
  EXPECT_TRUE(BuildTlsContext(byPath, error)) << error;
}

TEST_F(TlsContextTest, AThreadKeepsTheFirstContextWhenItsFilesChangedSince) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const MprSsl&)> change;
  } cases[] = {
      {"another certificate and key",
       [](const MprSsl& s) {
         fs::copy_file(Pki().siteACert, s.certFile, fs::copy_options::overwrite_existing);
         fs::copy_file(Pki().siteAKey, s.keyFile, fs::copy_options::overwrite_existing);
       }},
      {"a key that matches no certificate",
       [](const MprSsl& s) {
         // Only the key changes, so the pair on disk no longer matches and building from it again
         // would be refused.
         fs::copy_file(Pki().otherKey, s.keyFile, fs::copy_options::overwrite_existing);
       }},
      {"files removed",
       [](const MprSsl& s) {
         fs::remove(s.certFile);
         fs::remove(s.keyFile);
       }},
  };
  for (const auto& c : cases) {
    MprSsl settings;
    // The test works on copies because the changes overwrite or delete them, and the Pki() files
    // are shared with other tests.
    settings.certFile = dir_ + "/server.pem";
    settings.keyFile = dir_ + "/server.key";
    // Each case finds what the one before left at the same paths; without overwrite_existing,
    // copy_file would throw on the second case.
    fs::copy_file(Pki().serverChain, settings.certFile, fs::copy_options::overwrite_existing);
    fs::copy_file(Pki().serverKey, settings.keyFile, fs::copy_options::overwrite_existing);
    std::string error;
    auto context = BuildTlsContext(settings, error);
    ASSERT_TRUE(context) << c.name << ": " << error;
    // The change has to come after the build and before the new thread starts, so that only the
    // thread meets the altered files.
    c.change(settings);
    // A borrowed pointer: `context` owns it and lives to the end of this pass, past the handshake.
    SSL_CTX* first = context->native_handle();
    auto h = tls::testing::OnThreadOfItsOwn(
        [first] { return tls::testing::RunHandshakeOnThreadReplica(first, {}); });
    EXPECT_EQ(h.replica, first) << c.name;
    EXPECT_EQ(h.again, first) << c.name;
    EXPECT_TRUE(h.handshake.done) << c.name << ": still served, with what was loaded first";
  }
}

}  // namespace
}  // namespace appweb::tls
