/*
 * Recycles request exchanges and byte buffers through free lists owned by the calling thread, so
 * taking or returning one needs no lock. An object joins the list of the thread that releases it,
 * whichever thread acquired it. An empty list falls back to the heap, a full one deletes the
 * object, and at thread exit the lists delete what they still hold.
 */
#include "appweb/http/internal/Pool.h"

#include <bit>
#include <vector>

namespace appweb::http {
namespace {

constexpr size_t kMaxPooledExchanges = 256;
constexpr size_t kSmallestBuffer = 1024;
constexpr int kBufferClasses = 7;  // 1 KiB .. 64 KiB
constexpr size_t kMaxPooledBuffers = 128;

struct ExchangePool {
  std::vector<ExchangeSlot*> free;
  ~ExchangePool() {
    for (ExchangeSlot* e : free) delete e;
  }
};

struct BufferPool {
  std::vector<char*> free[kBufferClasses];
  ~BufferPool() {
    for (auto& list : free) {
      for (char* p : list) delete[] p;
    }
  }
};

thread_local ExchangePool tExchanges;
thread_local BufferPool tBuffers;

// REQUIRES: size is a power of two, at least kSmallestBuffer. 1024 gives class 0, 65536 class 6,
// and 131072 class 7, which is past the last list and so never pooled.
int ClassOf(size_t size) {
  return std::countr_zero(size) - std::countr_zero(kSmallestBuffer);
}

}  // namespace

void ExchangeRelease::operator()(ExchangeSlot* exchange) const {
  // Clearing closes the response's file, so a pooled slot holds no descriptor while it waits.
  exchange->x.Clear();
  if (tExchanges.free.size() < kMaxPooledExchanges) {
    tExchanges.free.push_back(exchange);
  } else {
    delete exchange;
  }
}

ExchangePtr AcquireExchange() {
  if (tExchanges.free.empty()) return ExchangePtr(new ExchangeSlot);
  ExchangeSlot* exchange = tExchanges.free.back();
  tExchanges.free.pop_back();
  return ExchangePtr(exchange);
}

Buffer::Buffer(size_t minimum) {
  size_ = std::bit_ceil(std::max(minimum, kSmallestBuffer));
  int cls = ClassOf(size_);
  if (cls < kBufferClasses && !tBuffers.free[cls].empty()) {
    data_ = tBuffers.free[cls].back();
    tBuffers.free[cls].pop_back();
  } else {
    data_ = new char[size_];
  }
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
  if (cls < kBufferClasses && tBuffers.free[cls].size() < kMaxPooledBuffers) {
    tBuffers.free[cls].push_back(data_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace appweb::http
