// AnsiToWide: 8-bit text in a named code page to UTF-16.
//
// The code page names are those of GetCodePageID ("" is the ANSI code page, UTF-8 here).
// Invalid input bytes become U+FFFD. An empty input gives 0 without converting. Thread-safe.
#pragma once

#include <cstddef>

namespace vx::qsa::osdep {

// The number of UTF-16 units that [first, last) becomes. Throws InvalidLocale for an unknown
// code page, OutOfRange when the input exceeds 2147483647 bytes, and WinError
// (vx/qsa/osdep/AnsiToWide, line 136) when the conversion fails.
std::size_t AnsiToWide(const char* first, const char* last, const char* code_page);

// Converts [first, last) into [output_begin, output_end), sets output_end just after the last
// unit written and returns their number. Throws as the counting form, with WinError at line
// 167, among others when the output is too small (ENOBUFS).
std::size_t AnsiToWide(const char* first, const char* last, const char* code_page,
                       char16_t* output_begin, char16_t*& output_end);

}  // namespace vx::qsa::osdep
