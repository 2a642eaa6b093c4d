// Authentication and access control on a live server, driven by curl as users drive it:
// Basic and Digest against the config and file stores, Allow and Deny for clients bound to
// different loopback addresses, Require secure, and a pattern route that cannot be bypassed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "appweb/appweb.h"
#include "tests/integration/appweb/Curl.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/integration/appweb/TestPki.h"

namespace appweb::testing {
namespace {

// "secret" in each form: the digest ones for realm "example".
constexpr char kJoeMd5[] = "42c91379ef2afd89b7937690a38ad3c5";  // joe:example:secret
constexpr char kAnnMd5[] = "bbeb2e1f47da1ebb4d731487ba25ea6b";  // ann:example:secret
constexpr char kBobBcrypt[] = "$2b$05$ikVVBbTQZx4ZXWijCDITU.HCd3ABQc8/DQT91/09e730Ea9ydubpO";
constexpr char kCarlSha512[] =
    "$6$ym0tOO5BCqLLA5MM$0tKl1pmxjB/R9XewAnl6lrj/1wsqx4Tv84WRAvqGpD0/c3jcC0s1XQ5V2YNnWVlGJCUBTZa"
    "ChXWN8sOhvJcJi1";

class AuthenticationTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
    for (const char* folder : {"basic", "digest", "filebasic", "filedigest", "private", "tls"})
      WriteFile(std::string("docs/") + folder + "/a.txt", std::string("in ") + folder);
  }
  std::string Url(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // The access log's text once it holds `needle`, or what it holds after a generous wait.
  std::string WaitForLog(const std::string& path, const std::string& needle) {
    std::string text;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      std::ifstream in(path);
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (text.find(needle) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < giveUp);
    return text;
  }
};

TEST_F(AuthenticationTest, CurlGetsInWithTheRightCredentialsOnly) {
  WriteFile("users.txt", std::string("ann:") + kAnnMd5 + "\ncarl:" + kCarlSha512 + ":staff\n");
  const std::string log = dir_ + "/access.log";
  MaServer* server =
      StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\nAccessLog \"" + log +
                  "\" format=\"%u %U %>s\"\n"
                  "AuthRealm example\n"
                  "User joe " +
                  kJoeMd5 + " staff\nUser bob " + kBobBcrypt +
                  "\nRole staff read\n"
                  "<Route /basic/>\n  AuthType basic\n  Require ability read\n</Route>\n"
                  "<Route /digest/>\n  AuthType digest\n  Require valid-user\n</Route>\n"
                  "<Route /filebasic/>\n  AuthType basic\n  AuthUserFile \"" +
                  dir_ +
                  "/users.txt\"\n"
                  "  Require user carl ann\n</Route>\n"
                  "<Route /filedigest/>\n  AuthType digest\n  AuthStore file\n  AuthUserFile \"" +
                  dir_ + "/users.txt\"\n</Route>\n");
  int port = Port(server);
  ASSERT_GT(port, 0);
  struct Case {
    const char* options;
    const char* path;
    int status;
    const char* body;  // for 200
  };
  // The failures come from two other loopback addresses, so that none makes as many as an
  // address may before it is slowed down.
  const Case cases[] = {
      {"", "/basic/a.txt", 401, nullptr},
      {"--basic -u joe:secret", "/basic/a.txt", 200, "in basic"},
      {"--basic -u bob:secret", "/basic/a.txt", 403, nullptr},  // bcrypt, right, no ability
      {"--interface 127.0.0.3 --basic -u joe:wrong", "/basic/a.txt", 401, nullptr},
      {"--digest -u joe:secret", "/digest/a.txt", 200, "in digest"},
      {"--interface 127.0.0.4 --digest -u joe:wrong", "/digest/a.txt", 401, nullptr},
      {"--basic -u carl:secret", "/filebasic/a.txt", 200, "in filebasic"},  // SHA-512 crypt
      {"--basic -u ann:secret", "/filebasic/a.txt", 200, "in filebasic"},   // the MD5 form
      {"--interface 127.0.0.3 --basic -u carl:nope", "/filebasic/a.txt", 401, nullptr},
      // A user of the other store.
      {"--interface 127.0.0.3 --basic -u joe:secret", "/filebasic/a.txt", 401, nullptr},
      {"--digest -u ann:secret", "/filedigest/a.txt", 200, "in filedigest"},
      {"--interface 127.0.0.4 --digest -u ann:Secret", "/filedigest/a.txt", 401, nullptr},
      // A crypt form: Digest cannot check it.
      {"--interface 127.0.0.4 --digest -u carl:secret", "/filedigest/a.txt", 401, nullptr},
  };
  for (const Case& c : cases) {
    CurlResult result = Curl(std::string(c.options) + " " + Url(port, c.path));
    EXPECT_EQ(result.status, c.status) << c.options << " " << c.path << ": " << result.body;
    if (c.body) {
      EXPECT_EQ(result.body, c.body) << c.options;
    }
  }
  // A keep-alive client sends its header on every request: each is let in.
  CurlResult twice =
      Curl("--basic -u joe:secret " + Url(port, "/basic/a.txt") + " " + Url(port, "/basic/a.txt"));
  EXPECT_EQ(twice.body, "in basic\n1.1 200in basic") << twice.body;
  EXPECT_NE(WaitForLog(log, "joe /basic/a.txt 200").find("joe /basic/a.txt 200"),
            std::string::npos);
  EXPECT_NE(WaitForLog(log, "- /basic/a.txt 401").find("- /basic/a.txt 401"), std::string::npos);
  EXPECT_NE(Log().find("authentication failed for user \"joe\" from 127.0.0.3"), std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("wrong\""), std::string::npos) << "no password is logged";
}

TEST_F(AuthenticationTest, AllowAndDenyHoldForEachClientAddress) {
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\n"
                                 "<Route /private/>\n  Order Allow,Deny\n  Allow from 127.0.0.1\n"
                                 "</Route>\n"
                                 "<Route /tls/>\n  Deny from 127.0.0.2/32\n</Route>\n");
  int port = Port(server);
  ASSERT_GT(port, 0);
  struct Case {
    const char* from;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1", "/private/a.txt", 200}, {"127.0.0.2", "/private/a.txt", 403},
      {"127.0.0.1", "/tls/a.txt", 200},     {"127.0.0.2", "/tls/a.txt", 403},
      {"127.0.0.2", "/basic/a.txt", 200},
  };
  for (const Case& c : cases) {
    CurlResult result = Curl(std::string("--interface ") + c.from + " " + Url(port, c.path));
    EXPECT_EQ(result.status, c.status) << c.from << " " << c.path << ": " << result.body;
    if (c.status == 403) {
      EXPECT_EQ(result.body.find("in "), std::string::npos);
    }
  }
}

TEST_F(AuthenticationTest, RequireSecureSendsPlainRequestsToHttps) {
  TestPki pki = MakeTestPki(dir_);
  MaServer* server =
      StartServer("Listen 127.0.0.1:0\nListenSecure 127.0.0.1:0\nDocuments \"" + docs_ +
                  "\"\nSSLCertificateFile \"" + pki.serverChain + "\"\nSSLCertificateKeyFile \"" +
                  pki.serverKey + "\"\n<Route /tls/>\n  Require secure\n</Route>\n");
  int plain = Port(server, 0);
  int secure = Port(server, 1);
  ASSERT_GT(plain, 0);
  Reply reply = Get(plain, "/tls/a.txt?q=1&r=2", "127.0.0.1:" + std::to_string(plain));
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.Field("location"),
            "https://127.0.0.1:" + std::to_string(secure) + "/tls/a.txt?q=1&r=2");
  CurlResult followed =
      Curl("-L --cacert \"" + pki.caCert + "\" --resolve localhost:" + std::to_string(plain) +
           ":127.0.0.1 --resolve localhost:" + std::to_string(secure) +
           ":127.0.0.1 http://localhost:" + std::to_string(plain) + "/tls/a.txt");
  EXPECT_EQ(followed.status, 200) << followed.body;
  EXPECT_EQ(followed.body, "in tls");
  EXPECT_EQ(Get(plain, "/basic/a.txt").status, 200) << "other routes stay plain";
}

// A route that refuses everyone, with a pattern an adversarial path drives into the match
// bound: the request is refused, and never served by the default route that holds the file.
TEST_F(AuthenticationTest, APatternRouteThatGivesUpIsNotBypassed) {
  const std::string path = "/n/" + std::string(30, 'a') + "!";
  WriteFile("docs" + path, "the protected file");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\n<Route ^/n/(a+)+$>\n  Order Allow,Deny\n</Route>\n");
  int port = Port(server);
  ASSERT_GT(port, 0);
  EXPECT_EQ(Get(port, "/n/aaaa").status, 403);
  Reply refused = Get(port, path);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.find("protected"), std::string::npos);
  EXPECT_NE(Log().find("match given up"), std::string::npos) << Log();
}

}  // namespace
}  // namespace appweb::testing
