/*
 * Checks how a directive's argument text is split by a format string into typed values, and how
 * sizes, times and counts are parsed from a single text. Table rows go through the parser, and
 * either the outputs or the refusal is compared. The tokenizer needs a MaState because relative
 * paths are resolved against its base; the value parsers take text alone.
 */
#include "appweb/config/internal/State.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appweb/appweb.h"
#include "appweb/config/internal/Values.h"

namespace appweb {
namespace {

TEST(TokenizeTest, FormatsSplitQuoteAndResolve) {
  MaState state;
  // Set by hand, with no configuration parsed: %P joins relative paths to it and normalises the
  // result, so rel/p gives /base/rel/p while /abs/./x/../y gives /abs/y.
  state.data->base = "/base";
  struct Case {
    const char* input;
    const char* fmt;
    bool matches;
    std::string first;
    std::string second;
  } cases[] = {
      {"a b", "%S %S", true, "a", "b"},
      {"\"a b\"  'c d'", "%S %S", true, "a b", "c d"},
      {"rel/p", "%P", true, "/base/rel/p", ""},
      {"/abs/./x/../y", "%P", true, "/abs/y", ""},
      {"\"quoted dir/\"", "%P", true, "/base/quoted dir", ""},
      {"a rest  of line", "%S %*", true, "a", "rest  of line"},
      {"a \"quoted rest\"", "%S %*", true, "a", "quoted rest"},
      {"a", "%S %*", true, "a", ""},
      {"a", "%S %S", false, "", ""},
      {"a b", "%S", false, "", ""},
      {"\"unclosed", "%S", false, "", ""},
      {"", "%S", false, "", ""},
  };
  for (const auto& c : cases) {
    char* first = nullptr;
    char* second = nullptr;
    // The outputs passed must agree with the format, so a space in it selects the two-output call.
    // One-value rows leave second null and skip its comparison below.
    bool matched = std::string(c.fmt).find(' ') != std::string::npos
                       ? maTokenize(&state, c.input, c.fmt, &first, &second)
                       : maTokenize(&state, c.input, c.fmt, &first);
    ASSERT_EQ(matched, c.matches) << c.input << " / " << c.fmt;
    if (!matched) continue;
    EXPECT_EQ(first, c.first) << c.input;
    if (second) {
      EXPECT_EQ(second, c.second) << c.input;
    }
  }
}

TEST(TokenizeTest, NumbersAndBooleans) {
  MaState state;
  int number = 0;
  bool flag = false;
  EXPECT_TRUE(maTokenize(&state, "42 on", "%N %B", &number, &flag));
  EXPECT_EQ(number, 42);
  EXPECT_TRUE(flag);
  EXPECT_TRUE(maTokenize(&state, "-7 No", "%N %B", &number, &flag));
  EXPECT_EQ(number, -7);
  EXPECT_FALSE(flag);
  // Each input spoils one value: 99999999999 does not fit an int, "1 maybe" has a good number but
  // no boolean, and quotes do not make an empty or space-led number acceptable.
  for (const char* bad : {"x on", "4x on", "99999999999 on", "1 maybe", "\"\" on", "' 5' on"}) {
    EXPECT_FALSE(maTokenize(&state, bad, "%N %B", &number, &flag)) << bad;
  }
  EXPECT_FALSE(maTokenize(nullptr, "a", "%S", &number));
  // A format that ends in a lone '%' is refused without reading past its end.
  std::unique_ptr<char[]> lone(new char[2]{'%', '\0'});
  EXPECT_FALSE(maTokenize(&state, "a", lone.get(), &number));
}

TEST(ValuesTest, SizesTimesAndCounts) {
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    const char* text;
    std::optional<int64_t> size;
    std::optional<int64_t> time;
    std::optional<int64_t> count;
  } cases[] = {
      {"0", 0, 0, 0},
      {"12", 12, 12000, 12},
      {"4K", 4096, std::nullopt, std::nullopt},
      {"2kb", 2048, std::nullopt, std::nullopt},
      {"3 MB", 3 * 1024 * 1024, std::nullopt, std::nullopt},
      {"1GB", 1024LL * 1024 * 1024, std::nullopt, std::nullopt},
      {"unlimited", kMax, kMax, kMax},
      {"never", std::nullopt, kMax, std::nullopt},
      {"250ms", std::nullopt, 250, std::nullopt},
      {"60secs", std::nullopt, 60000, std::nullopt},
      {"5 mins", std::nullopt, 300000, std::nullopt},
      {"2hrs", std::nullopt, 7200000, std::nullopt},
      {"1 day", std::nullopt, 86400000, std::nullopt},
      {"-1", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775807", kMax, std::nullopt, kMax},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"9007199254740993GB", std::nullopt, std::nullopt, std::nullopt},
      {"12 parsecs", std::nullopt, std::nullopt, std::nullopt},
  };
  // Each text goes through all three parsers, because a unit valid for one must be refused by the
  // others. A bare 12 is 12000 as a time, in milliseconds, so the largest int64 is a valid size
  // but overflows as a time. 9007199254740993GB is (2^53 + 1) * 2^30, which would wrap to exactly
  // 1 GB in 64 bits if the multiplication went unchecked.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSize(c.text), c.size) << c.text;
    EXPECT_EQ(ParseTime(c.text), c.time) << c.text;
    EXPECT_EQ(ParseCount(c.text), c.count) << c.text;
  }
}

}  // namespace
}  // namespace appweb
