/*
 * Finds a file's media type by its extension, asking the route's own table before the system's. A
 * type from the route is returned untouched, while a system text type may get the route's default
 * charset appended. The combined text is built in a local buffer and handed to the response to
 * keep, because the caller receives only a view.
 */
#include "appweb/http/internal/handlers/ContentType.h"

#include <boost/beast/core/string.hpp>

#include <cstring>

#include "appweb/http/internal/exchange/RememberedText.h"
#include "appweb/http/internal/handlers/MimeTypes.h"
#include "appweb/model/internal/Route.h"
#include "qsa/Text.h"

namespace appweb::http {
namespace {

constexpr std::string_view kDefaultType = "application/octet-stream";
constexpr std::string_view kCharsetParameter = "; charset=";
constexpr size_t kMaxContentType = 256;

// The route's AddType entry for the extension of `name`, or empty.
std::string_view RouteMediaType(const Exchange& x, std::string_view name) {
  const auto* types = x.route ? &x.route->data->mimeTypes : nullptr;
  if (types == nullptr || types->empty()) return {};
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot in a directory name, or one that opens the last segment, starts no extension: in
  // "/a/.profile" the slash is at 2 and the dot at 3, so there is none.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot <= slash + 1)) {
    return {};
  }
  const std::string extension = vx::qsa::text::ToLowerAscii(name.substr(dot + 1));
  auto it = types->find(extension);
  return it == types->end() ? std::string_view() : std::string_view(it->second);
}

bool IsTextWithoutCharset(std::string_view type) {
  if (type.size() < 5 || !boost::beast::iequals(type.substr(0, 5), "text/")) return false;
  // Checks the start of each parameter, not just the first, so "text/html; x=1; charset=utf-8" is
  // found to name a charset.
  for (size_t at = type.find(';'); at != std::string_view::npos; at = type.find(';', at + 1)) {
    std::string_view rest = type.substr(at + 1);
    while (!rest.empty() && vx::qsa::text::IsBlank(rest.front())) rest.remove_prefix(1);
    if (rest.size() >= 8 && boost::beast::iequals(rest.substr(0, 8), "charset=")) return false;
  }
  return true;
}

// The system's type for `name`. That table never changes once loaded and a server sends the
// same few files again and again, so each thread remembers the last name it looked up.
std::string_view SystemTypeFor(std::string_view name) {
  thread_local RememberedText lastName;
  thread_local std::string_view lastType;
  if (lastName.Is(name)) return lastType;
  // Name and type must change together, as the next call trusts the pair. Holding a view is
  // enough, since the default type is a constant and the table does not change.
  lastType = MimeTypes::System().ForPath(name, kDefaultType);
  lastName.Remember(name);
  return lastType;
}

}  // namespace

std::string_view MediaTypeFor(const Exchange& x, std::string_view name) {
  std::string_view type = RouteMediaType(x, name);
  return type.empty() ? SystemTypeFor(name) : type;
}

std::string_view ContentTypeFor(Exchange& x, std::string_view name) {
  std::string_view type = RouteMediaType(x, name);
  if (!type.empty()) return type;
  type = SystemTypeFor(name);
  std::string_view charset = x.route ? std::string_view(x.route->data->defaultCharset) : "";
  size_t length = type.size() + kCharsetParameter.size() + charset.size();
  // A result too long for the buffer is sent without a charset instead of being cut. "text/html"
  // with "utf-8" takes 9 + 10 + 5 = 24 characters.
  if (charset.empty() || !IsTextWithoutCharset(type) || length > kMaxContentType) return type;
  char text[kMaxContentType];
  std::memcpy(text, type.data(), type.size());
  std::memcpy(text + type.size(), kCharsetParameter.data(), kCharsetParameter.size());
  std::memcpy(text + type.size() + kCharsetParameter.size(), charset.data(), charset.size());
  std::string_view kept = x.response.Keep({text, length});
  // An empty result from Keep falls back to the plain type, so the field still has a value.
  return kept.empty() ? type : kept;
}

}  // namespace appweb::http
