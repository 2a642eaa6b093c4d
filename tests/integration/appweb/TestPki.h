#pragma once

#include <string>

namespace appweb::testing {

// Certificates and keys made by the test itself: a CA, a server certificate for "localhost"
// signed by it, a client certificate signed by it, certificates of two named sites, and a few
// broken files.
struct TestPki {
  std::string caCert;
  std::string serverCert;      // leaf only
  std::string serverChain;     // leaf followed by the CA
  std::string serverKey;       // PKCS #1 "RSA PRIVATE KEY"
  std::string serverKeyPkcs8;  // "PRIVATE KEY"
  std::string otherKey;        // a key that matches no certificate
  std::string clientCert;
  std::string clientKey;
  std::string strangerCert;  // a client certificate from an unknown CA
  std::string strangerKey;
  std::string garbage;  // not PEM at all
  // Two sites on one port, signed by the CA: "a.test", and "*.b.test" with "b.test".
  std::string siteACert;
  std::string siteAKey;
  std::string siteBCert;
  std::string siteBKey;
};

// Writes the files into `dir` (which must exist).
TestPki MakeTestPki(const std::string& dir);

// One set made on first use in a scratch folder of its own, removed when the test program
// ends: key generation is slow, so the tests of a program share it.
const TestPki& SharedTestPki();

}  // namespace appweb::testing
