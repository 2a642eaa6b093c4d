/*
 * Parses whole configurations and checks which host answers on which endpoint, and what is logged
 * about doubtful VirtualHost lines. One test looks hosts up in an endpoint's host table and tells
 * them apart by their documents folder; the other reads the warnings back from the log. Both
 * helpers depend on configure having run first.
 */
#include "appweb/config/internal/Bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/HostTable.h"
#include "tests/appweb/config/ConfigTestFixture.h"

namespace appweb::test {
namespace {

class VirtualHostsTest : public ConfigTest {
 protected:
  // The documents folder (relative to the scratch folder) of the host a request with `host`
  // reaches on endpoint `index`.
  std::string Served(int index, std::string_view host) {
    // HostPart drops the port before the lookup, so B.TEST:9002 finds b.test; kAnyDepth lets
    // *.wild.test match x.y.wild.test as well as a.wild.test.
    const HttpHost* chosen =
        HostTableOf(*endpoint(index)).Find(HostPart(host), HostTable::Wildcards::kAnyDepth);
    if (!chosen) return "(none)";
    std::string dir = chosen->data->routes.front()->dir;
    // The last path component identifies the host; a dir without a slash comes back whole, since
    // npos + 1 wraps to 0.
    return dir.substr(dir.rfind('/') + 1);
  }

  // The warnings about <VirtualHost> lines.
  std::vector<std::string> WarningLines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Both marks are required, so warnings about other directives and lines of other levels stay
      // out of the count.
      if (line.find(" warn ") != std::string::npos &&
          line.find("\"<VirtualHost\"") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }
};

TEST_F(VirtualHostsTest, AHostServesOnlyOnTheEndpointsItsLineNames) {
  // Endpoint indexes follow the order of the Listen lines. [0::1] and [::1] are the same address,
  // so the v6 host lands on endpoint 2; *:9002 reaches endpoint 1 alone, because no other endpoint
  // has that port.
  ASSERT_EQ(configure("Documents main\n"
                      "Listen 127.0.0.1:9001\n"  // 0
                      "Listen 127.0.0.1:9002\n"  // 1
                      "Listen [::1]:9001\n"      // 2
                      "Listen 9003\n"            // 3
                      "<VirtualHost *:9002 b.test>\n  Documents b\n</VirtualHost>\n"
                      "<VirtualHost [0::1]:9001>\n  ServerName v6.test\n  Documents v6\n"
                      "</VirtualHost>\n"
                      "<VirtualHost *>\n  ServerName all.test\n  Documents all\n</VirtualHost>\n"
                      "<VirtualHost 127.0.0.1:9001 *.wild.test>\n  Documents wild\n"
                      "</VirtualHost>\n"
                      "<VirtualHost site.test:9003>\n  Documents site\n</VirtualHost>\n"
                      "<VirtualHost 127.0.0.1:9002>\n  Documents byaddress\n</VirtualHost>\n"),
            0);
  struct Case {
    int endpoint;
    const char* host;
    const char* served;
  };
  const Case cases[] = {
      {0, "b.test", "main"},
      {1, "b.test", "b"},
      {1, "B.TEST:9002", "b"},
      {2, "b.test", "main"},
      {3, "b.test", "main"},
      {2, "v6.test", "v6"},
      {2, "V6.test:9001", "v6"},
      {0, "v6.test", "main"},
      {0, "all.test", "all"},
      {1, "all.test", "all"},
      {2, "all.test", "all"},
      {3, "all.test", "all"},
      {0, "a.wild.test", "wild"},
      {0, "x.y.wild.test", "wild"},
      {1, "a.wild.test", "main"},
      {3, "site.test:9003", "site"},
      {0, "site.test", "main"},
      {2, "[::1]:9001", "main"},
      {2, "unknown.test", "main"},
      {0, "", "main"},
      // The server's own host has no names: it stays each endpoint's default.
      {1, "unknown.test", "main"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Served(c.endpoint, c.host), c.served) << c.endpoint << " " << c.host;
  }
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(WarningLines().empty()) << WarningLines().front();
}

TEST_F(VirtualHostsTest, TheCheckWarnsOfAddressesNobodyOpensAndOfNamesClaimedTwice) {
  ASSERT_EQ(configure("Listen 127.0.0.1:9001\n"
                      "<VirtualHost *:9999 lost.test>\n</VirtualHost>\n"
                      "<VirtualHost *:9001>\n  ServerName dup.test\n</VirtualHost>\n"
                      "<VirtualHost 127.0.0.1:9001 DUP.test>\n</VirtualHost>\n"),
            0);
  auto warnings = WarningLines();
  ASSERT_EQ(warnings.size(), 2u) << (warnings.empty() ? "" : warnings.front());
  std::string file = path("main.conf");
  EXPECT_NE(warnings[0].find("\"" + file +
                             "\" at line 2, directive \"<VirtualHost\": no Listen "
                             "or ListenSecure opens *:9999"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("at line 7, directive \"<VirtualHost\": the name \"dup.test\" on "
                             "127.0.0.1:9001 belongs to the host at " +
                             file + ":4"),
            std::string::npos)
      << warnings[1];
}

}  // namespace
}  // namespace appweb::test
