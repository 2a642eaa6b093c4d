/*
 * Formats an absolute time as text from strftime-style date and time formats, taken from the
 * caller or from the user's locale. AbsTimeToString joins the formats, writes the fraction digits
 * into them as literal text, breaks the time down into calendar fields and renders the result. The
 * fraction step comes before the breakdown because it can carry into the seconds. Times count from
 * 1904; the breakdown goes through ticks since 1601 or seconds since 1970, depending on zone and
 * range.
 */
#include "qsa/osdep/TimeFormatting.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

#include "qsa/Exception.h"
#include "qsa/osdep/OSError.h"
#include "qsa/osdep/internal/LocalePicture.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::exception::InvalidArgument;
using vx::qsa::exception::OutOfRange;
using vx::qsa::exception::Throw;
// A 64-bit count of seconds times the ticks per second can exceed 64 bits, so tick arithmetic uses
// 128 bits and is checked for range before it is narrowed.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

constexpr const char* kDateFormatSource = "vx/qsa/osdep/GetSystemDateFormat";
constexpr const char* kTimeFormatSource = "vx/qsa/osdep/GetSystemTimeFormat";
constexpr const char* kSource = "vx/qsa/osdep/AbsTimeToString";

// The buffers the locale texts must fit, terminator included, as the Windows build has them.
constexpr std::size_t kPictureBufferChars = 512;
// Leaves room for a separator of at most 4 bytes beside the terminator.
constexpr std::size_t kDecimalBufferChars = 5;
constexpr std::size_t kRenderBufferChars = 512;
constexpr std::int32_t kErrorInsufficientBuffer = 122;

constexpr std::int64_t kSecondsFrom1601To1970 = kSecondsFrom1601To1904 + kSecondsFrom1904To1970;
constexpr Int128 kMaxFileTimeTicks = INT64_MAX;
constexpr int kMaxYear = 9999;
// The local-time conversion of the C runtime takes 1970-01-01 to 3000-12-31 23:59:59 UTC;
// other times go through the platform conversion, as they do on Windows.
constexpr Int128 kLastRuntimeLocalSecond = 32535215999;

// The user's locale, made from the environment without touching the process locale. A name
// that the system does not know falls back to "C", as setlocale-based programs do.
class UserLocale {
 public:
  UserLocale() : locale_(::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {
    if (locale_ == static_cast<locale_t>(0)) {
      locale_ = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    }
  }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;
  // Copying is disabled above because two owners would free the same locale here.
  ~UserLocale() {
    if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
  }

  bool Valid() const { return locale_ != static_cast<locale_t>(0); }
  // The C library owns the text it returns, and the text may not outlive the locale. Returning a
  // std::string copies it while the locale still exists.
  std::string Text(nl_item item) const { return ::nl_langinfo_l(item, locale_); }

 private:
  locale_t locale_;
};

// A locale text as GetLocaleInfoA would give it into a buffer of `buffer_chars`.
std::string ReadLocaleText(nl_item item, bool picture, std::size_t buffer_chars, const char* source,
                           std::int32_t line) {
  const UserLocale locale;
  // The source and line come from the caller, so an error names the public function that needed
  // the text.
  if (!locale.Valid()) Throw(WinError(), source, line);
  std::string text = locale.Text(item);
  if (picture) text = PosixFormatToPicture(text);
  // Measured after the conversion to a picture, since that is the text that has to fit. With a
  // limit of 5, 4 bytes pass and 5 throw.
  if (text.size() + 1 > buffer_chars) Throw(WinError(kErrorInsufficientBuffer), source, line);
  return text;
}

std::u16string Widen(const std::string& narrow) {
  const vx::qsa::TaskMemWString wide(narrow.c_str());
  return std::u16string(wide.View());
}

vx::qsa::TaskMemWString ToTaskMem(std::u16string_view text) {
  return vx::qsa::TaskMemWString(text.data(), static_cast<std::uint32_t>(text.size()));
}

std::u16string SystemFormat(nl_item item, const char* source) {
  // The locale's POSIX format is turned into a picture and then back into a format, so the result
  // holds what a picture can express and not necessarily the locale's exact text.
  return PictureToFormat(Widen(ReadLocaleText(item, true, kPictureBufferChars, source, 47)));
}

// The rounding to 100-nanosecond ticks since 1601: nearest, ties to even.
Int128 FileTimeTicks(Int128 whole, std::uint64_t fraction) {
  // The fraction counts units of 2^-64 second, so the upper 64 bits of the product are whole ticks
  // and the lower 64 bits are the remainder. Half a second, 2^63, gives exactly 5,000,000 ticks
  // and no remainder.
  const UInt128 product =
      static_cast<UInt128>(fraction) * static_cast<std::uint64_t>(kTicksPerSecond);
  auto ticks = static_cast<std::uint64_t>(product >> 64);
  const auto rest = static_cast<std::uint64_t>(product);
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  if (rest > kHalf || (rest == kHalf && (ticks & 1u) != 0)) ++ticks;
  return (whole + kSecondsFrom1601To1904) * kTicksPerSecond + ticks;
}

// FileTimeToSystemTime: the calendar of a tick count, milliseconds dropped.
tm CalendarOfTicks(Int128 ticks) {
  if (ticks < 0 || ticks > kMaxFileTimeTicks) Throw(OutOfRange(), kSource, 171);
  // Ticks are not negative here, so the division drops the part of a second downwards, also for
  // dates before 1970.
  const auto seconds = static_cast<time_t>(static_cast<std::int64_t>(ticks / kTicksPerSecond) -
                                           kSecondsFrom1601To1970);
  tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) Throw(OutOfRange(), kSource, 171);
  // tm_year counts from 1900, so year 9999 is stored as 8099 and is the last one accepted.
  if (parts.tm_year > kMaxYear - 1900) Throw(OutOfRange(), kSource, 176);
  parts.tm_isdst = -1;
  return parts;
}

// FileTimeToLocalFileTime, then the calendar of the local ticks.
tm LocalCalendarOfTicks(Int128 ticks) {
  if (ticks < 0 || ticks > kMaxFileTimeTicks) Throw(OutOfRange(), kSource, 191);
  const auto seconds = static_cast<time_t>(static_cast<std::int64_t>(ticks / kTicksPerSecond) -
                                           kSecondsFrom1601To1970);
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) Throw(OutOfRange(), kSource, 191);
  // The local offset is added to the ticks and the sum is read as if it were UTC: one hour east
  // adds 36,000,000,000 ticks. CalendarOfTicks checks the range again, because the offset can push
  // a time near either end outside it.
  return CalendarOfTicks(ticks + static_cast<Int128>(local.tm_gmtoff) * kTicksPerSecond);
}

tm BreakDown(Int128 whole, std::uint64_t fraction, std::uint32_t zone,
             std::uint32_t fraction_digits) {
  if (zone == kTimeZoneUtc) return CalendarOfTicks(FileTimeTicks(whole, fraction));
  if (zone == kTimeZoneLocalPlatform) return LocalCalendarOfTicks(FileTimeTicks(whole, fraction));
  // The fraction always adds to the whole seconds, so a time before 1970 is a lower whole number
  // plus a positive part.
  Int128 seconds = whole - kSecondsFrom1904To1970;
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  if (fraction_digits == 0) {
    // Without fraction digits the time is rounded to the nearest second, ties to even: 7.5 becomes
    // 8, and 8.5 stays 8.
    if (fraction > kHalf || (fraction == kHalf && (seconds & 1) != 0)) ++seconds;
  } else if (seconds < 0 && fraction != 0) {
    // -1.75 is held as -2 plus 0.25, and the step up gives -1.
    ++seconds;  // toward zero
  }
  if (seconds >= 0 && seconds <= kLastRuntimeLocalSecond) {
    const auto t = static_cast<time_t>(seconds);
    tm parts{};
    if (::localtime_r(&t, &parts) != nullptr) return parts;
  }
  // Starts again from whole and fraction, so the rounding done on seconds above has no effect on
  // this path.
  return LocalCalendarOfTicks(FileTimeTicks(whole, fraction));
}

std::u16string DecimalSeparator(std::uint32_t decimal_separator) {
  if (decimal_separator == kDecimalSeparatorPoint) return u".";
  if (decimal_separator == kDecimalSeparatorComma) return u",";
  return Widen(ReadLocaleText(RADIXCHAR, false, kDecimalBufferChars, kSource, 211));
}

// Puts `digits` fractional-second digits after every seconds conversion of `format`; a
// fraction that rounds up to a whole second carries into `whole`.
void InsertFraction(std::u16string& format, std::uint64_t fraction, std::uint32_t digits,
                    std::uint32_t decimal_separator, Int128& whole) {
  // The fraction is converted in two 32-bit halves because each fits a double exactly; only their
  // sum is rounded.
  double f = std::ldexp(static_cast<double>(fraction & 0xFFFFFFFFu), -64) +
             std::ldexp(static_cast<double>(fraction >> 32), -32);
  if (!(f < 1.0) || std::fabs(f - 1.0) <= DBL_EPSILON * std::fmax(1.0, std::fabs(f))) f = 0.0;
  static constexpr std::array<double, kMaxFractionDigits + 1> kScale = {1,     10,     100,    1000,
                                                                        10000, 100000, 1000000};
  // Adding 0.5 and cutting off rounds halves up. With 2 digits, 0.996 gives 100.1, which reaches
  // the scale of 100, so the digits become "00" and a second is carried.
  double v = kScale[digits] * f + 0.5;
  if (v >= kScale[digits]) {
    whole += 1;
    v = 0.0;
  }
  char number[16];
  // Pads with zeros to the requested width: with 3 digits, 7 is written as "007".
  std::snprintf(number, sizeof number, "%0*d", static_cast<int>(digits), static_cast<int>(v));
  std::u16string text = DecimalSeparator(decimal_separator);
  for (const char* p = number; *p != '\0'; ++p) text.push_back(static_cast<char16_t>(*p));

  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'S') continue;
    const bool seconds = (i >= 1 && format[i - 1] == u'%') ||
                         (i >= 2 && format[i - 2] == u'%' && format[i - 1] == u'#');
    // "%S" becomes, for example, "%S.250". The added text is literal, so rendering copies it
    // unchanged after the seconds.
    if (seconds) format.insert(i + 1, text);
  }
}

bool IsNumericConversion(char16_t c) {
  return std::u16string_view(u"dHIjmMSUwWyY").find(c) != std::u16string_view::npos;
}

void AppendWide(char32_t c, std::wstring& out) {
  out.push_back(static_cast<wchar_t>(c));
}

// wcsftime with the Windows meaning of '#': no leading zeros for numbers (glibc spells it
// '-'), ignored elsewhere.
std::u16string Render(std::u16string_view format, const tm& parts) {
  std::wstring wide;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < format.size() && format[i + 1] >= 0xDC00 &&
        format[i + 1] <= 0xDFFF) {
      // wchar_t holds a full code point here, so a surrogate pair is joined into one: D83D DE00
      // gives 0x1F600. A surrogate without its partner is copied as it is.
      AppendWide(0x10000 + ((c - 0xD800) << 10) + (format[i + 1] - 0xDC00), wide);
      ++i;
    } else if (c == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
      // The pair is consumed together, so that in "%%#d" the second '%' is not taken for the start
      // of "%#d".
      wide += L"%%";
      ++i;
    } else if (c == u'%' && i + 2 < format.size() && format[i + 1] == u'#') {
      wide += IsNumericConversion(format[i + 2]) ? L"%-" : L"%";
      AppendWide(format[i + 2], wide);
      i += 2;
    } else {
      AppendWide(c, wide);
    }
  }
  std::array<wchar_t, kRenderBufferChars> buffer{};
  // wcsftime returns 0 when the text and its terminator do not fit the buffer, and the result is
  // then an empty string.
  const std::size_t written = std::wcsftime(buffer.data(), buffer.size(), wide.c_str(), &parts);
  std::u16string out;
  for (std::size_t i = 0; i < written; ++i) {
    const auto unit = static_cast<char32_t>(buffer[i]);
    if (unit >= 0x10000 && unit <= 0x10FFFF) {
      // Splits a code point above 0xFFFF back into two UTF-16 units, the reverse of the joining
      // above.
      out.push_back(static_cast<char16_t>(0xD800 + ((unit - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((unit - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(unit));
    }
  }
  return out;
}

}  // namespace

vx::qsa::TaskMemWString GetSystemDateFormat() {
  return ToTaskMem(SystemFormat(D_FMT, kDateFormatSource));
}

vx::qsa::TaskMemWString GetSystemTimeFormat() {
  return ToTaskMem(SystemFormat(T_FMT, kTimeFormatSource));
}

vx::qsa::TaskMemWString AbsTimeToString(AbsTime time, const char16_t* date_format,
                                        const char16_t* time_format, std::uint32_t fraction_digits,
                                        std::uint32_t zone, bool time_first, const char16_t* suffix,
                                        std::uint32_t decimal_separator) {
  // Comes first because the digit count later indexes the scale table in InsertFraction.
  if (fraction_digits > kMaxFractionDigits) Throw(InvalidArgument(), kSource, 474);
  // The smallest time gives an empty text and is never formatted.
  if (time == kAbsTimeMin) return vx::qsa::TaskMemWString();

  std::u16string date =
      date_format != nullptr ? std::u16string(date_format) : SystemFormat(D_FMT, kDateFormatSource);
  std::u16string clock =
      time_format != nullptr ? std::u16string(time_format) : SystemFormat(T_FMT, kTimeFormatSource);
  // The suffix becomes part of the time format, so it moves with the time when time_first is set,
  // and conversions in it are expanded too. An empty time format drops it.
  if (suffix != nullptr && *suffix != u'\0' && !clock.empty()) {
    clock += u' ';
    clock += suffix;
  }
  Int128 whole = time.seconds;
  if (fraction_digits != 0 && !clock.empty()) {
    InsertFraction(clock, time.fraction, fraction_digits, decimal_separator, whole);
  }
  const std::u16string& first = time_first ? clock : date;
  const std::u16string& second = time_first ? date : clock;
  std::u16string format = first;
  // The space appears only between two non-empty parts. An empty format string leaves its part
  // out, whereas a null one selects the locale's format.
  if (!first.empty() && !second.empty()) format += u' ';
  format += second;

  // whole already includes any carry from the fraction, so the fields match the digits:
  // 12:00:59.9996 with 3 digits becomes 12:01:00.000.
  return ToTaskMem(Render(format, BreakDown(whole, time.fraction, zone, fraction_digits)));
}

}  // namespace vx::qsa::osdep
