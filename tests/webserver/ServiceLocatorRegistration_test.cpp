/*
 * Checks what a started web server tells the Service Locator when it is registered and
 * unregistered, and what it logs about it. A fake locator gives canned answers and records the
 * requests, which tests decode and compare with the expected publish or delete request. The fake's
 * port has to be set before the server talks to the locator. That port setting is process-wide, so
 * the fixture puts the usual one back after each test.
 */
#include "webserver/internal/ServiceLocatorRegistration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "servicelocator/ServiceLocator.h"
#include "tests/webserver/support/WebServerTestSupport.h"
#include "webserver/internal/KDAppwebInterface.h"

namespace vx::webserver::internal {
namespace {

using vx::webserver::testing::FakeServiceLocator;
using vx::webserver::testing::MakeSelfSignedCertificate;
using vx::webserver::testing::ReadFile;
using vx::webserver::testing::TempDir;
using vx::webserver::testing::UnusedPort;
using vx::webserver::testing::WriteFile;

// Answers for the fake locator, handed out in list order. A list with a single answer serves
// several requests, as the test with three endpoints shows.
constexpr char kOk[] = "HTTP/1.0 200 OK\r\n\r\n";
constexpr char kRefused[] = "HTTP/1.0 500 Nope\r\n\r\n";

// The last Release also ends the shared runtime, which a plain delete would leave running for the
// next test.
struct ReleaseServer {
  void operator()(IWebServer* server) const { server->Release(); }
};
using ServerPtr = std::unique_ptr<IWebServer, ReleaseServer>;

// Undoes the client's %XX escaping.
std::string Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign: "%41b" becomes "Ab", while a trailing
    // "%4" is copied as it stands. Two characters that are no hex number make stoi throw.
    if (text[i] == '%' && i + 2 < text.size()) {
      plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Counts occurrences of `needle` in `text`.
int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  // The search resumes one character further, so overlapping matches count too: "aa" occurs twice
  // in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class ServiceLocatorRegistrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One certificate serves the whole suite, so the key is generated once and not per test.
    certificate_ = new TempDir();
    ASSERT_TRUE(MakeSelfSignedCertificate(*certificate_ / "cert.pem", *certificate_ / "key.pem"));
  }
  static void TearDownTestSuite() { delete certificate_; }
  // Runs even when an ASSERT ended the test early, so the port of a fake that is gone does not
  // leak into the next test.
  void TearDown() override { serviceLocatorSetPortForTests(kServiceLocatorPort); }

  // endpoints: 'h' for an HTTP endpoint, 's' for an HTTPS one, each on a free port.
  std::string Config(const std::string& name, const std::string& endpoints) {
    std::string text = "ErrorLog \"" + log_ + "\" level=3\n";
    if (!name.empty()) text += "VX.ServerName \"" + name + "\"\n";
    for (char kind : endpoints) {
      uint16_t port = UnusedPort();
      // Ports are noted in the order of the letters and across calls: with "hhs", ports_[0] and
      // ports_[1] are HTTP and ports_[2] is HTTPS. A test that calls this repeatedly must clear
      // the list or count on.
      ports_.push_back(port);
      text += (kind == 's' ? "ListenSecure 127.0.0.1:" : "Listen 127.0.0.1:") +
              std::to_string(port) + "\n";
    }
    if (endpoints.find('s') != std::string::npos) {
      text += "SSLCertificateFile \"" + (*certificate_ / "cert.pem") + "\"\n";
      text += "SSLCertificateKeyFile \"" + (*certificate_ / "key.pem") + "\"\n";
    }
    // Each call overwrites the same file, so a configuration is good for one start at a time. The
    // log file is shared as well and is not renamed between servers.
    std::string path = dir_ / "server.conf";
    WriteFile(path, text);
    return path;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // start the caller gets an object that is not running.
  ServerPtr Started(const std::string& name, const std::string& endpoints) {
    ServerPtr server(new KDAppwebInterface());
    EXPECT_EQ(server->Start(dir_.path().c_str(), Config(name, endpoints).c_str(), 0), 0);
    return server;
  }

  std::string Log() const { return ReadFile(log_); }

  // The decoded request that publishes `port` under the application server's `key`.
  static std::string PublishLine(const std::string& key, uint16_t port) {
    // The length covers the line end: port 8080 gives "Mapping=8080" and two more characters, so
    // Content-Length is 14.
    std::string body = "Mapping=" + std::to_string(port) + "\r\n";
    // The published value is itself a complete HTTP response. The " HTTP/1.0" at the very end
    // belongs to the outer request line instead.
    return "GET publish?Vextron/Web Servers/VX Application Web Server/" + key +
           "=HTTP/1.0 200 OK\r\nServer: Service Locator\r\nPragma: no-cache\r\nConnection: "
           "Close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: text/html\r\n\r\n" + body + " HTTP/1.0";
  }

  static TempDir* certificate_;
  TempDir dir_;
  // Must stay below `dir_`: members are initialised in order of declaration, and this one uses the
  // folder.
  std::string log_ = dir_ / "server.log";
  std::vector<uint16_t> ports_;
};

TempDir* ServiceLocatorRegistrationTest::certificate_ = nullptr;

// The second HTTP endpoint gets no request, just a log line with its port, so three endpoints lead
// to two requests.
TEST_F(ServiceLocatorRegistrationTest, PublishesTheFirstPortOfEachKindAndWarnsAboutExtras) {
  FakeServiceLocator locator({kOk});
  serviceLocatorSetPortForTests(locator.port());
  ServerPtr server = Started("VX Application Web Server", "hhs");
  server->RegisterWithServiceLocator();
  std::vector<std::string> requests = locator.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Unescape(requests[0]), PublishLine("http", ports_[0]));
  EXPECT_EQ(Unescape(requests[1]), PublishLine("https", ports_[2]));
  std::string log = Log();
  EXPECT_NE(log.find("Extra HTTP endpoint running on port " + std::to_string(ports_[1]) +
                     "; it will not be registered with the Service Locator"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Published http service on port " + std::to_string(ports_[0])),
            std::string::npos);
  EXPECT_NE(log.find("Published https service on port " + std::to_string(ports_[2])),
            std::string::npos);
}

TEST_F(ServiceLocatorRegistrationTest, PublishesOnlyTheKindsPresent) {
  struct Case {
    std::string endpoints;
    std::vector<std::string> keys;
  };
  for (const Case& c : {Case{"s", {"https"}}, Case{"h", {"http"}}, Case{"ss", {"https"}}}) {
    SCOPED_TRACE(c.endpoints);
    // Makes ports_[0] the first port of this round. For "ss" that is the one port expected to be
    // published.
    ports_.clear();
    FakeServiceLocator locator({kOk});
    serviceLocatorSetPortForTests(locator.port());
    ServerPtr server = Started("VX Application Web Server", c.endpoints);
    server->RegisterWithServiceLocator();
    std::vector<std::string> requests = locator.Requests();
    ASSERT_EQ(requests.size(), c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(Unescape(requests[i]), PublishLine(c.keys[i], ports_[0]));
    }
  }
}

TEST_F(ServiceLocatorRegistrationTest, FailedHttpPublishStillTriesHttps) {
  // HTTP is published before HTTPS, so the refusal meets the HTTP request and the second answer
  // the HTTPS one.
  FakeServiceLocator locator({kRefused, kOk});
  serviceLocatorSetPortForTests(locator.port());
  ServerPtr server = Started("VX Application Web Server", "hs");
  server->RegisterWithServiceLocator();
  ASSERT_EQ(locator.Requests().size(), 2u);
  std::string log = Log();
  EXPECT_NE(log.find("Could not publish http service on port " + std::to_string(ports_[0])),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Published https service on port " + std::to_string(ports_[1])),
            std::string::npos);
}

TEST_F(ServiceLocatorRegistrationTest, UnknownAndDebugNamesFollowTheTable) {
  FakeServiceLocator locator({kOk});
  serviceLocatorSetPortForTests(locator.port());
  {
    // Without a name in its configuration the server is called "default", which is not in the
    // table: both calls log a refusal and send nothing. The block releases this server before the
    // next one starts.
    ServerPtr unnamed = Started("", "h");
    unnamed->RegisterWithServiceLocator();
    unnamed->UnregisterFromServiceLocator();
  }
  EXPECT_TRUE(locator.Requests().empty());
  std::string log = Log();
  EXPECT_NE(log.find("Server \"default\" is not being registered with the Service Locator: "
                     "unrecognized name"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Server \"default\" cannot be unregistered from the Service Locator: "
                     "unrecognized name"),
            std::string::npos);

  ServerPtr debug = Started("KD Debug Web Server", "h");
  debug->RegisterWithServiceLocator();
  debug->UnregisterFromServiceLocator();
  std::vector<std::string> requests = locator.Requests();
  ASSERT_EQ(requests.size(), 1u) << "the debug server is published but never withdrawn";
  // rfind with position 0 can match just at the start, so a result of 0 means that the request
  // begins with this text.
  EXPECT_EQ(
      Unescape(requests[0]).rfind("GET publish?Vextron/Web Servers/KD Debug Web Server/http=", 0),
      0u);
  EXPECT_EQ(Count(Log(), "Server \"KD Debug Web Server\" cannot be unregistered"), 1);
}

TEST_F(ServiceLocatorRegistrationTest, UnregisterDeletesTheTreeAndNothingHappensAfterStop) {
  FakeServiceLocator locator({kOk});
  serviceLocatorSetPortForTests(locator.port());
  ServerPtr server = Started("VX System Web Server", "h");
  // One request removes the server's whole tree, whatever kinds were published. It is sent even
  // though nothing was registered before.
  server->UnregisterFromServiceLocator();
  ASSERT_EQ(locator.Requests().size(), 1u);
  EXPECT_EQ(Unescape(locator.Requests()[0]),
            "GET deletetree?Vextron/Web Servers/VX System Web Server HTTP/1.0");
  server->Stop();
  // Taken after Stop, so that anything Stop logs is not mistaken for output of the two calls
  // below.
  std::string before = Log();
  server->RegisterWithServiceLocator();
  server->UnregisterFromServiceLocator();
  EXPECT_EQ(locator.Requests().size(), 1u);
  EXPECT_EQ(Log(), before);
}

TEST_F(ServiceLocatorRegistrationTest, RegisteringAgainAfterSetPortPublishesTheNewPort) {
  FakeServiceLocator locator({kOk});
  serviceLocatorSetPortForTests(locator.port());
  ServerPtr server = Started("VX Application Web Server", "h");
  uint16_t moved = UnusedPort();
  ASSERT_EQ(server->SetPort(moved), 0);
  server->RegisterWithServiceLocator();
  ASSERT_EQ(locator.Requests().size(), 1u);
  // The port comes from the live endpoint, not from the configuration file, which still names
  // ports_[0].
  EXPECT_EQ(Unescape(locator.Requests()[0]), PublishLine("http", moved));
}

TEST_F(ServiceLocatorRegistrationTest, UnreachableLocatorIsLoggedAsFailure) {
  // No fake listens here, so connecting to this port fails. Neither call reports a result; the
  // failure shows in the log alone.
  serviceLocatorSetPortForTests(UnusedPort());
  ServerPtr server = Started("VX System Web Server", "h");
  server->RegisterWithServiceLocator();
  server->UnregisterFromServiceLocator();
  std::string log = Log();
  EXPECT_NE(log.find("Could not publish http service on port " + std::to_string(ports_[0])),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Service tree \"Vextron/Web Servers/VX System Web Server\" could not be "
                     "unregistered from the Service Locator"),
            std::string::npos);
}

}  // namespace
}  // namespace vx::webserver::internal
