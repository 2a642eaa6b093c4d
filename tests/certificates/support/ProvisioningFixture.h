// Test scaffolding for the provisioning tests: a certificate store in a temporary folder
// (VXPUBAPPDATADIR of a registry file of our own), the recording trace engine with levels 5
// and 6 on, and readers for what a run leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/traceengine/fake/FakeEngineHandle.h"
#include "tests/traceengine/support/TraceTestEnvironment.h"

namespace vx::certificates::testing {

namespace fs = std::filesystem;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The PEM certificate in the regular file `path`, or null.
Certificate ReadCertificate(const fs::path& path);
// The PEM private key in the regular file `path` (no pass phrase), or null.
Key ReadPrivateKey(const fs::path& path);
// The subject of `certificate` as (short field name, value) pairs in order.
std::vector<std::pair<std::string, std::string>> SubjectEntries(X509* certificate);
// `names` as texts in order: "DNS:name", "IP:address" (inet_ntop's form), "other" for the rest.
std::vector<std::string> AltNameTexts(const GENERAL_NAMES* names);
// The subjectAltName of `certificate` as AltNameTexts gives it; empty when it has none.
std::vector<std::string> SubjectAltNames(X509* certificate);

class ProvisioningFixture : public ::testing::Test {
 public:
  fs::path AppData() const { return appdata_; }
  fs::path Store() const { return appdata_ / "certstore"; }
  fs::path ServerCerts() const { return Store() / "server_certs"; }
  fs::path KeyFile() const { return ServerCerts() / "server_0.key"; }
  fs::path CertificateFile() const { return ServerCerts() / "server_0.cer"; }

 protected:
  ProvisioningFixture();

  // Rewrites the registry with "MachineName" of "Tessar" set to `name`, or without it.
  void SetMachineName(const std::optional<std::string>& name);

  // The trace lines written so far, each without its thread id and component: "function |
  // message" for level lines, "ERROR | function | message" for error lines.
  std::vector<std::string> Lines();
  // Forgets the lines written so far.
  void ClearLines();
  // The lines of `function` only, with the function name removed ("ERROR | message" stays
  // marked).
  std::vector<std::string> LinesOf(const std::string& function);

  vx::traceengine::testing::FakeEngineHandle fake_{"recording"};
  vx::traceengine::testing::TempFolder temp_;
  fs::path appdata_ = temp_.Path() / "appdata";
  fs::path config_ = temp_.MakeFolder("config");
  fs::path shared_ = temp_.MakeFolder("shared");
  std::unique_ptr<vx::traceengine::testing::ScopedRegistry> registry_;
};

}  // namespace vx::certificates::testing
