/*
 * Turns the client-certificate settings into state on an SSL_CTX. Trust anchors are loaded first
 * and the verify mode and depth are set last, so a failure returns false with the reason in error
 * before either is changed. CAs are loaded even when verification is off.
 */
#include "appweb/tls/internal/ClientVerification.h"

#include <sys/stat.h>

#include "appweb/tls/internal/OpenSslError.h"

namespace appweb::tls {
namespace {

bool CheckDirectory(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  error = "SSLCACertificatePath \"" + path + "\": not a readable directory";
  return false;
}

bool LoadTrustAnchors(SSL_CTX* ctx, const MprSsl& settings, std::string& error) {
  const bool hasFile = !settings.caFile.empty();
  const bool hasPath = !settings.caPath.empty();
  // Checking the paths first lets the error name the directive at fault.
  if (hasFile && !CheckReadable("SSLCACertificateFile", settings.caFile, error)) return false;
  if (hasPath && !CheckDirectory(settings.caPath, error)) return false;
  // OpenSSL takes null for a location that isn't used; an empty string would count as a path.
  if (SSL_CTX_load_verify_locations(ctx, hasFile ? settings.caFile.c_str() : nullptr,
                                    hasPath ? settings.caPath.c_str() : nullptr) != 1) {
    error = (hasFile ? "SSLCACertificateFile \"" + settings.caFile
                     : "SSLCACertificatePath \"" + settings.caPath) +
            "\": " + OpenSslReason();
    return false;
  }
  if (hasFile) {
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.caFile.c_str());
    // The context takes ownership of names, so it isn't freed here. With only a directory
    // configured, no CA names are set.
    if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
  }
  return true;
}

}  // namespace

int VerifyMode(MprSslVerify verify) {
  switch (verify) {
    case MprSslVerify::kOptional:
      // A client without a certificate is let in, but one that presents a certificate failing
      // verification is refused.
      return SSL_VERIFY_PEER;
    case MprSslVerify::kRequire:
      return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    case MprSslVerify::kNone:
      break;
  }
  return SSL_VERIFY_NONE;
}

bool ApplyClientVerification(SSL_CTX* ctx, const MprSsl& settings, std::string& error) {
  const int mode = VerifyMode(settings.verifyClient);
  if (!settings.caFile.empty() || !settings.caPath.empty()) {
    if (!LoadTrustAnchors(ctx, settings, error)) return false;
  } else if (mode != SSL_VERIFY_NONE) {
    error = "SSLVerifyClient needs SSLCACertificateFile or SSLCACertificatePath";
    return false;
  }
  SSL_CTX_set_verify(ctx, mode, nullptr);
  SSL_CTX_set_verify_depth(ctx, settings.verifyDepth);
  return true;
}

}  // namespace appweb::tls
