#include "appweb/http/internal/transport/Pool.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <vector>

namespace appweb::http {
namespace {

constexpr size_t kSmallestBuffer = 1024;
constexpr int kBufferClasses = 7;  // 1 KiB .. 64 KiB
// Free lists: kind 0 holds exchanges, kind 1 + c buffers of class c.
constexpr int kExchangeKind = 0;
constexpr int kKinds = 1 + kBufferClasses;
constexpr size_t kLocalMax = 16;    // per thread and kind
constexpr size_t kBatch = 8;        // moved at once between a thread and the shared list
constexpr size_t kSharedMax = 256;  // per kind

void Destroy(int kind, void* item) {
  if (kind == kExchangeKind) {
    delete static_cast<ExchangeSlot*>(item);
  } else {
    delete[] static_cast<char*>(item);
  }
}

// A free list per thread in front of one shared list. A connection's completions run on any
// worker, so what one thread takes another often gives back: a thread whose list runs dry
// takes a batch from the shared list, and one whose list is full hands a batch over, instead
// of allocating and freeing. Every vector is reserved at its largest size, so the lists
// themselves never allocate once made.
struct SharedLists {
  std::mutex lock;
  std::vector<void*> free[kKinds];
  SharedLists() {
    for (auto& list : free) list.reserve(kSharedMax);
  }
  ~SharedLists() {
    for (int kind = 0; kind < kKinds; ++kind) {
      for (void* item : free[kind]) Destroy(kind, item);
    }
  }
};

SharedLists& Shared() {
  static SharedLists shared;
  return shared;
}

struct ThreadLists {
  std::vector<void*> free[kKinds];
  ThreadLists() {
    Shared();  // made first, so that it outlives this thread's lists
    for (auto& list : free) list.reserve(kLocalMax);
  }
  ~ThreadLists() {
    for (int kind = 0; kind < kKinds; ++kind) {
      for (void* item : free[kind]) Destroy(kind, item);
    }
  }
};

thread_local ThreadLists tLists;

// A free item of `kind`, or null when there is none anywhere.
void* Take(int kind) {
  std::vector<void*>& mine = tLists.free[kind];
  if (mine.empty()) {
    SharedLists& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    std::vector<void*>& theirs = shared.free[kind];
    size_t n = std::min(kBatch, theirs.size());
    mine.insert(mine.end(), theirs.end() - static_cast<std::ptrdiff_t>(n), theirs.end());
    theirs.resize(theirs.size() - n);
  }
  if (mine.empty()) return nullptr;
  void* item = mine.back();
  mine.pop_back();
  return item;
}

void Give(int kind, void* item) {
  std::vector<void*>& mine = tLists.free[kind];
  if (mine.size() == kLocalMax) {
    SharedLists& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    std::vector<void*>& theirs = shared.free[kind];
    for (size_t i = 0; i < kBatch; ++i) {
      if (theirs.size() < kSharedMax) {
        theirs.push_back(mine.back());
      } else {
        Destroy(kind, mine.back());
      }
      mine.pop_back();
    }
  }
  mine.push_back(item);
}

int ClassOf(size_t size) {
  return std::countr_zero(size) - std::countr_zero(kSmallestBuffer);
}

}  // namespace

void ExchangeRelease::operator()(ExchangeSlot* exchange) const {
  exchange->x.Clear();
  exchange->write.chunk.reset();
  Give(kExchangeKind, exchange);
}

ExchangePtr AcquireExchange() {
  void* item = Take(kExchangeKind);
  return ExchangePtr(item != nullptr ? static_cast<ExchangeSlot*>(item) : new ExchangeSlot);
}

Buffer::Buffer(size_t minimum) {
  size_ = std::bit_ceil(std::max(minimum, kSmallestBuffer));
  int cls = ClassOf(size_);
  void* item = cls < kBufferClasses ? Take(1 + cls) : nullptr;
  data_ = item != nullptr ? static_cast<char*>(item) : new char[size_];
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void Buffer::reset() {
  if (data_ == nullptr) return;
  int cls = ClassOf(size_);
  if (cls < kBufferClasses) {
    Give(1 + cls, data_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace appweb::http
