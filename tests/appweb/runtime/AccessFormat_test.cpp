/*
 * Checks how an access-log format string is parsed and how the result renders one exchange as
 * text. The fixture fixes the time zone and fills a single record; line() parses a format and
 * applies it to that record, so a test changes the record or the header fields first and then
 * compares the text. The cases go from plain codes and the default format to missing values,
 * escaped values and the reasons given for refused formats.
 */
#include "appweb/runtime/internal/AccessFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace appweb {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Local time is read from TZ; a fixed zone makes %t exact.
class AccessFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone belongs to the whole process, so the earlier value is kept for TearDown; with TZ
    // unset savedZone_ stays empty, which makes TearDown unset it again. POSIX counts zone offsets
    // westward, so UTC+7 is seven hours behind UTC and prints as -0700.
    if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
    ::setenv("TZ", "UTC+7", 1);
    ::tzset();
    record_.remoteAddress = "192.0.2.7";
    record_.remoteUser = "frank";
    // 2000-10-10 20:55:36 UTC, 13:55:36 at UTC-7.
    record_.started =
        std::chrono::system_clock::from_time_t(971211336) + std::chrono::milliseconds(250);
    record_.method = "GET";
    record_.target = "/apache_pb.gif?x=1";
    record_.protocol = "HTTP/1.0";
    record_.status = 200;
    record_.bodyBytes = 2326;
    // The fraction is above one half so that %T shows cutting rather than rounding: 2.500123
    // seconds give 2, while %D prints all 2500123 microseconds.
    record_.duration = std::chrono::microseconds(2'500'123);
    // The lookups refer to the fixture's vectors: a later test assigns new fields to
    // requestFields_ alone and expects the next line to show them.
    record_.requestHeaders = FieldLookup::over(requestFields_);
    record_.responseHeaders = FieldLookup::over(responseFields_);
  }
  void TearDown() override {
    if (savedZone_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", savedZone_.c_str(), 1);
    }
    ::tzset();
  }

  std::string line(std::string_view format) {
    std::string error;
    auto parsed = AccessFormat::parse(format, &error);
    // A refused format fails here with its reason, and the empty string returned then differs from
    // any accepted line, which has at least its newline.
    EXPECT_TRUE(parsed) << format << ": " << error;
    std::string out;
    if (parsed) parsed->format(record_, out);
    return out;
  }

  Fields requestFields_{{"Referer", "http://www.example.com/start.html"},
                        {"user-agent", "Mozilla/4.08 [en] (Win98; I ;Nav)"}};
  Fields responseFields_{{"Content-Type", "image/gif"}};
  AccessRecord record_;
  std::string savedZone_;
};

TEST_F(AccessFormatTest, CodesGiveTheFieldsOfTheExchange) {
  struct Case {
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"%h %a %l %u", "192.0.2.7 192.0.2.7 - frank"},
      {"%t", "[10/Oct/2000:13:55:36 -0700]"},
      {"\"%r\"", "\"GET /apache_pb.gif?x=1 HTTP/1.0\""},
      {"%m|%U|%q|%H", "GET|/apache_pb.gif|?x=1|HTTP/1.0"},
      {"%s %>s", "200 200"},
      {"%b %B", "2326 2326"},
      {"%D %T", "2500123 2"},
      {"%{Referer}i|%{USER-AGENT}i",
       "http://www.example.com/start.html|Mozilla/4.08 [en] (Win98; I ;Nav)"},
      {"%{content-type}o %{X-Missing}i %{X-Missing}o", "image/gif - -"},
      {"100%% of %>s", "100% of 200"},
      {"", ""},
  };
  // The table leaves out the newline that ends each line; the empty format gives a bare newline.
  for (const Case& c : cases) EXPECT_EQ(line(c.format), std::string(c.expected) + "\n") << c.format;
}

TEST_F(AccessFormatTest, TheDefaultIsApacheCombined) {
  EXPECT_EQ(
      line(AccessFormat::kCombined),
      "192.0.2.7 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif?x=1 HTTP/1.0\" "
      "200 2326 \"http://www.example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"\n");
}

TEST_F(AccessFormatTest, MissingPiecesBecomeDashes) {
  record_ = AccessRecord{};
  record_.started = std::chrono::system_clock::from_time_t(971211336);
  record_.status = 400;
  // Missing text becomes a dash, but %B prints the number 0 where %b prints a dash, and a missing
  // query leaves nothing between the brackets.
  EXPECT_EQ(line("%h %u \"%r\" %>s %b %B %m %U [%q] %{Referer}i"), "- - \"-\" 400 - 0 - - [] -\n");
  record_.method = "GET";
  record_.target = "/";
  EXPECT_EQ(line("%r"), "GET /\n") << "no protocol: HTTP/0.9 style";
}

TEST_F(AccessFormatTest, ValuesCannotForgeFieldsOrLines) {
  struct Case {
    // A std::string with an explicit length carries the NUL case: 3 + 1 + 3 + 1 + 3 + 1 = 12
    // bytes, where a C string would end after "nul".
    std::string value;
    std::string logged;
  };
  // Quotes and backslashes gain a backslash; control bytes, DEL and bytes above it become \x and
  // two hex digits, so the UTF-8 bytes C3 A9 are logged as \xc3\xa9.
  const Case cases[] = {
      {"plain agent/1.0", "plain agent/1.0"},
      {"x\" 200 9 \"forged", "x\\\" 200 9 \\\"forged"},
      {"a\r\n127.0.0.1 - - [x] \"GET /", "a\\x0d\\x0a127.0.0.1 - - [x] \\\"GET /"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
  };
  for (const Case& c : cases) {
    // One value goes through a header, the user and the target, so all three paths must escape
    // alike. None of the values holds a '?', which would end what %U prints.
    requestFields_ = {{"User-Agent", c.value}};
    record_.remoteUser = c.value;
    record_.target = c.value;
    EXPECT_EQ(line("%{User-Agent}i|%u|%U"), c.logged + "|" + c.logged + "|" + c.logged + "\n")
        << c.logged;
    std::string escaped;
    AppendEscaped(escaped, c.value);
    EXPECT_EQ(escaped.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(AccessFormatParseTest, MalformedFormatsAreRefusedWithTheReason) {
  struct Case {
    const char* format;
    const char* reason;
  };
  const Case cases[] = {
      {"%h %Z", "unknown format code %Z"},
      {"%>x", "unknown format code %>"},
      {"trailing %", "lone '%'"},
      {"%{Referer", "must name a header"},
      {"%{}i", "must name a header"},
      {"%{Referer}", "must name a header"},
      {"%{Referer}x", "followed by i or o"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AccessFormat::parse(c.format, &error)) << c.format;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.format << ": " << error;
  }
}

}  // namespace
}  // namespace appweb
