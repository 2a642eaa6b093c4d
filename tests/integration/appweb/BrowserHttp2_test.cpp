// A real browser loads the sample site over HTTPS and speaks HTTP/2 to it, as its net log shows,
// or HTTP/1.1 when the server turns HTTP/2 off.
#include <gtest/gtest.h>

#include <boost/json/src.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestPki.h"
#include "tests/integration/host/ChildProcess.h"
#include "tests/support/HeadlessChromium.h"

namespace appweb::testing {
namespace {

namespace json = boost::json;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const json::value* Member(const json::value& value, const char* name) {
  const json::object* object = value.if_object();
  return object != nullptr ? object->if_contains(name) : nullptr;
}

const json::string* StringMember(const json::value& value, const char* name) {
  const json::value* member = Member(value, name);
  return member != nullptr ? member->if_string() : nullptr;
}

// The protocols ALPN chose on the browser's TLS connections to `port`, read from a net log
// (chromium's JSON: event types by number, each event with its source's id and parameters). A
// connection's socket logs TCP_CONNECT with the remote address and then SSL_CONNECT with the
// protocol. Fails the test when the log cannot be read.
std::multiset<std::string> NegotiatedProtocols(const std::string& netLog, int port) {
  boost::system::error_code error;
  const json::value log = json::parse(ReadWhole(netLog), error);
  EXPECT_FALSE(error) << "the net log is not JSON: " << error.message();
  const json::value* types = Member(log, "constants");
  types = types != nullptr ? Member(*types, "logEventTypes") : nullptr;
  const json::value* events = Member(log, "events");
  if (error || types == nullptr || events == nullptr || !events->is_array()) {
    ADD_FAILURE() << "the net log has no event types or no events";
    return {};
  }
  const json::value* tcpConnect = Member(*types, "TCP_CONNECT");
  const json::value* sslConnect = Member(*types, "SSL_CONNECT");
  if (tcpConnect == nullptr || sslConnect == nullptr) {
    ADD_FAILURE() << "the net log names no TCP_CONNECT or SSL_CONNECT";
    return {};
  }
  const std::string server = "127.0.0.1:" + std::to_string(port);
  std::set<int64_t> sockets;
  std::multiset<std::string> protocols;
  for (const json::value& event : events->get_array()) {
    const json::value* type = Member(event, "type");
    const json::value* source = Member(event, "source");
    const json::value* id = source != nullptr ? Member(*source, "id") : nullptr;
    const json::value* params = Member(event, "params");
    if (type == nullptr || id == nullptr || !id->is_int64() || params == nullptr) continue;
    if (*type == *tcpConnect) {
      const json::string* remote = StringMember(*params, "remote_address");
      if (remote != nullptr && *remote == server) sockets.insert(id->as_int64());
    } else if (*type == *sslConnect && sockets.count(id->as_int64()) != 0) {
      if (const json::string* protocol = StringMember(*params, "next_proto")) {
        protocols.emplace(protocol->c_str());
      }
    }
  }
  return protocols;
}

class BrowserHttp2Test : public EngineFixture {
 protected:
  const TestPki& pki_ = SharedTestPki();
};

TEST_F(BrowserHttp2Test, ChromiumSpeaksHttp2ToTheHttpsSampleUnlessItIsOff) {
  const char* chromium = vx::testing::FindChromium();
  if (chromium == nullptr) GTEST_SKIP() << "chromium is not installed";
  const struct {
    const char* directive;
    const char* protocol;
  } cases[] = {{"", "h2"}, {"Http2 off\n", "http/1.1"}};
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    MaServer* server = StartServer(
        std::string("ListenSecure 127.0.0.1:0\nDocuments \"") + EXAMPLES_DIR +
        "/docs/application\"\nDirectoryIndex index.html\nSSLCertificateFile \"" + pki_.serverChain +
        "\"\nSSLCertificateKeyFile \"" + pki_.serverKey + "\"\n" + c.directive);
    const int port = Port(server);
    const std::string netLog = dir_ + "/net" + std::to_string(run) + ".json";
    // The test's own certificate authority is unknown to the browser; what is checked is the
    // protocol, not the trust.
    const std::vector<std::string> arguments = vx::testing::HeadlessChromiumArguments(
        dir_ + "/profile" + std::to_string(run++),
        {"--disable-quic", "--ignore-certificate-errors", "--log-net-log=" + netLog, "--dump-dom"},
        "https://127.0.0.1:" + std::to_string(port) + "/");
    const RunResult browser = RunToEnd(chromium, arguments, {}, dir_);
    if (!std::filesystem::exists(netLog)) {
      GTEST_SKIP() << "chromium could not start here (exit " << browser.exitCode << ")";
    }
    EXPECT_NE(browser.output.find("<h1>VX Application Web Server</h1>"), std::string::npos)
        << browser.output << browser.errors;
    const std::multiset<std::string> protocols = NegotiatedProtocols(netLog, port);
    EXPECT_FALSE(protocols.empty()) << "no TLS connection to the server in the net log";
    EXPECT_EQ(protocols.count(c.protocol), protocols.size())
        << "every connection should speak " << c.protocol;
  }
}

}  // namespace
}  // namespace appweb::testing
