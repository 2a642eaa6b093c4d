#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace appweb::tls {

// The SSL* settings of one host, as the configuration wrote them. Empty means "not set".
struct TlsSettings {
  std::string certificateFile;  // PEM, the server certificate followed by its chain
  std::string keyFile;          // PEM, PKCS #1 or PKCS #8, unencrypted; default: certificateFile
  std::string caFile;           // PEM bundle used to verify client certificates
  std::string caPath;           // hashed directory of CA certificates
  std::string cipherSuite;      // OpenSSL cipher list; "TLS_..." names select TLS 1.3 suites
  std::string protocol;         // e.g. "TLSv1.2 TLSv1.3", "ALL -TLSv1 -TLSv1.1", "+TLSv1.3"
  std::string verifyClient;     // "none" (default), "optional", "require"
};

// Builds a server context from `settings`. On failure returns null and sets `error` to one line
// that names the setting or file at fault and OpenSSL's reason.
std::shared_ptr<boost::asio::ssl::context> BuildTlsContext(const TlsSettings& settings,
                                                           std::string& error);

}  // namespace appweb::tls
