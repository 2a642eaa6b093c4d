#pragma once

#include <cstdint>
#include <string_view>

namespace appweb::http {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

enum class RangeResult {
  kIgnore,         // no usable single range: send the whole entity (200)
  kSatisfiable,    // send `range` (206)
  kUnsatisfiable,  // no byte of the range exists (416)
};

// Interprets a Range header against an entity of `size` bytes. Only one "bytes=" range is
// honoured; a list of ranges or an unknown unit is ignored, which the protocol allows.
RangeResult ParseRange(std::string_view header, uint64_t size, ByteRange& range);

}  // namespace appweb::http
