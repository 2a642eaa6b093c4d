/*
 * Binds the two public conversions to ConvertCheckedToNarrow, each with its own throw site; null
 * output arguments select counting.
 */
#include "qsa/osdep/WideToAnsi.h"

#include "qsa/osdep/internal/CheckedConversion.h"

namespace vx::qsa::osdep {
namespace {

constexpr char kSourceFile[] = "vx/qsa/osdep/WideToAnsi";

}  // namespace

// Run this first to size the buffer for the writing form.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* code_page) {
  return internal::ConvertCheckedToNarrow(first, last, code_page, nullptr, nullptr,
                                          {kSourceFile, 141});
}

// output_end is read as the buffer's end before it is overwritten.
std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* code_page,
                       char* output_begin, char*& output_end) {
  return internal::ConvertCheckedToNarrow(first, last, code_page, output_begin, &output_end,
                                          {kSourceFile, 168});
}

}  // namespace vx::qsa::osdep
