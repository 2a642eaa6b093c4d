#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "appweb/http/internal/Http1Reader.h"
#include "appweb/http/internal/pipeline/Exchange.h"

namespace appweb::http {

// Everything one request in progress needs. Exchanges and buffers come from per-thread pools
// (backed by one shared pool) and go back when the connection turns idle: an idle connection
// holds neither, and a busy server reuses the same objects (and their string capacities)
// instead of allocating.
struct ExchangeSlot {
  Exchange x;
  Http1Reader reader;
  std::string head;  // the serialized status line and fields
};

struct ExchangeRelease {
  void operator()(ExchangeSlot* slot) const;
};
using ExchangePtr = std::unique_ptr<ExchangeSlot, ExchangeRelease>;

// An exchange from the calling thread's pool (or a new one).
ExchangePtr AcquireExchange();

// A byte buffer of at least the requested size; sizes are rounded up to a power of two from
// 1 KiB, and buffers up to 64 KiB are pooled.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t minimum);
  Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { reset(); }

  char* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace appweb::http
