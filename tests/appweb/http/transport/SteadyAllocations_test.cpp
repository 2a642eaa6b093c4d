// A keep-alive connection in its steady state: once it has served a few requests, the server
// serves further ones without touching the heap. This binary replaces the global allocation
// functions with counting ones; the client below uses fixed buffers and system calls only, so
// every allocation counted while it talks comes from the server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tests/integration/appweb/EngineFixture.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};

void Count() {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

#ifndef WEBHOST_SANITIZED
// Without sanitizers (which own malloc) the C allocator is counted too, which covers operator
// new as well: the standard library's operator new calls malloc.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
  Count();
  return __libc_realloc(p, size);
}
}
#else
void* operator new(size_t size) {
  Count();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* operator new[](size_t size) {
  return operator new(size);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
#endif

namespace appweb::testing {
namespace {

// Enough requests for the connection's completions to have run on every worker, each of which
// fills its own free lists once: what a list holds is bounded per worker, so the allocations
// that stock them are too, whatever the number of requests. Two workers, as the benchmark
// runs them, keep that bound small.
constexpr int kWarmUp = 500;
constexpr int kAttempts = 3;

// A blocking loopback client that never allocates: fixed buffers, one request at a time (or a
// pipelined batch), responses framed by their Content-Length.
class QuietClient {
 public:
  explicit QuietClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~QuietClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  QuietClient(const QuietClient&) = delete;
  QuietClient& operator=(const QuietClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends `request` `pipelined` times in one write and reads as many responses; the status of
  // the last one, 0 on any failure. `headOnly` answers carry no body.
  int Exchange(std::string_view request, int pipelined, bool headOnly) {
    char batch[4096];
    size_t length = request.size() * static_cast<size_t>(pipelined);
    if (length > sizeof batch) return 0;
    for (int i = 0; i < pipelined; ++i) {
      std::memcpy(batch + request.size() * static_cast<size_t>(i), request.data(), request.size());
    }
    if (::send(fd_, batch, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return 0;
    int status = 0;
    for (int i = 0; i < pipelined; ++i) {
      status = ReadResponse(headOnly);
      if (status == 0) return 0;
    }
    return status;
  }

 private:
  int ReadResponse(bool headOnly) {
    size_t headEnd = 0;
    while ((headEnd = HeadEnd()) == 0) {
      if (!Fill()) return 0;
    }
    std::string_view head(buffer_, headEnd);
    int status = std::atoi(buffer_ + std::min<size_t>(9, headEnd));
    size_t body = 0;
    size_t at = head.find("Content-Length: ");
    if (at != std::string_view::npos) body = std::strtoul(buffer_ + at + 16, nullptr, 10);
    if (headOnly || status == 304) body = 0;
    // The body is dropped as it arrives, so it may be larger than the buffer.
    size_t left = headEnd + body;
    while (size_ < left) {
      left -= size_;
      size_ = 0;
      if (!Fill()) return 0;
    }
    size_ -= left;
    std::memmove(buffer_, buffer_ + left, size_);
    return status;
  }

  size_t HeadEnd() const {
    std::string_view seen(buffer_, size_);
    size_t at = seen.find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : at + 4;
  }

  bool Fill() {
    if (size_ == sizeof buffer_) return false;
    ssize_t n = ::recv(fd_, buffer_ + size_, sizeof buffer_ - size_, 0);
    if (n <= 0) return false;
    size_ += static_cast<size_t>(n);
    return true;
  }

  int fd_ = -1;
  char buffer_[64 * 1024];
  size_t size_ = 0;
};

struct SteadyCase {
  const char* name;
  std::string request;
  int pipelined;
  bool headOnly;
  int status;
};

class SteadyAllocationsTest : public EngineFixture {
 protected:
  // Allocations the server made while `client` exchanged `requests` more requests, the fewest
  // of a few attempts: a timer of the runtime may allocate now and then, but an allocation on
  // the request path shows up in every attempt. UINT64_MAX when an exchange failed.
  uint64_t AllocationsFor(QuietClient& client, const SteadyCase& c, int requests) {
    uint64_t fewest = UINT64_MAX;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      gAllocations.store(0);
      gCounting.store(true);
      bool ok = true;
      for (int i = 0; i < requests && ok; i += c.pipelined) {
        ok = client.Exchange(c.request, c.pipelined, c.headOnly) == c.status;
      }
      gCounting.store(false);
      if (!ok) return UINT64_MAX;
      fewest = std::min(fewest, gAllocations.load());
    }
    return fewest;
  }
};

TEST_F(SteadyAllocationsTest, KeepAliveRequestsAllocateNothingOnceWarm) {
  WriteFile("docs/one.html", std::string(1024, 'a'));
  WriteFile("docs/big.bin", std::string(100 * 1024, 'b'));
  MaServer* server =
      StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                  "\"\nLimitWorkers 2\nLimitKeepAlive 100000\nHeader set X-Rule yes\n");
  ASSERT_NE(server, nullptr);
  int port = Port(server);
  ASSERT_GT(port, 0);

  const std::string get = "GET /one.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const SteadyCase cases[] = {
      {"small file", get, 1, false, 200},
      {"pipelined", get, 4, false, 200},
      {"HEAD", "HEAD /one.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 1, true, 200},
      {"large file", "GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n", 1, false, 200},
      {"range", "GET /one.html HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-9\r\n\r\n", 1, false,
       206},
      {"not found", "GET /missing HTTP/1.1\r\nHost: localhost\r\n\r\n", 1, false, 404},
      {"HTTP/1.0 keep-alive", "GET /one.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1, false,
       200},
  };
  for (const SteadyCase& c : cases) {
    // The counter sees the server's work: a new connection and its first answer allocate.
    gAllocations.store(0);
    gCounting.store(true);
    QuietClient client(port);
    ASSERT_TRUE(client.connected()) << c.name;
    ASSERT_EQ(client.Exchange(c.request, c.pipelined, c.headOnly), c.status) << c.name;
    gCounting.store(false);
    EXPECT_GT(gAllocations.load(), 0u) << c.name;
    for (int i = 0; i < kWarmUp; ++i) {
      ASSERT_EQ(client.Exchange(c.request, c.pipelined, c.headOnly), c.status) << c.name;
    }
    uint64_t few = AllocationsFor(client, c, 12);
    uint64_t many = AllocationsFor(client, c, 120);
    EXPECT_EQ(few, 0u) << c.name;
    EXPECT_EQ(many, 0u) << c.name;
  }
}

}  // namespace
}  // namespace appweb::testing
