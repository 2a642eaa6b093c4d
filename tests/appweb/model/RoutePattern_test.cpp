/*
 * Checks compiled route patterns: what they match, which texts are refused with a reason, and that
 * costly matches end at a bound. Matches gives false both for a path that does not fit and for a
 * match that was stopped, so the tests read BoundsReached as well to tell the two apart. The last
 * test runs shared patterns from several threads at once.
 */
#include "appweb/model/internal/RoutePattern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace appweb {
namespace {

// Reports a failure but still returns null, as gtest's ASSERT macros need a function returning
// void; callers must check the result before using it.
std::shared_ptr<const RoutePattern> compile(std::string_view pattern) {
  std::string error;
  auto compiled = RoutePattern::Compile(pattern, "test.conf:1", error);
  EXPECT_TRUE(compiled) << pattern << ": " << error;
  return compiled;
}

std::string repeat(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// A path as long as the default LimitUri allows.
const std::string kLongAlternation = "/" + repeat("ab", 4095);

struct MatchCase {
  std::string pattern;
  std::string path;
  bool matches;
};

TEST(RoutePatternTest, MatchesAsPerlWould) {
  // The path ending in a newline must not match: $ means the very end here, not the place before a
  // final newline. The path with a zero byte is built with an explicit length, since a plain
  // literal would end at that byte.
  const MatchCase cases[] = {
      {"^/api/", "/api/v1", true},
      {"^/api/", "/apiv1", false},
      {"^/api/", "/x/api/", false},
      {"/api/", "/x/api/", true},
      {"^/files/.*\\.txt$", "/files/a/b.txt", true},
      {"^/files/.*\\.txt$", "/files/b.txt.bak", false},
      {"^/files/.*\\.txt$", "/files/b.txt\n", false},
      {"^/files/.*\\.TXT$", "/files/b.txt", false},
      {"^/(?i)files/.*\\.TXT$", "/FILES/b.txt", true},
      // More capture groups than the one pair of offsets kept per thread.
      {"^/user/(\\d+)/(?<name>\\w+)(/(.*))?$", "/user/12/bob/x", true},
      {"^/user/(\\d+)/(?<name>\\w+)(/(.*))?$", "/user/bob", false},
      {"^/(\\w)\\1\\.html$", "/aa.html", true},
      {"^/(\\w)\\1\\.html$", "/ab.html", false},
      {"^/caf\xc3\xa9/", "/caf\xc3\xa9/menu", true},
      {"^/a\\x00b$", std::string("/a\0b", 4), true},
      {"^/(a|b)*$", kLongAlternation, true},
      {"^/(a|b)*$", kLongAlternation + "c", false},
      {"^/((a|b)+)*$", kLongAlternation, true},
  };
  for (const MatchCase& c : cases) {
    auto pattern = compile(c.pattern);
    ASSERT_TRUE(pattern);
    // The path is cut to 40 characters for the message only; some cases are thousands of bytes
    // long.
    EXPECT_EQ(pattern->Matches(c.path), c.matches) << c.pattern << " on " << c.path.substr(0, 40);
    // Shows that the expected false results are real mismatches and not matches given up halfway.
    EXPECT_EQ(pattern->BoundsReached(), 0u) << c.pattern;
  }
}

TEST(RoutePatternTest, BadPatternsGiveAReason) {
  // The case built from kMaxLength is two bytes over it, because of the leading ^/.
  const std::string cases[] = {
      "^/([a-z",
      "^/(a",
      "^/a)",
      "^/a{2,1}",
      "^/(?<n>a)(?<n>b)",
      "^/\\k<missing>",
      "^/(?<=a+)b",
      "^/" + std::string(RoutePattern::kMaxLength, 'a'),
      "^" + repeat("(", 300) + repeat(")", 300),
  };
  for (const std::string& text : cases) {
    std::string error;
    EXPECT_EQ(RoutePattern::Compile(text, "test.conf:1", error), nullptr) << text.substr(0, 40);
    EXPECT_FALSE(error.empty()) << text.substr(0, 40);
  }
}

TEST(RoutePatternTest, HugeNumbersInAPatternAreReadSafely) {
  // \333 is an octal escape (byte 0xdb); the digits after it are literal.
  auto octal = compile("^\\33333333333333333333");
  ASSERT_TRUE(octal);
  // The literal is split because a hex escape takes every hex digit that follows, so the 3s would
  // become part of \xdb.
  EXPECT_TRUE(
      octal->Matches("\xdb"
                     "33333333333333333"));
  EXPECT_FALSE(octal->Matches("33333333333333333333"));

  // 4294967296 is 2 to the 32nd, which would wrap to 0 in a 32-bit number; such values must be
  // refused, not shortened.
  const std::string tooLarge[] = {"^/a{99999999999}", "^/a{1,4294967296}", "^/\\g{99999999999}",
                                  "^/(?99999999999)"};
  for (const std::string& text : tooLarge) {
    std::string error;
    EXPECT_EQ(RoutePattern::Compile(text, "test.conf:1", error), nullptr) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(RoutePatternTest, RunawayMatchesStopAtABoundAndDoNotMatch) {
  // The trailing ! makes each path fail only after the ways to split the run were tried: 26
  // letters can be divided among the rounds of (a+)+ in 2 to the 25th ways, over 33 million.
  const MatchCase cases[] = {
      {"^/(a+)+$", "/" + std::string(26, 'a') + "!", false},
      {"^/(a|aa)+$", "/" + std::string(60, 'a') + "!", false},
      {"^/(.*a){12}$", "/" + std::string(40, 'a') + "!", false},
      // Far beyond any LimitUri: the stack of a simple repeated group runs out, cleanly.
      {"^/(a|b)*$", "/" + repeat("ab", 512 * 1024), false},
      // A pattern may lower the bound on work, never raise it.
      {"(*LIMIT_MATCH=4000000000)^/(a+)+$", "/" + std::string(40, 'a') + "!", false},
      {"(*LIMIT_HEAP=4000000000)(*LIMIT_DEPTH=4000000000)^/(a+)+$",
       "/" + std::string(40, 'a') + "!", false},
  };
  for (const MatchCase& c : cases) {
    auto pattern = compile(c.pattern);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->Matches(c.path), c.matches) << c.pattern;
    EXPECT_EQ(pattern->BoundsReached(), 1u) << c.pattern;
    // The second run shows that a stopped match leaves the pattern usable and that the count goes
    // up by one per stopped match.
    EXPECT_EQ(pattern->Matches(c.path), c.matches) << c.pattern;
    EXPECT_EQ(pattern->BoundsReached(), 2u) << c.pattern;
  }
}

// Every worker matches with the same compiled pattern; the per-thread match state must keep
// each thread's answers its own.
TEST(RoutePatternTest, ThreadsShareOnePattern) {
  auto alternation = compile("^/(a|b)*$");
  auto runaway = compile("^/(a+)+$");
  ASSERT_TRUE(alternation && runaway);
  const std::string adversarial = "/" + std::string(26, 'a') + "!";
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // Each thread writes only its own element and the main thread reads after the joins, so no lock
  // is needed.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        wrong[t] += !alternation->Matches(kLongAlternation);
        wrong[t] += alternation->Matches(kLongAlternation + "!");
        wrong[t] += runaway->Matches(adversarial);
        // An ordinary match right after a stopped one on the same thread must not inherit anything
        // from it.
        wrong[t] += !runaway->Matches("/aaa");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(alternation->BoundsReached(), 0u);
  // Only the adversarial path reaches the bound, once per round: 8 threads times 20 rounds gives
  // 160. A lost update between threads would make the count smaller.
  EXPECT_EQ(runaway->BoundsReached(), static_cast<uint64_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace appweb
