#pragma once

#include <ctime>
#include <string_view>

namespace appweb::http {

inline constexpr size_t kHttpDateLength = 29;  // "Sun, 06 Nov 1994 08:49:37 GMT"

// Writes the IMF-fixdate form of `t` into `out` (kHttpDateLength bytes, not terminated).
void FormatHttpDate(std::time_t t, char* out);

// Parses IMF-fixdate, RFC 850 and asctime dates; false for anything else.
bool ParseHttpDate(std::string_view text, std::time_t& out);

// The current time as an HTTP date, formatted at most once per second per thread.
std::string_view CurrentHttpDate();

}  // namespace appweb::http
