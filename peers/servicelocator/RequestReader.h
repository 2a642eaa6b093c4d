#pragma once

// Collects one request head from a connection's bytes as they arrive, in pieces of any size.
// What it holds never grows past the head limit plus the blank line that ends the head, so a
// client that sends without end costs no more than one that sends a maximal head.

#include <cstddef>
#include <string>
#include <string_view>

namespace servicelocatord {

class RequestReader {
 public:
  enum class State { kNeedMore, kComplete, kTooLarge };

  explicit RequestReader(std::size_t maxHeadBytes) : maxHeadBytes_(maxHeadBytes) {}

  // Takes the next bytes of the connection. Once the state is not kNeedMore, further bytes are
  // ignored: one connection carries one request, and what follows its head is not looked at.
  State Feed(std::string_view bytes);

  State state() const { return state_; }

  // Everything before the blank line (CR LF CR LF, or LF LF) that ended the head; empty until
  // the state is kComplete.
  std::string_view head() const;

 private:
  std::size_t maxHeadBytes_;
  std::string data_;
  std::size_t headEnd_ = 0;
  State state_ = State::kNeedMore;
};

}  // namespace servicelocatord
