// What an idle TLS connection costs the server: the memory it holds after one request, while it
// waits for the next, over HTTP/1.1 and over HTTP/2. The clients live in a child process, so
// the parent's memory is the server's alone.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

// An idle HTTP/2 connection keeps the same TLS state and connection, and libnghttp2's session:
// its object, its two header tables and their entries, its stream table (a page, which the
// engine gives back to the kernel while it is empty). Measured in resident pages, as the
// session's frame buffer stays allocated while its pages go back. That buffer (over 16 KiB, all
// of it touched by an answer of full DATA frames), a record buffer, or the output buffer the
// answer went through (up to 64 KiB) each take the connection past the bound when held.
constexpr size_t kBoundPerHttp2Connection = 24 * 1024;

// The key exchange groups a client may offer first. The group decides what the server keeps
// after the handshake, and a client's choice follows the machine's OpenSSL configuration, so
// each is named here rather than left to the system default.
constexpr const char* kGroups[] = {"X25519", "P-256", "P-384", "P-521"};

enum class Protocol { kHttp1, kHttp2 };

// A frame as RFC 9113 lays it out.
std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  std::string frame = {static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                       static_cast<char>(length), static_cast<char>(type),
                       static_cast<char>(flags)};
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>(stream >> shift);
  return frame + payload;
}

// One request over HTTP/2, as a browser's first one: the preface, SETTINGS, GET /b.bin on stream
// 1, and the server's SETTINGS acknowledged. True once the answer (200) has ended its stream.
bool ServedOverHttp2(Client& client) {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(client.ssl(), &protocol, &length);
  if (std::string_view(reinterpret_cast<const char*>(protocol), length) != "h2") return false;
  constexpr uint8_t kData = 0, kHeaders = 1, kSettings = 4, kEndStream = 1, kEndHeaders = 4;
  // HPACK: :method GET, :scheme https and :path / from the static table, then :path and
  // :authority as literals with indexed names.
  const std::string fields = std::string("\x82\x87\x04\x06/b.bin\x01\x09localhost");
  if (!client.Send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + Frame(kSettings, 0, 0, "") +
                   Frame(kHeaders, kEndStream | kEndHeaders, 1, fields))) {
    return false;
  }
  std::string in;
  bool ok = false;
  for (char chunk[4096];;) {
    while (in.size() >= 9) {
      const size_t size = (static_cast<uint8_t>(in[0]) << 16) | (static_cast<uint8_t>(in[1]) << 8) |
                          static_cast<uint8_t>(in[2]);
      if (in.size() < 9 + size) break;
      const uint8_t type = in[3], flags = in[4];
      uint32_t stream = 0;
      for (int i = 5; i < 9; ++i) stream = stream << 8 | static_cast<uint8_t>(in[i]);
      stream &= 0x7fffffff;
      // The status 200 is the static table's entry 8.
      if (type == kHeaders && stream == 1) ok = size > 0 && static_cast<uint8_t>(in[9]) == 0x88;
      if (type == kSettings && flags == 0 && !client.Send(Frame(kSettings, 1, 0, ""))) return false;
      if ((type == kHeaders || type == kData) && stream == 1 && (flags & kEndStream) != 0) {
        return ok;
      }
      in.erase(0, 9 + size);
    }
    const int got = SSL_read(client.ssl(), chunk, sizeof chunk);
    if (got <= 0) return false;
    in.append(chunk, static_cast<size_t>(got));
  }
}

// The client side, forked before the engine starts any thread. On a command it opens that
// many TLS connections with one request each, over the protocol it names, offering only the
// group kGroups[group], and keeps them open, or (count 0) closes all.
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
  bool Command(int port, int count, int group = 0, Protocol protocol = Protocol::kHttp1) {
    int command[4] = {port, count, group, static_cast<int>(protocol)};
    char result = 0;
    return ::write(control_, command, sizeof command) == sizeof command &&
           ::read(control_, &result, 1) == 1 && result == '1';
  }

 private:
  static void Serve(int control) {
    using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    Context http1(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    Context http2(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_alpn_protos(http2.get(), reinterpret_cast<const unsigned char*>("\x02h2"), 3);
    std::vector<std::unique_ptr<Client>> open;
    int command[4];
    while (::read(control, command, sizeof command) == sizeof command) {
      const bool overHttp2 = static_cast<Protocol>(command[3]) == Protocol::kHttp2;
      SSL_CTX* ctx = overHttp2 ? http2.get() : http1.get();
      bool served = SSL_CTX_set1_groups_list(ctx, kGroups[command[2]]) == 1;
      if (command[1] == 0) open.clear();
      for (int i = 0; i < command[1] && served; ++i) {
        auto client = std::make_unique<Client>(command[0], ctx);
        Reply reply;
        served = overHttp2 ? ServedOverHttp2(*client)
                           : client->Send("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n") &&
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

// The process's resident memory, once the heap has handed its free pages back.
size_t Resident() {
  malloc_trim(0);
  unsigned long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
  std::fclose(statm);
  return read ? resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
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

  // The least of `measure` seen over a few samples: a connection that just went idle may still
  // be handing its buffers back.
  static size_t Settled(size_t (*measure)()) {
    size_t least = measure();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      least = std::min(least, measure());
    }
    return least;
  }

  MaServer* StartTlsServer() {
    WriteFile("docs/a.txt", "hello tls");
    // Within the client's first window, and large enough to fill full DATA frames (and TLS
    // records): every buffer an answer uses is touched.
    WriteFile("docs/b.bin", std::string(48 * 1024, 'b'));
    const auto& pki = tls::testing::Pki();
    return StartServer("ListenSecure 127.0.0.1:0\nDocuments \"" + docs_ +
                       "\"\nSSLCertificateFile \"" + pki.serverChain +
                       "\"\nSSLCertificateKeyFile \"" + pki.serverKey + "\"\n");
  }

  static inline ClientProcess* clients_ = nullptr;
};

TEST_F(TlsIdleMemoryTest, AnIdleConnectionHoldsNoRecordBuffers) {
  if (!kOwnHeap) GTEST_SKIP() << "heap figures need glibc's allocator";
  const int port = Port(StartTlsServer());
  for (int group = 0; group < static_cast<int>(std::size(kGroups)); ++group) {
    SCOPED_TRACE(kGroups[group]);
    // A first round fills the engine's pools and caches, which the second one then reuses.
    ASSERT_TRUE(clients_->Command(port, kConnections, group));
    ASSERT_TRUE(clients_->Command(port, 0));
    ASSERT_TRUE(IdleConnections(0));
    const size_t before = Settled(&LiveHeap);

    ASSERT_TRUE(clients_->Command(port, kConnections, group));
    ASSERT_TRUE(IdleConnections(kConnections));
    const size_t after = Settled(&LiveHeap);
    const size_t perConnection = after > before ? (after - before) / kConnections : 0;
    EXPECT_LT(perConnection, kBoundPerConnection);
    RecordProperty(std::string("bytes_per_idle_connection_") + kGroups[group],
                   static_cast<int>(perConnection));
    ASSERT_TRUE(clients_->Command(port, 0));
    EXPECT_TRUE(IdleConnections(0));
  }
}

TEST_F(TlsIdleMemoryTest, AnIdleHttp2ConnectionHoldsNoRecordOrFrameBuffers) {
  if (!kOwnHeap) GTEST_SKIP() << "heap figures need glibc's allocator";
  const int port = Port(StartTlsServer());
  // X25519, as browsers offer it first.
  ASSERT_TRUE(clients_->Command(port, kConnections, 0, Protocol::kHttp2));
  ASSERT_TRUE(clients_->Command(port, 0));
  ASSERT_TRUE(IdleConnections(0));
  const size_t before = Settled(&Resident);

  ASSERT_TRUE(clients_->Command(port, kConnections, 0, Protocol::kHttp2));
  ASSERT_TRUE(IdleConnections(kConnections));
  // A connection rests a moment after its last stream before it gives memory back: the least
  // seen, until it is within the bound (or for a few seconds).
  size_t after = Resident();
  auto perConnection = [&] { return after > before ? (after - before) / kConnections : 0; };
  for (int tries = 0; tries < 300 && perConnection() >= kBoundPerHttp2Connection; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = std::min(after, Resident());
  }
  after = std::min(after, Settled(&Resident));
  EXPECT_LT(perConnection(), kBoundPerHttp2Connection);
  RecordProperty("bytes_per_idle_http2_connection", static_cast<int>(perConnection()));
  ASSERT_TRUE(clients_->Command(port, 0));
  EXPECT_TRUE(IdleConnections(0));
}

}  // namespace
}  // namespace appweb::testing
