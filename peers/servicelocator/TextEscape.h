#pragma once

// Escaping of entry names for the JSON list (the HTML list escapes with the shared
// vx::qsa::text::AppendHtmlEscaped). Names are any bytes but NUL, so both must cope with markup
// characters, control bytes and text that is not UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace servicelocatord {

// Appends `text` as a quoted JSON string. Valid UTF-8 passes through; '"', '\\' and control
// characters are escaped; each byte that is not part of a valid UTF-8 sequence becomes U+FFFD,
// so the result is always valid JSON text.
void AppendJsonString(std::string& out, std::string_view text);

// The most bytes either escaping appends for one input byte.
inline constexpr std::size_t kMaxEscapedBytesPerByte = 6;

}  // namespace servicelocatord
