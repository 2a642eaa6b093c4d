#include "peers/servicelocator/RequestHead.h"

#include <cstdio>

#include "qsa/Text.h"

namespace servicelocatord {

namespace {

// Takes the next line off `text`, without its CR LF or LF.
std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // A last line without '\n' takes all the remaining text, so the loop in ParseRequestHead ends.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<std::string_view> RequestHead::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const HeaderField& field : fields) {
    if (vx::qsa::text::EqualsIgnoringAsciiCase(field.name, name)) values.push_back(field.value);
  }
  return values;
}

std::optional<RequestHead> ParseRequestHead(std::string_view head) {
  const std::string_view line = NextLine(head);
  const std::size_t firstSpace = line.find(' ');
  const std::size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return std::nullopt;
  RequestHead parsed;
  parsed.method = line.substr(0, firstSpace);
  parsed.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  parsed.version = line.substr(lastSpace + 1);
  while (!head.empty()) {
    const std::string_view field = NextLine(head);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    parsed.fields.push_back({vx::qsa::text::TrimBlanks(field.substr(0, colon)),
                             vx::qsa::text::TrimBlanks(field.substr(colon + 1))});
  }
  return parsed;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace servicelocatord
