/*
 * Wraps the raw code page converters in one template that turns pointer ranges into 32-bit lengths
 * and a zero result into an exception. The two public functions only choose the direction, so the
 * order of checks is the same for both.
 */
#include "qsa/osdep/internal/CheckedConversion.h"

#include "qsa/Exception.h"
#include "qsa/NumericCast.h"
#include "qsa/osdep/CodePage.h"
#include "qsa/osdep/OSError.h"
#include "qsa/osdep/internal/CodePageConverter.h"

namespace vx::qsa::osdep::internal {
namespace {

// The signature MultiByteToWide and WideToMultiByte share, which lets the template take either
// one.
template <typename In, typename Out>
using Converter = std::int32_t (*)(std::uint32_t code_page, const In* input,
                                   std::int32_t input_length, Out* output,
                                   std::int32_t output_length);

template <typename In, typename Out>
std::size_t ConvertChecked(Converter<In, Out> convert, const In* first, const In* last,
                           const char* code_page, Out* output_begin, Out** output_end,
                           ConversionThrowSite site) {
  // This comes before the empty test so that an unknown code page throws even for empty input.
  const std::uint32_t code_page_id = GetCodePageID(code_page);
  // The converters refuse a length below 1 with EINVAL, so an empty range must end here or it
  // would throw.
  if (first == last) {
    if (output_end != nullptr) *output_end = output_begin;
    return 0;
  }
  const std::int32_t length = NumericCast<std::int32_t>(static_cast<std::int64_t>(last - first));
  // *output_end still holds the end of the buffer at this point.
  const std::int32_t room =
      output_end == nullptr
          ? kCountOnly
          : NumericCast<std::int32_t>(static_cast<std::int64_t>(*output_end - output_begin));
  const std::int32_t count = convert(code_page_id, first, length, output_begin, room);
  if (count == 0) exception::Throw(WinError(), site.source_file, site.source_line);
  // Reached only on success, so a throw leaves the caller's end pointer unchanged.
  if (output_end != nullptr) *output_end = output_begin + count;
  return static_cast<std::size_t>(count);
}

}  // namespace

std::size_t ConvertCheckedToWide(const char* first, const char* last, const char* code_page,
                                 char16_t* output_begin, char16_t** output_end,
                                 ConversionThrowSite site) {
  return ConvertChecked<char, char16_t>(MultiByteToWide, first, last, code_page, output_begin,
                                        output_end, site);
}

std::size_t ConvertCheckedToNarrow(const char16_t* first, const char16_t* last,
                                   const char* code_page, char* output_begin, char** output_end,
                                   ConversionThrowSite site) {
  return ConvertChecked<char16_t, char>(WideToMultiByte, first, last, code_page, output_begin,
                                        output_end, site);
}

}  // namespace vx::qsa::osdep::internal
