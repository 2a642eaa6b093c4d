// What an idle TLS connection costs the server: the heap it holds after one request, while it
// waits for the next. The clients live in a child process, so the parent's heap is the
// server's alone.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/appweb/tls/TlsTestPki.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnHeap = false;  // the sanitizers' allocators do not keep glibc's figures
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnHeap = false;
#else
constexpr bool kOwnHeap = true;
#endif
#else
constexpr bool kOwnHeap = true;
#endif

constexpr int kConnections = 200;
// What an idle connection keeps is OpenSSL's connection object with its session, its cipher
// states and the two key-exchange keys, and the engine's connection: about 14 KiB with X25519
// and 17 KiB with the NIST curves, whose keys each carry a copy of their group (OpenSSL 3.0).
// One record buffer alone is over 16 KiB, so the bound fails as soon as any is held.
constexpr size_t kBoundPerConnection = 24 * 1024;

// The key exchange groups a client may offer first. The group decides what the server keeps
// after the handshake, and a client's choice follows the machine's OpenSSL configuration, so
// each is named here rather than left to the system default.
constexpr const char* kGroups[] = {"X25519", "P-256", "P-384", "P-521"};

// The client side, forked before the engine starts any thread. On a command it opens that
// many TLS connections with one request each, offering only the group kGroups[group], and
// keeps them open, or (count 0) closes all.
class ClientProcess {
 public:
  ClientProcess() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      Serve(ends[1]);
      ::_exit(0);
    }
    ::close(ends[1]);
    control_ = ends[0];
  }
  ~ClientProcess() {
    if (control_ >= 0) ::close(control_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // True when every connection was served.
  bool Command(int port, int count, int group = 0) {
    int command[3] = {port, count, group};
    char result = 0;
    return ::write(control_, command, sizeof command) == sizeof command &&
           ::read(control_, &result, 1) == 1 && result == '1';
  }

 private:
  static void Serve(int control) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    std::vector<std::unique_ptr<Client>> open;
    int command[3];
    while (::read(control, command, sizeof command) == sizeof command) {
      bool served = SSL_CTX_set1_groups_list(ctx.get(), kGroups[command[2]]) == 1;
      if (command[1] == 0) open.clear();
      for (int i = 0; i < command[1] && served; ++i) {
        auto client = std::make_unique<Client>(command[0], ctx.get());
        Reply reply;
        served = client->Send("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n") &&
                 client->Read(reply) && reply.status == 200;
        open.push_back(std::move(client));
      }
      char result = served ? '1' : '0';
      if (::write(control, &result, 1) != 1) break;
    }
  }

  pid_t pid_ = -1;
  int control_ = -1;
};

size_t LiveHeap() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class TlsIdleMemoryTest : public EngineFixture {
 protected:
  static void SetUpTestSuite() {
    tls::testing::Pki();
    clients_ = new ClientProcess();
  }
  static void TearDownTestSuite() {
    delete clients_;
    clients_ = nullptr;
  }

  // Waits (boundedly) until the server holds `count` connections, all between requests.
  bool IdleConnections(int count) {
    for (int tries = 0; tries < 500; ++tries) {
      int idle = 0;
      int all = 0;
      lock(appweb_->http->connections);
      int next = 0;
      while (auto* conn =
                 static_cast<HttpConn*>(mprGetNextItem(appweb_->http->connections, &next))) {
        ++all;
        if (std::atomic_ref<int>(conn->state).load() == HTTP_STATE_BEGIN) ++idle;
      }
      unlock(appweb_->http->connections);
      if (all == count && idle == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The least heap seen over a few samples: a connection that just went idle may still be
  // handing its buffers back.
  static size_t SettledHeap() {
    size_t least = LiveHeap();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      least = std::min(least, LiveHeap());
    }
    return least;
  }

  static inline ClientProcess* clients_ = nullptr;
};

TEST_F(TlsIdleMemoryTest, AnIdleConnectionHoldsNoRecordBuffers) {
  if (!kOwnHeap) GTEST_SKIP() << "heap figures need glibc's allocator";
  WriteFile("docs/a.txt", "hello tls");
  const auto& pki = tls::testing::Pki();
  MaServer* server =
      StartServer("ListenSecure 127.0.0.1:0\nDocuments \"" + docs_ + "\"\nSSLCertificateFile \"" +
                  pki.serverChain + "\"\nSSLCertificateKeyFile \"" + pki.serverKey + "\"\n");
  const int port = Port(server);
  for (int group = 0; group < static_cast<int>(std::size(kGroups)); ++group) {
    SCOPED_TRACE(kGroups[group]);
    // A first round fills the engine's pools and caches, which the second one then reuses.
    ASSERT_TRUE(clients_->Command(port, kConnections, group));
    ASSERT_TRUE(clients_->Command(port, 0));
    ASSERT_TRUE(IdleConnections(0));
    const size_t before = SettledHeap();

    ASSERT_TRUE(clients_->Command(port, kConnections, group));
    ASSERT_TRUE(IdleConnections(kConnections));
    const size_t after = SettledHeap();
    const size_t perConnection = after > before ? (after - before) / kConnections : 0;
    EXPECT_LT(perConnection, kBoundPerConnection);
    RecordProperty(std::string("bytes_per_idle_connection_") + kGroups[group],
                   static_cast<int>(perConnection));
    ASSERT_TRUE(clients_->Command(port, 0));
    EXPECT_TRUE(IdleConnections(0));
  }
}

}  // namespace
}  // namespace appweb::testing
