#include "appweb/config/internal/Values.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace appweb {
namespace {

// Doubles as the "no limit" value, so writing 9223372036854775807 out in digits means the same as
// "unlimited".
constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

// Splits "123unit" / "123 unit" into the number and the unit text.
std::optional<std::pair<int64_t, std::string>> NumberAndUnit(std::string_view text) {
  text = TrimSpace(text);
  size_t digits = 0;
  while (digits < text.size() && IsAsciiDigit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int digit = text[i] - '0';
    if (value > (kUnlimited - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return std::make_pair(value, ToLowerAscii(TrimSpace(text.substr(digits))));
}

std::optional<int64_t> Scaled(int64_t value, int64_t unit) {
  if (value > kUnlimited / unit) return std::nullopt;
  return value * unit;
}

// Appends the quoted text that starts at text[at] to word and moves at past its closing quote.
// False when the quote is not closed.
bool ReadQuoted(std::string_view text, size_t& at, bool escapes, std::string& word) {
  char quote = text[at];
  for (++at; at < text.size() && text[at] != quote; ++at) {
    if (escapes && quote == '"' && text[at] == '\\' && at + 1 < text.size()) ++at;
    word += text[at];
  }
  if (at == text.size()) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> SplitWords(std::string_view text, bool escapes) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    if (IsAsciiSpace(text[at])) {
      ++at;
      continue;
    }
    std::string word;
    while (at < text.size() && !IsAsciiSpace(text[at])) {
      char c = text[at];
      if (c == '"' || c == '\'') {
        if (!ReadQuoted(text, at, escapes, word)) return std::nullopt;
      } else {
        word += c;
        ++at;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), vx::qsa::text::IsTokenCharacter);
}

std::optional<int64_t> ParseSize(std::string_view text) {
  if (EqualsIgnoringAsciiCase(TrimSpace(text), "unlimited")) return kUnlimited;
  auto parsed = NumberAndUnit(text);
  if (!parsed) return std::nullopt;
  auto [value, unit] = *parsed;
  if (unit.empty() || unit == "b") return value;
  if (unit == "k" || unit == "kb") return Scaled(value, 1024);
  if (unit == "m" || unit == "mb") return Scaled(value, 1024 * 1024);
  if (unit == "g" || unit == "gb") return Scaled(value, 1024 * 1024 * 1024);
  return std::nullopt;
}

std::optional<int64_t> ParseTime(std::string_view text) {
  std::string word = ToLowerAscii(TrimSpace(text));
  if (word == "never" || word == "unlimited" || word == "forever") return kUnlimited;
  auto parsed = NumberAndUnit(text);
  if (!parsed) return std::nullopt;
  auto [value, unit] = *parsed;
  static const std::pair<std::string_view, int64_t> kScale[] = {
      {"ms", 1},           {"msec", 1},      {"msecs", 1},      {"millisecond", 1},
      {"milliseconds", 1}, {"", 1000},       {"s", 1000},       {"sec", 1000},
      {"secs", 1000},      {"second", 1000}, {"seconds", 1000}, {"m", 60000},
      {"min", 60000},      {"mins", 60000},  {"minute", 60000}, {"minutes", 60000},
      {"h", 3600000},      {"hr", 3600000},  {"hrs", 3600000},  {"hour", 3600000},
      {"hours", 3600000},  {"d", 86400000},  {"day", 86400000}, {"days", 86400000},
  };
  for (const auto& [name, ms] : kScale) {
    if (unit == name) return Scaled(value, ms);
  }
  return std::nullopt;
}

std::optional<int64_t> ParseCount(std::string_view text) {
  if (EqualsIgnoringAsciiCase(TrimSpace(text), "unlimited")) return kUnlimited;
  auto parsed = NumberAndUnit(text);
  if (!parsed || !parsed->second.empty()) return std::nullopt;
  return parsed->first;
}

std::optional<bool> ParseBool(std::string_view text) {
  std::string word = ToLowerAscii(TrimSpace(text));
  if (word == "on" || word == "yes" || word == "true" || word == "1") return true;
  if (word == "off" || word == "no" || word == "false" || word == "0") return false;
  return std::nullopt;
}

}  // namespace appweb
