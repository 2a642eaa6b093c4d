// Raw request bytes in, responses out: every input must give well-formed responses, and no file
// outside the documents (or the alias folder) may ever be opened for a response.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appweb/http/internal/pipeline/Pipeline.h"
#include "appweb/http/internal/transport/Http1Reader.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/model/internal/RoutePattern.h"

namespace {

using namespace appweb;
using namespace appweb::http;

// The document tree on disk and the endpoint that serves it. The folder lives as long as this
// object, so requests may be run only while it exists.
struct Site {
  std::string root;
  std::string docs;
  std::string icons;
  std::shared_ptr<HttpEndpoint> endpoint;

  // Uses the overload that reports through an error code, because an exception leaving a
  // destructor would end the process.
  ~Site() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Site MakeSite() {
  Site site;
  char pattern[] = "/tmp/appweb_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  // Check compares these paths with what the kernel reports for an open file, which has its
  // symbolic links resolved. If /tmp were a link, an unresolved root would make every served file
  // look as if it lay outside.
  site.root = std::filesystem::canonical(pattern).string();
  site.docs = site.root + "/docs";
  site.icons = site.root + "/icons";
  Write(site.docs + "/index.html", "<h1>home</h1>");
  Write(site.docs + "/a.txt", "hello world");
  Write(site.docs + "/dir/b.txt", "b");
  Write(site.docs + "/err.html", "error page");
  Write(site.icons + "/i.txt", "icon");
  // Lies beside docs and icons but in neither, so a path that climbs out with ".." has a real file
  // to open, and Check then aborts.
  Write(site.root + "/secret.txt", "secret");

  auto limits = std::make_shared<HttpLimits>();
  auto http = std::make_shared<Http>();
  site.endpoint = MakeEndpoint(http, "127.0.0.1", 80, limits, nullptr);
  auto host = MakeHost("fuzz", limits);
  HttpRoute* route = DefaultRoute(host.get());
  httpSetRouteDir(route, site.docs.c_str());
  route->data->aliases.push_back({"/icons/", site.icons + "/"});
  route->data->redirects.push_back({301, "/old", "/new"});
  // Error answers can open a file too, so they go through the same check of where it lies.
  route->data->errorDocuments[404] = "/err.html";
  route->data->headers.push_back({HeaderRule::Op::kSet, "X-Fuzz", "1"});
  auto listing = CopyRoute(*route, "/dir");
  listing->data->handler = HandlerKind::kDir;
  listing->data->methods = {"GET", "HEAD"};
  AddRoute(host.get(), listing);
  // Pattern routes, one of them prone to runaway backtracking: every path the fuzzer makes is
  // matched against them and must come back within the matcher's bounds.
  for (const char* pattern : {"^/(a|b)*x$", "^/(a+)+$", "^/dir/.*\\.txt$"}) {
    auto patterned = CopyRoute(*route, pattern);
    std::string error;
    patterned->data->matcher = RoutePattern::Compile(pattern, "fuzz", error);
    if (!patterned->data->matcher) std::abort();
    patterned->data->methods = {"GET"};
    AddRoute(host.get(), patterned);
  }
  AddHost(site.endpoint.get(), host);
  return site;
}

// The slash after the prefix is what counts: "/r/docs2/x" starts with "/r/docs" but has a '2'
// there and is outside. The size test comes first so that the index stays in range, and it makes
// the folder itself count as outside.
bool Inside(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

void Check(const Site& site, const Response& response, const std::string& head) {
  // find returns the first blank line, which must be the one that ends the head. Input echoed into
  // a field, such as a redirect target, thus cannot end the head early and start a second
  // response. The size test keeps the subtraction from wrapping below zero.
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.size() < 4 ||
      head.compare(head.size() - 4, 4, "\r\n\r\n") != 0 ||
      head.find("\r\n\r\n") != head.size() - 4) {
    std::abort();
  }
  if (response.file.get() >= 0) {
    char link[4096];
    std::string proc = "/proc/self/fd/" + std::to_string(response.file.get());
    // The descriptor's link names the file actually opened, whatever the request path looked like.
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0) std::abort();
    std::string path(link, static_cast<size_t>(n));
    if (!Inside(path, site.docs) && !Inside(path, site.icons)) std::abort();
  }
}

// After a failure the reader must refuse everything that follows: nothing after a framing
// error may ever be read as a request.
void CheckStaysFailed(Http1Reader& reader, std::string_view rest) {
  Http1Reader::Progress progress;
  if (reader.Read(rest, progress) != 0 || progress != Http1Reader::Progress::kFailed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the later ones, as making the tree and compiling the
  // patterns each time would slow the fuzzer.
  static const Site site = MakeSite();
  RequestLimits limits;
  limits.maxBody = 1024;
  limits.maxHeader = 2048;
  limits.maxHeaderLines = 32;
  limits.maxUri = 1024;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Exchange x;
  x.endpoint = site.endpoint.get();
  Http1Reader reader;
  std::string head;
  // One exchange and one reader serve up to 16 pipelined requests in turn, as on a kept
  // connection, so state left over from one request would show in the next.
  for (int requests = 0; !input.empty() && requests < 16; ++requests) {
    reader.Begin(x.request, limits);
    Http1Reader::Progress progress = Http1Reader::Progress::kNeedMore;
    while (!input.empty() && !reader.complete() && progress != Http1Reader::Progress::kFailed) {
      size_t n = reader.Read(input, progress);
      input.remove_prefix(n);
      // Nothing was consumed and no more bytes will come, so another turn would see the same input
      // and loop for ever.
      if (n == 0 && progress == Http1Reader::Progress::kNeedMore) break;
    }
    bool failed = progress == Http1Reader::Progress::kFailed;
    if (failed) {
      AnswerRefusal(x, reader.status());
      // Set before Serialize, since the head written below must announce the close; bytes after a
      // framing error cannot be split into requests.
      x.response.close = true;
      CheckStaysFailed(reader, input);
    } else if (reader.complete()) {
      RunPipeline(x);
    } else {
      // The input ended in the middle of a request, which is owed no response.
      break;
    }
    head.clear();
    x.response.Serialize(x.request.version == 10, head);
    Check(site, x.response, head);
    if (failed) {
      if (head.find("\r\nConnection: close\r\n") == std::string::npos) std::abort();
      break;
    }
  }
  return 0;
}
