#pragma once
// The TLS settings of a host (from the SSL* directives), shared with the endpoints that
// ListenSecure binds to it. Plain data: the OpenSSL context is built from it when the endpoint
// starts. Paths are absolute (resolved against the server home while parsing).

#include <string>

#include "appweb/mpr.h"

enum MprSslProtocol : unsigned {
  MPR_PROTO_TLSV1_0 = 0x1,
  MPR_PROTO_TLSV1_1 = 0x2,
  MPR_PROTO_TLSV1_2 = 0x4,
  MPR_PROTO_TLSV1_3 = 0x8,
  MPR_PROTO_ALL = 0xF,
};

enum class MprSslVerify { kNone, kOptional, kRequire };

struct MprSsl {
  std::string certFile;  // SSLCertificateFile
  std::string keyFile;   // SSLCertificateKeyFile
  std::string caFile;    // SSLCACertificateFile
  std::string caPath;    // SSLCACertificatePath
  std::string ciphers;   // SSLCipherSuite, empty: the engine's defaults
  unsigned protocols = MPR_PROTO_TLSV1_2 | MPR_PROTO_TLSV1_3;  // SSLProtocol
  MprSslVerify verifyClient = MprSslVerify::kNone;             // SSLVerifyClient
  int verifyDepth = 10;                                        // SSLVerifyDepth
  bool http2 = true;  // Http2: ALPN offers "h2" before "http/1.1"
  // Where the settings were made, for error messages ("file:line").
  std::string origin;
};
