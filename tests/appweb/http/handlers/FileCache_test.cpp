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

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/appweb_filecache_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/f.txt";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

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
    for (int i = 0; i < 5000; ++i) {
      Write(path_, text);
      timespec now = ChangeTime(path_);
      if (now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the change time of " << path_ << " never moved";
  }
  std::string Content(FileCache& cache, int* error = nullptr) {
    struct stat st {};
    FileCache::Found found = cache.Find(path_, st);
    if (error) *error = found.error;
    if (found.content == nullptr) return "<none>";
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

  Rewrite("two2");  // same size, in place
  EXPECT_EQ(Content(cache), "two2");
  Write(root_ + "/new", "three");
  std::filesystem::rename(root_ + "/new", path_);
  EXPECT_EQ(Content(cache), "three");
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

  Write(path_, std::string(FileCache::kMaxFileSize + 1, 'x'));
  int error = -1;
  EXPECT_EQ(Content(cache, &error), "<none>");
  EXPECT_EQ(error, 0);
  struct stat st {};
  FileCache::Found directory = cache.Find(root_, st);
  EXPECT_EQ(directory.content, nullptr);
  EXPECT_EQ(directory.error, 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace appweb::http
