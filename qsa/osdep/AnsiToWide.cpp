#include "qsa/osdep/AnsiToWide.h"

#include "qsa/osdep/internal/CheckedConversion.h"

namespace vx::qsa::osdep {
namespace {

constexpr char kSourceFile[] = "vx/qsa/osdep/AnsiToWide";

}  // namespace

std::size_t AnsiToWide(const char* first, const char* last, const char* code_page) {
  return internal::ConvertCheckedToWide(first, last, code_page, nullptr, nullptr,
                                        {kSourceFile, 136});
}

std::size_t AnsiToWide(const char* first, const char* last, const char* code_page,
                       char16_t* output_begin, char16_t*& output_end) {
  return internal::ConvertCheckedToWide(first, last, code_page, output_begin, &output_end,
                                        {kSourceFile, 167});
}

}  // namespace vx::qsa::osdep
