// Time as text: the user's short-date and time formats, and AbsTimeToString, which renders an
// AbsTime with them (or with given formats), with up to six fractional-second digits, in UTC
// or local time.
//
// Formats use the conversions of wcsftime: %a %A %b %B %d %m %y %Y %H %I %M %S %p, with '#'
// after the '%' removing leading zeros from a number. The user's formats come from the POSIX
// locale of the environment (LC_ALL, LC_TIME, LANG), read without changing the process locale.
// No shared state; any thread.
#pragma once

#include <cstdint>

#include "qsa/TaskMemString.h"
#include "qsa/osdep/AbsTime.h"

namespace vx::qsa::osdep {

// Zones of AbsTimeToString.
inline constexpr std::uint32_t kTimeZoneUtc = 0;
inline constexpr std::uint32_t kTimeZoneLocalRuntime = 1;  // also every value not listed
inline constexpr std::uint32_t kTimeZoneLocalPlatform = 2;

// Decimal separators of AbsTimeToString.
inline constexpr std::uint32_t kDecimalSeparatorUser = 0;  // also every value not listed
inline constexpr std::uint32_t kDecimalSeparatorPoint = 1;
inline constexpr std::uint32_t kDecimalSeparatorComma = 2;

inline constexpr std::uint32_t kMaxFractionDigits = 6;

// The user's short-date picture as a format. Throws WinError (file
// vx/qsa/osdep/GetSystemDateFormat, line 47) when the picture cannot be read.
vx::qsa::TaskMemWString GetSystemDateFormat();

// The user's time picture as a format. Throws WinError (file vx/qsa/osdep/GetSystemTimeFormat,
// line 47) when the picture cannot be read.
vx::qsa::TaskMemWString GetSystemTimeFormat();

// Renders `time`. A null format means the user's; an empty one leaves that part out.
// `fraction_digits` (0 to 6) digits follow every seconds conversion of the time format, which
// may carry the time to the next second. A non-empty `suffix` follows a non-empty time part
// after one space. The parts are joined by one space, date first unless `time_first`.
// kAbsTimeMin renders as the empty string. A rendering longer than 511 units is empty.
// Throws (file vx/qsa/osdep/AbsTimeToString): InvalidArgument (474) for more than 6 digits;
// OutOfRange for a time the calendar cannot hold (171), a year above 9999 (176), or a failed
// local conversion (191); WinError (211) when the user's decimal separator cannot be read.
vx::qsa::TaskMemWString AbsTimeToString(AbsTime time, const char16_t* date_format,
                                        const char16_t* time_format, std::uint32_t fraction_digits,
                                        std::uint32_t zone, bool time_first, const char16_t* suffix,
                                        std::uint32_t decimal_separator);

}  // namespace vx::qsa::osdep
