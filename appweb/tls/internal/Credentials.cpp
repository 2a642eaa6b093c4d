/*
 * Puts the server's certificate chain and private key into a context, stopping at the first step
 * that fails with one line in the caller's error. Each file is opened by CheckReadable before
 * OpenSSL parses it, so a missing file is reported with the system's reason.
 */
#include "appweb/tls/internal/Credentials.h"

#include "appweb/tls/internal/OpenSslError.h"

namespace appweb::tls {
namespace {

// A length of 0 gives OpenSSL no pass phrase, so decrypting an encrypted key fails.
int RefusePassword(char*, int, int, void*) {
  return 0;
}

}  // namespace

bool LoadCredentials(SSL_CTX* ctx, const MprSsl& settings, std::string& error) {
  if (settings.certFile.empty()) {
    error = "SSLCertificateFile: no certificate is configured";
    return false;
  }
  const std::string& keyFile = settings.keyFile.empty() ? settings.certFile : settings.keyFile;
  // Set before the files are loaded, because OpenSSL's default callback prompts on the terminal.
  SSL_CTX_set_default_passwd_cb(ctx, RefusePassword);
  if (!CheckReadable("SSLCertificateFile", settings.certFile, error)) return false;
  if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
    error = "SSLCertificateFile \"" + settings.certFile + "\": " + OpenSslReason();
    return false;
  }
  if (!CheckReadable("SSLCertificateKeyFile", keyFile, error)) return false;
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "SSLCertificateKeyFile \"" + keyFile + "\": " + OpenSslReason();
    return false;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    error = "SSLCertificateKeyFile \"" + keyFile + "\" does not match SSLCertificateFile \"" +
            settings.certFile + "\": " + OpenSslReason();
    return false;
  }
  return true;
}

}  // namespace appweb::tls
