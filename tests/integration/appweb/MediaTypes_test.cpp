// Content-Type on a live server: AddType with parameters, route by route, over the system's
// table.
#include <gtest/gtest.h>

#include <string>

#include "appweb/appweb.h"
#include "appweb/http/internal/handlers/MimeTypes.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

// Requests files from a server whose AddType directives are set both globally and inside a route,
// and compares each Content-Type with the exact expected text.
class MediaTypesTest : public EngineFixture {};

TEST_F(MediaTypesTest, AddTypeParametersReachTheContentType) {
  WriteFile("docs/notes.txt", "caf\xc3\xa9");
  WriteFile("docs/app.js", "1;");
  WriteFile("docs/raw/notes.txt", "raw");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\n"
                                 "AddType \"text/plain; charset=utf-8\" txt\n"
                                 "<Route /raw/>\n  AddType 'text/plain;charset=\"iso-8859-1\"' "
                                 ".TXT\n</Route>\n");
  int port = Port(server);
  ASSERT_GT(port, 0);
  struct Case {
    const char* path;
    std::string type;
  };
  std::string_view jsType = http::MimeTypes::System().Find("js");
  const Case cases[] = {
      {"/notes.txt", "text/plain; charset=utf-8"},
      {"/raw/notes.txt", "text/plain;charset=\"iso-8859-1\""},
      // The system's own type for it: a text type gets the default charset.
      {"/app.js", std::string(jsType) + (jsType.starts_with("text/") ? "; charset=utf-8" : "")},
  };
  for (const Case& c : cases) {
    Reply reply = Get(port, c.path);
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(reply.Field("content-type"), c.type) << c.path;
  }
}

}  // namespace
}  // namespace appweb::testing
