#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace appweb::testing {

// One parsed HTTP response.
struct Reply {
  int status = 0;
  std::string head;
  std::map<std::string, std::string> fields;  // lower-case names; repeated fields joined by ", "
  std::string body;

  std::string Field(const std::string& name) const;
  bool Has(const std::string& name) const { return fields.count(name) != 0; }
};

// How a TLS client introduces itself: the server name it sends (null: none) and a session it
// tries to resume (null: a full handshake).
struct TlsHello {
  const char* serverName = "localhost";
  SSL_SESSION* session = nullptr;
};

// A blocking loopback client for tests: plain TCP, or TLS through OpenSSL when a context is
// given. Every read gives up after `timeoutMs`.
class Client {
 public:
  explicit Client(int port, SSL_CTX* tls = nullptr, int timeoutMs = 5000, bool ipv6 = false,
                  TlsHello hello = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0 && (tls_ == nullptr || ssl_ != nullptr); }
  // The TLS handshake's error text when it failed.
  const std::string& tlsError() const { return tlsError_; }
  SSL* ssl() const { return ssl_; }

  bool Send(std::string_view bytes);
  // Reads one response; the body is skipped for HEAD, 204 and 304. With `maxBody` set, gives
  // up (false) once that many body bytes were read.
  bool Read(Reply& reply, bool headOnly = false, size_t maxBody = SIZE_MAX);
  // Resets the connection (RST) instead of closing it.
  void Abort();
  // True when the server closes the connection (or resets it) within `timeoutMs` (0: already).
  bool WaitClosed(int timeoutMs);

 private:
  int ReadSome(char* data, size_t size);
  bool Fill();

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  SSL_CTX* tls_ = nullptr;
  std::string tlsError_;
  std::string buffer_;
};

// Sends one request on a new connection and reads its response.
Reply Fetch(int port, std::string_view request, bool headOnly = false, SSL_CTX* tls = nullptr);
// "GET <path> HTTP/1.1" with Host and Connection: close.
Reply Get(int port, std::string_view path, std::string_view host = "localhost",
          std::string_view extraFields = "", SSL_CTX* tls = nullptr);

}  // namespace appweb::testing
