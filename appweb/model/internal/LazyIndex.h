#pragma once
// An index derived from configuration, built on first use and then read by any number of
// worker threads without a lock. Configuration code resets it whenever what it indexes
// changes; that only happens on the main thread before the owner serves.

#include <atomic>
#include <memory>
#include <mutex>

namespace appweb {

template <typename Index>
class LazyIndex {
 public:
  LazyIndex() = default;
  LazyIndex(const LazyIndex&) = delete;
  LazyIndex& operator=(const LazyIndex&) = delete;

  // The index `build()` makes, built by the first caller after construction or Reset; the
  // others wait for it. Any thread.
  template <typename Build>
  const Index& Get(Build&& build) const {
    if (const Index* index = ready_.load(std::memory_order_acquire)) return *index;
    std::lock_guard<std::mutex> guard(lock_);
    if (!built_) built_ = std::make_unique<const Index>(build());
    ready_.store(built_.get(), std::memory_order_release);
    return *built_;
  }

  // Forgets the index; the next Get builds it again.
  // REQUIRES: runs on the main thread while no worker reads the index (before serving).
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    ready_.store(nullptr, std::memory_order_release);
    built_.reset();
  }

 private:
  mutable std::atomic<const Index*> ready_{nullptr};
  mutable std::mutex lock_;
  mutable std::unique_ptr<const Index> built_;
};

}  // namespace appweb
