// Owning handles for the OpenSSL objects of a provisioning run: every object is freed by the
// function that made it, on every path.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vx::certificates::internal {

struct OpenSslFree {
  void operator()(EVP_PKEY* key) const noexcept;
  void operator()(EVP_PKEY_CTX* context) const noexcept;
  void operator()(X509* certificate) const noexcept;
  void operator()(X509_NAME* name) const noexcept;
  void operator()(X509_EXTENSION* extension) const noexcept;
  void operator()(GENERAL_NAMES* names) const noexcept;
  void operator()(BIO* bio) const noexcept;
};

using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree>;
using CertificatePtr = std::unique_ptr<X509, OpenSslFree>;
using NamePtr = std::unique_ptr<X509_NAME, OpenSslFree>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslFree>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;

}  // namespace vx::certificates::internal
