// Regular-expression routes on a live server: long and adversarial request paths are answered,
// the route they match decides the answer, and the server stays up.
#include <gtest/gtest.h>

#include <string>

#include "appweb/appweb.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

class RoutePatternsTest : public EngineFixture {};

struct PathCase {
  const char* name;
  std::string path;
  int status;  // 405: a POST-only route took it; 404: no route but the default one did;
               // 400: a match gave up, so no route may take it
};

TEST_F(RoutePatternsTest, LongAndAdversarialPathsGetTheirRoutesAnswer) {
  WriteFile("docs/a.txt", "hello");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\n"
                                 "<Route ^/(a|b)*$>\n  Methods POST\n</Route>\n"
                                 "<Route ^/n/(a+)+$>\n  Methods POST\n</Route>\n");
  int port = Port(server);
  ASSERT_GT(port, 0);
  const PathCase cases[] = {
      {"long alternation", "/" + std::string(6000, 'b'), 405},
      {"long alternation, last byte off", "/" + std::string(6000, 'a') + "c", 404},
      {"nested repeat, short", "/n/aaaa", 405},
      {"nested repeat, adversarial", "/n/" + std::string(30, 'a') + "!", 400},
      {"nested repeat, long adversarial", "/n/" + std::string(7000, 'a') + "!", 400},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(Get(port, c.path).status, c.status) << c.name;
  }
  EXPECT_NE(Log().find("match given up"), std::string::npos) << Log();
  Reply after = Get(port, "/a.txt");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "hello");
}

}  // namespace
}  // namespace appweb::testing
