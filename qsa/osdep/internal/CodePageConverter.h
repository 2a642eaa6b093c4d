// The code page converters behind AnsiToWide and WideToAnsi, in the manner of the platform's
// MultiByteToWideChar / WideCharToMultiByte with flags 0.
//
// Code page 0 is UTF-8, converted here; 20127 and 932 go through iconv ("ASCII", "CP932").
// Invalid input becomes U+FFFD (a lone surrogate converted to UTF-8 too); characters that the
// target code page cannot hold become '?'. Neither function reads outside its input or
// writes outside its output.
#pragma once

#include <cstdint>

namespace vx::qsa::osdep::internal {

// As output_length: count the units without writing them.
inline constexpr std::int32_t kCountOnly = -1;

// Converts `input_length` bytes. With output_length kCountOnly returns the number of UTF-16
// units the text becomes; otherwise writes them into the output_length units at output and
// returns their number. Returns 0 and sets errno on failure: EINVAL for an input length below
// 1, a bad output or an unknown code page, ENOBUFS when the output is too small, EOVERFLOW
// when the result exceeds 2147483647 units, or the errno of a failed iconv_open.
std::int32_t MultiByteToWide(std::uint32_t code_page, const char* input, std::int32_t input_length,
                             char16_t* output, std::int32_t output_length);

// The same from `input_length` UTF-16 units to bytes of the code page.
std::int32_t WideToMultiByte(std::uint32_t code_page, const char16_t* input,
                             std::int32_t input_length, char* output, std::int32_t output_length);

}  // namespace vx::qsa::osdep::internal
