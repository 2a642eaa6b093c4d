// What Basic authentication costs a keep-alive client: the same 1 KiB file fetched over one
// loopback connection from an open route and from a route that asks for a bcrypt-checked user
// (cost 10, tens of milliseconds per check). The server remembers a verified header, so only the
// first request of a worker pays the hash; the goal is at most 1.2x the open file's cost.
//
// The "ratio" case alternates batches of both on two connections and reports the CPU time of
// the whole process per request (server and client, which does the same work for both) and
// the ratio protected/open.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appweb/appweb.h"

namespace {

// "secret", bcrypt cost 10.
constexpr char kHash[] = "$2b$10$eEuO4nY9.xzIcaulDExefuNXOW4upO.YYPcykRqhcQAH9lih3w0tG";
constexpr char kOpen[] = "GET /1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr char kProtected[] =
    "GET /private/1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "Authorization: Basic am9lOnNlY3JldA==\r\n\r\n";

// One engine with one server, made on first use and kept for the program's life.
class BenchServer {
 public:
  BenchServer() {
    char pattern[] = "/tmp/appweb_protected_bench_XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/docs/private");
    for (const char* file : {"/docs/1k.bin", "/docs/private/1k.bin"})
      std::ofstream(root_ + file, std::ios::binary) << std::string(1024, 'x');
    std::ofstream(root_ + "/bench.conf")
        << "Listen 127.0.0.1:0\nDocuments docs\nLimitKeepAlive unlimited\n"
        << "<Route /private/>\n  AuthType basic bench\n  User joe " << kHash
        << "\n  Require valid-user\n</Route>\n";
    mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD);
    mprSetLogFile(nullptr);
    mprStart();
    MaAppweb* appweb = maCreateAppweb();
    mprAddRoot(appweb);
    MaServer* server = maCreateServer(appweb, "bench");
    if (maConfigureServer(server, (root_ + "/bench.conf").c_str(), root_.c_str(), nullptr, nullptr,
                          0) == 0 &&
        maStartServer(server) == 0) {
      port_ = static_cast<HttpEndpoint*>(mprGetItem(server->endpoints, 0))->port;
    }
    // Lets the files' change time fall behind the file cache's settle margin.
    sleep(2);
  }
  ~BenchServer() { std::filesystem::remove_all(root_); }
  int port() const { return port_; }

 private:
  std::string root_;
  int port_ = 0;
};

const BenchServer& Server() {
  static const BenchServer server;
  return server;
}

// A keep-alive connection that sends one request and reads its whole response.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The status of the answer to request, 0 when the connection failed.
  int Fetch(std::string_view request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return 0;
    buffer_.clear();
    size_t headEnd = std::string::npos;
    size_t total = 0;
    for (;;) {
      if (headEnd == std::string::npos &&
          (headEnd = buffer_.find("\r\n\r\n")) != std::string::npos) {
        size_t at = buffer_.find("Content-Length: ");
        size_t length = at < headEnd ? std::stoul(buffer_.substr(at + 16)) : 0;
        total = headEnd + 4 + length;
      }
      if (headEnd != std::string::npos && buffer_.size() >= total) break;
      char chunk[8192];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return buffer_.size() > 12 ? std::atoi(buffer_.c_str() + 9) : 0;
  }

 private:
  int fd_;
  std::string buffer_;
};

void KeepAlive(benchmark::State& state, const char* request) {
  Connection connection(Server().port());
  if (!connection.ok() || connection.Fetch(request) != 200) {
    state.SkipWithError("the server does not answer 200");
    return;
  }
  for (auto _ : state) {
    if (connection.Fetch(request) != 200) state.SkipWithError("not 200");
  }
}
BENCHMARK_CAPTURE(KeepAlive, open, kOpen)->UseRealTime();
BENCHMARK_CAPTURE(KeepAlive, protected, kProtected)->UseRealTime();

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the process for `count` requests on connection.
double Batch(Connection& connection, const char* request, int count, bool& failed) {
  double start = ProcessCpuSeconds();
  for (int i = 0; i < count; ++i) failed |= connection.Fetch(request) != 200;
  return ProcessCpuSeconds() - start;
}

void Ratio(benchmark::State& state) {
  constexpr int kBatch = 2000;
  Connection open(Server().port());
  Connection guarded(Server().port());
  bool failed =
      !open.ok() || !guarded.ok() || open.Fetch(kOpen) != 200 || guarded.Fetch(kProtected) != 200;
  double openCpu = 0;
  double guardedCpu = 0;
  for (auto _ : state) {
    openCpu += Batch(open, kOpen, kBatch, failed);
    guardedCpu += Batch(guarded, kProtected, kBatch, failed);
  }
  if (failed) state.SkipWithError("a request was not answered 200");
  double requests = static_cast<double>(state.iterations()) * kBatch;
  state.counters["open_us"] = openCpu / requests * 1e6;
  state.counters["protected_us"] = guardedCpu / requests * 1e6;
  state.counters["ratio"] = openCpu > 0 ? guardedCpu / openCpu : 0;
}
BENCHMARK(Ratio)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
