// Methods on loopback: OPTIONS for the server and for a path, methods the engine does not know,
// and methods a route does not allow.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

class MethodsTest : public EngineFixture {};

TEST_F(MethodsTest, EachMethodGetsItsAnswer) {
  WriteFile("docs/a.txt", "hello");
  WriteFile("docs/ro/b.txt", "read only");
  WriteFile("docs/opt/c.txt", "options");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\n"
                                 "<Route /ro>\n  Methods GET HEAD\n</Route>\n"
                                 "<Route /opt>\n  Methods GET OPTIONS POST\n</Route>\n");
  ASSERT_NE(server, nullptr);
  int port = Port(server);
  struct Case {
    std::string requestLine;
    int status;
    const char* allow;  // null: no Allow field
  };
  const Case cases[] = {
      {"OPTIONS * HTTP/1.1", 200, "GET, HEAD, OPTIONS"},
      {"OPTIONS * HTTP/1.0", 200, "GET, HEAD, OPTIONS"},
      {"OPTIONS /a.txt HTTP/1.1", 200, "GET, HEAD, OPTIONS"},
      {"OPTIONS /opt/c.txt HTTP/1.1", 200, "GET, OPTIONS"},
      {"OPTIONS /ro/b.txt HTTP/1.1", 405, "GET, HEAD"},
      {"DELETE /a.txt HTTP/1.1", 405, "GET, HEAD"},
      {"POST /opt/c.txt HTTP/1.1", 405, "GET, HEAD"},
      {"GET * HTTP/1.1", 400, nullptr},
      {"BREW /a.txt HTTP/1.1", 501, nullptr},
      {"BREW * HTTP/1.1", 501, nullptr},
  };
  for (const Case& c : cases) {
    Reply reply = Fetch(port, c.requestLine + "\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.requestLine;
    if (c.allow != nullptr) {
      EXPECT_EQ(reply.Field("allow"), c.allow) << c.requestLine;
    } else {
      EXPECT_FALSE(reply.Has("allow")) << c.requestLine;
    }
  }
  // An OPTIONS answer has an empty body and keeps the connection usable.
  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(
      client.Send("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  Reply options;
  ASSERT_TRUE(client.Read(options));
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.Field("content-length"), "0");
  Reply get;
  ASSERT_TRUE(client.Read(get));
  EXPECT_EQ(get.body, "hello");
}

}  // namespace
}  // namespace appweb::testing
