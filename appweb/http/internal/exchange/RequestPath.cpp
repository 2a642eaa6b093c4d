#include "appweb/http/internal/exchange/RequestPath.h"
#include "appweb/http/internal/exchange/StatusCodes.h"

#include <boost/beast/core/string.hpp>
#include <cstdint>

#include "qsa/Text.h"

namespace appweb::http {
namespace {

// Printable ASCII other than the escape and the backslash.
bool IsPlainPathByte(char c) {
  auto u = static_cast<uint8_t>(c);
  return u >= 0x20 && u < 0x7F && c != '%' && c != '\\';
}

// Appends the decoded segment to `out`; a '/' produced by decoding is a refusal, as is every
// byte that has no business in a file name.
int DecodeSegment(std::string_view raw, std::string& out) {
  size_t start = out.size();
  // The bytes up to the first escape or suspect byte stand for themselves: for most paths that
  // is the whole segment, copied at once.
  size_t plain = 0;
  while (plain < raw.size() && IsPlainPathByte(raw[plain])) ++plain;
  out.append(raw.substr(0, plain));
  bool ascii = true;
  for (size_t i = plain; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return kBadRequest;
      int hi = HexValue(raw[i + 1]);
      int lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return kBadRequest;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
      if (c == '/') return kBadRequest;
    }
    auto u = static_cast<uint8_t>(c);
    if (u < 0x20 || u == 0x7F || c == '\\') return kBadRequest;
    ascii = ascii && u < 0x80;
    out.push_back(c);
  }
  // Plain ASCII is valid UTF-8: only a segment with other bytes needs the full check.
  if (ascii) return kTargetOk;
  std::string_view segment(out.data() + start, out.size() - start);
  return vx::qsa::text::IsValidUtf8(segment) ? kTargetOk : kBadRequest;
}

// Splits an absolute-form target ("http://host:port/path?query") into its authority and the
// origin-form rest; false for other schemes, user information or a missing authority.
bool SplitAbsoluteForm(std::string_view target, std::string_view& authority,
                       std::string_view& rest) {
  size_t schemeEnd = target.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  std::string_view scheme = target.substr(0, schemeEnd);
  if (!boost::beast::iequals(scheme, "http") && !boost::beast::iequals(scheme, "https")) {
    return false;
  }
  std::string_view afterScheme = target.substr(schemeEnd + 3);
  size_t end = afterScheme.find_first_of("/?");
  authority = afterScheme.substr(0, end);
  // An empty path is the root: "http://h?q" asks for "/?q".
  rest = end == std::string_view::npos ? std::string_view() : afterScheme.substr(end);
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

// Decodes the segments of `rawPath` onto `out`, dropping empty and "." segments; ".." and
// every refused byte make it fail.
int AppendNormalisedPath(std::string_view rawPath, std::string& out) {
  size_t pos = 0;
  while (pos < rawPath.size()) {
    size_t slash = rawPath.find('/', pos);
    size_t end = slash == std::string_view::npos ? rawPath.size() : slash;
    std::string_view raw = rawPath.substr(pos, end - pos);
    pos = end + 1;
    if (raw.empty()) continue;
    size_t before = out.size();
    out.push_back('/');
    if (int rc = DecodeSegment(raw, out); rc != kTargetOk) return rc;
    std::string_view segment(out.data() + before + 1, out.size() - before - 1);
    if (segment == ".") {
      out.resize(before);
    } else if (segment == "..") {
      return kBadRequest;
    }
  }
  return kTargetOk;
}

}  // namespace

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int ParseRequestTarget(std::string_view target, RequestTarget& out) {
  out.path.clear();
  out.query = {};
  out.authority = {};
  out.trailingSlash = false;
  if (target.empty()) return kBadRequest;
  if (target.front() != '/' && !SplitAbsoluteForm(target, out.authority, target)) {
    return kBadRequest;
  }
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (q != std::string_view::npos) out.query = target.substr(q + 1);
  if (rawPath.find('#') != std::string_view::npos) return kBadRequest;

  if (int status = AppendNormalisedPath(rawPath, out.path); status != kTargetOk) return status;
  if (out.path.empty()) out.path.push_back('/');
  out.trailingSlash = rawPath.size() > 1 && rawPath.back() == '/';
  if (out.path.size() > 1 && out.trailingSlash) out.path.push_back('/');
  return kTargetOk;
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    auto u = static_cast<uint8_t>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
}

}  // namespace appweb::http
