/*
 * Exercises a cache of compressed file bodies, looked up by path, file status, coding and level.
 * The tests build the status records by hand, so no real file is touched, and give Store the same
 * four-part key they later give Find, along with the time the file was read and a capacity.
 * Results are judged by the returned body, by size() and by bytes(). The capacity travels with
 * each Store call instead of belonging to the cache, which lets a test shrink it midway. The last
 * test makes the same calls from several threads on one cache.
 */
#include "appweb/http/internal/handlers/CompressedCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace appweb::http {
namespace {

using std::chrono::seconds;

// A file status at version `v`, last changed at second 100 of the epoch.
struct stat Version(int v, off_t size = 100) {
  // Zeroed first, so the fields not set here, nanoseconds among them, are equal in two statuses
  // built from the same arguments.
  struct stat st {};
  st.st_dev = 1;
  st.st_ino = 42;
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  // Both times move with v: Version(1) stands at second 101 and Version(2) at 102.
  st.st_mtim.tv_sec = 100 + v;
  st.st_ctim.tv_sec = 100 + v;
  return st;
}

CompressedCache::Body BodyOf(size_t size, char fill = 'x') {
  return std::make_shared<const std::string>(size, fill);
}

// Second 1000 lies far past the change times used here, 100 to 102, so the age of the file is no
// reason to refuse a body.
constexpr seconds kLongAfter{1000};
// 1 MiB, far above the 10-byte bodies stored with it, so eviction plays no part.
constexpr uint64_t kRoomy = 1 << 20;

TEST(CompressedCacheTest, KeptPerFileVersionCodingAndLevel) {
  CompressedCache cache;
  struct stat v1 = Version(1);
  cache.Store({"/a.css", v1, Coding::kGzip, 6}, kLongAfter, BodyOf(10, 'g'), kRoomy);
  cache.Store({"/a.css", v1, Coding::kBrotli, 6}, kLongAfter, BodyOf(10, 'b'), kRoomy);
  // Asserted, not merely expected, because the next line dereferences what Find returns.
  ASSERT_NE(cache.Find({"/a.css", v1, Coding::kGzip, 6}), nullptr);
  EXPECT_EQ(*cache.Find({"/a.css", v1, Coding::kGzip, 6}), std::string(10, 'g'));
  EXPECT_EQ(*cache.Find({"/a.css", v1, Coding::kBrotli, 6}), std::string(10, 'b'));
  EXPECT_EQ(cache.Find({"/a.css", v1, Coding::kGzip, 5}), nullptr);
  EXPECT_EQ(cache.Find({"/b.css", v1, Coding::kGzip, 6}), nullptr);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(CompressedCacheTest, AChangedFileIsNeverAnsweredFromTheOldBody) {
  CompressedCache cache;
  struct stat v1 = Version(1);
  cache.Store({"/a.css", v1, Coding::kGzip, 6}, kLongAfter, BodyOf(10), kRoomy);
  // One status for each way to differ: times, size, inode, nanoseconds of the change time, and
  // device.
  struct stat changes[5] = {Version(2), Version(1, 101), v1, v1, v1};
  changes[2].st_ino = 43;
  changes[3].st_ctim.tv_nsec = 1;  // same content times, status changed
  changes[4].st_dev = 2;
  for (const struct stat& changed : changes) {
    // Stored again on each pass because the miss below removes the entry; without this, later
    // passes would search an empty cache and prove nothing.
    cache.Store({"/a.css", v1, Coding::kGzip, 6}, kLongAfter, BodyOf(10), kRoomy);
    EXPECT_EQ(cache.Find({"/a.css", changed, Coding::kGzip, 6}), nullptr);
    // The stale body is gone, not merely skipped.
    EXPECT_EQ(cache.size(), 0u);
  }
}

TEST(CompressedCacheTest, AFileThatChangedJustBeforeItWasReadIsNotKept) {
  CompressedCache cache(seconds(1));
  struct stat v1 = Version(1);  // changed at second 101
  // Read at 101.5, half a second after the change at 101 and inside the one-second margin, so the
  // body is refused. The read at 103 is two seconds after the change and is kept.
  cache.Store({"/a.css", v1, Coding::kGzip, 6}, seconds(101) + std::chrono::milliseconds(500),
              BodyOf(10), kRoomy);
  EXPECT_EQ(cache.Find({"/a.css", v1, Coding::kGzip, 6}), nullptr);
  cache.Store({"/a.css", v1, Coding::kGzip, 6}, seconds(103), BodyOf(10), kRoomy);
  EXPECT_NE(cache.Find({"/a.css", v1, Coding::kGzip, 6}), nullptr);
}

TEST(CompressedCacheTest, StaysWithinItsCapacityDroppingTheLeastRecentlyUsed) {
  CompressedCache cache;
  struct stat v = Version(1);
  const uint64_t capacity = 3 * (1000 + 8);  // three bodies with their short keys
  for (const char* path : {"/1.js", "/2.js", "/3.js"}) {
    cache.Store({path, v, Coding::kGzip, 6}, kLongAfter, BodyOf(1000), capacity);
  }
  EXPECT_EQ(cache.size(), 3u);
  ASSERT_NE(cache.Find({"/1.js", v, Coding::kGzip, 6}), nullptr);  // now the most recent
  // A fourth body would bring the total to 4 * 1008 = 4032, over the 3024 allowed. The lookup of
  // /1.js above left /2.js as the one unused for longest, so that is what goes.
  cache.Store({"/4.js", v, Coding::kGzip, 6}, kLongAfter, BodyOf(1000), capacity);
  EXPECT_LE(cache.bytes(), capacity);
  EXPECT_EQ(cache.Find({"/2.js", v, Coding::kGzip, 6}), nullptr);
  EXPECT_NE(cache.Find({"/1.js", v, Coding::kGzip, 6}), nullptr);
  EXPECT_NE(cache.Find({"/4.js", v, Coding::kGzip, 6}), nullptr);
  // A body larger than the whole cache is not kept, and evicts nothing.
  cache.Store({"/big.js", v, Coding::kGzip, 6}, kLongAfter, BodyOf(capacity + 1), capacity);
  EXPECT_EQ(cache.Find({"/big.js", v, Coding::kGzip, 6}), nullptr);
  EXPECT_EQ(cache.size(), 3u);
  // Replacing a body accounts for the old one.
  cache.Store({"/4.js", v, Coding::kGzip, 6}, kLongAfter, BodyOf(10), capacity);
  EXPECT_EQ(cache.size(), 3u);
  // 2 * 1008 + 18 = 2034: /1.js and /3.js are untouched, and /4.js counts with its new 10-byte
  // body alone.
  EXPECT_EQ(cache.bytes(), 2u * (1000 + 8) + (10 + 8));
  // A smaller capacity given later trims what is kept.
  cache.Store({"/5.js", v, Coding::kGzip, 6}, kLongAfter, BodyOf(10), 100);
  // Untrimmed, the total would be 2034 + 18 = 2052, so both 1008-byte entries have to go.
  EXPECT_LE(cache.bytes(), 100u);
}

TEST(CompressedCacheTest, WorkersShareItSafely) {
  CompressedCache cache;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&cache, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The offset t sends the threads to different paths in the same round, while over the
        // rounds all of them meet on the same 16.
        std::string path = "/" + std::to_string((i + t) % 16) + ".css";
        struct stat st = Version(i % 3);
        CompressedCache::Body found = cache.Find({path, st, Coding::kGzip, 6});
        if (found) {
          // The length encodes the version, 100 to 102, so a body kept for another version would
          // show by its size. The shared pointer keeps the body alive even if another thread
          // evicts it meanwhile.
          EXPECT_EQ(found->size(), static_cast<size_t>(100 + i % 3));
        } else {
          // Bodies of 100 bytes or more for 16 paths cannot all fit in 1000, so evictions go on
          // while other threads are searching.
          cache.Store({path, st, Coding::kGzip, 6}, kLongAfter, BodyOf(100 + i % 3), 1000);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_LE(cache.bytes(), 1000u);
}

}  // namespace
}  // namespace appweb::http
