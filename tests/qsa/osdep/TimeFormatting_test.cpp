/*
 * Pins the exact text that 1904-based times with a 64-bit binary fraction render to, and the
 * translations between POSIX locale formats, date pictures and strftime-like formats. The
 * rendering tests go through one helper that supplies the usual arguments, mostly from tables with
 * one row per case. Tests whose result hangs on LC_ALL or TZ hold a scoped override, because the
 * environment belongs to the whole process; it has to be in place before the call and is undone
 * when the scope ends. The error cases also fix the exception type and the source line it reports,
 * so those numbers are part of the expected behaviour.
 */
#include "qsa/osdep/TimeFormatting.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qsa/Exception.h"
#include "qsa/osdep/internal/LocalePicture.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::exception::Exception;
using vx::qsa::exception::InvalidArgument;
using vx::qsa::exception::OutOfRange;

// 2024-02-29 13:45:07 UTC, a Thursday.
constexpr std::int64_t kLeapDay = 1709214307 + kSecondsFrom1904To1970;
// A quarter of a second: the fraction counts units of 2^-64 s, and 2^62 / 2^64 = 0.25.
constexpr std::uint64_t kQuarter = std::uint64_t{1} << 62;

// Scales by 2^64, so 0.75 gives 3 * 2^62. `f` must stay in [0, 1): 1.0 would give 2^64, which does
// not fit the result and makes the cast undefined.
std::uint64_t Fraction(double f) {
  return static_cast<std::uint64_t>(f * 18446744073709551616.0);
}

// Sets an environment variable for the life of the object (and re-reads TZ).
class ScopedEnv {
 public:
  // Keeps the pointer `name` rather than a copy, so the name must outlive the object; the string
  // literals used here do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before the setenv below, which may invalidate the pointer that getenv returned.
    // `had_` keeps an unset variable apart from an empty one, so the destructor can restore either
    // state.
    if (had_) old_ = old;
    ::setenv(name, value, 1);
    ::tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Defaults to UTC, date before time, no suffix and a decimal point. The text is copied into a
// string of its own so that it outlives the temporary result whose View() is read.
std::u16string Render(AbsTime time, const char16_t* date, const char16_t* clock,
                      std::uint32_t digits, std::uint32_t zone = kTimeZoneUtc,
                      bool time_first = false, const char16_t* suffix = nullptr,
                      std::uint32_t separator = kDecimalSeparatorPoint) {
  return std::u16string(
      AbsTimeToString(time, date, clock, digits, zone, time_first, suffix, separator).View());
}

// `%#` marks a field without its leading zero. A run of a length that has no meaning, such as yyy
// or ddddd, yields nothing instead of a shorter match. Quoted text is copied without its quotes,
// and an unclosed quote reaches to the end, so the mm in the unclosed case stays literal.
TEST(LocalePictureTest, PictureToFormat) {
  const std::vector<std::pair<const char16_t*, const char16_t*>> cases = {
      {u"d", u"%#d"},
      {u"dd", u"%d"},
      {u"ddd", u"%a"},
      {u"dddd", u"%A"},
      {u"ddddd", u""},
      {u"M", u"%#m"},
      {u"MM", u"%m"},
      {u"MMM", u"%b"},
      {u"MMMM", u"%B"},
      {u"y", u"%#y"},
      {u"yy", u"%y"},
      {u"yyy", u""},
      {u"yyyy", u"%Y"},
      {u"yyyyy", u""},
      {u"h", u"%#I"},
      {u"hh", u"%I"},
      {u"hhh", u""},
      {u"H", u"%#H"},
      {u"HH", u"%H"},
      {u"HHH", u""},
      {u"m", u"%#M"},
      {u"mm", u"%M"},
      {u"mmm", u""},
      {u"s", u"%#S"},
      {u"ss", u"%S"},
      {u"sss", u""},
      {u"t", u"%p"},
      {u"tt", u"%p"},
      {u"ttt", u""},
      {u"gg yyyy", u" %Y"},
      {u"dd.MM.yyyy", u"%d.%m.%Y"},
      {u"'at' h", u"at %#I"},
      {u"HH'h'mm", u"%Hh%M"},
      {u"h 'unclosed mm", u"%#I unclosed mm"},
      {u"''", u""},
      {u"yyyy\u5e74M\u6708d\u65e5", u"%Y\u5e74%#m\u6708%#d\u65e5"},
      {u"dddddddd", u""},
      {u"xX, ", u"xX, "},
  };
  for (const auto& [picture, format] : cases) {
    // The message is the picture's length because a UTF-16 string cannot be streamed into a narrow
    // message.
    EXPECT_EQ(PictureToFormat(picture), format) << std::u16string(picture).size();
  }
}

// Literal letters that a picture would read as fields get quoted: in "de " only the d does. For
// "it's" the quoted run holds t, a doubled quote and s. The modifiers E and O are skipped, fields
// without a picture such as %Z vanish, and a lone % at the end is dropped.
TEST(LocalePictureTest, PosixFormatToPicture) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"%m/%d/%y", "MM/dd/yy"},
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%H:%M:%S", "HH:mm:ss"},
      {"%r", "hh:mm:ss tt"},
      {"%I:%M:%S %p", "hh:mm:ss tt"},
      {"%e. %B %Y", "d. MMMM yyyy"},
      {"%-d/%-m/%-y %-H:%-M:%-S %-I", "d/M/y H:m:s h"},
      {"%a %b %k %l", "ddd MMM H h"},
      {"%A %h", "dddd MMM"},
      {"%T %D %F %R", "HH:mm:ss MM/dd/yy yyyy-MM-dd HH:mm"},
      {"%Ey %OH %EY", "yy HH yyyy"},
      {"%Z%j", ""},
      {"100%%", "100'%%'"},
      {"de %B", "'d'e MMMM"},
      {"%Hh%M", "HH'h'mm"},
      {"it's", "i't''s'"},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88", "yyyy\xE5\xB9\xB4MM\xE6\x9C\x88"},
      {"trailing %", "'t'railin'g' "},
  };
  for (const auto& [format, picture] : cases) {
    EXPECT_EQ(PosixFormatToPicture(format), picture) << format;
  }
}

TEST(TimeFormattingTest, SystemFormatsComeFromTheUserLocale) {
  for (const char* locale : {"C", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
    SCOPED_TRACE(locale);
    // LC_ALL outranks LC_TIME and LANG, so the host's own settings cannot leak in. The unknown
    // locale is expected to give the same formats as C.
    const ScopedEnv env("LC_ALL", locale);
    EXPECT_EQ(GetSystemDateFormat().View(), u"%m/%d/%y");
    EXPECT_EQ(GetSystemTimeFormat().View(), u"%H:%M:%S");
  }
}

TEST(TimeFormattingTest, RendersInUtc) {
  const AbsTime leap{kQuarter, kLeapDay};
  struct Case {
    AbsTime time;
    const char16_t* date;
    const char16_t* clock;
    std::uint32_t digits;
    const char16_t* expected;
  };
  // Digits round half up and carry into the seconds: .25 with one digit gives .3, and .9996 with
  // three turns 07 into 08.000. Without digits UTC truncates, except that a fraction within a hair
  // of the next second still carries: .99999994 stays at 07 while .99999999999 gives 08. The
  // fraction is put after %S and %#S, and after the S of %%S too, but not after a bare S.
  const std::vector<Case> cases = {
      {leap, u"%Y-%m-%d", u"%H:%M:%S", 0, u"2024-02-29 13:45:07"},
      {leap, u"%Y-%m-%d", u"%H:%M:%S", 3, u"2024-02-29 13:45:07.250"},
      {leap, u"%Y-%m-%d", u"%H:%M:%S", 6, u"2024-02-29 13:45:07.250000"},
      {leap, u"%Y-%m-%d", u"%H:%M:%S", 1, u"2024-02-29 13:45:07.3"},
      {{Fraction(0.1234), kLeapDay}, u"", u"%S", 3, u"07.123"},
      {{Fraction(0.9996), kLeapDay}, u"", u"%H:%M:%S", 3, u"13:45:08.000"},
      {{Fraction(0.9994), kLeapDay}, u"", u"%H:%M:%S", 3, u"13:45:07.999"},
      {{Fraction(0.99999999999), kLeapDay}, u"", u"%H:%M:%S", 0, u"13:45:08"},
      {{Fraction(0.99999994), kLeapDay}, u"", u"%H:%M:%S", 0, u"13:45:07"},
      {{~std::uint64_t{0}, kLeapDay}, u"", u"%S", 2, u"08.00"},
      {leap, u"", u"%S|%#S|S|%%S", 2, u"07.25|7.25|S|%S.25"},
      {leap, u"", u"S %S", 1, u"S 07.3"},
      {leap, u"%#d.%#m.%#y", u"%#H:%#M:%#S", 0, u"29.2.24 13:45:7"},
      {leap, u"%A %d %B %Y", u"%I %p", 0, u"Thursday 29 February 2024 01 PM"},
      {leap, u"%a %b", u"", 3, u"Thu Feb"},
      {leap, u"", u"", 3, u""},
      {{0, 253402300799 + kSecondsFrom1904To1970},
       u"%Y-%m-%d",
       u"%H:%M:%S",
       0,
       u"9999-12-31 23:59:59"},
      {{0, -kSecondsFrom1601To1904}, u"%Y-%m-%d", u"%H:%M:%S", 0, u"1601-01-01 00:00:00"},
      {{0, 0}, u"%Y-%m-%d", u"%H:%M:%S", 0, u"1904-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.time, c.date, c.clock, c.digits), c.expected)
        << std::u16string(c.expected).size();
  }
}

TEST(TimeFormattingTest, JoiningSuffixAndSeparator) {
  // The blank between date and time appears only when both have text. The suffix belongs to the
  // time: with an empty clock format it is left out, and an empty suffix adds no blank.
  const AbsTime leap{kQuarter, kLeapDay};
  EXPECT_EQ(Render(leap, u"%d", u"%H", 0, kTimeZoneUtc, true), u"13 29");
  EXPECT_EQ(Render(leap, u"", u"%H", 0, kTimeZoneUtc, false, u"UTC"), u"13 UTC");
  EXPECT_EQ(Render(leap, u"%d", u"", 0, kTimeZoneUtc, false, u"UTC"), u"29");
  EXPECT_EQ(Render(leap, u"%d", u"%H", 0, kTimeZoneUtc, false, u""), u"29 13");
  EXPECT_EQ(Render(leap, u"", u"%S", 2, kTimeZoneUtc, false, nullptr, kDecimalSeparatorComma),
            u"07,25");
  // Stays in force to the end of the test, so the user's separator is a point and the null formats
  // below mean month/day/year and 24-hour time.
  const ScopedEnv env("LC_ALL", "C");
  EXPECT_EQ(Render(leap, u"", u"%S", 2, kTimeZoneUtc, false, nullptr, kDecimalSeparatorUser),
            u"07.25");
  EXPECT_EQ(Render(leap, u"", u"%S", 2, kTimeZoneUtc, false, nullptr, 77), u"07.25");
  // The user's formats when none are given.
  EXPECT_EQ(Render(leap, nullptr, nullptr, 3), u"02/29/24 13:45:07.250");
  // Null asks for the user's format, whereas an empty format leaves that part out.
  EXPECT_EQ(Render(leap, nullptr, u"", 3), u"02/29/24");
}

TEST(TimeFormattingTest, LocalZones) {
  // POSIX TZ offsets count westward, so XST-3 lies three hours ahead of UTC and 13:45:07 becomes
  // 16:45:07. The zone value 9, which has no named constant here, is expected to act as local time
  // as well.
  const ScopedEnv tz("TZ", "XST-3");
  const AbsTime leap{kQuarter, kLeapDay};
  for (std::uint32_t zone : {kTimeZoneLocalRuntime, kTimeZoneLocalPlatform, 9u}) {
    EXPECT_EQ(Render(leap, u"%d", u"%H:%M:%S", 2, zone), u"29 16:45:07.25") << zone;
  }
  // Without digits the runtime path rounds to the nearest second; with digits it truncates.
  const AbsTime late{Fraction(0.75), kLeapDay};
  EXPECT_EQ(Render(late, u"", u"%S", 0, kTimeZoneLocalRuntime), u"08");
  EXPECT_EQ(Render(late, u"", u"%S", 1, kTimeZoneLocalRuntime), u"07.8");
  const AbsTime tie{std::uint64_t{1} << 63, kLeapDay};  // odd second, exactly half: to even
  EXPECT_EQ(Render(tie, u"", u"%S", 0, kTimeZoneLocalRuntime), u"08");
  // One second later the second is 8, already even, so the half rounds down and the text is again
  // 08.
  const AbsTime even_tie{std::uint64_t{1} << 63, kLeapDay + 1};
  EXPECT_EQ(Render(even_tie, u"", u"%S", 0, kTimeZoneLocalRuntime), u"08");
  // Before 1970 the runtime refuses, and the platform conversion takes over.
  EXPECT_EQ(Render({kQuarter, 0}, u"%Y-%m-%d", u"%H:%M:%S", 2, kTimeZoneLocalRuntime),
            u"1904-01-01 03:00:00.25");
}

TEST(TimeFormattingTest, FailuresAndTheEmptyTime) {
  EXPECT_EQ(Render(kAbsTimeMin, u"%Y", u"%H", 3), u"");
  EXPECT_EQ(Render(kAbsTimeMin, nullptr, nullptr, 6, kTimeZoneLocalRuntime), u"");

  // With local time equal to UTC, the year 10000 lies past the limit in the local rows too,
  // whatever zone the host is set to.
  const ScopedEnv tz("TZ", "UTC0");
  const AbsTime year_10000{0, 253402300800 + kSecondsFrom1904To1970};
  const AbsTime before_1601{0, -kSecondsFrom1601To1904 - 1};
  struct Case {
    AbsTime time;
    std::uint32_t digits;
    std::uint32_t zone;
    std::int32_t line;
    bool invalid_argument;
  };
  // The first two rows fix the order of the checks: seven digits are refused even for the time
  // that otherwise renders as empty text, and before the year is looked at. Both limits are exact:
  // one second less for year_10000, or one more for before_1601, is rendered in the UTC test
  // above.
  const std::vector<Case> cases = {
      {kAbsTimeMin, 7, kTimeZoneUtc, 474, true},
      {year_10000, 7, kTimeZoneUtc, 474, true},
      {year_10000, 0, kTimeZoneUtc, 176, false},
      {year_10000, 3, kTimeZoneLocalRuntime, 176, false},
      {year_10000, 0, kTimeZoneLocalPlatform, 176, false},
      {before_1601, 0, kTimeZoneUtc, 171, false},
      {kAbsTimeMax, 0, kTimeZoneUtc, 171, false},
      {kAbsTimeMax, 0, kTimeZoneLocalPlatform, 191, false},
      {kAbsTimeMax, 0, kTimeZoneLocalRuntime, 191, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      Render(c.time, u"%Y", u"%H", c.digits, c.zone);
      ADD_FAILURE() << "no exception";
    } catch (const InvalidArgument& e) {
      EXPECT_TRUE(c.invalid_argument);
      EXPECT_EQ(e.GetSourceLine(), c.line);
      EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/AbsTimeToString");
    } catch (const OutOfRange& e) {
      EXPECT_FALSE(c.invalid_argument);
      EXPECT_EQ(e.GetSourceLine(), c.line);
      EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/AbsTimeToString");
    }
  }
}

TEST(AbsTimeTest, ClockAndFileTimeConversion) {
  EXPECT_EQ(AbsTimeFromFileTimeTicks(kTicksFrom1601To1904), (AbsTime{0, 0}));
  EXPECT_EQ(AbsTimeFromFileTimeTicks(kTicksFrom1601To1904 + 5000000), (AbsTime{1ull << 63, 0}));
  // 2,500,000 ticks of 100 ns are a quarter second. Seconds round down and the fraction is never
  // negative, so -0.25 s is stored as -1 s plus 0.75, which is 3 * 2^62.
  const AbsTime before = AbsTimeFromFileTimeTicks(kTicksFrom1601To1904 - 2500000);
  EXPECT_EQ(before.seconds, -1);
  EXPECT_EQ(before.fraction, 3ull << 62);
  EXPECT_EQ(AbsTimeFromFileTimeTicks(0).seconds, -kSecondsFrom1601To1904);

  // Bracketed by two readings of the system clock; a second of slack for their rounding.
  const std::int64_t unix_before = ::time(nullptr);
  const AbsTime now = GetCurrentAbsTime();
  const std::int64_t unix_after = ::time(nullptr);
  EXPECT_GE(now.seconds - kSecondsFrom1904To1970, unix_before - 1);
  EXPECT_LE(now.seconds - kSecondsFrom1904To1970, unix_after + 1);
  EXPECT_NE(now, kAbsTimeMin);
}

}  // namespace
}  // namespace vx::qsa::osdep
