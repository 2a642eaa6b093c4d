#pragma once

#include <array>
#include <string>
#include <string_view>

namespace appweb::http {

// Splits a request target into its path and query and turns the path into a clean, decoded,
// absolute form ("/a/b.html") that can be appended to a documents directory. Anything that
// could name a file outside that directory is refused rather than repaired.
struct RequestTarget {
  std::string path;            // decoded and normalised, always begins with '/'
  std::string_view query;      // raw, without the '?'
  std::string_view authority;  // host[:port] of an absolute-form target, else empty
  bool trailingSlash = false;
};

// Status of a refused target: 0 when accepted, else the HTTP status to answer with.
inline constexpr int kTargetOk = 0;

// Parses `target` (origin form "/p?q" or absolute form "http://h/p?q") into `out`, reusing
// its storage. Refuses: malformed escapes, encoded or literal NUL, encoded '/', backslashes
// in any form, invalid or overlong UTF-8, control characters, and ".." segments (all 400).
int ParseRequestTarget(std::string_view target, RequestTarget& out);

// A table indexed by byte, true for ASCII letters and digits and for the bytes of `extra`:
// the character classes of the request grammar, consulted for every byte they cover.
constexpr std::array<bool, 256> AlphanumericTable(std::string_view extra) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  for (char c : extra) table[static_cast<unsigned char>(c)] = true;
  return table;
}

// The value of a hexadecimal digit, or -1.
int HexValue(char c);

// Percent-escapes a path for use in a Location header or a listing link.
void AppendEscapedPath(std::string& out, std::string_view path);

}  // namespace appweb::http
