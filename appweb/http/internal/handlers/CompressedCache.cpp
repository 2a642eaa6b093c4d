/*
 * Keeps compressed bodies in a list ordered by use, with a hash index from key to list node. A hit
 * moves to the front and eviction takes from the back, so even a lookup changes the list and needs
 * the lock. The index keys are views into the nodes' own strings, which holds because std::list
 * never moves its nodes.
 */
#include "appweb/http/internal/handlers/CompressedCache.h"

#include "appweb/http/internal/handlers/ReadFile.h"

namespace appweb::http {
namespace {

uint64_t Cost(const std::string& key, const std::string& body) {
  return key.size() + body.size();
}

}  // namespace

void CompressedCache::MakeKey(const Source& source, std::string& key) {
  key.assign(source.path);
  key += '\0';
  key += static_cast<char>('0' + static_cast<int>(source.coding));
  key += static_cast<char>('0' + source.level);
}

CompressedCache::Body CompressedCache::Find(const Source& source) {
  // Kept per thread so that a lookup allocates nothing once the thread has seen a long path.
  thread_local std::string key;
  MakeKey(source, key);
  std::lock_guard held(lock_);
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  Entries::iterator entry = found->second;
  if (!SameFile(entry->st, source.st)) {
    Drop(entry);
    return nullptr;
  }
  entries_.splice(entries_.begin(), entries_, entry);
  return entry->body;
}

void CompressedCache::Store(const Source& source, std::chrono::nanoseconds readAt, Body body,
                            uint64_t capacity) {
  // With a settle time of 1 s, a file changed at 10.0 s and read at 10.5 s is not kept; read at
  // 11.5 s it is.
  if (!body || ChangeTime(source.st) + settle_ >= readAt) return;
  Entry fresh{std::string(), source.st, std::move(body)};
  MakeKey(source, fresh.key);
  if (Cost(fresh.key, *fresh.body) > capacity) return;
  std::lock_guard held(lock_);
  if (auto found = index_.find(fresh.key); found != index_.end()) Drop(found->second);
  bytes_ += Cost(fresh.key, *fresh.body);
  entries_.push_front(std::move(fresh));
  // The view must come from the node's key, since `fresh` has been moved from. The loop below
  // stops at the latest with the new entry alone, which is known to fit.
  index_.emplace(entries_.front().key, entries_.begin());
  while (bytes_ > capacity) Drop(std::prev(entries_.end()));
}

void CompressedCache::Drop(Entries::iterator entry) {
  bytes_ -= Cost(entry->key, *entry->body);
  // The index goes first: its key is a view of the string that the list erase destroys.
  index_.erase(entry->key);
  entries_.erase(entry);
}

uint64_t CompressedCache::bytes() const {
  std::lock_guard held(lock_);
  return bytes_;
}

size_t CompressedCache::size() const {
  std::lock_guard held(lock_);
  return entries_.size();
}

CompressedCache& CompressedCache::Shared() {
  static CompressedCache cache;
  return cache;
}

}  // namespace appweb::http
