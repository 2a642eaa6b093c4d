// What one keep-alive request costs outside the transport: framing it, running the pipeline
// over it (routing, the file handler with its file cache, the header rules) and serializing
// the answer. Each piece runs over a small table of the requests a server sees most.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appweb/http/internal/pipeline/Pipeline.h"
#include "appweb/http/internal/transport/Http1Reader.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace {

using namespace appweb::http;

// Neither request carries a body, so the blank line that ends the header also ends the message.
// This one has a single header field and kBrowser has ten, so the two results show how framing
// cost grows with the header.
constexpr const char* kMinimal = "GET /1k.bin HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
constexpr const char* kBrowser =
    "GET /1k.bin HTTP/1.1\r\nHost: www.example.com\r\nConnection: keep-alive\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n"
    "Referer: http://www.example.com/\r\nCache-Control: max-age=0\r\n"
    "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Site: same-origin\r\n\r\n";

// One reader and one request object serve all passes. Begin ties them together again before each
// Read, so every pass frames the same text from its first byte.
void ReadRequest(benchmark::State& state, const char* text) {
  std::string_view bytes(text);
  Http1Reader reader;
  Request request;
  RequestLimits limits;
  Http1Reader::Progress progress{};
  for (auto _ : state) {
    reader.Begin(request, limits);
    benchmark::DoNotOptimize(reader.Read(bytes, progress));
  }
  // Checked once, after the timed loop: progress holds the result of the last pass, and all passes
  // read identical bytes.
  if (progress != Http1Reader::Progress::kHeader) state.SkipWithError("not framed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(ReadRequest, minimal, kMinimal);
BENCHMARK_CAPTURE(ReadRequest, browser, kBrowser);

// The header fields and the 1024-byte body are set up once, outside the loop, so only Serialize
// and emptying the string are timed.
void SerializeResponse(benchmark::State& state) {
  Response response;
  response.Reset();
  response.Add("Content-Type", "application/octet-stream");
  response.Add("Last-Modified", "Fri, 25 Dec 2026 04:00:00 GMT");
  response.Add("ETag", "\"676b8000-400\"");
  response.Add("Accept-Ranges", "bytes");
  response.body.assign(1024, 'x');
  std::string head;
  for (auto _ : state) {
    // Emptying the string keeps its storage in practice, so later passes do not pay for growing it
    // again.
    head.clear();
    response.Serialize(false, head);
    benchmark::DoNotOptimize(head.data());
  }
}
BENCHMARK(SerializeResponse);

// A documents folder with one small file, made once and old enough for the file cache.
class Site {
 public:
  Site() {
    char pattern[] = "/tmp/appweb_request_bench_XXXXXX";
    // mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
    // array.
    root_ = mkdtemp(pattern);
    // The temporary stream closes the file at the end of this statement, so its change time is
    // settled before the sleep below begins.
    std::ofstream(root_ + "/1k.bin", std::ios::binary) << std::string(1024, 'x');
    auto limits = std::make_shared<HttpLimits>();
    endpoint_ = appweb::MakeEndpoint(std::make_shared<Http>(), "127.0.0.1", 80, limits, nullptr);
    auto host = appweb::MakeHost("bench", limits);
    httpSetRouteDir(appweb::DefaultRoute(host.get()), root_.c_str());
    appweb::AddHost(endpoint_.get(), host);
    // Lets the file's change time fall behind the cache's settle margin.
    sleep(2);
  }
  ~Site() { std::filesystem::remove_all(root_); }
  const HttpEndpoint* endpoint() const { return endpoint_.get(); }

 private:
  std::string root_;
  std::shared_ptr<HttpEndpoint> endpoint_;
};

struct PipelineCase {
  const char* target;
  const char* ifModifiedSince;
  const char* range;
};

// The static site is built by the first case to run and shared by the rest, so the two-second wait
// happens once and outside the timed loop.
void RunPipelineCase(benchmark::State& state, PipelineCase c) {
  static const Site site;
  Exchange x;
  x.endpoint = site.endpoint();
  int status = 0;
  for (auto _ : state) {
    // The exchange is reused, so each pass resets the request and fills its fields directly,
    // without parsing any text. That work is part of the measured time.
    x.request.Reset();
    x.request.method = "GET";
    x.request.target = c.target;
    x.request.host = "127.0.0.1:8080";
    x.request.hostFields = 1;
    x.request.ifModifiedSince = c.ifModifiedSince;
    x.request.range = c.range;
    RunPipeline(x);
    status = x.response.status;
    benchmark::DoNotOptimize(x.response.body.data());
  }
  // The label shows the status of the last pass, which tells whether a case took the path it is
  // meant to measure.
  state.SetLabel(std::to_string(status));
}
BENCHMARK_CAPTURE(RunPipelineCase, file, PipelineCase{"/1k.bin", "", ""});
// The date lies far after the file's change time, so the condition asks for the "not modified"
// answer.
BENCHMARK_CAPTURE(RunPipelineCase, notModified,
                  PipelineCase{"/1k.bin", "Fri, 01 Jan 2100 00:00:00 GMT", ""});
// Both ends of a byte range are inclusive: 0-99 asks for 100 of the 1024 bytes.
BENCHMARK_CAPTURE(RunPipelineCase, range, PipelineCase{"/1k.bin", "", "bytes=0-99"});
BENCHMARK_CAPTURE(RunPipelineCase, missing, PipelineCase{"/none.bin", "", ""});

}  // namespace
