/*
 * Exercises the model of servers, hosts, routes and endpoints through direct calls, without
 * parsing a configuration file. The tests start from the fixture's runtime and its default server.
 * Lists hold plain pointers while shared owners decide how long an object lives, so taking a
 * server off its list does not free it at once: that waits for a safe point in the event loop, and
 * for its endpoints to be detached. The last test changes settings on one thread while others read
 * them.
 */
#include "appweb/model/internal/Appweb.h"

#include <atomic>
#include <thread>
#include <vector>

#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/runtime/internal/Runtime.h"
#include "tests/appweb/config/ConfigTestFixture.h"

namespace appweb::test {
namespace {

void nothing(void*, MprEvent*) {}

// Lets one main-queue event run, so that its safe point follows.
void passSafePoint() {
  // ASSERT_EQ returns from this helper alone; a failure here marks the test as failed but the
  // caller goes on.
  ASSERT_EQ(mprCreateEventOutside(nullptr, nothing, nullptr), 0);
  mprServiceEvents(0, 0);
}

TEST_F(ConfigTest, ServersHaveADefaultHostAndRouteAndTheFirstIsTheDefault) {
  EXPECT_EQ(appweb_->defaultServer, server_);
  EXPECT_STREQ(server_->name, "default");
  EXPECT_EQ(server_->appweb, appweb_);
  EXPECT_EQ(server_->http, appweb_->http);
  ASSERT_NE(server_->defaultHost, nullptr);
  ASSERT_EQ(mprGetListLength(server_->defaultHost->routes), 1);
  EXPECT_STREQ(defaultRoute()->pattern, "");
  EXPECT_EQ(httpGetRouteDir(defaultRoute()), nullptr);

  MaServer* second = maCreateServer(appweb_, "second");
  EXPECT_EQ(appweb_->defaultServer, server_);
  EXPECT_EQ(mprGetListLength(appweb_->servers), 2);
  EXPECT_EQ(maLookupServer(appweb_, "second"), second);
  EXPECT_EQ(maLookupServer(appweb_, "missing"), nullptr);
  EXPECT_EQ(maLookupServer(appweb_, nullptr), nullptr);
  maSetDefaultServer(appweb_, second);
  EXPECT_EQ(appweb_->defaultServer, second);

  EXPECT_EQ(maSetServerHome(second, "/srv"), 0);
  EXPECT_STREQ(second->home, "/srv");
  EXPECT_EQ(maSetServerHome(nullptr, "/srv"), MPR_ERR_BAD_ARGS);
  httpSetHostHome(second->defaultHost, "/h");
  EXPECT_STREQ(second->defaultHost->home, "/h");
  // One setter serves two readers, the C string and the documents() value. They must agree, also
  // after a null has cleared the directory.
  httpSetRouteDir(defaultRoute(), "/a/b");
  EXPECT_STREQ(httpGetRouteDir(defaultRoute()), "/a/b");
  EXPECT_EQ(*defaultRoute()->data->documents(), "/a/b");
  httpSetRouteDir(defaultRoute(), nullptr);
  EXPECT_EQ(defaultRoute()->data->documents(), nullptr);
  EXPECT_EQ(httpGetRouteDir(nullptr), nullptr);
}

TEST_F(ConfigTest, RemovedServersAreReclaimedAtTheNextSafePointWhileRequestsKeepWhatTheyUse) {
  MaServer* other = maCreateServer(appweb_, "other");
  ASSERT_EQ(maConfigureServer(other, nullptr, dir_.c_str(), "docs", "127.0.0.1", 9300), 0);
  HttpEndpoint* ep = item<HttpEndpoint>(other->endpoints, 0);
  // This shared owner plays the part of a request still using the endpoint.
  std::shared_ptr<HttpEndpoint> inFlight = ShareEndpoint(ep);
  std::shared_ptr<HttpRoute> route = ShareRoute(item<HttpRoute>(other->defaultHost->routes, 0));
  // A weak pointer shows when the host goes away without keeping it alive.
  std::weak_ptr<HttpHost> host = other->defaultHost->data->self;

  // Still listed: kept even without endpoints.
  mprRemoveItem(appweb_->servers, other);
  passSafePoint();
  // Reading the removed server is valid here because its remaining endpoint holds back the
  // reclaiming.
  EXPECT_EQ(mprGetListLength(other->endpoints), 1) << "endpoints left: not reclaimed";

  EXPECT_EQ(DetachEndpoint(ep), inFlight);
  EXPECT_EQ(DetachEndpoint(ep), nullptr);
  // The endpoint outlives its server through inFlight, so its pointer back must be cleared before
  // the server is freed.
  EXPECT_EQ(ep->data->server, nullptr);
  passSafePoint();
  EXPECT_EQ(appweb_->data->servers.size(), 1u) << "the server is freed";
  EXPECT_FALSE(host.expired()) << "the endpoint still serves its host";
  EXPECT_EQ(*route->data->documents(), path("docs"));
  // This drops the last owner of the endpoint and with it the host, so ep must not be used from
  // here on. The route has its own owner.
  inFlight.reset();
  EXPECT_TRUE(host.expired());
  EXPECT_EQ(*route->data->documents(), path("docs")) << "a request keeps its route";

  // A listed server with no endpoints stays.
  passSafePoint();
  EXPECT_EQ(maLookupServer(appweb_, "default"), server_);
}

TEST_F(ConfigTest, RouteDirectoryChangesAreRaceFreeForWorkers) {
  ASSERT_EQ(mprStart(), 0);
  HttpRoute* route = defaultRoute();
  httpSetRouteDir(route, "/start");
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // Each pass takes one value and tests that; two calls to documents() could return two
        // different directories.
        auto dir = route->data->documents();
        ASSERT_TRUE(dir && (dir->starts_with("/dir") || *dir == "/start"));
        ++reads;
      }
    });
  }
  // Keep changing the directory until the readers have overlapped with many changes.
  int changes = 0;
  while (changes < 2000 || reads.load() < 2000) {
    httpSetRouteDir(route, ("/dir" + std::to_string(changes++)).c_str());
  }
  done = true;
  for (auto& reader : readers) reader.join();
  // The counter is raised after use, so 2000 changes end with /dir1999.
  EXPECT_STREQ(httpGetRouteDir(route), ("/dir" + std::to_string(changes - 1)).c_str());

  // The body limit is shared by the host writer and the workers through atomic_ref.
  HttpLimits* limits = defaultRoute()->data->limits.get();
  std::thread writer([limits] {
    for (int64_t i = 0; i < 1000; ++i) std::atomic_ref<int64_t>(limits->receiveBodySize).store(i);
  });
  int64_t last = 0;
  while (last < 999) last = std::atomic_ref<int64_t>(limits->receiveBodySize).load();
  writer.join();
}

}  // namespace
}  // namespace appweb::test
