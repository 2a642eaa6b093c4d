#include "tests/appweb/tls/TlsTestPki.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "appweb/tls/internal/TlsContext.h"

namespace appweb::tls::testing {
namespace {

struct ScratchPki {
  ScratchPki() {
    char pattern[] = "/tmp/appweb_tls_pki_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir = pattern;
    pki = appweb::testing::MakeTestPki(dir);
  }
  ~ScratchPki() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  appweb::testing::TestPki pki;
};

}  // namespace

const appweb::testing::TestPki& Pki() {
  static const ScratchPki scratch;
  return scratch.pki;
}

MprSsl GoodSettings() {
  MprSsl settings;
  settings.certFile = Pki().serverChain;
  settings.keyFile = Pki().serverKey;
  return settings;
}

std::shared_ptr<boost::asio::ssl::context> BuildGoodContext() {
  std::string error;
  auto context = BuildTlsContext(GoodSettings(), error);
  EXPECT_TRUE(context) << error;
  return context;
}

}  // namespace appweb::tls::testing
