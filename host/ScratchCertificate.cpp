/*
 * Makes a throwaway key and self-signed certificate in a fresh temporary folder that lives as long
 * as the object owning it. Make creates the folder, hands it to a ScratchCertificate at once, and
 * then fills it, so a later failure removes it through the destructor. An empty folder_ means that
 * nothing is owned.
 */
#include "host/ScratchCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

namespace webhost {
namespace {

namespace fs = std::filesystem;

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct CloseFile {
  void operator()(FILE* file) const { fclose(file); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertificatePtr = std::unique_ptr<X509, FreeCertificate>;
using FilePtr = std::unique_ptr<FILE, CloseFile>;

// The steps form one chain that stops at the first failure. Signing comes last because the
// signature covers the fields set before it.
CertificatePtr SelfSigned(EVP_PKEY* key) {
  CertificatePtr certificate(X509_new());
  if (!certificate) return nullptr;
  // Points into the certificate, which keeps ownership, so it is not freed here.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const auto* commonName = reinterpret_cast<const unsigned char*>("localhost");
  const bool built =
      X509_set_version(certificate.get(), 2) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 60 * 60) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, commonName, -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1 &&
      X509_set_pubkey(certificate.get(), key) == 1 &&
      X509_sign(certificate.get(), key, EVP_sha256()) > 0;
  return built ? std::move(certificate) : nullptr;
}

bool WritePair(const fs::path& folder, EVP_PKEY* key, X509* certificate) {
  // The "x" makes fopen fail if the file already exists. The key is written without a passphrase.
  const FilePtr keyFile(fopen((folder / "server_0.key").c_str(), "wx"));
  const FilePtr certificateFile(fopen((folder / "server_0.cer").c_str(), "wx"));
  return keyFile && certificateFile &&
         PEM_write_PrivateKey(keyFile.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
         PEM_write_X509(certificateFile.get(), certificate) == 1;
}

}  // namespace

std::optional<ScratchCertificate> ScratchCertificate::Make(std::string* error) {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "webhost-check-XXXXXX").string();
  // ec is tested first: without a temporary directory the pattern would be a relative path, and
  // mkdtemp would create the folder in the working directory. mkdtemp fills in the X's in place
  // and gives access to the owner alone.
  if (ec || mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a temporary folder";
    return std::nullopt;
  }
  ScratchCertificate scratch(pattern);
  const KeyPtr key(EVP_RSA_gen(2048));
  const CertificatePtr certificate = key ? SelfSigned(key.get()) : nullptr;
  if (!certificate || !WritePair(scratch.folder_, key.get(), certificate.get())) {
    *error = "cannot make a temporary key and certificate in " + scratch.folder_;
    return std::nullopt;
  }
  return scratch;
}

ScratchCertificate::ScratchCertificate(ScratchCertificate&& other) noexcept
    : folder_(std::move(other.folder_)) {
  // A moved-from string may keep its text, and the destructor of other would then delete the
  // folder that now belongs here.
  other.folder_.clear();
}

ScratchCertificate& ScratchCertificate::operator=(ScratchCertificate&& other) noexcept {
  // The folder held until now passes to other and is removed when other is destroyed.
  std::swap(folder_, other.folder_);
  return *this;
}

ScratchCertificate::~ScratchCertificate() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace webhost
