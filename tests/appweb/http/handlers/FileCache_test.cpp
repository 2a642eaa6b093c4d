/*
 * Tests a cache of small files that checks a file's status, a "look", before answering from a kept
 * copy, and skips even that when an earlier look still covers the request. The counters reads()
 * and looks() tell a kept answer from a fresh one. FileCacheTest uses real files in a temporary
 * directory; StampedFileCacheTest builds on it and puts the clocks under the test's control. A
 * Moment lets the requests made during its life share a look, and an arrival stamp lets a request
 * use a look made after it arrived.
 */
#include "appweb/http/internal/handlers/FileCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace appweb::http {
namespace {

// Gives each test a directory of its own and the path of one file in it, which does not exist
// until something writes it.
class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/appweb_filecache_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/f.txt";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Truncates in place, so an existing file keeps its inode. The stream is a temporary and is
  // closed by the end of the statement, so the text is on file when Write returns.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static timespec ChangeTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ctim;
  }
  // Rewrites the file in place until its change time moves: a change within one tick of the
  // file system's clock leaves the times as they were, which is what the settle margin of a
  // real cache covers and what a cache that keeps everything must not be tested with.
  void Rewrite(const std::string& text) {
    timespec before = ChangeTime(path_);
    // Up to 5000 tries with a millisecond's sleep between them, so at least five seconds pass
    // before giving up.
    for (int i = 0; i < 5000; ++i) {
      Write(path_, text);
      timespec now = ChangeTime(path_);
      if (now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // FAIL returns from Rewrite alone; the calling test is marked as failed but runs on.
    FAIL() << "the change time of " << path_ << " never moved";
  }
  // Asks for path_ and returns its text, or a placeholder when the cache gives no content. The
  // error tells the two empty cases apart: 0 for a file left to the caller, an errno value such as
  // ENOENT for one that could not be looked at.
  std::string Content(FileCache& cache, int* error = nullptr) {
    struct stat st {};
    FileCache::Found found = cache.Find(path_, st);
    if (error) *error = found.error;
    if (found.content == nullptr) return "<none>";
    // Status and content must describe the same state of the file, or a caller would announce a
    // length that the body does not have.
    EXPECT_EQ(static_cast<size_t>(st.st_size), found.content->size());
    return *found.content;
  }

  std::string root_;
  std::string path_;
};

TEST_F(FileCacheTest, AKeptFileIsServedAsItIsNowAfterEveryKindOfChange) {
  FileCache cache(-std::chrono::hours(1));  // keeps every file at once
  Write(path_, "one1");
  EXPECT_EQ(Content(cache), "one1");
  EXPECT_EQ(Content(cache), "one1");
  EXPECT_EQ(cache.reads(), 1u) << "the second request is served from the kept copy";

  // Size and inode stay the same, so the times alone tell the versions apart; that is why Rewrite
  // waits for them to move.
  Rewrite("two2");  // same size, in place
  EXPECT_EQ(Content(cache), "two2");
  Write(root_ + "/new", "three");
  // The rename puts another inode under the path and the size goes from 4 to 5, so there is no
  // need to wait for the clock.
  std::filesystem::rename(root_ + "/new", path_);
  EXPECT_EQ(Content(cache), "three");
  // Three reads for four answers: the repeat of "one1" alone came from the kept copy.
  EXPECT_EQ(cache.reads(), 3u);

  std::filesystem::remove(path_);
  int error = 0;
  EXPECT_EQ(Content(cache, &error), "<none>");
  EXPECT_EQ(error, ENOENT);
}

TEST_F(FileCacheTest, WithinAMomentAKeptFileIsLookedAtOnce) {
  FileCache cache(-std::chrono::hours(1));
  Write(path_, "one1");
  {
    // The look made by the first request inside this block holds until the moment is destroyed at
    // its end, even though the file is removed in between.
    FileCache::Moment moment(cache);
    EXPECT_EQ(Content(cache), "one1");
    std::filesystem::remove(path_);
    EXPECT_EQ(Content(cache), "one1") << "the requests of one moment see the file alike";
  }
  int error = 0;
  EXPECT_EQ(Content(cache, &error), "<none>") << "after the moment the file is looked at again";
  EXPECT_EQ(error, ENOENT);
  Write(path_, "two22");
  FileCache::Moment next(cache);
  EXPECT_EQ(Content(cache), "two22") << "a new moment looks again";
}

TEST_F(FileCacheTest, LeavesRecentLargeAndOtherFilesToTheCaller) {
  FileCache cache;  // the margin of a server
  Write(path_, "fresh");
  EXPECT_EQ(Content(cache), "fresh");
  EXPECT_EQ(Content(cache), "fresh");
  EXPECT_EQ(cache.reads(), 2u) << "a file changed just before it was read is read again";

  // One byte over the limit. Null content with error 0 means that the file exists but the caller
  // has to serve it by other means.
  Write(path_, std::string(FileCache::kMaxFileSize + 1, 'x'));
  // Starts at -1 so that the 0 checked below must have come from the cache.
  int error = -1;
  EXPECT_EQ(Content(cache, &error), "<none>");
  EXPECT_EQ(error, 0);
  struct stat st {};
  FileCache::Found directory = cache.Find(root_, st);
  EXPECT_EQ(directory.content, nullptr);
  EXPECT_EQ(directory.error, 0);
  // The status is filled in even when no content is returned, so the caller can see that it has a
  // directory.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A cache whose clocks the test sets (kept in one place, as the cache reads them through a plain
// function): the real-time clock an hour past the file's change, unless a test moves it, and a
// fixed offset from the monotonic one.
class StampedFileCacheTest : public FileCacheTest {
 protected:
  // The distance between the two clocks that readings normally report. Being constant, it makes
  // any other value look like a step of the real-time clock.
  static constexpr std::chrono::nanoseconds kOffset = std::chrono::hours(24 * 365 * 50);

  void SetUp() override {
    // The base creates the directory and sets path_, so it must run before the file is written.
    FileCacheTest::SetUp();
    Write(path_, "kept");
    const timespec changed = ChangeTime(path_);
    changed_ = ReceiveTime(std::chrono::seconds(changed.tv_sec) +
                           std::chrono::nanoseconds(changed.tv_nsec));
    clock_ = {changed_ + std::chrono::hours(1), kOffset};
  }
  // The function captures nothing and reads clock_ at each call, so a test can move the clocks
  // after the cache is built. With the default margin of minus one hour, a file is kept however
  // recently it changed.
  FileCache MakeCache(std::chrono::nanoseconds settle = -std::chrono::hours(1)) {
    return FileCache(settle, [](FileCache::Bias) { return clock_; });
  }
  std::string ContentAt(FileCache& cache, ReceiveTime arrived) {
    struct stat st {};
    FileCache::Found found = cache.Find(path_, st, arrived);
    return found.content != nullptr ? *found.content : "<none>";
  }

  ReceiveTime changed_;
  // Static, since a function without captures cannot reach a member of the fixture; SetUp sets it
  // afresh for each test.
  static inline FileCache::ClockReading clock_;
};

TEST_F(StampedFileCacheTest, ARequestThatArrivedBeforeALookIsAnsweredByIt) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    // Positive when the request came before the look, negative when it came after.
    std::chrono::nanoseconds arrivedBeforeLook;  // of the second request
    bool reused;
  };
  // Reuse needs an arrival earlier than the look by more than kClockSlack. Half the slack is too
  // close to call, so the file is looked at again.
  const Case cases[] = {
      {"long before", milliseconds(5), true},
      {"just beyond the slack", FileCache::kClockSlack + microseconds(1), true},
      {"within the slack", FileCache::kClockSlack / 2, false},
      {"at the look", microseconds(0), false},
      {"after the look", -microseconds(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case removed the file, so it is written again, and a new cache starts with no
    // looks to reuse.
    Write(path_, "kept");
    FileCache cache = MakeCache();
    const ReceiveTime look = clock_.real;
    EXPECT_EQ(ContentAt(cache, look - milliseconds(10)), "kept");
    EXPECT_EQ(cache.looks(), 1u);
    // With the file gone, "kept" can come from the earlier look alone, and a new look must find
    // nothing.
    std::filesystem::remove(path_);
    clock_.real += milliseconds(1);  // the second request is answered later
    EXPECT_EQ(ContentAt(cache, look - c.arrivedBeforeLook), c.reused ? "kept" : "<none>");
    EXPECT_EQ(cache.looks(), c.reused ? 1u : 2u);
    // The next case shares clock_ and takes its own look time from it.
    clock_.real = look;
  }
}

TEST_F(StampedFileCacheTest, ARequestWithNoStampIsAlwaysLookedAtAfresh) {
  FileCache cache = MakeCache();
  const ReceiveTime early = clock_.real - std::chrono::seconds(1);
  EXPECT_EQ(ContentAt(cache, early), "kept");
  EXPECT_EQ(ContentAt(cache, early), "kept");
  EXPECT_EQ(cache.looks(), 1u);
  std::filesystem::remove(path_);
  // Without an arrival time there is no telling that the earlier look came after the request, so
  // the file must be checked.
  EXPECT_EQ(ContentAt(cache, kNoStamp), "<none>");
  // By arrival alone the first look would cover this request, but the failed look has ended its
  // use.
  EXPECT_EQ(ContentAt(cache, early), "<none>") << "a look that found no file is not undone";
}

TEST_F(StampedFileCacheTest, AStepOfTheRealTimeClockEndsTheReuseOfEarlierLooks) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Case {
    const char* what;
    nanoseconds offsetAtLook;
    nanoseconds offsetAtReuse;
    bool reused;
  };
  const nanoseconds slack = FileCache::kClockSlack;
  // The offset at reuse may differ from the one at the look by exactly the slack in either
  // direction; one nanosecond more ends the reuse. In the last row the look's own offset is 2 *
  // slack too high, so a normal reading later does not match it.
  const Case cases[] = {
      {"no step", kOffset, kOffset, true},
      {"back within the slack", kOffset, kOffset - slack, true},
      {"forward within the slack", kOffset, kOffset + slack, true},
      {"back by a second", kOffset, kOffset - seconds(1), false},
      {"forward by a second", kOffset, kOffset + seconds(1), false},
      {"back by just over the slack", kOffset, kOffset - slack - nanoseconds(1), false},
      {"a look whose clocks were read far apart", kOffset + 2 * slack, kOffset, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(path_, "kept");
    FileCache cache = MakeCache();
    const ReceiveTime look = clock_.real;
    clock_.offset = c.offsetAtLook;
    EXPECT_EQ(ContentAt(cache, look - seconds(1)), "kept");
    std::filesystem::remove(path_);
    clock_.offset = c.offsetAtReuse;
    // A millisecond is beyond the slack, as the reuse in the first row shows, so the offsets alone
    // decide the outcome.
    EXPECT_EQ(ContentAt(cache, look - std::chrono::milliseconds(1)), c.reused ? "kept" : "<none>");
    clock_.offset = kOffset;
  }
}

TEST(FileCacheClocksTest, ALookReadsTheOffsetHighAndAReuseLow) {
  // Either errs by the time between its two readings, in its own direction, so a look's offset
  // is never below a reuse's, before or after it, while the real-time clock does not step.
  for (int i = 0; i < 100; ++i) {
    // The high reading is taken between two low ones, so it is compared with a reuse on either
    // side of it. These are the real clocks, not the fixture's.
    const auto before = FileCache::ReadClocks(FileCache::Bias::kLow).offset;
    const auto high = FileCache::ReadClocks(FileCache::Bias::kHigh).offset;
    const auto after = FileCache::ReadClocks(FileCache::Bias::kLow).offset;
    ASSERT_GE(high, before);
    ASSERT_GE(high, after);
  }
}

TEST_F(StampedFileCacheTest, AFileChangedWithinTheSettleMarginIsNeitherKeptNorReused) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds lookAfterChange;
    bool kept;
  };
  // The margin is 1000 ms, so the two rows fall one millisecond to either side of it.
  const Case cases[] = {
      {"changed just before the look", std::chrono::milliseconds(999), false},
      {"changed before the margin", std::chrono::milliseconds(1001), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileCache cache = MakeCache(std::chrono::seconds(1));
    clock_.real = changed_ + c.lookAfterChange;
    // This arrival precedes the look by about two seconds, so the stamp would allow reuse in both
    // rows and the settle margin alone makes the difference.
    const ReceiveTime early = changed_ - std::chrono::seconds(1);
    EXPECT_EQ(ContentAt(cache, early), "kept");
    EXPECT_EQ(ContentAt(cache, early), "kept");
    EXPECT_EQ(cache.reads(), c.kept ? 1u : 2u);
    EXPECT_EQ(cache.looks(), c.kept ? 1u : 2u);
  }
}

TEST_F(StampedFileCacheTest, AMomentLendsItsStampToRequestsWithoutOne) {
  FileCache cache = MakeCache();
  const ReceiveTime look = clock_.real;
  {
    FileCache::Moment first(cache, look - std::chrono::seconds(1));
    EXPECT_EQ(ContentAt(cache, kNoStamp), "kept");
  }
  std::filesystem::remove(path_);
  clock_.real += std::chrono::milliseconds(1);
  {
    // Handled a millisecond after the look but stamped a millisecond before it, so the look still
    // covers the request although the file is gone.
    FileCache::Moment arrivedBeforeTheLook(cache, look - std::chrono::milliseconds(1));
    EXPECT_EQ(ContentAt(cache, kNoStamp), "kept") << "a later read whose bytes came earlier";
  }
  FileCache::Moment arrivedAfter(cache, look + std::chrono::milliseconds(1));
  EXPECT_EQ(ContentAt(cache, kNoStamp), "<none>");
}

TEST_F(StampedFileCacheTest, WithinAMomentAnEarlierLookIsCheckedOnceForEachArrival) {
  static int readings = 0;
  // Reset by hand because a static keeps its value if the test is run again in the same process.
  readings = 0;
  FileCache cache(-std::chrono::hours(1), [](FileCache::Bias) {
    ++readings;
    return clock_;
  });
  const ReceiveTime look = clock_.real;
  EXPECT_EQ(ContentAt(cache, look - std::chrono::seconds(1)), "kept");
  // How many readings a look itself takes is left open; the checks below count from here.
  const int atLook = readings;
  std::filesystem::remove(path_);
  clock_.real += std::chrono::milliseconds(1);
  const ReceiveTime before = look - std::chrono::milliseconds(1);
  {
    FileCache::Moment moment(cache, before);
    // Five requests cost one reading: the first compares the offsets, and the moment remembers the
    // outcome for that arrival.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ContentAt(cache, kNoStamp), "kept");
    EXPECT_EQ(readings, atLook + 1) << "the clocks are read for the first request alone";
  }
  {
    FileCache::Moment next(cache, before);
    EXPECT_EQ(ContentAt(cache, kNoStamp), "kept");
    EXPECT_EQ(readings, atLook + 2) << "the next moment checks the look again";
  }
  FileCache::Moment later(cache, before);
  EXPECT_EQ(ContentAt(cache, kNoStamp), "kept");
  // The explicit stamp takes precedence over the one lent by the moment, and lies after the look.
  EXPECT_EQ(ContentAt(cache, look + std::chrono::milliseconds(1)), "<none>")
      << "a request of the moment that arrived after the look is not served by it";
  clock_.real = look;
}

}  // namespace
}  // namespace appweb::http
