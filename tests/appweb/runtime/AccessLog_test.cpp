/*
 * Checks the access log by what ends up on disk: LogAccess queues lines, and flush(), the writer
 * thread or the end of the log writes them. Tests work in a folder of their own, open a log there,
 * queue lines and read the file back; where the end of the log matters, an inner scope sets it.
 * Further tests cover logs that share a path, rotation, reopening, order among threads, and the
 * dropped lines reported in the error log. Descriptor counts come from /proc/self/fd, so these
 * tests need Linux.
 */
#include "appweb/runtime/internal/AccessLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appweb/mpr.h"
#include "tests/appweb/runtime/LogTesting.h"

namespace appweb {
namespace {

namespace fs = std::filesystem;

using test::descriptorsOf;
using test::readLines;

AccessFormat format(std::string_view text) {
  std::string error;
  auto parsed = AccessFormat::parse(text, &error);
  EXPECT_TRUE(parsed) << error;
  // A refused format has already failed the test; the empty format only gives the caller a value
  // to go on with.
  return parsed ? std::move(*parsed) : *AccessFormat::parse("", nullptr);
}

class AccessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart, and the counter keeps apart the
    // tests within one process.
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("appweb-access-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(dir_);
    path_ = dir_ / "access.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  AccessRecord record(std::string_view target, int status = 200) {
    return test::exchange(target, status);
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(AccessLogTest, LinesReachTheFileAtFlushAndAtTheEnd) {
  {
    AccessLog log(path_.string(), format("%r %>s %b"), {}, false);
    // A line logged before open() leaves no trace: the comparison after the flush lists only /a
    // and /b.
    LogAccess(&log, record("/not-open"));
    ASSERT_EQ(log.open(), 0);
    EXPECT_TRUE(fs::exists(path_));
    LogAccess(&log, record("/a"));
    LogAccess(&log, record("/b", 404));
    // A null log is accepted and ignored, so a caller without a log needs no check of its own.
    LogAccess(nullptr, record("/no-log"));
    log.flush();
    EXPECT_EQ(readLines(path_),
              (std::vector<std::string>{"GET /a HTTP/1.1 200 12", "GET /b HTTP/1.1 404 12"}));
    // Nothing flushes this line; the destructor at the end of the scope has to write it and then
    // close the descriptor.
    LogAccess(&log, record("/c"));
  }
  EXPECT_EQ(readLines(path_).back(), "GET /c HTTP/1.1 200 12") << "the end writes what is queued";
  EXPECT_EQ(descriptorsOf(path_), 0);
}

TEST_F(AccessLogTest, OpenAppendsOrTruncatesAndFailsForAMissingFolder) {
  // The temporary stream closes at the end of this statement, so the old line is on disk before
  // the log opens the file.
  std::ofstream(path_) << "old line\n";
  {
    AccessLog log(path_.string(), format("%U"), {}, false);
    ASSERT_EQ(log.open(), 0);
    LogAccess(&log, record("/appended"));
  }
  EXPECT_EQ(readLines(path_), (std::vector<std::string>{"old line", "/appended"}));
  {
    AccessLog log(path_.string(), format("%U"), {}, true);
    ASSERT_EQ(log.open(), 0);
    // The size is read before any line is queued, which shows that open() itself empties the file.
    EXPECT_EQ(fs::file_size(path_), 0u) << "anew";
  }
  AccessLog missing((dir_ / "no" / "such.log").string(), format("%U"), {}, false);
  EXPECT_EQ(missing.open(), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing.IsOpen());
}

TEST_F(AccessLogTest, LogsOfOnePathShareOneDescriptorAndKeepTheirFormats) {
  // Pointers let each log end on its own: the shared descriptor has to outlive the first log and
  // close with the last.
  auto first = std::make_unique<AccessLog>(path_.string(), format("one %U"), LogRotation{}, false);
  auto second = std::make_unique<AccessLog>(path_.string(), format("two %U"), LogRotation{}, true);
  ASSERT_EQ(first->open(), 0);
  LogAccess(first.get(), record("/1"));
  ASSERT_EQ(second->open(), 0);
  EXPECT_EQ(descriptorsOf(path_), 1);
  LogAccess(second.get(), record("/2"));
  first.reset();
  EXPECT_EQ(descriptorsOf(path_), 1) << "the second log still writes";
  second.reset();
  EXPECT_EQ(descriptorsOf(path_), 0);
  EXPECT_EQ(readLines(path_), (std::vector<std::string>{"one /1", "two /2"}))
      << "joining an open file does not truncate it";
}

TEST_F(AccessLogTest, RotatesBySizeKeepingBackups) {
  // The limit is 300 bytes with two backups. A line is 6 + 3 + 40 characters and a newline, 50
  // bytes, so 40 lines make 2000 bytes and force several rotations.
  AccessLog log(path_.string(), format("%U"), {300, 2}, false);
  ASSERT_EQ(log.open(), 0);
  for (int i = 0; i < 40; ++i) {
    // Numbering from 100 keeps the number three digits wide, which the substr(6, 3) calls below
    // rely on. The record is a temporary, so LogAccess must have taken what it needs by the time
    // it returns.
    LogAccess(&log, record("/line-" + std::to_string(100 + i) + std::string(40, 'x')));
    log.flush();
  }
  EXPECT_TRUE(fs::exists(dir_ / "access.log.0"));
  EXPECT_TRUE(fs::exists(dir_ / "access.log.1"));
  EXPECT_FALSE(fs::exists(dir_ / "access.log.2"));
  // The extra 60 bytes leave room for one 50-byte line past the limit.
  EXPECT_LE(fs::file_size(path_), 300u + 60u);
  auto last = readLines(path_);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().substr(0, 9), "/line-139");
  auto previous = readLines(dir_ / "access.log.0");
  ASSERT_FALSE(previous.empty());
  // Suffix 0 is the newest backup, so its last number is directly followed by the first one in the
  // current file: a backup that ends with 135 needs a file that starts with 136.
  EXPECT_EQ(std::stoi(previous.back().substr(6, 3)) + 1, std::stoi(last.front().substr(6, 3)))
      << "no line lost between the backup and the file";
}

TEST_F(AccessLogTest, ReopenMovesToANewFileAfterTheOldOneWasRenamed) {
  AccessLog log(path_.string(), format("%U"), {}, false);
  ASSERT_EQ(log.open(), 0);
  LogAccess(&log, record("/before"));
  // A rename does not disturb an open descriptor: what the log writes next still goes to the same
  // file under its new name.
  fs::rename(path_, dir_ / "access.log.1");
  LogAccess(&log, record("/queued"));
  // Reopening has to write the queued lines to the old descriptor before it opens the path, or
  // /queued would land in the new file. The result counts logs that could not be reopened: 0 here,
  // 1 further down.
  EXPECT_EQ(ReopenAccessLogs(), 0);
  LogAccess(&log, record("/after"));
  log.flush();
  EXPECT_EQ(readLines(dir_ / "access.log.1"), (std::vector<std::string>{"/before", "/queued"}));
  EXPECT_EQ(readLines(path_), (std::vector<std::string>{"/after"}));
  EXPECT_EQ(descriptorsOf(dir_ / "access.log.1"), 0);

  fs::remove(path_);
  // A directory now stands at the log's path, and a directory cannot be opened for writing.
  fs::create_directories(path_ / "taken");
  EXPECT_EQ(ReopenAccessLogs(), 1) << "a path that cannot be opened keeps the old descriptor";
  LogAccess(&log, record("/kept"));
  log.flush();
  // The descriptor kept open belongs to the removed file, which /proc lists with " (deleted)"
  // after its name, so it does not count for the path.
  EXPECT_EQ(descriptorsOf(path_), 0);
}

TEST_F(AccessLogTest, EightThreadsAtOnceLoseAndInterleaveNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  AccessLog log(path_.string(), format("%U %{User-Agent}i"), {}, false);
  ASSERT_EQ(log.open(), 0);
  std::string agent(150, 'a');
  // All threads read these headers through their lookups at once; the vector is not changed after
  // this and outlives the threads, which are joined below.
  std::vector<std::pair<std::string, std::string>> headers{{"User-Agent", agent}};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The threads wait for one another here, so that they log at the same time instead of one
      // after the other.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        std::string target = "/" + std::to_string(t) + "/" + std::to_string(i);
        AccessRecord r = record(target);
        r.requestHeaders = FieldLookup::over(headers);
        LogAccess(&log, r);
        // Some threads also flush, as the writer thread does meanwhile.
        if (t % 2 == 0 && i % 500 == 0) log.flush();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  log.flush();
  auto lines = readLines(path_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  // The fixed run of 150 letters makes a cut or mixed line fail the match; one digit is enough for
  // the thread, as there are eight.
  const std::regex shape("/(\\d)/(\\d+) a{150}");
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    int thread = std::stoi(match[1]);
    // Lines of different threads may alternate, but the numbers of one thread must count up from
    // 0. Together with the total of 8 * 2000 = 16000 lines, this shows that none is missing or
    // doubled.
    ASSERT_EQ(std::stoi(match[2]), next[thread]++) << "lines of one thread stay in order";
  }
}

TEST_F(AccessLogTest, LinesOfManyThreadsKeepTheOrderTheyWereQueuedIn) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1500;
  AccessLog log(path_.string(), format("%U"), {}, false);
  ASSERT_EQ(log.open(), 0);
  // The turn lock makes the order of the lines known: each thread numbers its line and queues
  // it in one step, from threads that write to different buffers, while the writer thread and
  // some of these threads flush.
  std::mutex turn;
  // A plain int is enough, because it is read and raised only while the lock is held.
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        {
          std::lock_guard held(turn);
          LogAccess(&log, record("/" + std::to_string(next++)));
        }
        // The flush runs outside the lock, so the other threads go on queueing meanwhile.
        if (t == 0 && i % 300 == 0) log.flush();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  log.flush();
  auto lines = readLines(path_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  // This is stricter than order per thread: line i of the file must be the i-th line queued by
  // whichever thread.
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], "/" + std::to_string(i));
}

TEST_F(AccessLogTest, AFullDiskCountsEveryDroppedLineAndSaysSoWhenWritingResumes) {
  // The log's path leads to /dev/full, where every write fails with ENOSPC, until it is
  // pointed at a real file and the logs are reopened.
  fs::path link = dir_ / "access.log.link";
  fs::path errors = dir_ / "error.log";
  fs::create_symlink("/dev/full", link);
  // mprOpenFile below is called without O_CREAT, so the error log has to exist first.
  std::ofstream(errors).close();
  ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
  mprSetLogFile(mprOpenFile(errors.c_str(), O_WRONLY | O_APPEND, 0664));
  constexpr int kLost = 25;
  {
    AccessLog log(link.string(), format("%U"), {}, false);
    ASSERT_EQ(log.open(), 0);
    for (int i = 0; i < kLost; ++i) {
      LogAccess(&log, record("/lost" + std::to_string(i)));
      if (i % 10 == 0) log.flush();
    }
    log.flush();
    // The open descriptor still leads to /dev/full after the link has changed; only reopening
    // follows the link again.
    fs::remove(link);
    fs::create_symlink(path_, link);
    EXPECT_EQ(ReopenAccessLogs(), 0);
    LogAccess(&log, record("/kept"));
    log.flush();
  }
  // The log has ended with the scope above, before the runtime that carries its error messages
  // goes away.
  mprDestroy(0);
  EXPECT_EQ(readLines(path_), std::vector<std::string>{"/kept"});
  auto errorLines = readLines(errors);
  ASSERT_EQ(errorLines.size(), 2u) << "one line for the failing stretch, one for its count";
  EXPECT_NE(errorLines[0].find("No space left on device"), std::string::npos) << errorLines[0];
  EXPECT_NE(errorLines[1].find(std::to_string(kLost) + " lines dropped"), std::string::npos)
      << errorLines[1];
}

TEST_F(AccessLogTest, AStalledFileDropsLinesInsteadOfHoldingTheRequest) {
  // A FIFO nobody reads stands for a disk that stopped: the writer blocks in write(2).
  fs::path fifo = dir_ / "stalled";
  fs::path errors = dir_ / "error.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO opened for reading without blocking needs no writer, and with a reader present the log
  // can open the other end for writing. Nothing is read until the drain thread starts.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::ofstream(errors).close();
  ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
  mprSetLogFile(mprOpenFile(errors.c_str(), O_WRONLY | O_APPEND, 0664));
  constexpr int kLines = 40000;  // 4 MB: more than one writer batch and one full buffer
  std::string received;
  std::thread drain;
  {
    AccessLog log(fifo.string(), format("%U"), {}, false);
    ASSERT_EQ(log.open(), 0);
    std::string padding(90, 'p');
    // Once the pipe is full the writer thread is stuck in its write. If LogAccess waited for it,
    // this loop would never end, since the reader starts only afterwards.
    for (int i = 0; i < kLines; ++i) LogAccess(&log, record("/" + std::to_string(i) + padding));
    // Every line was handed over without waiting for the writer; now the disk comes back.
    ::fcntl(reader, F_SETFL, 0);
    // The reader was switched to blocking just before, so read() waits for data instead of failing
    // with EAGAIN, and returns 0 once the last write side is closed.
    drain = std::thread([&received, reader] {
      char chunk[65536];
      for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) {
        received.append(chunk, static_cast<size_t>(got));
      }
    });
  }  // the last line is written and the FIFO's write side closed, which ends the drain
  // After the join nothing else touches the received text, so it can be read without a lock.
  drain.join();
  ::close(reader);
  mprDestroy(0);

  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = received.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(received.substr(at, end - at));
  }
  // The split above ignores text after the last newline; this check makes sure that no such half
  // line exists.
  EXPECT_EQ(received.back(), '\n');
  EXPECT_GT(lines.size(), 0u);
  // Fewer lines than were logged shows that some were really dropped, so the report checked at the
  // end has a cause.
  EXPECT_LT(lines.size(), static_cast<size_t>(kLines));
  int previous = -1;
  const std::regex shape("/(\\d+)p{90}");
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    ASSERT_GT(std::stoi(match[1]), previous) << "whole lines, in order, some left out";
    previous = std::stoi(match[1]);
  }
  auto errorLines = readLines(errors);
  ASSERT_FALSE(errorLines.empty());
  EXPECT_NE(errorLines.back().find("lines dropped while the disk fell behind"), std::string::npos)
      << errorLines.back();
}

}  // namespace
}  // namespace appweb
