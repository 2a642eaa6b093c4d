#include "appweb/model/internal/RouteTable.h"

#include <algorithm>

#include "appweb/model/internal/Route.h"

namespace appweb {
namespace {

constexpr uint32_t kNoChild = UINT32_MAX;

using Children = std::vector<std::pair<unsigned char, uint32_t>>;

// Where the child for `byte` is, or would be inserted.
Children::const_iterator Position(const Children& children, unsigned char byte) {
  return std::lower_bound(children.begin(), children.end(), byte,
                          [](const auto& child, unsigned char b) { return child.first < b; });
}

uint32_t FindChild(const Children& children, unsigned char byte) {
  auto at = Position(children, byte);
  return at != children.end() && at->first == byte ? at->second : kNoChild;
}

}  // namespace

RouteTable::RouteTable(const std::vector<std::shared_ptr<HttpRoute>>& routes) : nodes_(1) {
  for (size_t order = 0; order < routes.size(); ++order) {
    const HttpRoute& route = *routes[order];
    std::string_view pattern = route.pattern != nullptr ? route.pattern : "";
    Entry entry{&route, pattern.size(), order};
    if (route.data->matcher) {
      patterns_.push_back(entry);
      continue;
    }
    uint32_t node = 0;
    for (char c : pattern) node = Child(node, static_cast<unsigned char>(c));
    // A second route with the same pattern never wins: the first declared of equals does.
    if (nodes_[node].literal < 0) {
      nodes_[node].literal = static_cast<int32_t>(literals_.size());
      literals_.push_back(entry);
    }
  }
}

uint32_t RouteTable::Child(uint32_t node, unsigned char byte) {
  if (uint32_t found = FindChild(nodes_[node].children, byte); found != kNoChild) return found;
  auto next = static_cast<uint32_t>(nodes_.size());
  nodes_.emplace_back();
  auto& children = nodes_[node].children;
  children.insert(Position(children, byte), {byte, next});
  return next;
}

const RouteTable::Entry* RouteTable::LongestLiteral(std::string_view path) const {
  const Entry* best = nodes_[0].literal >= 0 ? &literals_[nodes_[0].literal] : nullptr;
  uint32_t node = 0;
  for (char c : path) {
    node = FindChild(nodes_[node].children, static_cast<unsigned char>(c));
    if (node == kNoChild) break;
    if (nodes_[node].literal >= 0) best = &literals_[nodes_[node].literal];
  }
  return best;
}

const HttpRoute* RouteTable::Select(std::string_view path, PatternMatch matches) const {
  const Entry* best = LongestLiteral(path);
  for (const Entry& entry : patterns_) {
    bool better = !best || entry.length > best->length ||
                  (entry.length == best->length && entry.order < best->order);
    if (better && matches(*entry.route, path)) best = &entry;
  }
  return best ? best->route : nullptr;
}

}  // namespace appweb
