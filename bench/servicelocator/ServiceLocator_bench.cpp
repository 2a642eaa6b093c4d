// Publish round trips of the client against the service, both running here on loopback:
// one publisher at a time, then many at once.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>

#include "peers/servicelocator/Server.h"
#include "servicelocator/ServiceLocator.h"

namespace {

// The service on its own thread for the whole run.
class InProcessService {
 public:
  InProcessService() {
    servicelocatord::ServerOptions options;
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

}  // namespace

BENCHMARK_MAIN();
