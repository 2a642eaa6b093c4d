/*
 * Runs AccessLog directives through the configuration parser and checks which log each route ends
 * up with and what reaches the file. Tests configure a server from a snippet, take the log from a
 * route, write entries to it and read the file back. Entries are queued, so a flush or the
 * runtime's end must come before the file is read. Further tests cover failed parses, which must
 * leave nothing behind, and a second server that joins a file already open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/runtime/internal/AccessLog.h"
#include "tests/appweb/config/ConfigTestFixture.h"
#include "tests/appweb/runtime/LogTesting.h"

namespace appweb::test {
namespace {

// Gives null for a missing route as well as for one without a log. The pointer is borrowed from
// the route, and comparing it shows whether two routes share one log.
AccessLog* logOf(HttpRoute* route) {
  return route ? route->data->accessLog.get() : nullptr;
}

// The first entry is skipped, so this is the first host added by a VirtualHost block, or null when
// there is none.
HttpHost* virtualHost(MaServer* server) {
  return server->data->hosts.size() > 1 ? server->data->hosts[1].get() : nullptr;
}

using AccessLogConfigTest = ConfigTest;

TEST_F(AccessLogConfigTest, ServerHostAndRouteScopesAreInheritedByInnerBlocks) {
  // The logs folder must exist before the parse, as the directive creates no folders: a path in a
  // missing one fails with "cannot open".
  write("logs/.keep", "");
  ASSERT_EQ(configure("AccessLog logs/access.log\n"
                      "<Route /api/>\n</Route>\n"
                      "<Route /own/>\n  AccessLog logs/own.log format=\"%U\"\n"
                      "  <Route /own/inner/>\n  </Route>\n</Route>\n"
                      "<VirtualHost *:80>\n  AccessLog logs/host.log\n"
                      "  <Route /v/>\n  </Route>\n</VirtualHost>\n"),
            0)
      << errorLines().front();
  HttpHost* host = server_->defaultHost;
  AccessLog* server = logOf(route(host, 0));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->path(), path("logs/access.log"));
  EXPECT_TRUE(server->IsOpen());
  // The /api/ block names no log and must hold the very same object as the server, not a second
  // one for the same path.
  EXPECT_EQ(logOf(route(host, 1)), server);
  AccessLog* own = logOf(route(host, 2));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->path(), path("logs/own.log"));
  EXPECT_EQ(logOf(route(host, 3)), own);
  HttpHost* vhost = virtualHost(server_);
  ASSERT_NE(vhost, nullptr);
  AccessLog* hostLog = logOf(route(vhost, 0));
  ASSERT_NE(hostLog, nullptr);
  EXPECT_EQ(hostLog->path(), path("logs/host.log"));
  // The host starts from a copy of the server's routes, which keep their own logs.
  EXPECT_EQ(logOf(route(vhost, 1)), server);
  // The host's own /v/ block comes after the copied routes, hence the last index. It inherits the
  // host's log, not the server's.
  EXPECT_EQ(logOf(route(vhost, mprGetListLength(vhost->routes) - 1)), hostLog);

  LogAccess(own, exchange("/own/x?q"));
  LogAccess(server, exchange("/"));
  mprDestroy(0);  // the runtime's end writes what is queued and closes the files
  // %U leaves out the query, so "/own/x?q" is logged as "/own/x".
  EXPECT_EQ(readLines(path("logs/own.log")), std::vector<std::string>{"/own/x"});
  auto lines = readLines(path("logs/access.log"));
  // One line only: the request logged to the inner block's file must not appear in the server's as
  // well.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" \"GET / HTTP/1.1\" 200 12 \"-\" \"-\""), std::string::npos) << lines[0];
  EXPECT_EQ(descriptorsOf(path("logs/access.log")), 0);
}

TEST_F(AccessLogConfigTest, OptionsAndQuotedFormats) {
  std::ofstream(path("kept.log")) << "old\n";
  std::ofstream(path("fresh.log")) << "old\n";
  // The first format escapes its inner quotes, while the second is in single quotes and needs no
  // escapes. ANEW shows that option names match in any case.
  ASSERT_EQ(configure("<Route /a/>\n"
                      "  AccessLog kept.log size=1K backup=3 append format=\"%m \\\"%U\\\" %>s\"\n"
                      "</Route>\n"
                      "<Route /b/>\n  AccessLog fresh.log ANEW format='%U \"%{User-Agent}i\"'\n"
                      "</Route>\n"),
            0)
      << errorLines().front();
  AccessLog* kept = logOf(route(server_->defaultHost, 1));
  AccessLog* fresh = logOf(route(server_->defaultHost, 2));
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(logOf(defaultRoute()), nullptr) << "an inner block's log stays inside it";
  LogAccess(kept, exchange("/a/1"));
  LogAccess(fresh, exchange("/b/1"));
  kept->flush();
  fresh->flush();
  // With append the old line stays in front; with anew it is gone. A header the request did not
  // send is written as "-".
  EXPECT_EQ(readLines(path("kept.log")), (std::vector<std::string>{"old", "GET \"/a/1\" 200"}));
  EXPECT_EQ(readLines(path("fresh.log")), (std::vector<std::string>{"/b/1 \"-\""}));
}

TEST_F(AccessLogConfigTest, AFailedParseOpensNoAccessLog) {
  // The first line is valid and the second is not. Log files are opened only once the whole text
  // has parsed, so never.log must not even be created.
  EXPECT_LT(configure("AccessLog never.log anew\nBogus\n"), 0);
  EXPECT_FALSE(fs::exists(path("never.log")));
  EXPECT_EQ(logOf(defaultRoute()), nullptr);
}

TEST_F(AccessLogConfigTest, AReloadedServerJoinsTheOpenFileWithoutTruncatingIt) {
  ASSERT_EQ(configure("AccessLog shared.log format=\"old %U\"\n"), 0);
  LogAccess(logOf(defaultRoute()), exchange("/1"));
  // A reload configures a new server from the file while the old one still serves.
  MaServer* next = maCreateServer(appweb_, "next");
  ASSERT_NE(next, nullptr);
  write("next.conf", "AccessLog shared.log anew format=\"new %U\"\n");
  ASSERT_EQ(maConfigureServer(next, path("next.conf").c_str(), dir_.c_str(), nullptr, nullptr, 0),
            0);
  AccessLog* fresh = logOf(route(next->defaultHost, 0));
  ASSERT_NE(fresh, nullptr);
  // One descriptor for the path means that the new server joined the open file instead of opening
  // it again.
  EXPECT_EQ(descriptorsOf(path("shared.log")), 1);
  LogAccess(fresh, exchange("/2"));
  fresh->flush();
  // Although the new directive says anew, "old /1" survives, since truncating would lose what the
  // serving log wrote. Each log keeps its own format, and flushing the new one also brings out the
  // entry queued earlier through the old one, in order.
  EXPECT_EQ(readLines(path("shared.log")), (std::vector<std::string>{"old /1", "new /2"}));
}

// A snippet that must fail, with the code configure returns, the line at fault counted from 1
// within the snippet, and a part of the message expected.
struct BadAccessLog {
  std::string config;
  int code;
  int line;  // of the snippet
  std::string reason;
};

const BadAccessLog kBadCases[] = {
    {"AccessLog\n", MPR_ERR_BAD_SYNTAX, 1, "expected a path"},
    {"AccessLog a.log rotate\n", MPR_ERR_BAD_SYNTAX, 1, "unknown option \"rotate\""},
    {"AccessLog a.log format\n", MPR_ERR_BAD_SYNTAX, 1, "unknown option \"format\""},
    {"AccessLog a.log size=big\n", MPR_ERR_BAD_VALUE, 1, "bad size"},
    {"AccessLog a.log backup=101\n", MPR_ERR_BAD_VALUE, 1, "backup must be 0-100"},
    {"AccessLog a.log append anew\n", MPR_ERR_BAD_SYNTAX, 1, "exclude each other"},
    {"AccessLog a.log format=\"%h %Q\"\n", MPR_ERR_BAD_VALUE, 1, "unknown format code %Q"},
    {"AccessLog a.log format=\"%{Referer}\"\n", MPR_ERR_BAD_VALUE, 1, "must name a header"},
    {"AccessLog a.log format=\"\"\n", MPR_ERR_BAD_VALUE, 1, "the format is empty"},
    {"AccessLog a.log format=\"%h\n", MPR_ERR_BAD_SYNTAX, 1, "a quote is not closed"},
    {"Listen 9001\nAccessLog no/such/dir/a.log\n", MPR_ERR_CANT_OPEN, 2, "cannot open"},
    {"<Route /x/>\n  AccessLog no/dir/b.log\n</Route>\n", MPR_ERR_CANT_OPEN, 2, "cannot open"},
    {"<VirtualHost *:80>\n</VirtualHost>\nAccessLog dir.log\n", MPR_ERR_CANT_OPEN, 3,
     "Is a directory"},
};

TEST_F(AccessLogConfigTest, BadDirectivesFailWithTheirLineAndApplyNothing) {
  for (const BadAccessLog& c : kBadCases) {
    SCOPED_TRACE(c.config);
    // Each case needs a fresh server and an empty error log, so the fixture is taken down and set
    // up again by hand. The framework's own calls still enclose the whole loop.
    TearDown();
    SetUp();
    fs::create_directories(path("dir.log"));
    // The ErrorLog line must not take effect: the error reaches the log the parse started with.
    EXPECT_EQ(configure("ErrorLog stdout level=5\n" + c.config), c.code);
    auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u);
    std::string where = "main.conf\" at line " + std::to_string(c.line + 1);
    EXPECT_NE(errors[0].find(where), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("directive \"AccessLog\""), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_EQ(logOf(defaultRoute()), nullptr);
    // One case has a valid Listen before the bad line, and it must not leave an endpoint behind.
    EXPECT_EQ(mprGetListLength(server_->endpoints), 0);
    EXPECT_STREQ(mprGetLogFile()->path, log_.c_str());
  }
}

}  // namespace
}  // namespace appweb::test
