/*
 * Indexes a host's routes once, then answers each path by taking the longest literal prefix as the
 * candidate and letting regular expressions try to beat it. The entries hold raw route pointers,
 * so the routes must outlive the table.
 */
#include "appweb/model/internal/RouteTable.h"

#include <algorithm>
#include <functional>

#include "appweb/model/internal/Route.h"

namespace appweb {

RouteTable::RouteTable(const std::vector<std::shared_ptr<HttpRoute>>& routes) {
  for (size_t order = 0; order < routes.size(); ++order) {
    const HttpRoute& route = *routes[order];
    std::string_view pattern = route.pattern != nullptr ? route.pattern : "";
    Entry entry{&route, pattern.size(), order};
    if (route.data->matcher) {
      patterns_.push_back(entry);
    } else if (pattern.empty()) {
      if (!everyPath_) everyPath_ = entry;
    } else if (literals_.emplace(std::string(pattern), entry).second) {
      AddLength(pattern);
    }
  }
  // Sorting waits until the loop ends because AddLength appends new lengths in arrival order,
  // while LongestLiteral returns its first hit and so needs the longest first.
  std::sort(lengths_.begin(), lengths_.end(),
            [](const Length& a, const Length& b) { return a.length > b.length; });
}

void RouteTable::AddLength(std::string_view pattern) {
  auto same = std::find_if(lengths_.begin(), lengths_.end(),
                           [&](const Length& l) { return l.length == pattern.size(); });
  if (same == lengths_.end()) same = lengths_.insert(lengths_.end(), Length{pattern.size(), {}});
  same->lastBytes.set(static_cast<unsigned char>(pattern.back()));
}

const RouteTable::Entry* RouteTable::LongestLiteral(std::string_view path) const {
  for (const auto& [length, lastBytes] : lengths_) {
    if (length > path.size()) continue;
    // With "/abc" and "/a/" indexed, "/abc/x" tests 'c' at index 3, then looks up "/abc".
    if (!lastBytes.test(static_cast<unsigned char>(path[length - 1]))) continue;
    if (auto found = literals_.find(path.substr(0, length)); found != literals_.end()) {
      return &found->second;
    }
  }
  return everyPath_ ? &*everyPath_ : nullptr;
}

const HttpRoute* RouteTable::Select(std::string_view path, PatternMatch matches,
                                    bool* gaveUp) const {
  const Entry* best = LongestLiteral(path);
  for (const Entry& entry : patterns_) {
    // Patterns that could not win are never run. A five-byte "^/a.*" declared before the literal
    // "/api/" ties on length and is tried; declared after it, it is skipped.
    bool better = !best || entry.length > best->length ||
                  (entry.length == best->length && entry.order < best->order);
    if (!better) continue;
    RoutePattern::Outcome outcome = matches(*entry.route, path);
    if (outcome == RoutePattern::Outcome::kGaveUp) {
      // The flag is only ever raised here, so the caller clears it beforehand.
      if (gaveUp != nullptr) *gaveUp = true;
      return nullptr;
    }
    if (outcome == RoutePattern::Outcome::kMatch) best = &entry;
  }
  return best ? best->route : nullptr;
}

}  // namespace appweb
