/*
 * Checks where the pipeline sends a client: by configured redirects, by rules that demand HTTPS,
 * and by refusing a host whose TLS context differs from the one the handshake chose. The fixture
 * shares hosts between a plain and a secure endpoint, and Run takes the endpoint and the TLS
 * server name as arguments, so one exchange can play either side without a real connection.
 * Location reads the target back from the serialized head.
 */
#include "appweb/http/internal/pipeline/SecureRedirect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "appweb/http/internal/pipeline/Pipeline.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// A plain and a secure endpoint. "main" (unnamed, the default) is on both; "sec.test" is
// HTTPS-only and on both; "plain.test" is HTTPS-only but has no secure endpoint; "a.test" has a
// TLS context of its own on the secure endpoint.
class RedirectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/appweb_redirects_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::ofstream(root_ + "/a.txt") << "hello";
    auto limits = std::make_shared<HttpLimits>();
    auto http = std::make_shared<Http>();
    plain_ = MakeEndpoint(http, "127.0.0.1", 8080, limits, nullptr);
    // The TLS settings in the last argument are what sets this endpoint apart from the plain one.
    secure_ = MakeEndpoint(http, "127.0.0.1", 8443, limits, std::make_shared<MprSsl>());

    // Added first on both endpoints, so it answers for names that no other host has, such as "h"
    // or "h.test".
    auto main = Host("main", {});
    auto& redirects = DefaultRoute(main.get())->data->redirects;
    redirects.push_back({302, "/old", "/new"});
    // ${request:uri} already holds path and query, so nothing more is appended: /full/x?y=1
    // appears once in the result. The port comes from the Host field, here 8080.
    redirects.push_back({301, "/full", "https://${request:host}:${request:port}${request:uri}"});
    redirects.push_back({302, "/scheme", "${request:scheme}://${request:host}/s"});
    // An unknown variable is left in the target as written.
    redirects.push_back({302, "/raw", "/${request:nope}"});
    AddHost(plain_.get(), main);
    AddHost(secure_.get(), main);

    auto canonical = Host("canonical", {"alias.test"});
    canonical->data->canonicalName = "www.canon.test";
    DefaultRoute(canonical.get())->data->redirects.push_back({302, "/c", "//${request:host}/c"});
    // On the plain endpoint this rule wins over the /c redirect above: /c/d?e goes to https on
    // port 8443, still under the canonical name.
    canonical->data->secureOnly = true;
    AddHost(plain_.get(), canonical);
    AddHost(secure_.get(), canonical);
    canonical->data->secureEndpoint = secure_;

    auto secure = Host("sec", {"sec.test"});
    secure->data->secureOnly = true;
    secure->data->secureEndpoint = secure_;
    AddHost(plain_.get(), secure);
    AddHost(secure_.get(), secure);

    auto route = Host("route", {"route.test"});
    auto only = CopyRoute(*DefaultRoute(route.get()), "/private/");
    // Only the copy for /private/ demands HTTPS; the host's default route still serves /a.txt over
    // plain HTTP.
    only->data->secureOnly = true;
    AddRoute(route.get(), only);
    route->data->secureEndpoint = secure_;
    AddHost(plain_.get(), route);

    auto nowhere = Host("nowhere", {"plain.test"});
    // Without a secure endpoint there is no address to redirect to, so the answer is 403.
    nowhere->data->secureOnly = true;
    AddHost(plain_.get(), nowhere);

    auto own = Host("own", {"a.test", "*.wild.test"});
    own->data->tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls);
    AddHost(secure_.get(), own);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Gives each host the same folder, so /a.txt exists on all of them. An empty list of names makes
  // a host that only the default can reach.
  std::shared_ptr<HttpHost> Host(const char* name, std::vector<std::string> names) {
    auto host = MakeHost(name, std::make_shared<HttpLimits>());
    host->data->names = std::move(names);
    httpSetRouteDir(DefaultRoute(host.get()), root_.c_str());
    return host;
  }

  // Only the endpoint's address is stored, so the endpoint must outlive the use of x_. An empty
  // serverName stands for a client that sent none.
  Exchange& Run(const HttpEndpoint& endpoint, const std::string& method, const std::string& target,
                const std::string& host, std::string_view serverName = {}) {
    x_.endpoint = &endpoint;
    x_.serverName = serverName;
    x_.request.Reset();
    x_.request.method = method;
    x_.request.target = target;
    x_.request.host = host;
    x_.request.hostFields = 1;
    RunPipeline(x_);
    return x_;
  }
  std::string Location() const {
    std::string head;
    x_.response.Serialize(false, head);
    size_t at = head.find("\r\nLocation: ");
    if (at == std::string::npos) return "";
    // Skips the 12 characters of the line break, the field name, the colon and the space.
    at += 12;
    return head.substr(at, head.find("\r\n", at) - at);
  }

  std::string root_;
  std::shared_ptr<HttpEndpoint> plain_;
  std::shared_ptr<HttpEndpoint> secure_;
  Exchange x_;
};

TEST_F(RedirectsTest, RedirectsKeepThePathAndQueryAndFillTheRequestVariables) {
  struct Case {
    bool secure;
    const char* method;
    const char* target;
    const char* host;
    int status;
    const char* location;
  };
  // A redirect matches whole path segments: /old covers /old/a/b but not /older. What follows the
  // match is appended with the query, still encoded as it was sent. An HTTPS redirect replaces the
  // port of the Host field by 8443, and an absolute target without a path gets a slash. POST gets
  // 308 because a client may turn it into GET after 301.
  const Case cases[] = {
      {false, "GET", "/old/a/b?q=1&r=2", "h", 302, "/new/a/b?q=1&r=2"},
      {false, "GET", "/old?q=1", "h", 302, "/new?q=1"},
      {false, "GET", "/old/caf%C3%A9", "h", 302, "/new/caf%C3%A9"},
      {false, "GET", "/older", "h", 404, ""},
      {false, "GET", "/full/x?y=1", "h.test:8080", 301, "https://h.test:8080/full/x?y=1"},
      {false, "GET", "/full/x?y=1", "[::1]:8080", 301, "https://[::1]:8080/full/x?y=1"},
      {true, "GET", "/scheme/x?q", "h.test", 302, "https://h.test/s/x?q"},
      {false, "GET", "/scheme", "h.test", 302, "http://h.test/s"},
      {false, "GET", "/raw/a", "h", 302, "/${request:nope}/a"},
      // CanonicalName stands for the request's host, here and in Redirect secure.
      {true, "GET", "/c/d", "alias.test", 302, "//www.canon.test/c/d"},
      {false, "GET", "/c/d?e", "alias.test", 301, "https://www.canon.test:8443/c/d?e"},
      // Redirect secure: the same URL over HTTPS, the method kept for anything but GET/HEAD.
      {false, "GET", "/a.txt?q=1&r=2", "sec.test", 301, "https://sec.test:8443/a.txt?q=1&r=2"},
      {false, "HEAD", "/x%20y", "sec.test:8080", 301, "https://sec.test:8443/x%20y"},
      {false, "POST", "/form", "sec.test", 308, "https://sec.test:8443/form"},
      {false, "GET", "http://sec.test/p?q=2", "x", 301, "https://sec.test:8443/p?q=2"},
      {false, "GET", "http://sec.test?q=3", "x", 301, "https://sec.test:8443/?q=3"},
      {true, "GET", "/a.txt", "sec.test", 200, ""},
      {false, "GET", "/a.txt", "route.test", 200, ""},
      {false, "GET", "/private/a?b", "route.test", 301, "https://route.test:8443/private/a?b"},
      {false, "GET", "/a.txt", "plain.test", 403, ""},
  };
  for (const Case& c : cases) {
    Exchange& x = Run(c.secure ? *secure_ : *plain_, c.method, c.target, c.host);
    EXPECT_EQ(x.response.status, c.status) << c.method << " " << c.target << " " << c.host;
    EXPECT_EQ(Location(), c.location) << c.method << " " << c.target << " " << c.host;
  }
}

TEST_F(RedirectsTest, AHostServedWithAnotherTlsContextThanTheHandshakeChoseIsMisdirected) {
  struct Case {
    const char* serverName;
    const char* host;
    int status;
  };
  // What counts is the TLS context, not the name: x.wild.test and a.test belong to one host and go
  // together, and unknown.test shares the default context with sec.test. Case and port are
  // ignored. The name x.y.wild.test gives 421 even on both sides, so the handshake and the host
  // lookup do not settle on the same context for it.
  const Case cases[] = {
      {"", "main.test", 200},
      {"", "a.test", 421},
      {"a.test", "a.test", 200},
      {"A.Test", "a.TEST:8443", 200},
      {"a.test", "main.test", 421},
      {"a.test", "sec.test", 421},
      {"x.wild.test", "a.test", 200},
      {"x.y.wild.test", "x.y.wild.test", 421},
      {"unknown.test", "sec.test", 200},
  };
  for (const Case& c : cases) {
    Exchange& x = Run(*secure_, "GET", "/a.txt", c.host, c.serverName);
    EXPECT_EQ(x.response.status, c.status) << c.serverName << " " << c.host;
  }
  // Over plain HTTP no handshake chose anything.
  EXPECT_EQ(Run(*plain_, "GET", "/a.txt", "sec.test").response.status, 301);
}

}  // namespace
}  // namespace appweb::http
