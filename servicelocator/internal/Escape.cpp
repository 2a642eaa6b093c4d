/*
 * Percent-escapes a text into a buffer sized up front for the worst case, three bytes out for one
 * in, so the writing loop needs no bounds checks.
 */
#include "servicelocator/internal/Escape.h"

#include <cstring>
#include <limits>

namespace vx::servicelocator {

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

MallocText EscapeText(const char* text, std::size_t& escapedLength) {
  escapedLength = 0;
  const std::size_t length = std::strlen(text);
  // Rejects lengths for which length * 3 + 1 would wrap and give too small a buffer.
  if (length > (std::numeric_limits<std::size_t>::max() - 1) / 3) return nullptr;
  MallocText out(static_cast<char*>(std::malloc(length * 3 + 1)));
  if (!out) return nullptr;
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* p = out.get();
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, so a byte such as 0xE9 yields the indexes 14 and 9 rather than a negative one.
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsAsciiAlnum(c)) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0x0F];
    }
  }
  *p = '\0';
  escapedLength = static_cast<std::size_t>(p - out.get());
  return out;
}

}  // namespace vx::servicelocator
