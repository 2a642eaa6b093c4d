#pragma once

// The Service Locator's store: a tree of '/'-separated names, each holding the value that was
// published for it. Not thread-safe; the service touches it from one thread only.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // All entries in name order.
  std::vector<std::pair<std::string, std::string>> Entries() const;

  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t maxEntries_;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace servicelocatord
