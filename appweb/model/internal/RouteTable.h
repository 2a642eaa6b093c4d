#pragma once
// The routes of one host, arranged so that choosing the route of a request does not grow with
// the number of literal prefix routes: those sit in a hash keyed by their text, next to the
// sorted list of their distinct lengths, so that the longest prefix of a path that is a route
// is found with one lookup per distinct length (longest first), however many routes share it.
// The empty pattern, which every path matches (the default route's), is the last resort and
// needs no lookup.
// The regular expression routes are still tried in declaration order.
//
// The choice is the one a scan of every route makes: among the routes whose pattern matches
// the path, the one with the longest pattern (a regular expression counts its text), the first
// declared of equals.

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appweb/http.h"
#include "appweb/model/internal/RoutePattern.h"

namespace appweb {

class RouteTable {
 public:
  // Whether a regular expression route matches the path, or gave up at the engine's bounds.
  using PatternMatch = RoutePattern::Outcome (*)(const HttpRoute& route, std::string_view path);

  // Indexes `routes` (the host's, in declaration order).
  explicit RouteTable(const std::vector<std::shared_ptr<HttpRoute>>& routes);

  // The route for `path`, or null when none matches. A pattern that gave up where it could have
  // been the choice makes it null too, with `gaveUp` set when given.
  const HttpRoute* Select(std::string_view path, PatternMatch matches,
                          bool* gaveUp = nullptr) const;

 private:
  struct Entry {
    const HttpRoute* route;
    size_t length;  // of the pattern
    size_t order;   // of declaration
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  // The distinct length of some literal patterns, and the bytes those patterns end with: a
  // path whose byte at that place is none of them needs no lookup (most literal routes end in
  // '/', most path prefixes do not).
  struct Length {
    size_t length;
    std::bitset<256> lastBytes;
  };

  // Notes the length and last byte of a new non-empty literal pattern.
  void AddLength(std::string_view pattern);
  const Entry* LongestLiteral(std::string_view path) const;

  // Literal pattern -> its first route (a later route with the same pattern never wins).
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> literals_;
  std::vector<Length> lengths_;  // of the non-empty literal patterns, distinct, longest first
  // The first route with the empty literal pattern, when there is one.
  std::optional<Entry> everyPath_;
  std::vector<Entry> patterns_;
};

}  // namespace appweb
