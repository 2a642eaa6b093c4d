#include "appweb/runtime/internal/WholeLines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace appweb {
namespace {

// A file that takes a scripted number of bytes per write (-1: fails with ENOSPC, as a full
// disk does) and can be cut or not, as a regular file or a pipe.
class ScriptedFile : public LineOutput {
 public:
  ScriptedFile(std::vector<ssize_t> takes, bool cuttable)
      : takes_(std::move(takes)), cuttable_(cuttable) {}

  ssize_t Write(const char* data, size_t size) override {
    ++writes_;
    ssize_t take = next_ < takes_.size() ? takes_[next_++] : static_cast<ssize_t>(size);
    if (take < 0) {
      errno = ENOSPC;
      return -1;
    }
    size_t n = std::min(size, static_cast<size_t>(take));
    text.append(data, n);
    return static_cast<ssize_t>(n);
  }
  bool CutTail(uint64_t bytes) override {
    if (!cuttable_) return false;
    text.resize(text.size() - bytes);
    return true;
  }

  std::string text;
  int writes_ = 0;

 private:
  std::vector<ssize_t> takes_;
  size_t next_ = 0;
  bool cuttable_;
};

TEST(WholeLineWriterTest, TheFileHoldsWholeLinesAndEveryOtherLineIsCounted) {
  const std::string first = "one\ntwo\nthree\n";
  const std::string second = "four\n";
  struct Case {
    const char* name;
    std::vector<ssize_t> takes;  // per write, for the first batch and what follows
    bool cuttable;
    uint64_t writtenFirst, lostFirst;
    const char* file;  // after both batches
  };
  const Case cases[] = {
      {"all at once", {}, true, 3, 0, "one\ntwo\nthree\nfour\n"},
      {"in short writes", {1, 2, 3, 1}, true, 3, 0, "one\ntwo\nthree\nfour\n"},
      {"full from the start", {-1}, true, 0, 3, "four\n"},
      {"full on a line end", {8, -1}, true, 2, 1, "one\ntwo\nfour\n"},
      {"full inside a line, cut", {6, -1}, true, 1, 2, "one\nfour\n"},
      {"full inside a line, no cut", {6, -1}, false, 1, 2, "one\ntw\nfour\n"},
      {"takes nothing, no error", {0}, true, 0, 3, "four\n"},
      // The newline that ends a fragment fails too: the second batch is lost as well.
      {"still full after a fragment", {6, -1, -1}, false, 1, 2, "one\ntw"},
  };
  for (const Case& c : cases) {
    ScriptedFile file(c.takes, c.cuttable);
    WholeLineWriter writer;
    LinesWritten result = writer.Write(file, first);
    EXPECT_EQ(result.written, c.writtenFirst) << c.name;
    EXPECT_EQ(result.lost, c.lostFirst) << c.name;
    if (result.lost > 0) {
      EXPECT_EQ(result.error, c.takes.back() < 0 ? ENOSPC : EIO) << c.name;
    }
    writer.Write(file, second);
    EXPECT_EQ(file.text, c.file) << c.name;
  }
}

}  // namespace
}  // namespace appweb
