/*
 * Splits and decodes authentication header text, and quotes values for challenges. The readers
 * share a cursor, at, and advance it past what they consume, so ParseAuthParams can chain them
 * over one view. A failed read leaves the cursor mid-text, and the parse is then abandoned.
 * SplitScheme returns views into the caller's text, which must outlive them.
 */
#include "appweb/auth/internal/AuthHeader.h"
#include "qsa/Text.h"

#include <algorithm>

namespace appweb::auth {
namespace {

void SkipSpace(std::string_view text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// Yields an empty view and leaves at unmoved when no token starts here; callers treat that as a
// syntax error.
std::string_view ReadToken(std::string_view text, size_t& at) {
  size_t start = at;
  while (at < text.size() && vx::qsa::text::IsTokenCharacter(text[at])) ++at;
  return text.substr(start, at - start);
}

// A quoted-string starting at text[at] (the opening quote), unescaped into out.
bool ReadQuoted(std::string_view text, size_t& at, std::string& out) {
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return true;
    }
    // The character after a backslash is taken literally, even a quote, but still has to pass the
    // control-character test below. A backslash at the very end has nothing to escape and fails.
    if (c == '\\') {
      if (++at == text.size()) return false;
      c = text[at];
    }
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, so UTF-8
    // text passes.
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
    out += c;
  }
  return false;
}

// One name=value pair at text[at].
bool ReadParam(std::string_view text, size_t& at, AuthParams& params) {
  std::string_view name = ReadToken(text, at);
  SkipSpace(text, at);
  if (name.empty() || at >= text.size() || text[at] != '=') return false;
  ++at;
  SkipSpace(text, at);
  std::string value;
  if (at < text.size() && text[at] == '"') {
    if (!ReadQuoted(text, at, value)) return false;
  } else {
    value = ReadToken(text, at);
    if (value.empty()) return false;
  }
  std::string lowered = vx::qsa::text::ToLowerAscii(name);
  // Checked after lowering, so "Realm" and "realm" in one list count as the same name given twice.
  if (FindParam(params, lowered)) return false;
  params.emplace_back(std::move(lowered), std::move(value));
  return true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool SplitScheme(std::string_view value, std::string_view& scheme, std::string_view& rest) {
  size_t at = 0;
  SkipSpace(value, at);
  scheme = ReadToken(value, at);
  // The token must end at a blank or at the end of the text: "Basic" alone succeeds with an empty
  // rest, while "Basic,x" fails.
  if (scheme.empty() || (at < value.size() && value[at] != ' ' && value[at] != '\t')) return false;
  SkipSpace(value, at);
  rest = value.substr(at);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  return true;
}

// Blank input or bare commas give an empty list, not nullopt, so callers must look for the
// parameters they need.
std::optional<AuthParams> ParseAuthParams(std::string_view rest) {
  AuthParams params;
  size_t at = 0;
  for (;;) {
    SkipSpace(rest, at);
    // Empty list elements (",,") are allowed, as everywhere in HTTP lists.
    if (at < rest.size() && rest[at] == ',') {
      ++at;
      continue;
    }
    if (at == rest.size()) break;
    if (!ReadParam(rest, at, params)) return std::nullopt;
    SkipSpace(rest, at);
    // The comma is left for the top of the loop to consume; "a=1 b=2" stops here because no comma
    // separates the pairs.
    if (at < rest.size() && rest[at] != ',') return std::nullopt;
  }
  return params;
}

// The result points into params, so adding to or destroying the list invalidates it.
const std::string* FindParam(const AuthParams& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    // Padding is counted in the final group alone; an '=' anywhere else fails in Base64Value.
    int pads = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    // A single pad has to be the fourth character: "QQ=A" also counts one, but in the third place.
    if (pads == 1 && text[at + 2] == '=') return std::nullopt;
    uint32_t group = 0;
    for (int i = 0; i < 4 - pads; ++i) {
      int value = Base64Value(text[at + i]);
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // Shifting in zeros for the pads aligns the bytes as in a full group. "TWE=" gives 19, 22, 4,
    // which pack to 0x13584 and shift to 0x4D6100; the first two bytes, "Ma", are emitted.
    group <<= 6 * pads;
    out += static_cast<char>(group >> 16);
    if (pads < 2) out += static_cast<char>(group >> 8 & 0xff);
    if (pads < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace appweb::auth
