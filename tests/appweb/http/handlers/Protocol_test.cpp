// Dates, entity tags, preconditions and byte ranges: the pieces of conditional and partial GET.
#include "appweb/http/internal/handlers/ByteRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "appweb/http/internal/exchange/HttpDate.h"
#include "appweb/http/internal/handlers/Preconditions.h"

namespace appweb::http {
namespace {

TEST(HttpDateTest, FormatsAndParsesEveryAllowedForm) {
  // The array has no room for a terminator, so the text is compared through a view with a stated
  // length.
  char text[kHttpDateLength];
  FormatHttpDate(784111777, text);
  EXPECT_EQ(std::string_view(text, kHttpDateLength), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The three forms HTTP allows: the fixed-length one, the older one with a full weekday and
  // two-digit year, where 94 must be read as 1994, and that of C's asctime, which pads the day
  // with a space.
  for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    std::time_t t = 0;
    ASSERT_TRUE(ParseHttpDate(form, t)) << form;
    EXPECT_EQ(t, 784111777) << form;
  }
  // In turn: nothing, no date at all, a zone other than GMT, an impossible day and month, and an
  // hour past 23.
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 32 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"}) {
    std::time_t t = 0;
    EXPECT_FALSE(ParseHttpDate(bad, t)) << bad;
  }
  EXPECT_EQ(CurrentHttpDate().size(), kHttpDateLength);
}

// The order of the rows matters. 784111777 comes back after a time in 2000, and 784111778, one
// second later, follows a time in 2026, so a result kept from an earlier row would show. The
// epoch, a leap day and the last second of a year are covered too.
TEST(HttpDateTest, EachTimeFormatsToItselfWhateverCameBefore) {
  struct Case {
    std::time_t t;
    const char* text;
  };
  // Repeats and alternations: a formatter that keeps its last result must not hand it out
  // for another time.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},         {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"}, {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"}, {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
      {784111778, "Sun, 06 Nov 1994 08:49:38 GMT"},
  };
  for (const Case& c : cases) {
    char text[kHttpDateLength];
    FormatHttpDate(c.t, text);
    EXPECT_EQ(std::string_view(text, kHttpDateLength), c.text) << c.t;
  }
}

// A header and its meaning for an entity of 1000 bytes. Both positions are inclusive, and they are
// compared for satisfiable results alone.
struct RangeCase {
  const char* header;
  RangeResult result;
  uint64_t first;
  uint64_t last;
};

TEST(ByteRangeTest, InterpretsSingleRangesAgainstTheSize) {
  // With 1000 bytes the last position is 999. "bytes=-10" asks for the final ten, 1000 - 10 = 990
  // to 999; "-5000" is cut to the whole entity and "900-5000" ends at 999. A well-formed range
  // with no byte to send is unsatisfiable, whereas another unit, reversed ends, several ranges or
  // a number beyond 64 bits make the header count for nothing.
  const RangeCase cases[] = {
      {"bytes=0-99", RangeResult::kSatisfiable, 0, 99},
      {"bytes=100-", RangeResult::kSatisfiable, 100, 999},
      {"bytes=-10", RangeResult::kSatisfiable, 990, 999},
      {"bytes=-5000", RangeResult::kSatisfiable, 0, 999},
      {"bytes=900-5000", RangeResult::kSatisfiable, 900, 999},
      {"Bytes= 5-5 ", RangeResult::kSatisfiable, 5, 5},
      {"bytes=1000-", RangeResult::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeResult::kUnsatisfiable, 0, 0},
      {"bytes=5-1", RangeResult::kIgnore, 0, 0},
      {"bytes=0-1,5-6", RangeResult::kIgnore, 0, 0},
      {"items=0-1", RangeResult::kIgnore, 0, 0},
      {"bytes=x-1", RangeResult::kIgnore, 0, 0},
      {"bytes=99999999999999999999-", RangeResult::kIgnore, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange range;
    RangeResult result = ParseRange(c.header, 1000, range);
    EXPECT_EQ(result, c.result) << c.header;
    if (result == RangeResult::kSatisfiable) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
  ByteRange range;
  // An empty entity has no byte 0, so even the widest range has nothing to cover.
  EXPECT_EQ(ParseRange("bytes=0-", 0, range), RangeResult::kUnsatisfiable);
}

TEST(ByteRangeTest, SortsMergesAndRefusesRangeSets) {
  constexpr uint64_t kSize = 1000;
  // The rows with four and five single-byte ranges stand on either side of this limit.
  constexpr uint64_t kMax = 4;
  struct Case {
    const char* header;
    RangeResult result;
    // Follows how many ranges were asked for, not how many remain: "0-9,2000-3000" is multipart
    // with one range left, while ",0-9,," is not, as empty elements do not count.
    bool multipart;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  // Between 0-9 and 89-99 lie 79 bytes, 10 to 88, and the two are merged; 90-99 leaves 80 bytes
  // between and stays apart. The total is taken before merging: 0-599 and 400-999 add up to 1200,
  // more than 1000, so the header is ignored although merged they would cover just the entity.
  const Case cases[] = {
      {"bytes=0-9", RangeResult::kSatisfiable, false, {{0, 9}}},
      {"bytes=500-599,0-9", RangeResult::kSatisfiable, true, {{0, 9}, {500, 599}}},
      {"bytes=0-9, 300-309 ,-10",
       RangeResult::kSatisfiable,
       true,
       {{0, 9}, {300, 309}, {990, 999}}},
      // Overlapping, adjacent and nearly adjacent ranges become one; a client that asked for
      // several still gets a multipart answer.
      {"bytes=0-9,5-19", RangeResult::kSatisfiable, true, {{0, 19}}},
      {"bytes=0-9,10-19", RangeResult::kSatisfiable, true, {{0, 19}}},
      {"bytes=0-9,89-99", RangeResult::kSatisfiable, true, {{0, 99}}},
      {"bytes=0-9,90-99", RangeResult::kSatisfiable, true, {{0, 9}, {90, 99}}},
      {"bytes=100-199,150-160,0-9", RangeResult::kSatisfiable, true, {{0, 9}, {100, 199}}},
      {"bytes=0-5,10-15", RangeResult::kSatisfiable, true, {{0, 15}}},
      // Empty list elements are allowed; ranges past the end are dropped.
      {"bytes=,0-9,,", RangeResult::kSatisfiable, false, {{0, 9}}},
      {"bytes=0-9,2000-3000", RangeResult::kSatisfiable, true, {{0, 9}}},
      {"bytes=1000-,2000-3000", RangeResult::kUnsatisfiable, false, {}},
      // At the limit, past it, adding up to more than the entity, malformed: the whole entity.
      {"bytes=0-0,100-100,200-200,300-300",
       RangeResult::kSatisfiable,
       true,
       {{0, 0}, {100, 100}, {200, 200}, {300, 300}}},
      {"bytes=0-0,100-100,200-200,300-300,400-400", RangeResult::kIgnore, false, {}},
      {"bytes=0-,0-", RangeResult::kIgnore, false, {}},
      {"bytes=0-599,400-999", RangeResult::kIgnore, false, {}},
      {"bytes=0-9,x", RangeResult::kIgnore, false, {}},
      {"bytes=0-9,9-1", RangeResult::kIgnore, false, {}},
      {"bytes=,", RangeResult::kIgnore, false, {}},
      {"lines=0-9,20-29", RangeResult::kIgnore, false, {}},
  };
  // Shared by all rows, so ParseRanges must replace what an earlier row left in it, or ranges
  // would pile up.
  RangeRequest out;
  for (const auto& c : cases) {
    RangeResult result = ParseRanges(c.header, kSize, kMax, out);
    EXPECT_EQ(result, c.result) << c.header;
    // The contents of out are checked only for a satisfiable result.
    if (result != RangeResult::kSatisfiable) continue;
    EXPECT_EQ(out.multipart, c.multipart) << c.header;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const ByteRange& range : out.ranges) ranges.emplace_back(range.first, range.last);
    EXPECT_EQ(ranges, c.ranges) << c.header;
  }
}

// The tag is the modification time and the size in lower-case hexadecimal, then the
// coding's suffix (cut at its limit), quoted.
TEST(PreconditionsTest, EntityTagsSpellTimeAndSizeInHex) {
  struct Case {
    std::time_t mtime;
    uint64_t size;
    std::string_view suffix;
    std::string_view expected;
  };
  // A time of -1 is spelled as its unsigned 64-bit value, sixteen f digits. The suffix
  // "-123456789" is cut to its first eight characters, "-1234567", and the closing quote still
  // follows.
  const Case cases[] = {
      {0, 0, "", "\"0-0\""},
      {15, 16, "", "\"f-10\""},
      {0x65a1b2c3, 1024, "-gz", "\"65a1b2c3-400-gz\""},
      {-1, UINT64_MAX, "", "\"ffffffffffffffff-ffffffffffffffff\""},
      {1, 2, "-123456789", "\"1-2-1234567\""},
  };
  for (const Case& c : cases) {
    char etag[kMaxEtagLength];
    // FormatEtag returns the number of characters written, which gives the view its length.
    EXPECT_EQ(std::string_view(etag, FormatEtag(etag, c.mtime, c.size, c.suffix)), c.expected)
        << c.expected;
  }
}

TEST(PreconditionsTest, FollowsTheOrderOfPrecedence) {
  char etag[kMaxEtagLength];
  std::string_view tag(etag, FormatEtag(etag, 1000, 42));
  // 1000 is 3e8 and 42 is 2a in hexadecimal.
  EXPECT_EQ(tag, "\"3e8-2a\"");
  const std::string weak = "W/" + std::string(tag);
  const std::string list = "\"other\", " + std::string(tag);
  const char* before = "Thu, 01 Jan 1970 00:16:39 GMT";  // 999
  const char* at = "Thu, 01 Jan 1970 00:16:40 GMT";      // 1000

  struct Case {
    // Headers not named in a row stay empty and count as absent, so the first row has no condition
    // at all.
    ConditionalHeaders headers;
    Precondition expected;
  };
  // If-None-Match accepts the weak form of the tag, whereas If-Match needs a strong match and
  // fails on it. Once If-None-Match is given, the date is not consulted: "other" with
  // ifModifiedSince = at proceeds, though the date alone would answer kNotModified. An unreadable
  // date sets no condition. When If-Match holds, If-None-Match is still evaluated and decides.
  const Case cases[] = {
      {{}, Precondition::kProceed},
      {{.ifNoneMatch = tag}, Precondition::kNotModified},
      {{.ifNoneMatch = weak}, Precondition::kNotModified},
      {{.ifNoneMatch = list}, Precondition::kNotModified},
      {{.ifNoneMatch = "*"}, Precondition::kNotModified},
      {{.ifNoneMatch = "\"other\""}, Precondition::kProceed},
      {{.ifNoneMatch = "\"other\"", .ifModifiedSince = at}, Precondition::kProceed},
      {{.ifModifiedSince = at}, Precondition::kNotModified},
      {{.ifModifiedSince = before}, Precondition::kProceed},
      {{.ifModifiedSince = "garbage"}, Precondition::kProceed},
      {{.ifMatch = "\"other\""}, Precondition::kFailed},
      {{.ifMatch = weak}, Precondition::kFailed},
      {{.ifMatch = tag, .ifNoneMatch = tag}, Precondition::kNotModified},
      {{.ifUnmodifiedSince = before}, Precondition::kFailed},
      {{.ifUnmodifiedSince = at}, Precondition::kProceed},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The entity's modification time is 1000, the same as at and one second after before.
    EXPECT_EQ(EvaluatePreconditions(cases[i].headers, tag, 1000), cases[i].expected) << i;
  }
  // An empty field sets no condition, so the range stands. A tag must match strongly, which the
  // weak form cannot, and a date earlier than the modification time means that the entity has
  // changed since.
  EXPECT_TRUE(IfRangeHolds("", tag, 1000));
  EXPECT_TRUE(IfRangeHolds(tag, tag, 1000));
  EXPECT_FALSE(IfRangeHolds(weak, tag, 1000));
  EXPECT_TRUE(IfRangeHolds(at, tag, 1000));
  EXPECT_FALSE(IfRangeHolds(before, tag, 1000));
}

}  // namespace
}  // namespace appweb::http
