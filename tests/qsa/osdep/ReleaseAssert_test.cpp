/*
 * Drives ReleaseAssert through the registry settings it consults: depending on ShowReleaseAsserts
 * it does nothing, prints a notice on standard error or writes a row to an HTML log. The fixture
 * writes the settings, triggers assertions, and compares the captured output or the log's bytes
 * with fixed text and column offsets. Threads are used in both active modes to check that
 * simultaneous reports all arrive intact.
 */
#include "qsa/osdep/ReleaseAssert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qsa/osdep/EventLog.h"
#include "tests/qsa/osdep/OsdepTestSupport.h"

namespace vx::qsa::osdep {
namespace {

using testing::ScopedRegistry;
using testing::TempDir;

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminating null, so the length comes from its return value. On failure that
  // is -1, and the result is an empty string.
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

class ReleaseAssertTest : public ::testing::Test {
 protected:
  ReleaseAssertTest() : registry_(dir_) {}

  // The registry with the maker's folder in the temporary folder and the given settings.
  void Settings(const std::string& values) const {
    // The extra settings follow the Installer section directly, so they have to begin with a
    // section header of their own, as kShared does; otherwise they would land in this key.
    registry_.Write(
        "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\r\n"
        "\"VXPUBAPPDATADIR\"=\"" +
        AppData() + "\"\r\n" + values);
  }
  std::string AppData() const { return dir_ / "appdata"; }
  std::string LogFile() const {
    // The log is named after the running program, so the expected path is derived from it and
    // survives a renamed test binary.
    return AppData() + "/QSA/Error Logs/" +
           std::filesystem::path(ExecutablePath()).filename().string() + ".html";
  }

  // GoogleTest allows one capture of standard error at a time, so this helper must not be called
  // from several threads.
  std::string Notice(const char* message, std::uint32_t line) const {
    ::testing::internal::CaptureStderr();
    ReleaseAssert("false", message, "vx/qsa/osdep/Test", line);
    return ::testing::internal::GetCapturedStderr();
  }

  // Must stay ahead of registry_, whose constructor uses it.
  TempDir dir_;
  ScopedRegistry registry_;
};

constexpr const char* kShared = "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\QSA Shared]\r\n";

TEST_F(ReleaseAssertTest, SettingsThatDoNothing) {
  // Silence is expected when the section or value is missing, when the mode is 0 or the
  // unsupported 3, and when the type is wrong. The last row has the same four bytes as dword 1,
  // but its binary type disqualifies it.
  const std::vector<std::string> settings = {
      "",
      std::string(kShared),
      std::string(kShared) + "\"ShowReleaseAsserts\"=dword:0\r\n",
      std::string(kShared) + "\"ShowReleaseAsserts\"=dword:3\r\n",
      std::string(kShared) + "\"ShowReleaseAsserts\"=\"1\"\r\n",
      std::string(kShared) + "\"ShowReleaseAsserts\"=hex:01,00,00,00\r\n",
  };
  for (const std::string& values : settings) {
    SCOPED_TRACE(values);
    Settings(values);
    EXPECT_EQ(Notice("nothing", 1), "");
  }
  // A registry that does not parse is treated like one without settings, and the assertion stays
  // quiet.
  registry_.WriteRaw("malformed");
  EXPECT_EQ(Notice("nothing", 1), "");
  // None of the silent cases may even create the folder for the log.
  EXPECT_FALSE(std::filesystem::exists(AppData()));
}

TEST_F(ReleaseAssertTest, NoticeOnStandardError) {
  Settings(std::string(kShared) + "\"ShowReleaseAsserts\"=dword:1\r\n");
  // The exact comparison also shows that the asserted expression, "false", is not part of the
  // notice.
  EXPECT_EQ(Notice("the message", 61),
            "Unexpected Program Condition!\n"
            "An unexpected condition occurred. Contact Vextron with this information.\n"
            "    Module: " +
                ExecutablePath() +
                ":\n    File: vx/qsa/osdep/Test\n    Line: 61\n\n    Message: the message\n");

  const std::string long_message(2000, 'x');
  const std::string notice = Notice(long_message.c_str(), 1);
  const std::string caption = "Unexpected Program Condition!\n";
  ASSERT_EQ(notice.substr(0, caption.size()), caption);
  // The text after the caption is cut at 999 characters. The caption does not count towards that,
  // and the final 'x' shows that the cut fell inside the message, with no newline added.
  EXPECT_EQ(notice.size() - caption.size(), 999u);
  EXPECT_EQ(notice.back(), 'x');

  // Several threads may show notices at once; each waits for its own.
  ::testing::internal::CaptureStderr();
  // The capture starts before the threads and ends after the joins, so it holds the output of all
  // four.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] { ReleaseAssert("false", "parallel", "f", 2); });
  }
  for (std::thread& t : threads) t.join();
  const std::string all = ::testing::internal::GetCapturedStderr();
  std::size_t notices = 0;
  // Only unbroken captions are counted, so notices mixed into each other would bring the number
  // below four.
  for (std::size_t at = all.find(caption); at != std::string::npos;
       at = all.find(caption, at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 4u);
}

// The process keeps one log, made by its first logged assertion: this is the only test here
// that logs.
TEST_F(ReleaseAssertTest, EventLogInTheMakersFolder) {
  Settings(std::string(kShared) +
           "\"ShowReleaseAsserts\"=dword:2\r\n\"ReleaseAssertLogFileSize\"=dword:5\r\n");
  // The first reports come from three threads at once, so they also compete to create the log; a
  // single file with three rows must result.
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([] { ReleaseAssert("false", "from a thread", "vx/qsa/osdep/Test", 7); });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(std::filesystem::exists(LogFile())) << LogFile();
  EXPECT_EQ(std::filesystem::file_size(LogFile()), EventLogFileSize(5));

  // The size is read once per process; the mode at every assertion.
  Settings(std::string(kShared) +
           "\"ShowReleaseAsserts\"=dword:2\r\n\"ReleaseAssertLogFileSize\"=dword:50\r\n");
  // This fourth report arrives with a configured size of 50, yet the file must keep the length
  // that belongs to 5.
  ReleaseAssert("false", "fourth", "vx/qsa/osdep/Other", 123);
  Settings(std::string(kShared) + "\"ShowReleaseAsserts\"=dword:0\r\n");
  ReleaseAssert("false", "not logged", "vx/qsa/osdep/Other", 124);

  std::ifstream in(LogFile(), std::ios::binary);
  const std::string contents((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_EQ(contents.size(), EventLogFileSize(5));
  // Three comment lines of 18 characters make up the 54. The first two hold 4 after four logged
  // reports, and the third holds the size setting of 5.
  EXPECT_EQ(contents.substr(0, 54), "<!--4         -->\n<!--4         -->\n<!--5         -->\n");
  // Rows have a fixed size, so the fourth begins three row sizes after the first. Its fields sit
  // at constant offsets and are padded with spaces, which is why the checks include trailing
  // blanks.
  const std::string row4 =
      contents.substr(kEventLogRowsOffset + 3 * kEventLogRowSize, kEventLogRowSize);
  // The latest row is coloured, while the loop below finds the older ones in white.
  EXPECT_EQ(row4.substr(0, 22), "<tr bgcolor=\"#FFD700\">");
  EXPECT_NE(row4.substr(42, 48), std::string(48, ' ')) << "the time of the report";
  EXPECT_EQ(row4.substr(112, 6), "1000  ");
  EXPECT_EQ(row4.substr(127, 18), "vx/qsa/osdep/Other");
  EXPECT_EQ(row4.substr(404, 6), "123   ");
  EXPECT_EQ(row4.substr(419, 7), "fourth ");
  EXPECT_EQ(contents.find("not logged"), std::string::npos);
  // The three threads logged identical text, so the order in which they ran does not affect these
  // checks.
  for (std::size_t row = 0; row < 3; ++row) {
    const std::string r =
        contents.substr(kEventLogRowsOffset + row * kEventLogRowSize, kEventLogRowSize);
    EXPECT_EQ(r.substr(419, 13), "from a thread");
    EXPECT_EQ(r.substr(0, 22), "<tr bgcolor=\"#FFFFFF\">");
  }
}

}  // namespace
}  // namespace vx::qsa::osdep
