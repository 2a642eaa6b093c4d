#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <boost/json/src.hpp>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "servicelocator/ServiceLocator.h"
#include "servicelocator/internal/ClientState.h"
#include "servicelocator/internal/Escape.h"
#include "servicelocator/internal/Request.h"
#include "tests/peers/servicelocator/ServicelocatordProcess.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using namespace vx::servicelocator;

constexpr char kServicePath[] = "Vextron/Web Servers/VX Application Web Server/";
constexpr char kServiceTree[] = "Vextron/Web Servers/VX Application Web Server";
constexpr char kOtherEntry[] = "Vextron/Web Servers/VX System Web Server/http";

// Builds the expected reply with the library's own formatter. The result of FormatPublishedValue
// bounds the string, so unused bytes of the buffer never enter a comparison.
std::string PublishedValue(std::uint16_t port) {
  char value[kPublishedValueSize];
  return std::string(value, FormatPublishedValue(port, value));
}

// Returns the whole reply, status line and headers included, which is why callers can match on
// "HTTP/1.0 404 ". An empty name asks for "/", the list of entries.
std::string Get(std::uint16_t servicePort, const std::string& name) {
  std::size_t length = 0;
  const MallocText escaped = EscapeText(name.c_str(), length);
  return Exchange(servicePort, "GET /" + std::string(escaped.get()) + " HTTP/1.0\r\n\r\n");
}

// Starting rfind at 0 allows a match only at the very beginning, so the rest of the text is not
// searched.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A fatal failure in SetUp skips the test body. Each service process is a local of the body, so it
// is destroyed before TearDown runs the cleanup.
class ServiceLocatorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(serviceLocatorStartup()); }
  void TearDown() override { EXPECT_TRUE(serviceLocatorCleanup()); }
};

TEST_F(ServiceLocatorEndToEnd, PublishReadBackAndDeleteTheServerTree) {
  ServicelocatordProcess service;
  const std::uint16_t port = service.port();
  const std::string http = std::string(kServicePath) + "http";
  const std::string https = std::string(kServicePath) + "https";
  ASSERT_TRUE(serviceLocatorPublishAt("127.0.0.1", port, http.c_str(), 8080));
  // Published with a leading slash but read back without one: both spellings must name the same
  // entry.
  ASSERT_TRUE(serviceLocatorPublishAt("127.0.0.1", port, ("/" + https).c_str(), 8443));
  ASSERT_TRUE(serviceLocatorPublishAt("127.0.0.1", port, kOtherEntry, 9090));

  // What comes back is the stored response itself, carrying each port.
  EXPECT_EQ(Get(port, http), PublishedValue(8080));
  EXPECT_EQ(Get(port, https), PublishedValue(8443));
  EXPECT_NE(Get(port, https).find("\r\n\r\nMapping=8443\r\n"), std::string::npos);
  const std::string list = Get(port, "");
  // The trailing "<" pins the end of the number, so 84430 would not match.
  EXPECT_NE(list.find("VX Application Web Server/https</td><td>8443<"), std::string::npos);

  // Republishing replaces the port.
  ASSERT_TRUE(serviceLocatorPublishAt("127.0.0.1", port, http.c_str(), 8081));
  EXPECT_EQ(Get(port, http), PublishedValue(8081));

  ASSERT_TRUE(serviceLocatorDeleteTreeAt("127.0.0.1", port, kServiceTree));
  EXPECT_TRUE(StartsWith(Get(port, http), "HTTP/1.0 404 "));
  EXPECT_TRUE(StartsWith(Get(port, https), "HTTP/1.0 404 "));
  // This entry shares the parent "Vextron/Web Servers/" but lies outside the deleted tree, so it
  // must survive.
  EXPECT_EQ(Get(port, kOtherEntry), PublishedValue(9090));

  // Deleting what is not there still goes out and succeeds.
  EXPECT_TRUE(serviceLocatorDeleteTreeAt("127.0.0.1", port, kServiceTree));
  EXPECT_NE(service.Log().find("deletetree \"Vextron/Web Servers/VX Application Web Server\""),
            std::string::npos);
}

TEST_F(ServiceLocatorEndToEnd, ConcurrentClientsAllPublish) {
  ServicelocatordProcess service;
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread writes
    // only its own element of failures, and the vector never resizes, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "load/" + std::to_string(t) + "/" + std::to_string(i);
        // Gives every name its own port, from 1000 to 1159 (t = 7, i = 19: 1000 + 140 + 19), so a
        // mix-up between clients would show.
        const auto mapped = static_cast<std::uint16_t>(1000 + t * kEach + i);
        if (!serviceLocatorPublishAt(nullptr, service.port(), name.c_str(), mapped)) ++failures[t];
      }
    });
  }
  // The counters may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  // Expects 1000 + 60 + 4 = 1064.
  EXPECT_EQ(Get(service.port(), "load/3/4"), PublishedValue(1000 + 3 * kEach + 4));
}

// The list as JSON, read back as name -> port.
std::map<std::string, std::int64_t> JsonList(std::uint16_t port, const std::string& request) {
  const std::string reply = Exchange(port, request);
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void.
  EXPECT_NE(reply.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << reply;
  std::map<std::string, std::int64_t> entries;
  // Adding 4 skips the blank line that ends the headers, leaving just the body. Malformed JSON
  // throws, which fails the test.
  const boost::json::value list = boost::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
  for (const boost::json::value& entry : list.at("entries").as_array()) {
    entries[std::string(entry.at("name").as_string())] = entry.at("port").as_int64();
  }
  return entries;
}

TEST_F(ServiceLocatorEndToEnd, BrowsersAreRefusedWhileTheLibraryIsServed) {
  ServicelocatordProcess service;
  const std::uint16_t port = service.port();
  const std::string http = std::string(kServicePath) + "http";
  ASSERT_TRUE(serviceLocatorPublishAt("127.0.0.1", port, http.c_str(), 8080));
  ASSERT_TRUE(serviceLocatorPublishAt("127.0.0.1", port, kOtherEntry, 9090));
  const std::map<std::string, std::int64_t> published = {{http, 8080}, {kOtherEntry, 9090}};

  // What a page in a local browser can make it send: the tree stays as it was.
  const std::string self = "127.0.0.1:" + std::to_string(port);
  // Each item may hold several header lines; the loop adds the final line break and the blank
  // line.
  const char* fields[] = {
      "Host: localhost:3580\r\nOrigin: http://evil.example",
      "Host: 127.0.0.1:3580\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors",
      "Host: rebound.evil.example:3580",
  };
  for (const char* field : fields) {
    // One target removes and one adds. If let through, the first would hit both published entries,
    // as both lie under "Vextron", and the second would add a name; the exact map comparison below
    // catches either.
    for (const char* target : {"deletetree?Vextron", "publish?Vextron%2Fx=1"}) {
      const std::string reply =
          Exchange(port, "GET /" + std::string(target) + " HTTP/1.1\r\n" + field + "\r\n\r\n");
      EXPECT_TRUE(StartsWith(reply, "HTTP/1.0 403 ")) << field << ": " << reply;
    }
  }
  EXPECT_EQ(JsonList(port, "GET /?format=json HTTP/1.0\r\n\r\n"), published);
  // A Host field naming the service's real address and port is accepted, and the Accept field
  // selects JSON without the query.
  EXPECT_EQ(
      JsonList(port, "GET / HTTP/1.1\r\nHost: " + self + "\r\nAccept: application/json\r\n\r\n"),
      published);

  // The library's own requests carry no fields and go through as before.
  ASSERT_TRUE(serviceLocatorDeleteTreeAt("127.0.0.1", port, kServiceTree));
  // The extra parentheses keep the macro from splitting the map type at its commas.
  EXPECT_EQ(JsonList(port, "GET /?format=json HTTP/1.0\r\n\r\n"),
            (std::map<std::string, std::int64_t>{{kOtherEntry, 9090}}));
  EXPECT_NE(service.Log().find(" 403 refused: Origin field\n"), std::string::npos);
}

// The production entry points address port 3580. A private network namespace (where the
// kernel lets us make one) gives this test a loopback of its own to run them against.
TEST_F(ServiceLocatorEndToEnd, DefaultPortInsideAPrivateNetwork) {
  RUN_TEST_IN_PRIVATE_NETWORK();
  // A lookup that waited for a name server would take the resolver's whole timeout; made long
  // here, so that failing before it means not waiting at all, however busy the machine.
  constexpr int kResolverTimeoutSeconds = 30;
  const std::string resolverOptions =
      "timeout:" + std::to_string(kResolverTimeoutSeconds) + " attempts:1";
  ::setenv("RES_OPTIONS", resolverOptions.c_str(), 1);

  const std::string http = std::string(kServicePath) + "http";
  {
    ServicelocatordProcess service(std::vector<std::string>{});
    ASSERT_EQ(service.port(), kServiceLocatorPort);
    ASSERT_TRUE(serviceLocatorPublish("127.0.0.1", http.c_str(), 8080));
    EXPECT_EQ(Get(kServiceLocatorPort, http), PublishedValue(8080));
    ASSERT_TRUE(serviceLocatorDeleteTree(nullptr, kServiceTree));
    EXPECT_TRUE(StartsWith(Get(kServiceLocatorPort, http), "HTTP/1.0 404 "));
    // Name lookups cannot leave this namespace: an unknown host fails, and fast.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(serviceLocatorPublish("no-such-host.invalid", http.c_str(), 8080));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(kResolverTimeoutSeconds))
        << "the lookup fails without waiting for a name server";
  }
  // Nobody listening on 3580 any more: refused, and quickly.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(serviceLocatorPublish("127.0.0.1", http.c_str(), 8080));
  EXPECT_FALSE(serviceLocatorDeleteTree("127.0.0.1", kServiceTree));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kConnectLimitMs))
      << "a refusal ends each connect, not its limit";
}

}  // namespace
