/*
 * Sorts response field names by length, then by spelling, so that a name is compared only with
 * candidates of its own size. Submit in the session asks StaticWireName first and
 * IsReservedOnHttp2 only when that gives nothing, so a name listed in both would be sent, not
 * dropped. Neither function allocates or keeps state.
 */
#include "appweb/http/internal/transport/Http2ResponseFields.h"

#include <cstring>

#include "qsa/Text.h"

namespace appweb::http {
namespace {

// Whether `name`, of the spelling's length, is spelt so; the comparison of a known length
// compiles to a few loads.
template <size_t kLength>
bool Spelt(std::string_view name, const char (&spelling)[kLength]) {
  // Reads kLength - 1 bytes of `name` unchecked, so the caller must have matched the size first:
  // "Date" has a kLength of 5 with its terminator, and 4 bytes are compared.
  return std::memcmp(name.data(), spelling, kLength - 1) == 0;
}

}  // namespace

// The switch on the length leaves one comparison at most for the names a response sends.
bool IsReservedOnHttp2(std::string_view name) {
  using vx::qsa::text::EqualsIgnoringAsciiCase;
  switch (name.size()) {
    case 7:
      return EqualsIgnoringAsciiCase(name, "upgrade");
    case 10:
      return EqualsIgnoringAsciiCase(name, "connection") ||
             EqualsIgnoringAsciiCase(name, "keep-alive");
    case 14:
      // Without this case a response's own length field would go out beside the one Submit adds.
      return EqualsIgnoringAsciiCase(name, "content-length");
    case 16:
      return EqualsIgnoringAsciiCase(name, "proxy-connection");
    case 17:
      return EqualsIgnoringAsciiCase(name, "transfer-encoding");
    default:
      return false;
  }
}

std::string_view StaticWireName(std::string_view name) {
  switch (name.size()) {
    case 4:
      // Case counts here: "DATE" matches nothing, falls through to the empty result and is lowered
      // by libnghttp2 instead.
      if (Spelt(name, "Date")) return "date";
      if (Spelt(name, "ETag")) return "etag";
      if (Spelt(name, "Vary")) return "vary";
      break;
    case 5:
      if (Spelt(name, "Allow")) return "allow";
      break;
    case 6:
      if (Spelt(name, "Server")) return "server";
      break;
    case 7:
      if (Spelt(name, "Expires")) return "expires";
      break;
    case 8:
      if (Spelt(name, "Location")) return "location";
      break;
    case 11:
      if (Spelt(name, "Retry-After")) return "retry-after";
      break;
    case 12:
      if (Spelt(name, "Content-Type")) return "content-type";
      break;
    case 13:
      if (Spelt(name, "Last-Modified")) return "last-modified";
      if (Spelt(name, "Accept-Ranges")) return "accept-ranges";
      if (Spelt(name, "Cache-Control")) return "cache-control";
      if (Spelt(name, "Content-Range")) return "content-range";
      break;
    case 16:
      if (Spelt(name, "Content-Encoding")) return "content-encoding";
      if (Spelt(name, "WWW-Authenticate")) return "www-authenticate";
      break;
    default:
      break;
  }
  return {};
}

}  // namespace appweb::http
