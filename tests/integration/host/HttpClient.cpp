/*
 * Sends one GET over a fresh loopback connection, plain or TLS, and collects what arrives until
 * the server closes, an error occurs or a read times out. Only Parse sets ok, so a return before
 * it leaves ok false and the cause in error.
 */
#include "tests/integration/host/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

bool Connect(uint16_t port, Fd& socketFd, std::string* error) {
  socketFd.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Bounds each read to ten seconds, so a silent server ends the read loop instead of hanging the
  // test.
  timeval timeout{10, 0};
  setsockopt(socketFd.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socketFd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "connect to port " + std::to_string(port) + " failed";
    return false;
  }
  return true;
}

void Parse(HttpAnswer& answer) {
  answer.ok = !answer.response.empty();
  // In "HTTP/1.0 200 OK" the code starts at offset 9; more than 12 characters means its three
  // digits are there.
  if (answer.response.rfind("HTTP/", 0) == 0 && answer.response.size() > 12) {
    answer.status = std::atoi(answer.response.c_str() + 9);
  }
  if (const auto end = answer.response.find("\r\n\r\n"); end != std::string::npos) {
    answer.body = answer.response.substr(end + 4);
  }
}

std::string Request(const std::string& path) {
  return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace

HttpAnswer HttpGet(uint16_t port, const std::string& path) {
  HttpAnswer answer;
  Fd fd;
  if (!Connect(port, fd, &answer.error)) return answer;
  const std::string request = Request(path);
  // MSG_NOSIGNAL turns a connection closed by the server into an error here, where SIGPIPE would
  // end the test process.
  if (send(fd.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    answer.error = "send failed";
    return answer;
  }
  char buffer[16384];
  for (ssize_t n; (n = recv(fd.fd, buffer, sizeof buffer, 0)) > 0;)
    answer.response.append(buffer, n);
  Parse(answer);
  return answer;
}

HttpAnswer HttpsGet(uint16_t port, const std::string& path, const std::string& caFile,
                    const std::string& verifyHost) {
  HttpAnswer answer;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  // Without SSL_VERIFY_PEER a client's handshake would succeed with a certificate that caFile does
  // not vouch for.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
    answer.error = "cannot load " + caFile;
    return answer;
  }
  // Declared before ssl, so the socket is closed only after the SSL object is freed.
  Fd fd;
  if (!Connect(port, fd, &answer.error)) return answer;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd.fd);
  // The name is both sent to the server (SNI) and checked against its certificate. When it is
  // empty, only the chain is checked.
  if (!verifyHost.empty()) {
    SSL_set_tlsext_host_name(ssl.get(), verifyHost.c_str());
    SSL_set1_host(ssl.get(), verifyHost.c_str());
  }
  if (SSL_connect(ssl.get()) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    answer.error = std::string("TLS handshake failed: ") + reason + " (verify result " +
                   X509_verify_cert_error_string(SSL_get_verify_result(ssl.get())) + ")";
    return answer;
  }
  const std::string request = Request(path);
  SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
  char buffer[16384];
  for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;)
    answer.response.append(buffer, n);
  Parse(answer);
  return answer;
}
