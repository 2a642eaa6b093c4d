// A keep-alive connection, plain and over TLS, sees a kept file as it is after every kind of
// change made between its requests, however many of its earlier requests the file cache
// answered from one look.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/integration/appweb/TestPki.h"

namespace appweb::testing {
namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

class FileFreshnessTest : public EngineFixture {
 protected:
  // The change time of `path` in nanoseconds.
  static int64_t ChangeTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  }
  // Rewrites `path` in place with `text` (of the same size) until its change time moves, so that
  // the change is one the cache can see at all.
  static void Rewrite(const std::string& path, const std::string& text) {
    const int64_t before = ChangeTime(path);
    for (int i = 0; i < 5000 && ChangeTime(path) == before; ++i) {
      std::FILE* file = std::fopen(path.c_str(), "r+");
      ASSERT_NE(file, nullptr);
      std::fputs(text.c_str(), file);
      std::fclose(file);
      if (ChangeTime(path) == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(ChangeTime(path), before) << "the change time of " << path << " never moved";
  }
  // Two requests for `path` in one write, so that the second arrives before the first is
  // answered: both bodies.
  static std::string TwoAtOnce(Client& client, const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_TRUE(client.Send(request + request));
    Reply first, second;
    EXPECT_TRUE(client.Read(first));
    EXPECT_TRUE(client.Read(second));
    return first.body + "|" + second.body;
  }
  static Reply One(Client& client, const std::string& path) {
    EXPECT_TRUE(client.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    Reply reply;
    EXPECT_TRUE(client.Read(reply));
    return reply;
  }
};

TEST_F(FileFreshnessTest, EveryAnswerOnAKeepAliveConnectionShowsTheFileAsItIsNow) {
  const TestPki& pki = SharedTestPki();
  struct Transport {
    const char* file;
    const char* split;  // asked for by a request that arrives in two reads
    int endpoint;
    bool secure;
  };
  const Transport transports[] = {{"plain.txt", "plain-split.txt", 0, false},
                                  {"tls.txt", "tls-split.txt", 1, true}};
  for (const Transport& t : transports) {
    WriteFile(std::string("docs/") + t.file, "one1");
    WriteFile(std::string("docs/") + t.split, "one1");
  }
  // Kept by the cache only once their last change lies a second behind them.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  MaServer* server = StartServer("Listen 127.0.0.1:0\nListenSecure 127.0.0.1:0\nDocuments \"" +
                                 docs_ + "\"\nSSLCertificateFile \"" + pki.serverChain +
                                 "\"\nSSLCertificateKeyFile \"" + pki.serverKey + "\"\n");
  Context tls(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  SSL_CTX_load_verify_locations(tls.get(), pki.caCert.c_str(), nullptr);
  SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);

  for (const Transport& t : transports) {
    SCOPED_TRACE(t.file);
    Client client(Port(server, t.endpoint), t.secure ? tls.get() : nullptr);
    ASSERT_TRUE(client.connected());
    const std::string path = std::string("/") + t.file;
    const std::string file = docs_ + path;
    EXPECT_EQ(TwoAtOnce(client, path), "one1|one1");
    EXPECT_EQ(TwoAtOnce(client, path), "one1|one1");

    Rewrite(file, "two2");
    EXPECT_EQ(TwoAtOnce(client, path), "two2|two2") << "changed in place";

    WriteFile("docs/next", "three");
    std::filesystem::rename(docs_ + "/next", file);
    EXPECT_EQ(TwoAtOnce(client, path), "three|three") << "replaced by rename";

    std::filesystem::remove(file);
    EXPECT_EQ(One(client, path).status, 404) << "removed";
    WriteFile(std::string("docs/") + t.file, "four");
    EXPECT_EQ(One(client, path).body, "four") << "made again";

    // A request whose first bytes came with one the cache looked for, and whose last came
    // after the file changed.
    const std::string split = std::string("/") + t.split;
    const std::string whole = "GET " + split + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_TRUE(client.Send(whole + whole.substr(0, 20)));
    Reply before, after;
    ASSERT_TRUE(client.Read(before));
    EXPECT_EQ(before.body, "one1");
    Rewrite(docs_ + split, "two2");
    ASSERT_TRUE(client.Send(whole.substr(20)));
    ASSERT_TRUE(client.Read(after));
    EXPECT_EQ(after.body, "two2") << "completed after the change";
  }
}

}  // namespace
}  // namespace appweb::testing
