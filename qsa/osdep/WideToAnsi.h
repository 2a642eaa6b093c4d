// WideToAnsi: UTF-16 text to 8-bit text in a named code page.
//
// The code page names are those of GetCodePageID ("" is the ANSI code page, UTF-8 here).
// Characters that the code page cannot hold become '?'; unpaired surrogates become U+FFFD in
// UTF-8 and '?' elsewhere. An empty input gives 0 without converting. Thread-safe.
#pragma once

#include <cstddef>

namespace vx::qsa::osdep {

// The number of bytes that [first, last) becomes. Throws InvalidLocale for an unknown code
// page, OutOfRange when the input exceeds 2147483647 units, and WinError
// (vx/qsa/osdep/WideToAnsi, line 141) when the conversion fails.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* code_page);

// Converts [first, last) into [output_begin, output_end), sets output_end just after the last
// byte written and returns their number. Throws as the counting form, with WinError at line
// 168, among others when the output is too small (ENOBUFS).
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* code_page,
                       char* output_begin, char*& output_end);

}  // namespace vx::qsa::osdep
