#pragma once

// The Service Locator's store: a tree of '/'-separated names, each holding the value that was
// published for it. Not thread-safe; the service touches it from one thread only.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace servicelocatord {

class ServiceTree {
 public:
  explicit ServiceTree(std::size_t maxEntries) : maxEntries_(maxEntries) {}

  // Stores or replaces the value of `name`. False when the tree is full and `name` is new.
  bool Publish(std::string_view name, std::string_view value);

  // Removes `name` and every entry below it ("a/b" removes "a/b", "a/b/c", not "a/bc"; a
  // trailing '/' on `name` is ignored). Returns how many entries went.
  std::size_t DeleteTree(std::string_view name);

  std::optional<std::string> Lookup(std::string_view name) const;

  // Calls `visit(name, value)` for each entry whose name sorts after `after` (every entry when
  // `after` is null), in name order, until `visit` returns false. Returns true when it got past
  // the last entry. Resuming by name rather than by position keeps a walk that is spread over
  // time right while entries come and go in between.
  template <typename Visit>
  bool VisitAfter(const std::string* after, Visit&& visit) const {
    auto it = after == nullptr ? entries_.begin() : entries_.upper_bound(*after);
    for (; it != entries_.end(); ++it) {
      if (!visit(it->first, it->second)) return false;
    }
    return true;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t maxEntries_;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace servicelocatord
