#pragma once
// Argument values of the configuration language: words, sizes, times, numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qsa/Text.h"

namespace appweb {

// Keywords and values of the language are compared and trimmed as ASCII, with the shared
// helpers.
using vx::qsa::text::EqualsIgnoringAsciiCase;
using vx::qsa::text::IsAsciiDigit;
using vx::qsa::text::IsAsciiSpace;
using vx::qsa::text::ToLowerAscii;
using vx::qsa::text::ToUpperAscii;
using vx::qsa::text::TrimSpace;

// The words of text: whitespace separates them, "..." or '...' quote one (quotes removed).
// With escapes, a backslash inside "..." takes the next character as it is ("\"%r\"").
// Null when a quote is not closed.
std::optional<std::vector<std::string>> SplitWords(std::string_view text, bool escapes = false);
// An HTTP token (a method, a field name, a media type's part): one or more of the
// characters the protocol allows there.
bool IsToken(std::string_view text);
// "unlimited" gives INT64_MAX; otherwise a non-negative integer with an optional K, KB, M, MB,
// G, GB suffix (powers of 1024). Null when malformed or too large.
std::optional<int64_t> ParseSize(std::string_view text);
// Milliseconds: "never"/"unlimited" give INT64_MAX; otherwise a non-negative number with an
// optional unit (msecs, secs, mins, hrs, days and their short and singular forms; bare numbers
// are seconds).
std::optional<int64_t> ParseTime(std::string_view text);
// A non-negative decimal integer or "unlimited" (INT64_MAX).
std::optional<int64_t> ParseCount(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);

}  // namespace appweb
