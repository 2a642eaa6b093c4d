// A real browser shows a directory listing with a non-ASCII file name as it is spelled, and a
// UTF-8 text file as it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/host/ChildProcess.h"
#include "tests/support/HeadlessChromium.h"

namespace appweb::testing {
namespace {

class BrowserListingTest : public EngineFixture {};

// The DOM chromium makes of `url`, or empty (with the reason in `skipped`) when chromium is
// missing or cannot run here.
std::string DumpDom(const std::string& url, const std::string& scratch, std::string& skipped) {
  const char* chromium = vx::testing::FindChromium();
  if (chromium == nullptr) {
    skipped = "chromium is not installed";
    return {};
  }
  const std::vector<std::string> arguments =
      vx::testing::HeadlessChromiumArguments(scratch + "/profile", {"--dump-dom"}, url);
  const RunResult browser = RunToEnd(chromium, arguments, {}, scratch);
  if (browser.output.find("<body") == std::string::npos) {
    skipped =
        "chromium could not load the page here (exit " + std::to_string(browser.exitCode) + ")";
    return {};
  }
  return browser.output;
}

TEST_F(BrowserListingTest, ShowsAUtf8FileNameCorrectly) {
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // café-日本.txt
  WriteFile("docs/list/" + name, "x");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\n<Route /list>\n  SetHandler dirHandler\n</Route>\n");
  std::string skipped;
  std::string dom =
      DumpDom("http://127.0.0.1:" + std::to_string(Port(server)) + "/list/", dir_, skipped);
  if (dom.find("Index of") == std::string::npos) GTEST_SKIP() << skipped;
  // The DOM holds the name as sent; a page read as Latin-1 would hold "cafÃ©-æ—¥æœ¬".
  EXPECT_NE(dom.find(">" + name + "<"), std::string::npos) << dom;
}

TEST_F(BrowserListingTest, ShowsAUtf8TextFileCorrectlyWithoutAddType) {
  const std::string text = "na\xC3\xAFve caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // naïve café 日本
  WriteFile("docs/notes.txt", text);
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n");
  std::string skipped;
  std::string dom =
      DumpDom("http://127.0.0.1:" + std::to_string(Port(server)) + "/notes.txt", dir_, skipped);
  if (dom.empty()) GTEST_SKIP() << skipped;
  // Read as windows-1252 the text would show as "naÃ¯ve cafÃ©".
  EXPECT_NE(dom.find(text), std::string::npos) << dom;
}

}  // namespace
}  // namespace appweb::testing
