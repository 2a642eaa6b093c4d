/*
 * Keeps the entries in an ordered map, so that a subtree is one contiguous range found with a
 * single lower_bound. Parents need no entry of their own: "a/b/c" can exist without "a/b".
 */
#include "peers/servicelocator/ServiceTree.h"

namespace servicelocatord {

bool ServiceTree::Publish(std::string_view name, std::string_view value) {
  const auto found = entries_.find(name);
  if (found != entries_.end()) {
    found->second.assign(value);
    return true;
  }
  if (entries_.size() >= maxEntries_) return false;
  entries_.emplace(std::string(name), std::string(value));
  return true;
}

std::size_t ServiceTree::DeleteTree(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // Erased apart from the run below, because other names can sort in between: "a/b-c" comes after
  // "a/b" but before "a/b/c".
  std::size_t removed = entries_.erase(std::string(name));
  // Everything below `name` sorts into one run that starts with "name/".
  const std::string prefix = std::string(name) + '/';
  auto it = entries_.lower_bound(prefix);
  while (it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    it = entries_.erase(it);
    ++removed;
  }
  return removed;
}

std::optional<std::string> ServiceTree::Lookup(std::string_view name) const {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace servicelocatord
