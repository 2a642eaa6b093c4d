/*
 * Turns a Range header into inclusive byte positions within an entity of `size` bytes. ParseRange
 * accepts a single range, ParseRanges a list; both strip the unit first and leave each element to
 * ParseOneRange. Bad syntax gives kIgnore for the whole header, while a well-formed range outside
 * the entity gives kUnsatisfiable, which in a list only drops that element. Ranges that come back
 * satisfiable are already clamped to the entity.
 */
#include "appweb/http/internal/handlers/ByteRange.h"

#include <algorithm>
#include <limits>

#include "qsa/Text.h"

namespace appweb::http {
namespace {

using vx::qsa::text::TrimBlanks;

bool ParseNumber(std::string_view s, uint64_t& out) {
  // Nineteen digits stay below 2^64, so the loop cannot overflow; longer numbers are refused, even
  // with leading zeros.
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The range set after "bytes=", or false for another unit.
bool StripUnit(std::string_view header, std::string_view& rangeSet) {
  header = TrimBlanks(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!vx::qsa::text::EqualsIgnoringAsciiCase(header.substr(0, kUnit.size()), kUnit)) return false;
  // The match above proves the header holds the whole unit, so this substr cannot start past its
  // end.
  rangeSet = TrimBlanks(header.substr(kUnit.size()));
  return true;
}

// One range ("first-last", "first-" or "-suffix").
RangeResult ParseOneRange(std::string_view rangeText, uint64_t size, ByteRange& range) {
  size_t dash = rangeText.find('-');
  if (dash == std::string_view::npos) return RangeResult::kIgnore;
  std::string_view firstText = TrimBlanks(rangeText.substr(0, dash));
  std::string_view lastText = TrimBlanks(rangeText.substr(dash + 1));
  uint64_t first = 0;
  uint64_t last = 0;
  if (firstText.empty()) {
    uint64_t suffix = 0;
    if (!ParseNumber(lastText, suffix)) return RangeResult::kIgnore;
    if (suffix == 0 || size == 0) return RangeResult::kUnsatisfiable;
    // With size 1000, "-200" gives 800-999, and "-5000" the whole entity, 0-999.
    range.first = suffix >= size ? 0 : size - suffix;
    range.last = size - 1;
    return RangeResult::kSatisfiable;
  }
  if (!ParseNumber(firstText, first)) return RangeResult::kIgnore;
  if (lastText.empty()) {
    // An open end becomes the largest value, which the clamp below brings down to size - 1.
    last = std::numeric_limits<uint64_t>::max();
  } else if (!ParseNumber(lastText, last) || last < first) {
    return RangeResult::kIgnore;
  }
  // Also catches size 0, so size - 1 below cannot wrap.
  if (first >= size) return RangeResult::kUnsatisfiable;
  range.first = first;
  range.last = last >= size ? size - 1 : last;
  return RangeResult::kSatisfiable;
}

// Sorts the ranges and merges those that overlap or lie within kMergeGap of each other.
void Merge(std::vector<ByteRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 1; i < ranges.size(); ++i) {
    ByteRange& last = ranges[kept];
    // The first test must come first: it ensures the subtraction cannot wrap. For 0-99 and 150-199
    // the gap is 150 - 99 - 1 = 50 bytes.
    if (ranges[i].first <= last.last || ranges[i].first - last.last - 1 < kMergeGap) {
      last.last = std::max(last.last, ranges[i].last);
    } else {
      ranges[++kept] = ranges[i];
    }
  }
  // Needs at least one range on entry, which ParseRanges checks before calling.
  ranges.resize(kept + 1);
}

}  // namespace

RangeResult ParseRange(std::string_view header, uint64_t size, ByteRange& range) {
  std::string_view rangeSet;
  if (!StripUnit(header, rangeSet) || rangeSet.find(',') != std::string_view::npos) {
    return RangeResult::kIgnore;
  }
  return ParseOneRange(rangeSet, size, range);
}

RangeResult ParseRanges(std::string_view header, uint64_t size, uint64_t maxRanges,
                        RangeRequest& out) {
  out.ranges.clear();
  out.multipart = false;
  std::string_view rangeSet;
  if (!StripUnit(header, rangeSet)) return RangeResult::kIgnore;
  uint64_t asked = 0;
  uint64_t total = 0;
  while (!rangeSet.empty()) {
    size_t comma = rangeSet.find(',');
    std::string_view rangeText = TrimBlanks(rangeSet.substr(0, comma));
    rangeSet = comma == std::string_view::npos ? std::string_view() : rangeSet.substr(comma + 1);
    // The list syntax allows empty elements.
    if (rangeText.empty()) continue;
    // Counts unsatisfiable elements too, but not empty ones.
    if (++asked > maxRanges) return RangeResult::kIgnore;
    ByteRange range;
    RangeResult result = ParseOneRange(rangeText, size, range);
    if (result == RangeResult::kIgnore) return RangeResult::kIgnore;
    if (result == RangeResult::kUnsatisfiable) continue;
    // Written so that it cannot overflow: one range never exceeds the entity.
    if (range.length() > size - total) return RangeResult::kIgnore;
    // Summed before merging, so overlaps count twice: with size 100, "0-99,0-0" is ignored because
    // 1 > 100 - 100.
    total += range.length();
    out.ranges.push_back(range);
  }
  if (asked == 0) return RangeResult::kIgnore;
  if (out.ranges.empty()) return RangeResult::kUnsatisfiable;
  if (asked == 1) return RangeResult::kSatisfiable;
  // Depends on how many ranges were asked for, so it stays true even when dropping or merging
  // leaves one.
  out.multipart = true;
  Merge(out.ranges);
  return RangeResult::kSatisfiable;
}

}  // namespace appweb::http
