// The provisioned default pair serves HTTPS as it stands: an engine server whose secure endpoint
// uses "server_0.cer" and "server_0.key" answers a client that trusts only "server_0.cer" and
// checks the host name against its common name.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "certificates/DefaultCertCreator.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/traceengine/support/TraceTestEnvironment.h"

namespace vx::certificates {
namespace {

namespace fs = std::filesystem;
using vx::traceengine::testing::RegistryContent;
using vx::traceengine::testing::ScopedRegistry;
using vx::traceengine::testing::TempFolder;

constexpr char kMachineName[] = "provisioned.test";

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Context = std::unique_ptr<SSL_CTX, ContextFree>;

class ProvisionedTlsTest : public appweb::testing::EngineFixture {
 protected:
  ProvisionedTlsTest() {
    RegistryContent content;
    content["Common\\Installer"] = {{"VXPUBAPPDATADIR", (temp_.Path() / "appdata").string()},
                                    {"VXSHAREDDIR64", temp_.MakeFolder("shared").string()}};
    content["Tessar"] = {{"MachineName", kMachineName}};
    registry_ = std::make_unique<ScopedRegistry>(temp_.Path(), content);
  }

  fs::path ServerCerts() const { return temp_.Path() / "appdata" / "certstore" / "server_certs"; }

  // A client that trusts only the provisioned certificate and expects `host` in it.
  Context TrustingClient(const std::string& host) const {
    Context context(SSL_CTX_new(TLS_client_method()));
    EXPECT_EQ(SSL_CTX_load_verify_locations(context.get(), (ServerCerts() / "server_0.cer").c_str(),
                                            nullptr),
              1);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM_set1_host(SSL_CTX_get0_param(context.get()), host.c_str(), 0);
    return context;
  }

  TempFolder temp_;
  std::unique_ptr<ScopedRegistry> registry_;
};

TEST_F(ProvisionedTlsTest, ProvisionedPairServesVerifiedHttps) {
  createDefaultSelfSignedCertificateIfNeeded();
  ASSERT_TRUE(fs::is_regular_file(ServerCerts() / "server_0.cer"));
  ASSERT_TRUE(fs::is_regular_file(ServerCerts() / "server_0.key"));

  WriteFile("docs/index.txt", "served with the default pair");
  MaServer* server =
      StartServer("ListenSecure 127.0.0.1:0\nDocuments \"" + docs_ + "\"\nSSLCertificateFile \"" +
                  (ServerCerts() / "server_0.cer").string() + "\"\nSSLCertificateKeyFile \"" +
                  (ServerCerts() / "server_0.key").string() + "\"\n");
  ASSERT_NE(server, nullptr);
  ASSERT_NE(Endpoint(server)->ssl, nullptr);

  const Context trusting = TrustingClient(kMachineName);
  const appweb::testing::Reply reply =
      appweb::testing::Get(Port(server), "/index.txt", kMachineName, "", trusting.get());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "served with the default pair");

  // The check is real: another name is refused at the handshake.
  const Context other = TrustingClient("other.test");
  appweb::testing::Client refused(Port(server), other.get());
  EXPECT_FALSE(refused.connected());
}

}  // namespace
}  // namespace vx::certificates
