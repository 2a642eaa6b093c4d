/*
 * Opens a TCP or TLS connection to a loopback port, sends raw request bytes and parses HTTP/1
 * replies. Incoming bytes collect in buffer_, from which Read cuts one reply at a time, so bytes
 * that arrive early wait for the next Read. A failed connect or handshake shows in connected(),
 * which Send and Read check first. Fetch and Get run one exchange on a connection of its own.
 */
#include "tests/integration/appweb/TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace appweb::testing {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string Reply::Field(const std::string& name) const {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

Client::Client(int port, SSL_CTX* tls, int timeoutMs, bool ipv6, TlsHello hello) : tls_(tls) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // 1500 ms becomes 1 s and 500000 us. The limit holds for one socket call, not for a whole reply.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc = -1;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (tls_ != nullptr) {
    SSL* ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd_);
    if (hello.serverName != nullptr) SSL_set_tlsext_host_name(ssl, hello.serverName);
    if (hello.session != nullptr) SSL_set_session(ssl, hello.session);
    // ERR_get_error returns the oldest entry in this thread's queue, so a leftover from earlier
    // calls would pass for this handshake's error.
    ERR_clear_error();
    if (SSL_connect(ssl) == 1) {
      ssl_ = ssl;
    } else {
      unsigned long code = ERR_get_error();
      const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
      tlsError_ = reason != nullptr ? reason : "handshake failed";
      // fd_ stays open with ssl_ null: connected() is then false, and the destructor closes the
      // socket.
      SSL_free(ssl);
    }
  }
}

Client::~Client() {
  // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open for the close below.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

bool Client::Send(std::string_view bytes) {
  if (!connected()) return false;
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a closed
    // peer fail instead of raising SIGPIPE.
    ssize_t n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int Client::ReadSome(char* data, size_t size) {
  if (ssl_ != nullptr) return SSL_read(ssl_, data, static_cast<int>(size));
  return static_cast<int>(::recv(fd_, data, size, 0));
}

bool Client::Fill() {
  char chunk[16384];
  int n = ReadSome(chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

void Client::Abort() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send the RST.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  fd_ = -1;
}

bool Client::Read(Reply& reply, bool headOnly, size_t maxBody) {
  reply = Reply{};
  if (!connected()) return false;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return false;
  }
  reply.head = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  size_t lineEnd = reply.head.find("\r\n");
  std::string statusLine = reply.head.substr(0, lineEnd);
  // In "HTTP/1.1 200" the code starts at offset 9, and the line needs 12 characters to hold it.
  if (statusLine.size() < 12) return false;
  reply.status = std::atoi(statusLine.c_str() + 9);
  size_t pos = lineEnd + 2;
  // The last 2 bytes are the empty line that ends the head, so the loop stops before them.
  while (pos < reply.head.size() - 2) {
    size_t next = reply.head.find("\r\n", pos);
    std::string line = reply.head.substr(pos, next - pos);
    pos = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    auto& slot = reply.fields[name];
    slot = slot.empty() ? value : slot + ", " + value;
  }
  // A 1xx reply also ends at its head, so the next Read gets the reply that follows it.
  if (headOnly || reply.status == 204 || reply.status == 304 || reply.status < 200) return true;
  if (reply.Has("content-length")) {
    size_t length = std::stoull(reply.Field("content-length"));
    while (buffer_.size() < length) {
      if (buffer_.size() >= maxBody || !Fill()) return false;
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return true;
  }
  // Without a length the body is whatever arrives until a read fails, normally at the server's
  // close.
  while (Fill()) {
  }
  reply.body.swap(buffer_);
  buffer_.clear();
  return true;
}

bool Client::WaitClosed(int timeoutMs) {
  if (fd_ < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Looks at least once, so that a limit of 0 asks whether the connection is closed now.
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    // poll reports hang-ups and errors unasked, so a reset ends the wait too. Data that still
    // arrives is read and dropped.
    if (::poll(&p, 1, std::max(left, 0)) > 0) {
      char chunk[4096];
      if (ReadSome(chunk, sizeof chunk) <= 0) return true;
    } else if (left <= 0) {
      return false;
    }
  }
}

Reply Fetch(int port, std::string_view request, bool headOnly, SSL_CTX* tls) {
  Client client(port, tls);
  Reply reply;
  // Failure is not reported as such: status stays 0 when no head was read.
  if (client.Send(request)) client.Read(reply, headOnly);
  return reply;
}

Reply Get(int port, std::string_view path, std::string_view host, std::string_view extraFields,
          SSL_CTX* tls) {
  // Each line in extraFields must bring its own CRLF, as the final one here is the empty line that
  // ends the head.
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) +
                        "\r\nConnection: close\r\n" + std::string(extraFields) + "\r\n";
  return Fetch(port, request, false, tls);
}

}  // namespace appweb::testing
