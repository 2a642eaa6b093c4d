#pragma once
// Minimal HTTP/1.0 clients for the tests: one request, the whole answer until the server
// closes. The TLS client verifies the server against a CA file (and a host name, if given).

#include <cstdint>
#include <string>

struct HttpAnswer {
  bool ok = false;       // connected (and, for TLS, verified) and read an answer
  std::string error;     // why not
  int status = 0;        // the status code of the status line
  std::string response;  // the whole response
  std::string body;
};

HttpAnswer HttpGet(uint16_t port, const std::string& path);
HttpAnswer HttpsGet(uint16_t port, const std::string& path, const std::string& caFile,
                    const std::string& verifyHost = "");
