/*
 * Pins down the results of the runtime's string, list and tick helpers for ordinary, null, empty
 * and too-small input. Strings and lists that the helpers allocate go straight into owners that
 * release them with the runtime's own functions, so a failed expectation does not leak them. The
 * lock and tick tests use real sleeps, and their bounds are chosen so that a slow machine does not
 * fail them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "appweb/mpr.h"

namespace {

// unique_ptr skips its deleter for null, so a helper that returned null would need no special
// case.
struct Freer {
  void operator()(char* text) const { mprFree(text); }
};
using Text = std::unique_ptr<char, Freer>;

TEST(StringsTest, NullSafeBasics) {
  EXPECT_EQ(slen(nullptr), 0);
  EXPECT_EQ(slen("abc"), 3);
  EXPECT_STREQ(Text(sclone(nullptr)).get(), "");
  EXPECT_STREQ(Text(sclone("copy")).get(), "copy");
  // The null ends the argument list, while an empty string is an ordinary part that adds nothing.
  EXPECT_STREQ(Text(sjoin("a", "", "bc", "/d", nullptr)).get(), "abc/d");
  EXPECT_STREQ(Text(sjoin("", nullptr)).get(), "");
  // Null matches only null, not the empty string; case counts, and a prefix is no match.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{nullptr, nullptr, true}, {nullptr, "", false}, {"", nullptr, false},
               {"x", "x", true},         {"x", "X", false},    {"ab", "abc", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(smatch(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
}

TEST(StringsTest, SncopyCopiesOrEmptiesTheDestination) {
  // destMax counts the terminator and len caps what is taken from src. A capacity of 0 has no room
  // even for a terminator, so that row expects the destination to stay as it was.
  struct Case {
    ssize destMax;
    const char* src;
    ssize len;
    ssize result;
    const char* dest;
  } cases[] = {
      {8, "abc", 3, 3, "abc"},
      {4, "abc", 3, 3, "abc"},              // exact fit with the terminator
      {3, "abc", 3, MPR_ERR_WONT_FIT, ""},  // one too small
      {8, "abcdef", 2, 2, "ab"},            // len shorter than the text
      {8, "ab", 10, 2, "ab"},               // len longer than the text
      {8, nullptr, 0, 0, ""},
      {1, "", 0, 0, ""},
      {0, "a", 1, MPR_ERR_BAD_ARGS, "untouched"},
  };
  for (const auto& c : cases) {
    char dest[16];
    // The filler tells a destination that was emptied from one that was never written.
    std::strcpy(dest, "untouched");
    EXPECT_EQ(sncopy(dest, c.destMax, c.src, c.len), c.result)
        << c.destMax << " " << (c.src ? c.src : "null");
    EXPECT_STREQ(dest, c.dest);
  }
  EXPECT_EQ(sncopy(nullptr, 4, "a", 1), MPR_ERR_BAD_ARGS);
  // A counted source needs no terminator.
  std::unique_ptr<char[]> counted(new char[3]{'a', 'b', 'c'});
  char dest[8];
  EXPECT_EQ(sncopy(dest, sizeof dest, counted.get(), 3), 3);
  EXPECT_STREQ(dest, "abc");
}

TEST(StringsTest, PathDir) {
  // Trailing and doubled slashes do not count as components: "a/b/" has b as its last one and
  // gives "a". A path without a slash gives ".", and the root is its own directory.
  struct Case {
    const char* path;
    const char* dir;
  } cases[] = {{"/a/b/c.conf", "/a/b"}, {"c.conf", "."}, {"/c.conf", "/"}, {"/", "/"},
               {"a/b/", "a"},           {"a//b", "a"},   {"", "."},        {"rel/x", "rel"}};
  for (const auto& c : cases) EXPECT_STREQ(Text(mprGetPathDir(c.path)).get(), c.dir) << c.path;
  EXPECT_EQ(mprGetPathDir(nullptr), nullptr);
}

TEST(ListTest, AddIterateRemove) {
  std::unique_ptr<MprList, void (*)(MprList*)> list(mprCreateList(), mprDestroyList);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(mprGetFirstItem(list.get()), nullptr);
  EXPECT_EQ(mprAddItem(list.get(), &a), 0);
  EXPECT_EQ(mprAddItem(list.get(), &b), 1);
  EXPECT_EQ(mprAddItem(list.get(), &c), 2);
  EXPECT_EQ(mprGetFirstItem(list.get()), &a);
  // The cursor moves past each item returned and stays at 3 once null ends the loop.
  int next = 0;
  std::string seen;
  while (void* item = mprGetNextItem(list.get(), &next))
    seen += std::to_string(*static_cast<int*>(item));
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(next, 3);
  // Removal returns the index the item had. Later items close the gap, so c moves from 2 to 1.
  EXPECT_EQ(mprRemoveItem(list.get(), &b), 1);
  EXPECT_EQ(mprRemoveItem(list.get(), &b), MPR_ERR_CANT_FIND);
  EXPECT_EQ(mprLookupItem(list.get(), &c), 1);
  EXPECT_EQ(mprGetListLength(list.get()), 2);
  EXPECT_EQ(mprGetFirstItem(nullptr), nullptr);
  EXPECT_EQ(mprRemoveItem(nullptr, &a), MPR_ERR_CANT_FIND);
}

TEST(ListTest, LockMakesASequenceAtomicAndIsRecursive) {
  std::unique_ptr<MprList, void (*)(MprList*)> list(mprCreateList(), mprDestroyList);
  int item = 0;
  lock(list.get());
  lock(list.get());
  std::thread adder([&] { mprAddItem(list.get(), &item); });
  // Gives the adder time to reach the lock. If it starts late the length is still 0, so a slow
  // thread cannot fail the test.
  mprSleep(20);
  EXPECT_EQ(mprGetListLength(list.get()), 0) << "the adder waits for the lock";
  // Both unlocks must come before the join: the lock was taken twice, and after one release the
  // adder would still wait and the join would never return.
  unlock(list.get());
  unlock(list.get());
  adder.join();
  EXPECT_EQ(mprGetListLength(list.get()), 1);
}

TEST(TimeTest, RemainingTicksGoNegative) {
  MprTicks mark = mprGetTicks();
  mprSleep(15);
  MprTicks remaining = mprGetRemainingTicks(mark, 10);
  // At least 15 ticks have gone from a timeout of 10, leaving 10 - 15 = -5 or less.
  EXPECT_LE(remaining, -5);
  // What is left is the timeout less the time since the mark, however long this thread waited.
  mark = mprGetTicks();
  remaining = mprGetRemainingTicks(mark, 1000);
  // Read after the call under test, so it is no smaller than the time that call saw. If the call
  // saw 3 ticks and this reads 5, 997 is still at least 995.
  const MprTicks elapsed = mprGetTicks() - mark;
  EXPECT_LE(remaining, 1000);
  EXPECT_GE(remaining, 1000 - elapsed);
}

}  // namespace
