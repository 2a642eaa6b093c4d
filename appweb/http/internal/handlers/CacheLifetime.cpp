/*
 * Picks the first cache rule of the route whose method, extension and media type lists all admit
 * the answer, and turns its maximum age into two response fields. The name and type are first cut
 * down to a bare extension and a type without parameters, the form the rules are compared with.
 * Where rules overlap, their order in the route decides.
 */
#include "appweb/http/internal/handlers/CacheLifetime.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "appweb/http/internal/exchange/HttpDate.h"

namespace appweb::http {
namespace {

constexpr std::string_view kPublic = "public, max-age=";
constexpr std::string_view kPrivate = "max-age=";

// Looks at the last path segment alone: "a.d/file" and "/x/.profile" give an empty extension,
// "x.tar.gz" gives "gz". An empty extension still matches a rule that lists none.
std::string_view Extension(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

std::string_view Essence(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type;
}

// Empty lists match everything; otherwise `value` must be one of them, case-insensitively.
bool Listed(const std::vector<std::string>& list, std::string_view value) {
  return list.empty() || std::any_of(list.begin(), list.end(), [&](const std::string& item) {
           return boost::beast::iequals(item, value);
         });
}

const CacheRule* MatchingRule(const Exchange& x, std::string_view name, std::string_view type) {
  if (x.route->data->cacheRules.empty()) return nullptr;
  std::string_view extension = Extension(name);
  std::string_view essence = Essence(type);
  for (const CacheRule& rule : x.route->data->cacheRules) {
    if (Listed(rule.methods, x.request.method) && Listed(rule.extensions, extension) &&
        Listed(rule.types, essence)) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

bool IsUnauthenticated(const RouteData& route) {
  return !route.auth.Authenticates();
}

void ApplyCacheLifetime(Exchange& x, std::string_view name, std::string_view type) {
  const CacheRule* rule = MatchingRule(x, name, type);
  if (rule == nullptr) return;
  Response& response = x.response;
  std::string_view prefix = IsUnauthenticated(*x.route->data) ? kPublic : kPrivate;
  // Room for the longer prefix and 20 digits, the most a uint64_t can need, so to_chars cannot run
  // out of space and its error code is not looked at.
  char control[kPublic.size() + 20];
  std::copy(prefix.begin(), prefix.end(), control);
  char* end = std::to_chars(control + prefix.size(), control + sizeof control,
                            static_cast<uint64_t>(rule->maxAgeSeconds))
                  .ptr;
  response.Add("Cache-Control", response.Keep({control, static_cast<size_t>(end - control)}));
  char expires[kHttpDateLength];
  // The same lifetime as an absolute time: max-age=60 goes with a date 60 seconds from now.
  FormatHttpDate(std::time(nullptr) + static_cast<std::time_t>(rule->maxAgeSeconds), expires);
  response.Add("Expires", response.Keep({expires, kHttpDateLength}));
}

}  // namespace appweb::http
