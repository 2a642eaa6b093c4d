// Publish round trips of the client against the service, both running here on loopback:
// one publisher at a time, then many at once. Then lookups against a tree of 10,000 maximal
// names, alone and while 20 clients that never read and 3 that read the whole list again and
// again are connected, with the 50th and 99th percentile of the lookup time as counters.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peers/servicelocator/Server.h"
#include "servicelocator/ServiceLocator.h"

namespace {

// The service on its own thread for the whole run.
class InProcessService {
 public:
  explicit InProcessService(servicelocatord::ServerOptions options = {}) {
    options.port = 0;
    options.maxClients = 4096;
    server_ = std::make_unique<servicelocatord::Server>(io_, options);
    server_->Start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~InProcessService() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<servicelocatord::Server> server_;
  std::thread thread_;
};

InProcessService& Service() {
  static InProcessService service;
  return service;
}

void BM_PublishRoundTrip(benchmark::State& state) {
  const std::uint16_t port = Service().port();
  serviceLocatorStartup();
  for (auto _ : state) {
    if (!serviceLocatorPublishAt("127.0.0.1", port, "Vextron/Web Servers/Bench/http", 8080)) {
      state.SkipWithError("publish failed");
      break;
    }
  }
  serviceLocatorCleanup();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ConcurrentPublishers(benchmark::State& state) {
  const std::uint16_t port = Service().port();
  serviceLocatorStartup();
  const std::string name = "bench/" + std::to_string(state.thread_index()) + "/http";
  for (auto _ : state) {
    if (!serviceLocatorPublishAt("127.0.0.1", port, name.c_str(), 8080)) {
      state.SkipWithError("publish failed");
      break;
    }
  }
  serviceLocatorCleanup();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentPublishers)
    ->Threads(4)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// One request on a fresh connection; hands every piece of the reply to `take` until the service
// closes the connection.
template <typename Take>
void Request(std::uint16_t port, const std::string& request, Take take) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char chunk[65536];
    for (ssize_t n; (n = recv(s, chunk, sizeof chunk, 0)) > 0;) {
      take(chunk, static_cast<std::size_t>(n));
    }
  }
  close(s);
}

std::string Exchange(std::uint16_t port, const std::string& request) {
  std::string reply;
  Request(port, request, [&](const char* data, std::size_t n) { reply.append(data, n); });
  return reply;
}

constexpr int kEntries = 10000;
constexpr std::size_t kMaxName = 1024;

// Unique names at the limit, of the byte that grows most in the HTML list.
std::string MaximalName(int i) {
  std::string name = std::to_string(100000 + i);
  name.resize(kMaxName, '"');
  return name;
}

InProcessService& FullService() {
  static InProcessService& service = [&]() -> InProcessService& {
    servicelocatord::ServerOptions options;
    options.limits.maxNameBytes = kMaxName;
    // Long enough that the clients that never read stay connected for the whole run.
    options.clientTimeout = std::chrono::minutes(10);
    static InProcessService full(options);
    for (int i = 0; i < kEntries; ++i) {
      Exchange(full.port(), "GET publish?" + MaximalName(i) + "=Mapping%3D8080 HTTP/1.0\r\n\r\n");
    }
    return full;
  }();
  return service;
}

// 20 connections that asked for the list and never read, 3 threads reading it in a loop.
class HostileLoad {
 public:
  explicit HostileLoad(std::uint16_t port) {
    for (int i = 0; i < 20; ++i) {
      silent_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(silent_.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      const std::string request = "GET / HTTP/1.0\r\n\r\n";
      send(silent_.back(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    for (int i = 0; i < 3; ++i) {
      readers_.emplace_back([this, port] {
        while (!stop_.load()) {
          // Counted, not kept: the readers should cost the machine what a real one would.
          std::size_t bytes = 0;
          Request(port, "GET / HTTP/1.0\r\n\r\n", [&](const char*, std::size_t n) { bytes += n; });
          listsRead_ += bytes > 0;
        }
      });
    }
  }
  ~HostileLoad() {
    stop_.store(true);
    for (std::thread& reader : readers_) reader.join();
    for (const int s : silent_) close(s);
  }
  int listsRead() const { return listsRead_.load(); }

 private:
  std::vector<int> silent_;
  std::vector<std::thread> readers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> listsRead_{0};
};

void BM_LookupInAFullTree(benchmark::State& state) {
  const std::uint16_t port = FullService().port();
  std::optional<HostileLoad> load;
  if (state.range(0) != 0) load.emplace(port);
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply =
        Exchange(port, "GET /" + MaximalName(i++ % kEntries) + " HTTP/1.0\r\n\r\n");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (reply != "Mapping=8080") {
      state.SkipWithError("lookup failed");
      break;
    }
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  if (load) state.counters["lists_read"] = load->listsRead();
}
BENCHMARK(BM_LookupInAFullTree)
    ->ArgName("hostile_load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
