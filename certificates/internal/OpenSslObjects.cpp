/*
 * Pairs each OpenSSL type with its own free function through overloads, so one stateless deleter
 * serves all the handle aliases and the pointer's type picks the call.
 */
#include "certificates/internal/OpenSslObjects.h"

namespace vx::certificates::internal {

void OpenSslFree::operator()(EVP_PKEY* key) const noexcept {
  EVP_PKEY_free(key);
}
void OpenSslFree::operator()(EVP_PKEY_CTX* context) const noexcept {
  EVP_PKEY_CTX_free(context);
}
void OpenSslFree::operator()(X509* certificate) const noexcept {
  X509_free(certificate);
}
void OpenSslFree::operator()(X509_NAME* name) const noexcept {
  X509_NAME_free(name);
}
void OpenSslFree::operator()(X509_EXTENSION* extension) const noexcept {
  X509_EXTENSION_free(extension);
}
// Frees the names in the stack along with the stack itself.
void OpenSslFree::operator()(GENERAL_NAMES* names) const noexcept {
  GENERAL_NAMES_free(names);
}
void OpenSslFree::operator()(BIO* bio) const noexcept {
  BIO_free(bio);
}

}  // namespace vx::certificates::internal
