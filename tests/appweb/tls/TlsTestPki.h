#pragma once
// Certificates for the TLS unit tests, made once per test program (key generation is slow) in a
// scratch folder that is removed when the program ends.

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "appweb/model/internal/Ssl.h"
#include "tests/integration/appweb/TestPki.h"

namespace appweb::tls::testing {

const appweb::testing::TestPki& Pki();

// The server certificate with its chain and its PKCS #1 key, everything else at its default.
MprSsl GoodSettings();

// BuildTlsContext(GoodSettings()); fails the running test when it cannot be built.
std::shared_ptr<boost::asio::ssl::context> BuildGoodContext();

}  // namespace appweb::tls::testing
