#include "appweb/http/internal/handlers/ByteRange.h"

#include <limits>

namespace appweb::http {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParseNumber(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

RangeResult ParseRange(std::string_view header, uint64_t size, ByteRange& range) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return RangeResult::kIgnore;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return RangeResult::kIgnore;
  }
  std::string_view rangeSet = Trim(header.substr(kUnit.size()));
  if (rangeSet.find(',') != std::string_view::npos) return RangeResult::kIgnore;
  size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return RangeResult::kIgnore;
  std::string_view firstText = Trim(rangeSet.substr(0, dash));
  std::string_view lastText = Trim(rangeSet.substr(dash + 1));
  uint64_t first = 0;
  uint64_t last = 0;
  if (firstText.empty()) {
    uint64_t suffix = 0;
    if (!ParseNumber(lastText, suffix)) return RangeResult::kIgnore;
    if (suffix == 0 || size == 0) return RangeResult::kUnsatisfiable;
    range.first = suffix >= size ? 0 : size - suffix;
    range.last = size - 1;
    return RangeResult::kSatisfiable;
  }
  if (!ParseNumber(firstText, first)) return RangeResult::kIgnore;
  if (lastText.empty()) {
    last = std::numeric_limits<uint64_t>::max();
  } else if (!ParseNumber(lastText, last) || last < first) {
    return RangeResult::kIgnore;
  }
  if (first >= size) return RangeResult::kUnsatisfiable;
  range.first = first;
  range.last = last >= size ? size - 1 : last;
  return RangeResult::kSatisfiable;
}

}  // namespace appweb::http
