// Header rules reach the fields the engine adds itself, on answers and on refusals alike.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

class HeaderRulesTest : public EngineFixture {};

// How often `name: ` starts a line of the head.
size_t Count(const std::string& head, const std::string& name) {
  // The CRLF in front ties a match to the start of a line, so "X-Server: " is not counted as
  // "Server: ". The name is compared with its case, unlike the lower-case lookups through Field.
  size_t count = 0;
  for (size_t at = head.find("\r\n" + name + ": "); at != std::string::npos;
       at = head.find("\r\n" + name + ": ", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(HeaderRulesTest, SetAndRemoveTheEnginesOwnFields) {
  WriteFile("docs/a.txt", "hello");
  // The first two rules apply to the whole server; /bare takes Server away on top of them.
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\nHeader set Server edge\nHeader remove Date\n"
                                 "<Route /bare>\n  Header remove Server\n</Route>\n");
  int port = Port(server);
  struct Case {
    std::string request;
    int status;
    size_t servers;
  };
  // /bare/x names no file, so its 404 shows the route's rule working on an error. The last request
  // is refused for its transfer coding and must still carry the changed Server field.
  const Case cases[] = {
      {"GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 200, 1},
      {"GET /missing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 404, 1},
      {"GET /bare/x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 404, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 400, 1},
  };
  for (const auto& c : cases) {
    Reply reply = Fetch(port, c.request);
    EXPECT_EQ(reply.status, c.status) << c.request;
    EXPECT_EQ(Count(reply.head, "Server"), c.servers) << reply.head;
    if (c.servers == 1) {
      EXPECT_EQ(reply.Field("server"), "edge") << reply.head;
    }
    EXPECT_EQ(Count(reply.head, "Date"), 0u) << reply.head;
    EXPECT_EQ(Count(reply.head, "Content-Length"), 1u) << reply.head;
  }
}

}  // namespace
}  // namespace appweb::testing
