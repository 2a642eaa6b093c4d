// The provisioned default pair serves HTTPS as it stands: an engine server whose secure endpoint
// uses "server_0.cer" and "server_0.key" answers a client that trusts only "server_0.cer" and
// checks the host name, and a headless Chromium that trusts it loads the sample page.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certificates/DefaultCertCreator.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/integration/host/ChildProcess.h"
#include "tests/support/HeadlessChromium.h"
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

  // Provisions the pair and serves `documents` over HTTPS with it; the port, or 0.
  int ServeWithDefaultPair(const std::string& documents) {
    createDefaultSelfSignedCertificateIfNeeded();
    MaServer* server =
        StartServer("ListenSecure 127.0.0.1:0\nDocuments \"" + documents +
                    "\"\nDirectoryIndex index.html\nSSLCertificateFile \"" +
                    (ServerCerts() / "server_0.cer").string() + "\"\nSSLCertificateKeyFile \"" +
                    (ServerCerts() / "server_0.key").string() + "\"\n");
    return server != nullptr && Endpoint(server)->ssl != nullptr ? Port(server) : 0;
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

// Runs a program to its end. The bound only keeps a hung program from blocking the test: a
// loaded machine can take long to start a browser.
RunResult RunPatiently(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       const fs::path& logs) {
  ChildProcess child(program, arguments, environment, logs.string());
  const int code = child.Wait(std::chrono::minutes(4));
  return {code, child.Output(), child.Errors()};
}

// Chromium takes its trust from the NSS database in $HOME/.pki/nssdb. The certificate is
// trusted as a peer ("P"): as a CA ("C") Chromium would also require keyCertSign, which a server
// certificate does not carry.
TEST_F(ProvisionedTlsTest, ChromiumTrustingTheCertificateLoadsTheSamplePage) {
  const char* chromium = vx::testing::FindChromium();
  if (chromium == nullptr) GTEST_SKIP() << "chromium is not installed";
  if (access("/usr/bin/certutil", X_OK) != 0) GTEST_SKIP() << "certutil is not installed";
  const int port = ServeWithDefaultPair(EXAMPLES_DIR "/docs/application");
  ASSERT_NE(port, 0);

  const fs::path logs = temp_.MakeFolder("logs");
  const auto nssHome = [&](const std::string& name, bool trusted) {
    const fs::path home = temp_.MakeFolder(name);
    const std::string db = "sql:" + temp_.MakeFolder(name + "/.pki/nssdb").string();
    RunResult made =
        RunPatiently("/usr/bin/certutil", {"-N", "-d", db, "--empty-password"}, {}, logs);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    if (trusted) {
      made = RunPatiently("/usr/bin/certutil",
                          {"-A", "-d", db, "-t", "P,,", "-n", "webhost default", "-i",
                           (ServerCerts() / "server_0.cer").string()},
                          {}, logs);
      EXPECT_EQ(made.exitCode, 0) << made.errors;
    }
    return home.string();
  };
  const std::string trusting = nssHome("trusting", true);
  const std::string stranger = nssHome("stranger", false);

  struct Case {
    const char* host;
    const std::string& home;
    bool loads;
  };
  const Case cases[] = {
      {"localhost", trusting, true},
      {"127.0.0.1", trusting, true},
      {kMachineName, trusting, true},
      {"localhost", stranger, false},
  };
  const std::string sampleHeading = "<h1>VX Application Web Server</h1>";
  int profile = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.host) + (&test.home == &trusting ? " trusted" : " untrusted"));
    const std::string url = "https://" + std::string(test.host) + ":" + std::to_string(port) + "/";
    const std::vector<std::string> arguments = vx::testing::HeadlessChromiumArguments(
        temp_.MakeFolder("profile" + std::to_string(profile++)).string(),
        // The machine name of the certificate leads to this server, as DNS would lead to it.
        {std::string("--host-resolver-rules=MAP ") + kMachineName + " 127.0.0.1", "--dump-dom"},
        url);
    const RunResult browser = RunPatiently(chromium, arguments, {{"HOME", test.home}}, logs);
    ASSERT_NE(browser.exitCode, -1) << "chromium did not finish";
    EXPECT_EQ(browser.output.find(sampleHeading) != std::string::npos, test.loads)
        << browser.output << browser.errors;
  }
}

}  // namespace
}  // namespace vx::certificates
