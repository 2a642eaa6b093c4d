#include "appweb/tls/internal/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace appweb::tls {
namespace {

constexpr int kProtocolVersions[] = {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION};
constexpr long kProtocolDisable[] = {SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1_2,
                                     SSL_OP_NO_TLSv1_3};

// Every reason in the thread's OpenSSL error queue, earliest first ("bad base64 decode: PEM lib").
std::string OpenSslReason() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    if (reason == nullptr || text.find(reason) != std::string::npos) continue;
    if (!text.empty()) text += ": ";
    text += reason;
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

// Checks that a file can be opened for reading, so that the error names the system's reason
// rather than OpenSSL's generic one.
bool Readable(const std::string& what, const std::string& path, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    error = what + " \"" + path + "\": cannot open: " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

// A key file with a pass phrase must fail instead of prompting on the server's terminal.
int RefusePassword(char*, int, int, void*) {
  return 0;
}

bool ApplyCiphers(SSL_CTX* ctx, std::string_view text, std::string& error) {
  std::string legacy;
  std::string modern;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(" \t:,", pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t:,", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(start, end - start);
    pos = end;
    std::string& list = token.substr(0, 4) == "TLS_" ? modern : legacy;
    if (!list.empty()) list += ':';
    list += token;
  }
  if (!legacy.empty() && SSL_CTX_set_cipher_list(ctx, legacy.c_str()) != 1) {
    error = "SSLCipherSuite \"" + std::string(text) + "\": " + OpenSslReason();
    return false;
  }
  if (!modern.empty() && SSL_CTX_set_ciphersuites(ctx, modern.c_str()) != 1) {
    error = "SSLCipherSuite \"" + std::string(text) + "\": " + OpenSslReason();
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> BuildTlsContext(const MprSsl& settings,
                                                           std::string& error) {
  namespace ssl = boost::asio::ssl;
  ERR_clear_error();
  unsigned protocols = settings.protocols & MPR_PROTO_ALL;
  if (protocols == 0) {
    error = "SSLProtocol enables no supported protocol (" + settings.origin + ")";
    return nullptr;
  }
  int verifyMode = SSL_VERIFY_NONE;
  if (settings.verifyClient == MprSslVerify::kOptional) {
    verifyMode = SSL_VERIFY_PEER;
  } else if (settings.verifyClient == MprSslVerify::kRequire) {
    verifyMode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  if (settings.certFile.empty()) {
    error = "SSLCertificateFile: no certificate is configured";
    return nullptr;
  }
  const std::string& keyFile = settings.keyFile.empty() ? settings.certFile : settings.keyFile;

  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_SINGLE_DH_USE);
  // Idle connections then hold no record buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_default_passwd_cb(ctx, RefusePassword);

  int lowest = -1;
  int highest = -1;
  for (int i = 0; i < 4; ++i) {
    if ((protocols & (1u << i)) != 0) {
      if (lowest < 0) lowest = i;
      highest = i;
    }
  }
  SSL_CTX_set_min_proto_version(ctx, kProtocolVersions[lowest]);
  SSL_CTX_set_max_proto_version(ctx, kProtocolVersions[highest]);
  for (int i = lowest; i <= highest; ++i) {
    if ((protocols & (1u << i)) == 0) SSL_CTX_set_options(ctx, kProtocolDisable[i]);
  }
  if ((protocols & (MPR_PROTO_TLSV1_0 | MPR_PROTO_TLSV1_1)) != 0) {
    // OpenSSL's default security level refuses TLS 1.0/1.1 handshakes outright.
    SSL_CTX_set_security_level(ctx, 0);
  }

  if (!settings.ciphers.empty() && !ApplyCiphers(ctx, settings.ciphers, error)) {
    return nullptr;
  }

  if (!Readable("SSLCertificateFile", settings.certFile, error)) return nullptr;
  if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
    error = "SSLCertificateFile \"" + settings.certFile + "\": " + OpenSslReason();
    return nullptr;
  }
  if (!Readable("SSLCertificateKeyFile", keyFile, error)) return nullptr;
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "SSLCertificateKeyFile \"" + keyFile + "\": " + OpenSslReason();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    error = "SSLCertificateKeyFile \"" + keyFile + "\" does not match SSLCertificateFile \"" +
            settings.certFile + "\": " + OpenSslReason();
    return nullptr;
  }

  if (!settings.caFile.empty() || !settings.caPath.empty()) {
    if (!settings.caFile.empty() && !Readable("SSLCACertificateFile", settings.caFile, error)) {
      return nullptr;
    }
    if (!settings.caPath.empty()) {
      struct stat st {};
      if (::stat(settings.caPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "SSLCACertificatePath \"" + settings.caPath + "\": not a readable directory";
        return nullptr;
      }
    }
    const char* caFile = settings.caFile.empty() ? nullptr : settings.caFile.c_str();
    const char* caPath = settings.caPath.empty() ? nullptr : settings.caPath.c_str();
    if (SSL_CTX_load_verify_locations(ctx, caFile, caPath) != 1) {
      error =
          std::string(caFile != nullptr ? "SSLCACertificateFile \"" : "SSLCACertificatePath \"") +
          (caFile != nullptr ? settings.caFile : settings.caPath) + "\": " + OpenSslReason();
      return nullptr;
    }
    if (caFile != nullptr) {
      STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile);
      if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
    }
  } else if (verifyMode != SSL_VERIFY_NONE) {
    error = "SSLVerifyClient needs SSLCACertificateFile or SSLCACertificatePath";
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, verifyMode, nullptr);
  SSL_CTX_set_verify_depth(ctx, settings.verifyDepth);
  static constexpr unsigned char kSessionContext[] = "libwebhost";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  ERR_clear_error();
  return context;
}

}  // namespace appweb::tls
