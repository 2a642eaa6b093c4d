// The checks AnsiToWide and WideToAnsi make around the code page converters: the code page
// is looked up by name first, an empty input converts to nothing, every length is narrowed to
// the converters' 32-bit counts, and a failed conversion throws WinError at the place its
// caller names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::qsa::osdep::internal {

// The place a failed conversion is reported from: the caller's pinned file and line.
struct ConversionThrowSite {
  const char* source_file;
  std::int32_t source_line;
};

// Converts [first, last) in `code_page` into [output_begin, *output_end) and sets *output_end
// just after the last unit written; with a null `output_end`, only counts. Returns the number
// of units. Throws InvalidLocale for an unknown code page, OutOfRange for a length beyond
// 2147483647, and WinError at `site` when the converter fails (ENOBUFS: the output is too
// small).
std::size_t ConvertCheckedToWide(const char* first, const char* last, const char* code_page,
                                 char16_t* output_begin, char16_t** output_end,
                                 ConversionThrowSite site);

// The same from UTF-16 to bytes of `code_page`.
std::size_t ConvertCheckedToNarrow(const char16_t* first, const char16_t* last,
                                   const char* code_page, char* output_begin, char** output_end,
                                   ConversionThrowSite site);

}  // namespace vx::qsa::osdep::internal
