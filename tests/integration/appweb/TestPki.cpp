/*
 * Generates RSA and elliptic curve keys, issues X.509 certificates for them and writes both as PEM
 * files for TLS tests. MakeTestPki creates the self-signed CA first, because the certificates it
 * signs need its name and key. The key and certificate objects live only during that call, and
 * callers get file paths. SharedTestPki keeps one such set in a temporary folder until the process
 * ends.
 */
#include "tests/integration/appweb/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace appweb::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key NewKey() {
  Key key(EVP_RSA_gen(2048));
  if (!key) throw std::runtime_error("EVP_RSA_gen failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // There is no configuration database to look names up in, so value must be complete in itself.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("extension");
  // X509_add_ext stores a copy, so ext still belongs to this function and is freed below. The -1
  // appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Pass issuer and issuerKey together, or leave both null for a certificate signed with its own
// key. The caller keeps ownership of the keys and the issuer.
Cert NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
             bool ca, const char* altNames = "DNS:localhost,IP:127.0.0.1") {
  Cert cert(X509_new());
  // The field counts from 0, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which leaves room for clock differences, until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The issuer name is copied from the signer's subject, so for a self-signed certificate the
  // subject must be filled in before this.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  // The signature covers everything set above, so signing has to come last.
  X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return cert;
}

void WriteCerts(const std::string& path, std::initializer_list<X509*> certs) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  for (X509* c : certs) PEM_write_X509(f, c);
  std::fclose(f);
}

// No cipher is passed in either branch, so the key is written unencrypted and loads without a
// passphrase.
void WriteKey(const std::string& path, EVP_PKEY* key, bool pkcs8) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  if (bio == nullptr) throw std::runtime_error("cannot write " + path);
  if (pkcs8) {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    // The traditional form depends on the key type and has its own PEM label, where PKCS #8 uses
    // one label for all types.
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  BIO_free(bio);
}

}  // namespace

TestPki MakeTestPki(const std::string& dir) {
  TestPki pki;
  pki.caCert = dir + "/ca.cer";
  pki.serverCert = dir + "/server.cer";
  pki.serverChain = dir + "/server-chain.cer";
  pki.serverKey = dir + "/server.key";
  pki.serverKeyPkcs8 = dir + "/server-pkcs8.key";
  pki.otherKey = dir + "/other.key";
  pki.clientCert = dir + "/client.cer";
  pki.clientKey = dir + "/client.key";
  pki.strangerCert = dir + "/stranger.cer";
  pki.strangerKey = dir + "/stranger.key";
  pki.garbage = dir + "/garbage.pem";

  Key caKey = NewKey();
  Cert ca = NewCert(caKey.get(), "Test CA", nullptr, nullptr, 1, true);
  Key serverKey = NewKey();
  Cert server = NewCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 2, false);
  Key clientKey = NewKey();
  Cert client = NewCert(clientKey.get(), "test client", ca.get(), caKey.get(), 3, false);
  Key strangerKey = NewKey();
  // With no issuer it signs itself, so no chain leads from it to the test CA.
  Cert stranger = NewCert(strangerKey.get(), "stranger", nullptr, nullptr, 4, false);
  Key otherKey = NewKey();

  WriteCerts(pki.caCert, {ca.get()});
  WriteCerts(pki.serverCert, {server.get()});
  // The leaf goes first, as TLS servers expect in a chain file.
  WriteCerts(pki.serverChain, {server.get(), ca.get()});
  WriteKey(pki.serverKey, serverKey.get(), false);
  WriteKey(pki.serverKeyPkcs8, serverKey.get(), true);
  WriteKey(pki.otherKey, otherKey.get(), false);
  WriteCerts(pki.clientCert, {client.get()});
  WriteKey(pki.clientKey, clientKey.get(), false);
  WriteCerts(pki.strangerCert, {stranger.get()});
  WriteKey(pki.strangerKey, strangerKey.get(), false);
  // Elliptic curve keys: quick to make, and a site's key type is its own business.
  pki.siteACert = dir + "/site-a.cer";
  pki.siteAKey = dir + "/site-a.key";
  pki.siteBCert = dir + "/site-b.cer";
  pki.siteBKey = dir + "/site-b.key";
  Key siteAKey(EVP_EC_gen("P-256"));
  Key siteBKey(EVP_EC_gen("P-256"));
  if (!siteAKey || !siteBKey) throw std::runtime_error("EVP_EC_gen failed");
  Cert siteA = NewCert(siteAKey.get(), "a.test", ca.get(), caKey.get(), 5, false, "DNS:a.test");
  // The wildcard stands for one label: it matches x.b.test but not b.test, which therefore has its
  // own entry.
  Cert siteB = NewCert(siteBKey.get(), "*.b.test", ca.get(), caKey.get(), 6, false,
                       "DNS:*.b.test,DNS:b.test");
  WriteCerts(pki.siteACert, {siteA.get(), ca.get()});
  WriteKey(pki.siteAKey, siteAKey.get(), true);
  WriteCerts(pki.siteBCert, {siteB.get(), ca.get()});
  WriteKey(pki.siteBKey, siteBKey.get(), true);
  // The PEM markers are in place but the text between them is not base64, so a reader finds a
  // block and then fails to decode it.
  std::ofstream(pki.garbage) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                                "-----END CERTIFICATE-----\n";
  return pki;
}

const TestPki& SharedTestPki() {
  struct Shared {
    std::string dir;
    TestPki pki;
    Shared() {
      // mkdtemp replaces the X characters in place, so this must be a writable array and not a
      // pointer to a literal.
      char pattern[] = "/tmp/appweb_pki_XXXXXX";
      if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
      dir = pattern;
      pki = MakeTestPki(dir);
    }
    ~Shared() {
      // The overload with an error code reports failure without throwing, as an exception leaving
      // a destructor would end the program.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  };
  // Initialised once, even when several threads call at the same time. If the constructor throws,
  // the next call tries again.
  static const Shared shared;
  return shared.pki;
}

}  // namespace appweb::testing
