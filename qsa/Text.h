// Text: the byte-level text helpers every part of the product shares: ASCII classes, whitespace
// and case, UTF-8 validity and decoding, and HTML escaping.
//
// Everything here works on bytes and ASCII alone, never on the process locale, so results do
// not change with the environment and the small functions cost a comparison or two (they sit
// on the request path of the web server). Nothing throws except std::bad_alloc from a string
// that grows; every function is pure and safe on any thread. This unit depends on nothing of
// ours, so any folder of the tree may use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::qsa::text {

// The C locale's white space: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Space and horizontal tab: the optional white space inside HTTP fields.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// `text` without leading and trailing IsAsciiSpace characters.
constexpr std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// `text` without leading and trailing blanks (IsBlank).
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// '0' to '9'.
constexpr bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// 'A' to 'Z' and 'a' to 'z'.
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An ASCII letter or digit; bytes above 0x7F never are, whatever the locale says.
constexpr bool IsAsciiAlphanumeric(char c) {
  return IsAsciiDigit(c) || IsAsciiLetter(c);
}

// A character of HTTP's tokens (tchar: field names, methods, codings, auth schemes and their
// parameter names): an ASCII letter or digit, or one of !#$%&'*+-.^_`|~.
constexpr bool IsTokenCharacter(char c) {
  return IsAsciiAlphanumeric(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// 'A' to 'Z' become 'a' to 'z'; every other byte stays as it is.
constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy of `text` with ToLowerAscii applied to each byte.
std::string ToLowerAscii(std::string_view text);

// 'a' to 'z' become 'A' to 'Z'; every other byte stays as it is.
constexpr char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy of `text` with ToUpperAscii applied to each byte.
std::string ToUpperAscii(std::string_view text);

// Whether `a` and `b` hold the same bytes once both are ToLowerAscii'd.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character read from the start of UTF-8 text.
struct Utf8Char {
  // The code point; kReplacementCharacter when the bytes are not valid.
  char32_t codePoint;
  // Bytes taken: the whole sequence when valid; otherwise the longest start of a valid
  // sequence (at least 1 byte), so that replacing each invalid piece by one U+FFFD follows
  // Unicode's practice. 0 only for empty text.
  std::size_t length;
  bool valid;
};

// Reads the character at the start of `text`. Only well-formed, shortest-form sequences are
// valid: overlong forms, surrogates (U+D800 to U+DFFF), values beyond U+10FFFF, stray
// continuation bytes and cut sequences are not.
Utf8Char DecodeUtf8(std::string_view text);

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when there is none.
std::size_t ValidUtf8Length(std::string_view text);

// Whether all of `text` is valid UTF-8 (the empty text is).
bool IsValidUtf8(std::string_view text);

// Writes `codePoint` (a valid one, as DecodeUtf8 gives) as UTF-16 into `units`: one unit, or
// a surrogate pair beyond U+FFFF. Returns the number of units written.
std::size_t ToUtf16(char32_t codePoint, char16_t (&units)[2]);

// Appends `text` to `out` with '&', '<', '>', '"' and '\'' as character references, so that
// it stands as it is in HTML element content and in quoted attribute values.
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace vx::qsa::text
