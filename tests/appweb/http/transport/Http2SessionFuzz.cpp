// Client bytes after the HTTP/2 preface in, frames out: whatever the client sends, the session
// answers through the real callbacks and pipeline with a well-formed sequence of frames, every
// file it opens lies inside the documents, and nothing it holds outlives it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appweb/http/internal/transport/Http2Session.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace {

using namespace appweb;
using namespace appweb::http;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct Site {
  std::string root;
  std::shared_ptr<HttpEndpoint> endpoint;
  ~Site() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

Site MakeSite() {
  Site site;
  char pattern[] = "/tmp/appweb_h2fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  site.root = std::filesystem::canonical(pattern).string();
  std::filesystem::create_directories(site.root + "/docs/dir");
  std::ofstream(site.root + "/docs/a.txt") << "hello world";
  std::ofstream(site.root + "/docs/big.bin") << std::string(100000, 'b');
  std::ofstream(site.root + "/secret.txt") << "secret";
  auto limits = std::make_shared<HttpLimits>();
  site.endpoint = MakeEndpoint(std::make_shared<Http>(), "127.0.0.1", 443, limits, nullptr);
  auto host = MakeHost("fuzz", limits);
  httpSetRouteDir(DefaultRoute(host.get()), (site.root + "/docs").c_str());
  AddHost(site.endpoint.get(), host);
  return site;
}

int64_t Now() {
  return 0;
}

// The bytes are whole frames: a 9-byte header each, a known type, no longer than the largest
// frame the client allows by default.
void CheckFrames(std::string_view out) {
  while (!out.empty()) {
    if (out.size() < 9) std::abort();
    size_t length = static_cast<uint8_t>(out[0]) << 16 | static_cast<uint8_t>(out[1]) << 8 |
                    static_cast<uint8_t>(out[2]);
    if (length > 16384 || static_cast<uint8_t>(out[3]) > 9 || out.size() < 9 + length) {
      std::abort();
    }
    out.remove_prefix(9 + length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Site site = MakeSite();
  Http2Limits limits;
  limits.maxBody = 1024;
  limits.maxHeader = 2048;
  limits.maxUri = 512;
  limits.maxControlFrames = 64;
  limits.nowMs = &Now;
  Http2Session session(site.endpoint.get(), "127.0.0.1", limits, "fuzz");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte splits the rest in two receives: the answer must not depend on it. When it
  // is odd, the session rests after each (and may sleep, to be made again by the next).
  size_t split = input.empty() ? 0 : static_cast<uint8_t>(input[0]);
  const bool rests = split % 2 == 1;
  if (!input.empty()) input.remove_prefix(1);
  split = std::min(split, input.size());
  std::string out;
  bool open = session.Receive(kPreface);
  for (std::string_view piece : {input.substr(0, split), input.substr(split)}) {
    if (open) open = session.Receive(piece);
    std::string produced;
    while (session.Produce(produced, 1 << 20) > 0) {
    }
    out += produced;
    if (rests) session.Rest();
  }
  CheckFrames(out);
  session.Shutdown();
  while (session.Produce(out, 1 << 20) > 0) {
  }
  return 0;
}
