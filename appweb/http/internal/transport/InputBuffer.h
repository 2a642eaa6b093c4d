#pragma once
// The bytes a connection has read and not yet framed. The memory comes from the pool and goes
// back whenever nothing is unread, so a connection that waits for its next request holds none.
// It starts small and doubles up to the limit it is given (the largest header the connection
// accepts), which a reader always decides within.

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <string_view>

#include "appweb/http/internal/transport/Pool.h"

namespace appweb::http {

class InputBuffer {
 public:
  // Nothing is unread.
  bool empty() const { return begin_ == end_; }
  bool holding() const { return static_cast<bool>(buffer_); }
  std::string_view unread() const { return {buffer_.data() + begin_, end_ - begin_}; }

  // The first `n` unread bytes have been framed.
  void Consume(size_t n);
  // Where the next read goes: after the unread bytes, made by moving them to the front or by
  // growing the buffer up to `limit` bytes. Empty when `limit` unread bytes fill it.
  boost::asio::mutable_buffer Room(size_t limit);
  // `n` bytes were read into the room.
  void Commit(size_t n) { end_ += static_cast<uint32_t>(n); }
  // Forgets the unread bytes, keeping the memory.
  void Discard() { begin_ = end_ = 0; }
  // Forgets the unread bytes and gives the memory back.
  void Release();

 private:
  void Grow(size_t limit);

  Buffer buffer_;
  // Offsets into buffer_, which never exceeds the largest header limit (about 1 MiB).
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
};

}  // namespace appweb::http
