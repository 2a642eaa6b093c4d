// Requests for several byte ranges on loopback, over plain HTTP (file parts by sendfile) and
// HTTPS (file parts read in pieces), for a file the file cache holds and one it does not.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/integration/appweb/TestPki.h"

namespace appweb::testing {
namespace {

struct ContextFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

struct Part {
  std::string type;
  std::string range;
  std::string data;
};

// The parts of a multipart/byteranges body, or nothing when it is not well formed.
std::vector<Part> SplitParts(const Reply& reply) {
  const std::string type = reply.Field("content-type");
  const std::string prefix = "multipart/byteranges; boundary=";
  if (type.rfind(prefix, 0) != 0) return {};
  const std::string delimiter = "--" + type.substr(prefix.size());
  const std::string& body = reply.body;
  const std::string closing = "\r\n" + delimiter + "--\r\n";
  if (body.rfind(delimiter + "\r\n", 0) != 0 || body.size() < closing.size() ||
      body.compare(body.size() - closing.size(), closing.size(), closing) != 0) {
    return {};
  }
  std::vector<Part> parts;
  size_t at = 0;
  while (at + closing.size() < body.size()) {
    size_t headEnd = body.find("\r\n\r\n", at);
    size_t next = body.find("\r\n" + delimiter, headEnd);
    if (headEnd == std::string::npos || next == std::string::npos) return {};
    std::string head = body.substr(at, headEnd - at);
    Part part;
    for (auto [name, field] : {std::pair{std::string("\r\nContent-Type: "), &part.type},
                               std::pair{std::string("\r\nContent-Range: "), &part.range}}) {
      size_t found = head.find(name);
      if (found == std::string::npos) continue;
      size_t start = found + name.size();
      *field = head.substr(start, head.find("\r\n", start) - start);
    }
    part.data = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    at = next + 2;
  }
  return parts;
}

// Each test runs over plain HTTP and over TLS.
class MultipartRangesTest : public EngineFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    big_.resize(300000);
    for (size_t i = 0; i < big_.size(); ++i)
      big_[i] = static_cast<char>('A' + (i * 31 + i / 7) % 57);
    WriteFile("docs/big.bin", big_);
    small_ = big_.substr(0, 4000);
    WriteFile("docs/small.txt", small_);
    if (GetParam()) {
      tls_.reset(SSL_CTX_new(TLS_client_method()));
      SSL_CTX_load_verify_locations(tls_.get(), pki_.caCert.c_str(), nullptr);
    }
  }

  int Start(const std::string& extra = "") {
    std::string listen = GetParam() ? "ListenSecure 127.0.0.1:0\nSSLCertificateFile \"" +
                                          pki_.serverChain + "\"\nSSLCertificateKeyFile \"" +
                                          pki_.serverKey + "\"\n"
                                    : "Listen 127.0.0.1:0\n";
    MaServer* server = StartServer(listen + "Documents \"" + docs_ + "\"\n" + extra);
    return server ? Port(server) : 0;
  }

  Reply Ranged(int port, const std::string& path, const std::string& fields) {
    return Get(port, path, "localhost", fields, tls_.get());
  }

  static std::string Slice(const std::string& text, size_t first, size_t last) {
    return text.substr(first, last - first + 1);
  }

  const TestPki& pki_ = SharedTestPki();
  std::unique_ptr<SSL_CTX, ContextFree> tls_;
  std::string big_;
  std::string small_;
};

TEST_P(MultipartRangesTest, SeveralRangesComeAsExactParts) {
  int port = Start();
  ASSERT_GT(port, 0);
  struct Case {
    std::string path;
    const std::string* file;
    std::string type;
  };
  const Case cases[] = {{"/big.bin", &big_, "application/octet-stream"},
                        {"/small.txt", &small_, "text/plain; charset=utf-8"}};
  for (const Case& c : cases) {
    const size_t size = c.file->size();
    // Out of order, one of them past the end, the last a suffix.
    Reply reply = Ranged(port, c.path, "Range: bytes=1000-1015, 0-5, 9999999-, -7\r\n");
    ASSERT_EQ(reply.status, 206) << c.path << "\n" << reply.head;
    EXPECT_EQ(reply.Field("content-length"), std::to_string(reply.body.size()));
    EXPECT_FALSE(reply.Has("content-range"));
    std::vector<Part> parts = SplitParts(reply);
    ASSERT_EQ(parts.size(), 3u) << reply.body;
    const std::pair<size_t, size_t> expected[] = {{0, 5}, {1000, 1015}, {size - 7, size - 1}};
    for (size_t i = 0; i < parts.size(); ++i) {
      auto [first, last] = expected[i];
      EXPECT_EQ(parts[i].type, c.type);
      EXPECT_EQ(parts[i].range, "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                    "/" + std::to_string(size));
      EXPECT_EQ(parts[i].data, Slice(*c.file, first, last)) << c.path << " part " << i;
    }
    // Close ranges merge, and the client that asked for several still gets multipart.
    Reply merged = Ranged(port, c.path, "Range: bytes=0-5,10-15\r\n");
    ASSERT_EQ(merged.status, 206);
    std::vector<Part> one = SplitParts(merged);
    ASSERT_EQ(one.size(), 1u) << merged.body;
    EXPECT_EQ(one[0].range, "bytes 0-15/" + std::to_string(size));
    EXPECT_EQ(one[0].data, Slice(*c.file, 0, 15));
  }
  // Large parts of a large file.
  Reply large = Ranged(port, "/big.bin", "Range: bytes=0-99999,150000-299999\r\n");
  ASSERT_EQ(large.status, 206);
  std::vector<Part> parts = SplitParts(large);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0].data == Slice(big_, 0, 99999));
  EXPECT_TRUE(parts[1].data == Slice(big_, 150000, 299999));
}

TEST_P(MultipartRangesTest, AbusiveOrUselessSetsGetTheWholeFile) {
  int port = Start("LimitRanges 3\n");
  ASSERT_GT(port, 0);
  const std::string cases[] = {
      "Range: bytes=0-0,100-100,200-200,300-300\r\n",  // past LimitRanges
      "Range: bytes=0-,0-\r\n",                        // adds up to more than the file
      "Range: bytes=0-5,100-105\r\nIf-Range: \"not-the-tag\"\r\n",
  };
  for (const std::string& fields : cases) {
    for (auto [path, file] : {std::pair{"/big.bin", &big_}, std::pair{"/small.txt", &small_}}) {
      Reply reply = Ranged(port, path, fields);
      EXPECT_EQ(reply.status, 200) << path << " " << fields;
      EXPECT_TRUE(reply.body == *file) << path << " " << fields;
    }
  }
  // The parts of a tiny file would be larger than the file itself.
  WriteFile("docs/tiny.txt", "hello world");
  Reply tiny = Ranged(port, "/tiny.txt", "Range: bytes=0-1,6-7\r\n");
  EXPECT_EQ(tiny.status, 200);
  EXPECT_EQ(tiny.body, "hello world");
}

TEST_P(MultipartRangesTest, UnsatisfiableSetsAndHeadRequests) {
  int port = Start();
  ASSERT_GT(port, 0);
  Reply none = Ranged(port, "/big.bin", "Range: bytes=300000-,400000-400010\r\n");
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(none.Field("content-range"), "bytes */300000");

  const std::string ranges = "Range: bytes=0-5,1000-1015\r\n";
  Reply get = Ranged(port, "/big.bin", ranges);
  ASSERT_EQ(get.status, 206);
  Client client(port, tls_.get());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("HEAD /big.bin HTTP/1.1\r\nHost: localhost\r\n" + ranges + "\r\n"));
  Reply head;
  ASSERT_TRUE(client.Read(head, true));
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.Field("content-length"), get.Field("content-length"));
  EXPECT_EQ(head.Field("content-type").rfind("multipart/byteranges; boundary=", 0), 0u);
  // The same connection goes on with a multipart answer and then a plain one: each was
  // framed exactly.
  ASSERT_TRUE(client.Send("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n" + ranges + "\r\n"));
  Reply again;
  ASSERT_TRUE(client.Read(again));
  EXPECT_EQ(SplitParts(again).size(), 2u);
  ASSERT_TRUE(client.Send("GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  Reply plain;
  ASSERT_TRUE(client.Read(plain));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, small_);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, MultipartRangesTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace appweb::testing
