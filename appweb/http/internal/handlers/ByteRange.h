#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace appweb::http {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

enum class RangeResult {
  kIgnore,         // no usable range: send the whole entity (200)
  kSatisfiable,    // send the range or ranges (206)
  kUnsatisfiable,  // no byte of any range exists (416)
};

// Interprets a Range header of one "bytes=" range against an entity of `size` bytes; a list
// of ranges or an unknown unit is ignored.
RangeResult ParseRange(std::string_view header, uint64_t size, ByteRange& range);

// What a Range header asks of an entity: its satisfiable ranges, sorted and with overlapping
// or nearly adjacent ones merged, and whether the client asked for several (it then expects a
// multipart answer, even when they merged into one).
struct RangeRequest {
  std::vector<ByteRange> ranges;
  bool multipart = false;
};

// Ranges closer than this are merged: the gap costs less than the header of another part.
inline constexpr uint64_t kMergeGap = 80;

// Interprets a Range header of one or more "bytes=" ranges against an entity of `size`
// bytes, reusing the storage of `out`. A malformed list, an unknown unit, more than
// `maxRanges` ranges, or ranges adding up to more than the entity are ignored (the whole
// entity is cheaper, and overlapping lists are a known way to make a server work for
// nothing); ranges that lie past the end are dropped, and a list left with none is
// unsatisfiable.
RangeResult ParseRanges(std::string_view header, uint64_t size, uint64_t maxRanges,
                        RangeRequest& out);

}  // namespace appweb::http
