/*
 * Checks the engine's log through the calls a host makes: open a file, install it as the log,
 * write messages and read the lines back. The fixture makes an empty file and a runtime for each
 * test, and ends the runtime before it removes the folder. Around this the tests look at levels,
 * line format, writers on many threads, rotation by size, and what happens to descriptors when the
 * log file is replaced or moved.
 */
#include "appweb/runtime/internal/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "appweb/mpr.h"
#include "tests/appweb/runtime/LogTesting.h"

namespace {

namespace fs = std::filesystem;

using appweb::test::readLines;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("appweb-log-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / "engine.log";
    // open() passes no O_CREAT, so the file has to exist before a test can install it.
    std::ofstream(path_).close();
    ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
  }
  void TearDown() override {
    mprDestroy(0);
    fs::remove_all(dir_);
  }

  MprFile* open() { return mprOpenFile(path_.c_str(), O_WRONLY | O_APPEND, 0664); }

  fs::path dir_;
  fs::path path_;
};

// The first group is the level number or the word warn or error, the second the message; the time
// before them has milliseconds and a zone offset.
const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (\S+) (.*))");

TEST_F(LogTest, WritesOneTimestampedLinePerMessageUpToTheLevel) {
  MprFile* initial = mprGetLogFile();
  ASSERT_NE(initial, nullptr);
  EXPECT_STREQ(initial->path, "stderr");
  MprFile* file = open();
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->path, path_.c_str());
  mprSetLogFile(file);
  EXPECT_EQ(mprGetLogFile(), file);

  mprLog(0, "zero %d", 0);
  mprLog(2, "hidden at level 0");
  // The level is 0 until this call, which is why the level 2 message before it is missing from the
  // file.
  appweb::SetLogLevel(2);
  mprLog(2, "two %s", "shown");
  mprLog(3, "hidden at level 2");
  mprWarn("careful");
  mprError("broken\n");
  // A newline inside a message becomes a space and one at its end is dropped, so a message cannot
  // spread over two lines.
  mprError("split\ninto one");

  // Five of the seven messages are expected; the two above the level in force leave no line at
  // all.
  std::vector<std::pair<std::string, std::string>> expected = {{"0", "zero 0"},
                                                               {"2", "two shown"},
                                                               {"warn", "careful"},
                                                               {"error", "broken"},
                                                               {"error", "split into one"}};
  auto lines = readLines(path_);
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, kLine)) << lines[i];
    EXPECT_EQ(match[1], expected[i].first);
    EXPECT_EQ(match[2], expected[i].second);
  }
}

TEST_F(LogTest, NullSwitchesLoggingOffAndMissingFilesAreNotCreated) {
  mprSetLogFile(open());
  mprSetLogFile(nullptr);
  EXPECT_EQ(mprGetLogFile(), nullptr);
  mprError("nowhere");
  EXPECT_TRUE(readLines(path_).empty());
  fs::path missing = dir_ / "missing.log";
  EXPECT_EQ(mprOpenFile(missing.c_str(), O_WRONLY | O_APPEND, 0664), nullptr);
  EXPECT_FALSE(fs::exists(missing));
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits for a reader; here it has to fail at once, or the
  // test would hang.
  EXPECT_EQ(mprOpenFile(fifo.c_str(), O_WRONLY | O_APPEND, 0664), nullptr) << "no reader: no wait";
}

TEST_F(LogTest, ConcurrentWritersNeverInterleave) {
  mprSetLogFile(open());
  constexpr int kThreads = 8;
  constexpr int kEach = 300;
  // The long payload makes it likely that writes that are not atomic would mix; the threads share
  // it by reference and are joined before it goes away.
  std::string payload(200, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &payload] {
      for (int i = 0; i < kEach; ++i) mprWarn("%d:%d:%s", t, i, payload.c_str());
    });
  }
  for (auto& writer : writers) writer.join();
  auto lines = readLines(path_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::regex body(R"(\d+:\d+:x{200})");
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    ASSERT_TRUE(std::regex_match(match[2].str(), body)) << line;
  }
}

TEST_F(LogTest, ErrorLogRotatesBySizeAndKeepsBackups) {
  fs::path rotated = dir_ / "rotated.log";
  ASSERT_EQ(appweb::OpenErrorLog(rotated.c_str(), false, {200, 2}), 0);
  // A line is 29 characters of time, the level, the 30-character message, two spaces and a
  // newline: 67 bytes. Three of them pass the limit of 200, so 40 lines rotate often enough that a
  // third backup would appear if it were not held back.
  for (int i = 0; i < 40; ++i) mprError("line %02d with some padding text", i);
  EXPECT_TRUE(fs::exists(dir_ / "rotated.log.0"));
  EXPECT_TRUE(fs::exists(dir_ / "rotated.log.1"));
  EXPECT_FALSE(fs::exists(dir_ / "rotated.log.2"));
  // The extra 100 bytes leave room for one line of 67 bytes past the limit.
  EXPECT_LE(fs::file_size(rotated), 200u + 100u);
  auto last = readLines(rotated);
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back().find("line 39"), std::string::npos);

  ASSERT_EQ(appweb::OpenErrorLog(rotated.c_str(), true, {}), 0);
  EXPECT_EQ(fs::file_size(rotated), 0u) << "anew truncates";
  EXPECT_EQ(appweb::OpenErrorLog((dir_ / "no" / "such.log").c_str(), false, {}), MPR_ERR_CANT_OPEN);
  EXPECT_STREQ(mprGetLogFile()->path, rotated.c_str()) << "a failed open keeps the log file";
}

TEST_F(LogTest, RotationThatCannotMakeABackupLosesNoLine) {
  fs::path log = dir_ / "kept.log";
  // A directory with something in it stands at the backup's name, and a rename cannot replace
  // that.
  fs::create_directories(dir_ / "kept.log.0" / "occupied");
  ASSERT_EQ(appweb::OpenErrorLog(log.c_str(), false, {200, 1}), 0);
  for (int i = 0; i < 20; ++i) mprError("line %02d with some padding text", i);
  auto lines = readLines(log);
  // 20 lines of 67 bytes are 1340 bytes, far beyond the limit of 200: the limit gives way when the
  // old lines have nowhere to go.
  ASSERT_EQ(lines.size(), 20u) << "the backup's name is taken, so the log is never truncated";
  EXPECT_NE(lines.front().find("line 00"), std::string::npos);
}

TEST_F(LogTest, AReplacedLogFileIsClosedAndReopenedWhenItComesBack) {
  fs::path other = dir_ / "other.log";
  std::ofstream(other).close();
  MprFile* first = open();
  MprFile* second = mprOpenFile(other.c_str(), O_WRONLY | O_APPEND, 0664);
  ASSERT_NE(second, nullptr);
  mprSetLogFile(first);
  mprError("to the first");
  mprSetLogFile(nullptr);
  EXPECT_EQ(appweb::test::descriptorsOf(path_), 1) << "switched off, kept for later";
  mprSetLogFile(second);
  EXPECT_EQ(appweb::test::descriptorsOf(path_), 0) << "replaced: nothing writes to it any more";
  mprError("to the second");
  // Installing the second file closed this one's descriptor, so the handle must open its path
  // again by itself.
  mprSetLogFile(first);
  EXPECT_EQ(appweb::test::descriptorsOf(other), 0);
  EXPECT_EQ(appweb::test::descriptorsOf(path_), 1);
  mprError("back to the first");
  // Both messages to the first file are there, so opening it again appends and does not truncate.
  EXPECT_EQ(readLines(path_).size(), 2u);
  EXPECT_EQ(readLines(other).size(), 1u);

  // A host that switches the error log daily holds one descriptor, not one per day.
  for (int day = 0; day < 5; ++day) {
    // Each call replaces the log file of the call before and has to close it; otherwise five
    // descriptors would be left.
    ASSERT_EQ(appweb::OpenErrorLog((dir_ / "daily.log").c_str(), false, {}), 0);
  }
  EXPECT_EQ(appweb::test::descriptorsOf(dir_ / "daily.log"), 1);
  EXPECT_EQ(appweb::test::descriptorsOf(path_), 0);
}

TEST_F(LogTest, ReopenStartsANewFileAfterLogrotateMovedTheOldOne) {
  mprSetLogFile(open());
  mprError("before");
  // The open descriptor follows the renamed file, so without the reopen the next message would go
  // to engine.log.1.
  fs::rename(path_, dir_ / "engine.log.1");
  EXPECT_EQ(mprReopenLogs(), 0);
  mprError("after");
  EXPECT_EQ(readLines(dir_ / "engine.log.1").size(), 1u);
  auto lines = readLines(path_);
  ASSERT_EQ(lines.size(), 1u) << "made anew although the file was opened without O_CREAT";
  EXPECT_NE(lines[0].find("after"), std::string::npos);
  EXPECT_EQ(appweb::test::descriptorsOf(dir_ / "engine.log.1"), 0);

  fs::remove(path_);
  // A directory at the log's path makes the reopen fail, and the result must say so.
  fs::create_directories(path_ / "taken");
  EXPECT_EQ(mprReopenLogs(), MPR_ERR_CANT_OPEN);
}

}  // namespace
