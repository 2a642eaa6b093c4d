// The authentication and access-control directives: what they build, how blocks inherit it,
// what they refuse, and the warning about Basic over plain HTTP.
#include <gtest/gtest.h>

#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "tests/appweb/config/ConfigTestFixture.h"

namespace appweb::test {
namespace {

// The tests give the same hash to ann and bob, although it was made from joe's name. That is
// enough here, because they look users up and ask what they may do, and check no password.
constexpr char kMd5[] = "4294515e4d50aa0431ce9741bf02ba16";  // joe:example:secret

class AuthDirectivesTest : public ConfigTest {
 protected:
  // This is a reference into the route's own data, not a copy, so it must not outlive the route.
  const auth::AuthPolicy& policy(HttpRoute* route) { return route->data->auth; }
  // Returns the whole log as one string, so that a test can count how often a message occurs. A
  // log that cannot be opened gives an empty string.
  std::string logText() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(AuthDirectivesTest, RoutesInheritAndExtendTheServersSettings) {
  // The file must exist before configure() runs, because AuthUserFile fails on a file it cannot
  // read.
  write("users.txt", std::string("ann:") + kMd5 + ":staff\n");
  ASSERT_EQ(configure(std::string("AuthType basic example\n") + "User joe " + kMd5 +
                      " staff\n"
                      "Role staff read write\n"
                      "Require role staff\n"
                      "Order Allow,Deny\n"
                      "Allow from 127.0.0.1 ::1 10.0.0.0/8\n"
                      "Deny from 10.0.0.7\n"
                      "<Route /files>\n"
                      "  AuthType digest\n"
                      "  AuthUserFile users.txt\n"
                      "  Require ability write\n"
                      "  User bob " +
                      kMd5 +
                      "\n"
                      "</Route>\n"
                      "<Route /open>\n  AuthType none\n  Order Deny,Allow\n</Route>\n"
                      "<Route /tls>\n  Require secure\n</Route>\n"),
            0)
      << errorLines().front();
  const auth::AuthPolicy& server = policy(defaultRoute());
  EXPECT_EQ(server.scheme, auth::AuthScheme::kBasic);
  EXPECT_EQ(server.realm, "example");
  EXPECT_EQ(server.store, auth::StoreKind::kConfig);
  ASSERT_TRUE(server.Users());
  EXPECT_TRUE(server.Users()->Find("joe"));
  EXPECT_FALSE(server.Users()->Find("bob")) << "a route's User stays in the route";
  EXPECT_EQ(server.require.kind, auth::Requirement::Kind::kRole);
  EXPECT_TRUE(server.access.Permits("10.1.2.3"));
  EXPECT_FALSE(server.access.Permits("10.0.0.7"));
  EXPECT_FALSE(server.access.Permits("192.0.2.1"));

  const auth::AuthPolicy& files = policy(route(server_->defaultHost, 1));
  EXPECT_EQ(files.scheme, auth::AuthScheme::kDigest);
  // The block's "AuthType digest" names no realm and takes the inherited one. With nothing to
  // inherit, a missing realm is an error, as the next test shows.
  EXPECT_EQ(files.realm, "example");
  EXPECT_EQ(files.store, auth::StoreKind::kFile);
  ASSERT_TRUE(files.Users());
  // AuthUserFile switches the lookup to the file, so ann is found through Users(). The User lines
  // stay in configUsers, where bob joins a copy of the server's joe.
  EXPECT_TRUE(files.Users()->Find("ann"));
  EXPECT_TRUE(files.configUsers->Find("bob"));
  EXPECT_TRUE(files.configUsers->Find("joe"));
  // The file gives ann the role staff, and the inherited Role line gives staff the ability write
  // that this block requires.
  EXPECT_TRUE(files.Admits("ann", *files.Users()->Find("ann"))) << "staff grants write";

  const auth::AuthPolicy& open = policy(route(server_->defaultHost, 2));
  EXPECT_FALSE(open.Authenticates());
  EXPECT_TRUE(open.access.Permits("192.0.2.1")) << "Deny,Allow lets in whom no Deny names";
  EXPECT_EQ(open.access.deny.size(), 1u) << "the lists are inherited";
  EXPECT_TRUE(policy(route(server_->defaultHost, 3)).requireSecure);
}

TEST_F(AuthDirectivesTest, BadLinesFailNamingTheProblem) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // The two-line cases put a valid AuthType first, since a Require of users would otherwise fail
  // for the missing AuthType and not reach the check meant here.
  const Case cases[] = {
      {"AuthType ntlm x", "unknown scheme"},
      {"AuthType basic", "a realm is needed"},
      {"AuthType basic a b", "expected basic|digest|none"},
      {"AuthStore pam", "unknown store"},
      {"User joe", "expected NAME PASSWORD-HASH"},
      {"User joe secret", "in no known form"},
      {"User jo:e 4294515e4d50aa0431ce9741bf02ba16", "bad user name"},
      {"Require valid-user", "needs an AuthType before it"},
      {"AuthType basic r\nRequire user", "needs at least one name"},
      {"AuthType basic r\nRequire anybody", "unknown requirement"},
      {"Require secure now", "takes no names"},
      {"Order Allow", "expected Allow,Deny or Deny,Allow"},
      {"Allow 127.0.0.1", "expected from"},
      {"Allow to 127.0.0.1", "expected \"from\""},
      {"Allow from", "expected from"},
      {"Deny from 10.0.0.0/40", "bad address"},
      {"AuthUserFile missing.txt", "cannot read"},
  };
  for (const Case& c : cases) {
    // Emptying the log leaves just this case's error in it. The server is not rebuilt between
    // cases, so a failed parse must leave no setting behind that changes the next result.
    std::ofstream(log_, std::ios::trunc).close();
    EXPECT_LT(configure(c.text + "\n"), 0) << c.text;
    auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("main.conf"), std::string::npos) << errors[0];
  }
}

TEST_F(AuthDirectivesTest, BasicOverPlainHttpIsWarnedAboutOncePerAuthType) {
  ASSERT_EQ(configure("Listen 127.0.0.1:0\nListen 127.0.0.1:0\n"
                      "<Route /a>\n  AuthType basic r\n  <Route /a/b>\n  </Route>\n</Route>\n"
                      "<Route /b>\n  AuthType basic r\n  Require secure\n</Route>\n"
                      "<Route /c>\n  AuthType digest r\n</Route>\n"),
            0);
  std::string log = logText();
  const std::string warning =
      "at " + path("main.conf") + ":4: Basic authentication is reachable over plain HTTP";
  size_t first = log.find(warning);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "one warning per line: " << log;
  EXPECT_EQ(log.find("main.conf:9"), std::string::npos) << log;
  EXPECT_EQ(log.find("main.conf:13"), std::string::npos) << log;
}

}  // namespace
}  // namespace appweb::test
