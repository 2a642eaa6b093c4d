// A real browser shows a directory listing with a non-ASCII file name as it is spelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/host/ChildProcess.h"

namespace appweb::testing {
namespace {

class BrowserListingTest : public EngineFixture {};

TEST_F(BrowserListingTest, ShowsAUtf8FileNameCorrectly) {
  const char* chromium = nullptr;
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) chromium = candidate;
  }
  if (chromium == nullptr) GTEST_SKIP() << "chromium is not installed";
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // café-日本.txt
  WriteFile("docs/list/" + name, "x");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\n<Route /list>\n  SetHandler dirHandler\n</Route>\n");
  std::vector<std::string> arguments = {
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + dir_ + "/profile",
      "--dump-dom",
      "http://127.0.0.1:" + std::to_string(Port(server)) + "/list/"};
  if (geteuid() == 0) arguments.insert(arguments.begin(), "--no-sandbox");
  const RunResult browser = RunToEnd(chromium, arguments, {}, dir_);
  if (browser.output.find("Index of") == std::string::npos) {
    GTEST_SKIP() << "chromium could not load the page here (exit " << browser.exitCode << ")";
  }
  // The DOM holds the name as sent; a page read as Latin-1 would hold "cafÃ©-æ—¥æœ¬".
  EXPECT_NE(browser.output.find(">" + name + "<"), std::string::npos) << browser.output;
}

}  // namespace
}  // namespace appweb::testing
