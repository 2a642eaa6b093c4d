#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "appweb/http/internal/exchange/Exchange.h"
#include "appweb/http/internal/transport/Http1Reader.h"

namespace appweb::http {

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

// Everything one request in progress needs. Exchanges and buffers come from per-thread pools
// (backed by one shared pool) and go back when the connection turns idle: an idle connection
// holds neither, and a busy server reuses the same objects (and their string capacities)
// instead of allocating.
struct ExchangeSlot {
  Exchange x;
  Http1Reader reader;
  std::string head;    // the serialized status line and fields
  std::string remote;  // the client's address as text, which x.remote views
  std::chrono::steady_clock::time_point bodyStart{};
  uint64_t bodyAtAnswer = 0;  // body bytes read when the answer was decided
  // The response being written (see ResponseWriter).
  struct Write {
    enum class Mode : uint8_t { kMemory, kPieces, kSendfile, kBodyPieces };
    std::string* head = nullptr;
    const Response* response = nullptr;
    Buffer chunk;  // a piece of a file body; let go of between responses
    uint64_t fileOffset = 0;
    uint64_t fileRemaining = 0;
    Mode mode = Mode::kMemory;
    size_t piece = 0;  // the next of the response's body pieces
  } write;
};

struct ExchangeRelease {
  void operator()(ExchangeSlot* slot) const;
};
using ExchangePtr = std::unique_ptr<ExchangeSlot, ExchangeRelease>;

// An exchange from the calling thread's pool (or a new one).
ExchangePtr AcquireExchange();

}  // namespace appweb::http
