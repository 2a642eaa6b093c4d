/*
 * Keeps the unread bytes as one contiguous run between two offsets of a pooled buffer, reusing
 * consumed space at the front before growing.
 */
#include "appweb/http/internal/transport/InputBuffer.h"

#include <algorithm>
#include <cstring>

namespace appweb::http {
namespace {

constexpr size_t kInitialBuffer = 2048;

}  // namespace

void InputBuffer::Consume(size_t n) {
  begin_ += static_cast<uint32_t>(n);
  if (begin_ == end_) begin_ = end_ = 0;
}

boost::asio::mutable_buffer InputBuffer::Room(size_t limit) {
  if (!buffer_) {
    Grow(limit);
  } else if (end_ == buffer_.size()) {
    if (begin_ > 0) {
      // Views from an earlier unread() no longer match after this move; the ranges may overlap,
      // hence memmove.
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else {
      Grow(limit);
    }
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void InputBuffer::Release() {
  buffer_.reset();
  begin_ = end_ = 0;
}

void InputBuffer::Grow(size_t limit) {
  limit = std::max(kInitialBuffer, limit);
  // At the limit nothing changes, so Room returns zero bytes.
  if (buffer_.size() >= limit) return;
  // With limit 5000, a full 2048-byte buffer doubles to 4096, then goes straight to 5000 because
  // 8192 would exceed it.
  size_t next = buffer_.size() == 0 ? kInitialBuffer : std::min(buffer_.size() * 2, limit);
  // A limit that is not a power of two still gets a buffer that holds it.
  if (next < limit && next * 2 > limit) next = limit;
  Buffer grown(next);
  if (end_ > begin_) std::memcpy(grown.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  buffer_ = std::move(grown);
}

}  // namespace appweb::http
