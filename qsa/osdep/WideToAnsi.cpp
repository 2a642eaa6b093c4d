/*
 * Resolves the code page name to an id, then hands the UTF-16 range to internal::WideToMultiByte,
 * which reports failure as 0 with errno set. The counting overload passes kCountOnly; the other
 * passes the buffer's room.
 */
#include "qsa/osdep/WideToAnsi.h"

#include <cstdint>

#include "qsa/NumericCast.h"
#include "qsa/osdep/CodePage.h"
#include "qsa/osdep/OSError.h"
#include "qsa/osdep/internal/CodePageConverter.h"

namespace vx::qsa::osdep {
namespace {

constexpr char kSourceFile[] = "vx/qsa/osdep/WideToAnsi";

}  // namespace

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* code_page) {
  std::uint32_t code_page_id = GetCodePageID(code_page);
  // The name is resolved first, so an unknown code page throws even for an empty range. The
  // converter refuses length 0, so an empty range must end here.
  if (first == last) return 0;
  std::int32_t length = NumericCast<std::int32_t>(static_cast<std::int64_t>(last - first));
  std::int32_t count =
      internal::WideToMultiByte(code_page_id, first, length, nullptr, internal::kCountOnly);
  if (count == 0) exception::Throw(WinError(), kSourceFile, 141);
  return static_cast<std::size_t>(count);
}

std::size_t WideToAnsi(const char16_t* first, const char16_t* last, const char* code_page,
                       char* output_begin, char*& output_end) {
  std::uint32_t code_page_id = GetCodePageID(code_page);
  if (first == last) {
    output_end = output_begin;
    return 0;
  }
  std::int32_t length = NumericCast<std::int32_t>(static_cast<std::int64_t>(last - first));
  // On entry output_end bounds the buffer; it is moved only after a successful conversion.
  std::int32_t room =
      NumericCast<std::int32_t>(static_cast<std::int64_t>(output_end - output_begin));
  std::int32_t count = internal::WideToMultiByte(code_page_id, first, length, output_begin, room);
  if (count == 0) exception::Throw(WinError(), kSourceFile, 168);
  output_end = output_begin + count;
  return static_cast<std::size_t>(count);
}

}  // namespace vx::qsa::osdep
