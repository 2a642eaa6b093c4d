#pragma once
// The routes of one host, arranged so that choosing the route of a request does not grow with
// the number of literal prefix routes: those sit in a trie that one walk down the path answers,
// while the regular expression routes are still tried in declaration order.
//
// The choice is the one a scan of every route makes: among the routes whose pattern matches
// the path, the one with the longest pattern (a regular expression counts its text), the first
// declared of equals.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "appweb/http.h"

namespace appweb {

class RouteTable {
 public:
  // Whether a regular expression route matches the path; the caller decides what a match that
  // ran into the engine's bounds means.
  using PatternMatch = bool (*)(const HttpRoute& route, std::string_view path);

  // Indexes `routes` (the host's, in declaration order).
  explicit RouteTable(const std::vector<std::shared_ptr<HttpRoute>>& routes);

  // The route for `path`, or null when none matches.
  const HttpRoute* Select(std::string_view path, PatternMatch matches) const;

 private:
  struct Entry {
    const HttpRoute* route;
    size_t length;  // of the pattern
    size_t order;   // of declaration
  };
  struct Node {
    // Sorted by byte.
    std::vector<std::pair<unsigned char, uint32_t>> children;
    int32_t literal = -1;  // index in literals_ of the first route whose pattern ends here
  };

  uint32_t Child(uint32_t node, unsigned char byte);
  const Entry* LongestLiteral(std::string_view path) const;

  std::vector<Node> nodes_;
  std::vector<Entry> literals_;
  std::vector<Entry> patterns_;
};

}  // namespace appweb
