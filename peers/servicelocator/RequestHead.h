#pragma once

// A request head split into its request line and header fields. Views point into the text
// that was parsed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace servicelocatord {

struct HeaderField {
  std::string_view name;
  std::string_view value;  // without the blanks around it
};

struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::string_view version;
  std::vector<HeaderField> fields;

  // The values of every field called `name` (compared without regard to case).
  std::vector<std::string_view> Values(std::string_view name) const;
};

// `head` is everything before the blank line that ends it; lines end in CR LF or LF. The
// request line splits at its first and its last blank; null when it has fewer than two. A
// header line splits at its first ':'; lines without one carry nothing and are skipped.
std::optional<RequestHead> ParseRequestHead(std::string_view head);

// Renders a name or value printable for a log line: '"', '\\' and bytes outside 0x20..0x7E
// become \xHH.
std::string Printable(std::string_view text);

}  // namespace servicelocatord
