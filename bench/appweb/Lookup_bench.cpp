// What choosing the host and the route of a request costs as a site grows: one endpoint with 1
// to 1,000 virtual hosts, one host with 1 to 1,000 literal prefix routes. The request names the
// host and route declared last, the worst case of a scan over all of them. The goal is a cost
// that does not grow: at 1,000 at most 1.1 times that at 1.

#include <benchmark/benchmark.h>

#include <string>

#include "appweb/http/internal/pipeline/SelectRoute.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace {

using namespace appweb::http;

// Names of one length whatever their number, so that only the lookup differs: "0042".
std::string Numbered(int i) {
  std::string digits = std::to_string(i);
  return std::string(4 - digits.size(), '0') + digits;
}

std::shared_ptr<HttpEndpoint> Endpoint(std::shared_ptr<HttpLimits> limits) {
  return appweb::MakeEndpoint(std::make_shared<Http>(), "127.0.0.1", 80, std::move(limits),
                              nullptr);
}

void Select(benchmark::State& state, const HttpEndpoint& endpoint, const std::string& host,
            const std::string& target) {
  Exchange x;
  x.endpoint = &endpoint;
  x.request.Reset();
  x.request.method = "GET";
  x.request.target = target;
  x.request.host = host;
  x.request.hostFields = 1;
  if (ParseRequestTarget(x.request.target, x.target) != kTargetOk) {
    state.SkipWithError("bad target");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(SelectHostAndRoute(x));
    benchmark::DoNotOptimize(x.route);
  }
  if (x.route == nullptr) state.SkipWithError("no route");
}

void VirtualHosts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto limits = std::make_shared<HttpLimits>();
  auto endpoint = Endpoint(limits);
  appweb::AddHost(endpoint.get(), appweb::MakeHost("default", limits));
  std::string last;
  for (int i = 0; i < count; ++i) {
    auto host = appweb::MakeHost("site", limits);
    last = "site" + Numbered(i) + ".example.test";
    host->data->names = {last};
    appweb::AddHost(endpoint.get(), host);
  }
  Select(state, *endpoint, "Site" + Numbered(count - 1) + ".Example.Test:8080", "/");
}
BENCHMARK(VirtualHosts)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void PrefixRoutes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto limits = std::make_shared<HttpLimits>();
  auto endpoint = Endpoint(limits);
  auto host = appweb::MakeHost("bench", limits);
  std::string last;
  for (int i = 0; i < count; ++i) {
    last = "/section" + Numbered(i) + "/";
    appweb::AddRoute(host.get(),
                     appweb::CopyRoute(*appweb::DefaultRoute(host.get()), last.c_str()));
  }
  appweb::AddHost(endpoint.get(), host);
  Select(state, *endpoint, "127.0.0.1:8080", last + "page/index.html");
}
BENCHMARK(PrefixRoutes)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
